// The send-file analysis and the fax panel.
#include "faxfile/analyse.h"

#include "console/console.h"
#include "console/log.h"
#include "faxfile/faxfile.h"
#include "shell/exit.h"
#include "shell/settings.h"
#include "t30/capability.h"
#include "t4/eolscan.h"

namespace {

// From value column 16 a name of 25 characters ends in column 40, the last cell before the frame's
// right edge in column 41.
constexpr int PanelNameWidth = 25;
constexpr uint8_t PanelFrameColour = ColourWhiteOnBlue;
constexpr uint8_t PanelLabelColour = ColourYellowOnBlue;

// The last 25 characters of a long name.
Text NameTail(const Text& name) {
    // The end of a path is kept because it holds the file name: of 30 characters the first 5 are
    // dropped.
    return name.size() > PanelNameWidth ? name.substr(name.size() - PanelNameWidth) : name;
}

// Panel labels: row, column, text.
struct PanelLabel {
    int Row;
    int Column;
    const char* Text;
};
// Leading blanks or a later start column make each label end in column 14, which leaves one blank
// before the values in column 16.
constexpr PanelLabel PanelLabels[] = {
    {PanelRowRemoteId, 3, "RemoteFaxID:"},   {PanelRowSpeed, 3, "  Fax speed:"},
    {PanelRowResolution, 3, " Resolution:"}, {PanelRowDimensions, 3, "Page dimens:"},
    {PanelRowPageNumber, 3, "Page number:"}, {PanelRowPageSize, 3, "  Page size:"},
    {PanelRowBinarySize, 3, "Binary size:"}, {PanelRowMultitasker, 3, "Multitasker:"},
    {PanelRowFilename, 6, "Filename:"},      {PanelRowFormat, 3, "File Format:"},
    {PanelRowLogFile, 6, "Log File:"},       {PanelRowConfigFile, 3, "Config File:"},
};

void PanelValue(int row, const Text& text) {
    Fwrite(PanelValueColumn, row, ColourNormal, text);
}

void PanelSeparator(int row) {
    Fwrite(1, row, PanelFrameColour, Text("\xCC") + RepeatChar('\xCD', 39) + "\xB9");
}

}  // namespace

// One call updates one row only, so the analysis calls this twice: with the name before the file
// is opened, and with an empty name once the format is known.
void ShowFaxFile(char format, const Text& name) {
    if (!name.empty()) PanelValue(PanelRowFilename, FitText(NameTail(name), PanelNameWidth));
    else PanelValue(PanelRowFormat, FitText(FaxFormatName(format), PanelNameWidth));
}

void ShowFaxPanel() {
    olcrttransparent(ColourGreyOnCyan, ' ');
    // 14 inner rows put the frame on rows 3 and 18; the separators drawn next replace parts of its
    // sides, so they must follow it.
    drawbox(1, 3, 39, 2, PanelFrameColour, 14);
    PanelSeparator(8);
    PanelSeparator(12);
    for (const PanelLabel& label : PanelLabels) Fwrite(label.Column, label.Row, PanelLabelColour, label.Text);
    Fwrite(PanelValueColumn, PanelRowRemoteId, ColourWarning, "Unknown");
    PanelValue(PanelRowMultitasker, Run.MultitaskerName);
    PanelValue(PanelRowLogFile, NameTail(Run.LogFile));
    PanelValue(PanelRowConfigFile, NameTail(Run.ConfigFile));
    // This is the configured format; in a send run the analysis replaces it with the one found in
    // the file.
    ShowFaxFile(Settings.FaxFormat, "");
}

void AnalyseSendFile() {
    // 1-2: the file name on the panel, then open the file read-only
    ShowFaxFile(Settings.FaxFormat, Run.FaxFilename);
    const int code = OpenFaxFileForReading(Run.FaxFilename);
    if (code != 0) {
        // CheckIoError reports from IoCheck, so the name and the code must both be stored before
        // the call, which ends the run.
        IoCheck.IoErrorFile = Run.FaxFilename;
        IoCheck.LastIoResult = code;
        CheckIoError("opening fax");
    }
    // 3: scanner reset, file size, the first two bytes
    ResetEolScanner();
    Pages = PagesRecord{};
    // The page table holds 32-bit offsets: a larger file would wrap them.
    const int64_t fileSize = FaxFileSize();
    // Tested on the 64-bit size before the cast below: 0x7FFFFFFF bytes still pass, one more is
    // refused.
    if (fileSize > MaxFaxFileBytes) RefuseFaxFile(MessageFileTooLarge);
    Pages.FileBytes = static_cast<int32_t>(fileSize);
    uint8_t mark[2] = {0, 0};
    // A file of fewer than two bytes gives a short count here, matches no mark and ends as an
    // unidentified format.
    const int32_t got = ReadFaxBytes(0, mark, 2);
    Pages.StoredLsbFirst = true;
    // 4: the format
    char format = 0;
    // Only the little-endian TIFF mark "II" is taken; a big-endian file, which starts with "MM",
    // is not identified.
    if (got == 2 && mark[0] == 'I' && mark[1] == 'I') format = 'F';
    else if (got == 2 && mark[0] == 'Q' && mark[1] == 'L') format = 'Q';
    else if (got == 2 && mark[0] == 'Z' && mark[1] == 'y') format = 'Z';
    if (format == 0) {
        CloseFaxFile();
        writeln("Unable to identify fax format!");
        ExitProgram(ErrorlevelFailure);
    }
    // The mark in the file overrides the configured format. TIFF also turns AlignScanLines on,
    // while the other two formats leave that setting as it was.
    Settings.FaxFormat = format;
    if (format == 'F') Settings.AlignScanLines = true;
    // 5: the pages
    if (format == 'F') FindTiffPages();
    else if (format == 'Q') FindQfxPages();
    else FindZfaxPages();
    // 6: the panel
    ShowFaxFile(format, "");
    // The page finders set PageFlags, so this must come after them. Bit 0 picks the resolution and
    // bit 1 the coding: 3 shows as high resolution and 2D-MR, 1 as high resolution and 1D-MH.
    PanelValue(PanelRowResolution, (Session.PageFlags & 1) ? ResolutionFineText : ResolutionNormalText);
    Fwrite(PanelCodingColumn, PanelRowResolution, ColourNormal, (Session.PageFlags & 2) ? Coding2dText : Coding1dText);
    PanelValue(PanelRowDimensions, DimensionsText);
    // blanks over the rest of the scan's "page/total" text
    PanelValue(PanelRowPageNumber, FitText(NumberToText(Pages.TotalNumberOfPages), 7));
    // 7-9: size, counts, first page
    Pages.FileBytes = Pages.PageEnd[Pages.CountedPages];
    // The declared count must equal the pages found: a header naming 5 pages over 4 found ends the
    // run before anything is sent.
    if (Pages.TotalNumberOfPages != Pages.CountedPages) {
        writeln("");
        writeln("\aPage count does not match count in header.");
        ExitProgram(ErrorlevelFailure);
    }
    // The last page itself is a valid start: with 5 pages, 5 passes and 6 ends the run.
    if (Run.StartPage > Pages.TotalNumberOfPages) {
        writeln("");
        writeln("Cannot start on page " + NumberToText(Run.StartPage));
        ExitProgram(ErrorlevelFailure);
    }
    // 10-11
    logwrite("first page [" + NumberToText(Run.StartPage) + "]  last page [" +
             NumberToText(Pages.TotalNumberOfPages) + "]");
    // Pages before the start count as already sent: a start on page 3 gives 2, a start on page 1
    // gives 0.
    Run.LastPageSuccessfullySent = static_cast<int16_t>(Run.StartPage - 1);
}
