// The send-file analysis and the fax panel.
#include "faxfile/analyse.h"

#include <cstring>

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "faxfile/faxfile.h"
#include "platform/runend.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/eolscan.h"

namespace {

constexpr int PanelNameWidth = 25;

// The last 25 characters of a long name.
Text NameTail(const Text& name) {
    // The end of a path is kept because it holds the file name: of 30 characters the first 5 are
    // dropped.
    return name.size() > PanelNameWidth ? name.substr(name.size() - PanelNameWidth) : name;
}

// Files that are not faxes, told by their first bytes: the log line that
// says what the file is and which command makes a fax of it, and the
// send-log note. The last three rows have no mark: plain text (no control
// bytes but tab, line ends, form feed and escape in the first 4 KB), an
// empty file, anything else.
struct NotFaxKind {
    const char* Mark;
    std::size_t MarkLength;
    const char* Message;
    const char* Note;
};
constexpr NotFaxKind NotFaxKinds[] = {
    {"%PDF-", 5, "Not a fax but a PDF document; doc2fax makes a fax of it", "Not fax: PDF, convert with doc2fax"},
    {"%!", 2, "Not a fax but a PostScript document; doc2fax makes a fax of it",
     "Not fax: PostScript, convert with doc2fax"},
    {"\x89PNG\r\n\x1A\n", 8, "Not a fax but a PNG image; doc2fax makes a fax of it", "Not fax: PNG, convert with doc2fax"},
    {"\xFF\xD8\xFF", 3, "Not a fax but a JPEG image; doc2fax makes a fax of it", "Not fax: JPEG, convert with doc2fax"},
    {"GIF8", 4, "Not a fax but a GIF image; doc2fax makes a fax of it", "Not fax: GIF, convert with doc2fax"},
    {"MM\0*", 4, "Not a fax but a big-endian (MM) TIFF file; doc2fax makes a fax of it",
     "Not fax: TIFF (MM), convert with doc2fax"},
    {nullptr, 0, "Not a fax but a plain text file; doc2fax makes a fax of it", "Not fax: text, convert with doc2fax"},
    {nullptr, 0, "The file is empty", "Not fax: empty file"},
    {nullptr, 0, "Not a fax: neither QFX, ZFAX nor TIFF", "Not fax: unknown format"},
};
constexpr std::size_t NotFaxTextRow = 6, NotFaxEmptyRow = 7, NotFaxUnknownRow = 8;
constexpr int32_t NotFaxLookBytes = 4096;

const NotFaxKind& WhatTheFileIs(const uint8_t* head, int32_t length) {
    if (length <= 0) return NotFaxKinds[NotFaxEmptyRow];
    for (const NotFaxKind& kind : NotFaxKinds)
        if (kind.Mark != nullptr && static_cast<std::size_t>(length) >= kind.MarkLength &&
            std::memcmp(head, kind.Mark, kind.MarkLength) == 0)
            return kind;
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t c = head[i];
        const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B;
        if (control || c == 0x7F) return NotFaxKinds[NotFaxUnknownRow];
    }
    return NotFaxKinds[NotFaxTextRow];
}

// A file with none of the three marks: the screen line, then what the file
// is in the log and in the send log, errorlevel 1.
[[noreturn]] void RefuseNotAFax() {
    uint8_t head[NotFaxLookBytes];
    const NotFaxKind& kind = WhatTheFileIs(head, ReadFaxBytes(0, head, NotFaxLookBytes));
    CloseFaxFile();
    logshow("Unable to identify fax format!");
    logshow(Text(kind.Message) + " [" + Run.FaxFilename + "]");
    if (SendLogHook) SendLogHook(kind.Note);
    ExitProgram(ErrorlevelFailure);
}

}  // namespace

void ShowFaxFile(char format, const Text& name) {
    if (!name.empty()) ShowField(FieldFilename, FitText(NameTail(name), PanelNameWidth));
    else ShowField(FieldFormat, FitText(FaxFormatName(format), PanelNameWidth));
}

void ShowFaxPanel() {
    faxpanel();
    ShowField(FieldRemoteId, "Unknown", ToneWarning);
    ShowField(FieldMultitasker, Run.MultitaskerName);
    ShowField(FieldLogFile, NameTail(Run.LogFile));
    ShowField(FieldConfigFile, NameTail(Run.ConfigFile));
    ShowFaxFile(Settings.FaxFormat, "");
}

void AnalyseSendFile() {
    // 1-2: the file name on the panel, then open the file read-only
    ShowFaxFile(Settings.FaxFormat, Run.FaxFilename);
    const int code = OpenFaxFileForReading(Run.FaxFilename);
    if (code != 0) {
        IoCheck.IoErrorFile = Run.FaxFilename;
        IoCheck.LastIoResult = code;
        CheckIoError("opening fax");
    }
    // 3: scanner reset, file size, the first two bytes
    ResetEolScanner();
    Pages = PagesRecord{};
    // The page table holds 32-bit offsets: a larger file would wrap them.
    const int64_t fileSize = FaxFileSize();
    if (fileSize > MaxFaxFileBytes) RefuseFaxFile(MessageFileTooLarge);
    Pages.FileBytes = static_cast<int32_t>(fileSize);
    uint8_t mark[2] = {0, 0};
    const int32_t got = ReadFaxBytes(0, mark, 2);
    Pages.StoredLsbFirst = true;
    // 4: the format
    char format = 0;
    if (got == 2 && mark[0] == 'I' && mark[1] == 'I') format = 'F';
    else if (got == 2 && mark[0] == 'Q' && mark[1] == 'L') format = 'Q';
    else if (got == 2 && mark[0] == 'Z' && mark[1] == 'y') format = 'Z';
    if (format == 0) RefuseNotAFax();
    Settings.FaxFormat = format;
    if (format == 'F') Settings.AlignScanLines = true;
    // 5: the pages
    if (format == 'F') FindTiffPages();
    else if (format == 'Q') FindQfxPages();
    else FindZfaxPages();
    // 6: the panel
    ShowFaxFile(format, "");
    ShowField(FieldResolution, (Session.PageFlags & 1) ? ResolutionFineText : ResolutionNormalText);
    ShowField(FieldFileCoding, (Session.PageFlags & 2) ? Coding2dText : Coding1dText);
    ShowField(FieldDimensions, DimensionsText);
    // blanks over the rest of the scan's "page/total" text
    ShowField(FieldPageNumber, FitText(NumberToText(Pages.TotalNumberOfPages), 7));
    // 7-9: size, counts, first page
    Pages.FileBytes = Pages.PageEnd[Pages.CountedPages];
    if (Pages.TotalNumberOfPages != Pages.CountedPages) {
        writeln("");
        write("\a");
        ExitWithReason("Page count does not match count in header.", ErrorlevelFailure);
    }
    if (Run.StartPage > Pages.TotalNumberOfPages) {
        writeln("");
        ExitWithReason("Cannot start on page " + NumberToText(Run.StartPage), ErrorlevelFailure);
    }
    // 10-11
    logwrite("first page [" + NumberToText(Run.StartPage) + "]  last page [" +
             NumberToText(Pages.TotalNumberOfPages) + "]");
    Run.LastPageSuccessfullySent = static_cast<int16_t>(Run.StartPage - 1);
}
