/*
 * Draws the frames, labels and fixed texts of four text-mode layouts with Fwrite, which is given a
 * column, a row and a colour on each call. Order matters: a frame is drawn first, then dividers,
 * joints and labels go over its cells. drawbox takes inner sizes, so a box is two cells wider and
 * higher than the numbers passed. statusscreen and statsbox also fill in values through ShowField,
 * and the counters come from StatsBoxHook; the two panels draw no values.
 */
#include "console/status.h"

#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "serial/serial.h"
#include "base/settings.h"

StatsBoxCounts (*StatsBoxHook)() = nullptr;

void statusscreen()
{
    cursoron();
    Fwrite(1, 1, ColourBlackOnGrey, RepeatChar(' ', 80));
    Fwrite(1, 25, ColourBlackOnGrey, RepeatChar(' ', 80));
    // A banner of 20 characters starts at column 30 and ends at 49. It has to follow the blank bar
    // on row 1, which would wipe it.
    Fwrite(40 - static_cast<int>(Run.ProgramBanner.size() / 2), 1, ColourBlackOnGrey, Run.ProgramBanner);
    // With 25 screen rows the inner height is 18, which puts the bottom of the frame on row 22.
    drawbox(43, 3, 36, 2, ColourWhiteOnBlue, Run.ScreenRows - 7);
    Fwrite(43, 5, ColourWhiteOnBlue, "\xC7" + RepeatChar('\xC4', 36) + "\xB6");
    Fwrite(45, 4, ColourYellowOnBlue, "Port:");
    ShowField(FieldPort, Serial.PortText);
    Fwrite(69, 4, ColourYellowOnBlue, "DTE:");
    ShowField(FieldDte, Modem.DteText);
    // Runs after the frame and the row 5 divider because it replaces cells of both.
    for (int column : {59, 67}) {
        Fwrite(column, 3, ColourWhiteOnBlue, "\xD1");
        Fwrite(column, 4, ColourWhiteOnBlue, "\xB3");
        Fwrite(column, 5, ColourWhiteOnBlue, "\xC1");
    }
    if (Settings.ScreenMode == 0) {
        // The frame's inner columns are 44-79, so one blank column remains at either side of the
        // text.
        window(45, 6, 78, 21);
        GotoXY(1, 1);
    }
    setcolor(ColourNormal);
    writeln("");
}

void statsbox(int x, int y)
{
    StatsBoxPlace.Column = x;
    StatsBoxPlace.Row = y;
    drawbox(x, y, 33, 2, ColourWhiteOnBlue, 15);
    Fwrite(x + 11, y + 1, ColourYellowOnBlue, "O R L I X 3 2");
    Text divider = "\xCC" + RepeatChar('\xCD', 33) + "\xB9";
    Fwrite(x, y + 4, ColourWhiteOnBlue, divider);
    Fwrite(x, y + 13, ColourWhiteOnBlue, divider);
    static const char* labels[8] = {"Current time",          "No activity since",       "Number of data calls",
                                    "Number of received faxes", "Number of aborted faxes", "Number of voice calls",
                                    "Mail crash calls",      "Next event"};
    // The dividers at y + 4 and y + 13 leave exactly eight rows; a ninth label would overwrite the
    // lower one.
    for (int i = 0; i < 8; ++i) Fwrite(x + 2, y + 5 + i, ColourYellowOnBlue, labels[i]);
    Fwrite(x + 2, y + 14, ColourMagentaOnBlue, "[^R] Reset    [^A] Force Answer");
    // Key names are written again over the finished line, so their offsets depend on its wording:
    // ^A sits 15 characters in, hence x + 2 + 15 = x + 17.
    Fwrite(x + 3, y + 14, ColourWhiteOnBlue, "^R");
    Fwrite(x + 17, y + 14, ColourWhiteOnBlue, "^A");
    Fwrite(x + 2, y + 15, ColourMagentaOnBlue, "[Esc] Exit  [Enter] Local Logon");
    Fwrite(x + 3, y + 15, ColourWhiteOnBlue, "Esc");
    Fwrite(x + 15, y + 15, ColourWhiteOnBlue, "Enter");
    ShowField(FieldBoxLastLog, Log.LastLogTime);
    const StatsBoxCounts counts = StatsBoxHook != nullptr ? StatsBoxHook() : StatsBoxCounts();
    const struct {
        ScreenField Field;
        uint16_t Value;
    } counters[] = {
        {FieldBoxDataCalls, counts.DataCalls},   {FieldBoxReceivedFaxes, counts.ReceivedFaxes},
        {FieldBoxAbortedFaxes, counts.AbortedFaxes}, {FieldBoxVoiceCalls, counts.VoiceCalls},
        {FieldBoxMailCrashCalls, counts.MailCrashCalls},
    };
    // Five places hold the largest 16-bit count, 65535.
    for (const auto& c : counters) ShowField(c.Field, PadBlank(NumberToText(c.Value), 5));
}

namespace {

constexpr uint8_t PanelFrameColour = ColourWhiteOnBlue;
constexpr uint8_t PanelLabelColour = ColourYellowOnBlue;

void PanelDivider(int row)
{
    Fwrite(1, row, PanelFrameColour, Text("\xCC") + RepeatChar('\xCD', 39) + "\xB9");
}

// The fax panel's labels: the field each names, the label's column, its text.
struct PanelLabel {
    ScreenField Field;
    int Column;
    const char* Text;
};
// Leading blanks and the two columns line up the colons: 12 characters from column 3 and 9 from
// column 6 both end at 14.
constexpr PanelLabel PanelLabels[] = {
    {FieldRemoteId, 3, "RemoteFaxID:"},   {FieldSpeed, 3, "  Fax speed:"},
    {FieldResolution, 3, " Resolution:"}, {FieldDimensions, 3, "Page dimens:"},
    {FieldPageNumber, 3, "Page number:"}, {FieldPageBytes, 3, "  Page size:"},
    {FieldBinarySize, 3, "Binary size:"}, {FieldMultitasker, 3, "Multitasker:"},
    {FieldFilename, 6, "Filename:"},      {FieldFormat, 3, "File Format:"},
    {FieldLogFile, 6, "Log File:"},       {FieldConfigFile, 3, "Config File:"},
};

// The pending-event panel: 25 inner columns, 7 inner rows.
constexpr int EventPanelInnerWidth = 25;
constexpr int EventPanelInnerHeight = 7;

}  // namespace

void faxpanel()
{
    olcrttransparent(ColourGreyOnCyan, ' ');
    drawbox(1, 3, 39, 2, PanelFrameColour, 14);
    PanelDivider(8);
    PanelDivider(12);
    // The row comes from the field table, so a label follows its field when that row changes.
    for (const PanelLabel& label : PanelLabels)
        Fwrite(label.Column, ScreenFields[label.Field].Row, PanelLabelColour, label.Text);
}

void pendingeventpanel()
{
    drawbox(1, 1, EventPanelInnerWidth, 2, ColourWhiteOnBlue, EventPanelInnerHeight);
    Fwrite(34, 4, ColourWhiteOnRed, " No calls currently being accepted ");
    Fwrite(9, 1, ColourWhiteOnBlue, "\xCB");
    Fwrite(3, 2, ColourWhiteOnBlue, "ORLIX\xBA  Pending Event");
    Fwrite(1, 3, ColourWhiteOnBlue, "\xCC" + RepeatChar('\xCD', 7) + "\xCA" + RepeatChar('\xCD', 17) + "\xB9");
    Fwrite(3, 4, ColourWhiteOnBlue, "Errorlevel");
    Fwrite(3, 5, ColourWhiteOnBlue, "Event Time");
    Fwrite(3, 6, ColourWhiteOnBlue, "Current Time");
    // The 25 repeats EventPanelInnerWidth as a literal; change both together.
    Fwrite(1, 7, ColourWhiteOnBlue, "\xCC" + RepeatChar('\xCD', 25) + "\xB9");
    Fwrite(3, 8, ColourWhiteOnBlue, "[Esc] Exit Program");
    Fwrite(4, 8, ColourMagentaOnBlue, "Esc");
}
