/*
 * Paints two fixed screen layouts, frames first and then the fields over them. The main screen
 * takes its values from the shared Run, Serial and Modem records and sets up the log window last;
 * the statistics box shows the last log time and the counters a hook hands over.
 */
#include "console/status.h"

#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "serial/serial.h"
#include "shell/settings.h"

StatsBoxCounts (*StatsBoxHook)() = nullptr;

void statusscreen()
{
    cursoron();
    Fwrite(1, 1, ColourBlackOnGrey, RepeatChar(' ', 80));
    Fwrite(1, 25, ColourBlackOnGrey, RepeatChar(' ', 80));
    Fwrite(40 - static_cast<int>(Run.ProgramBanner.size() / 2), 1, ColourBlackOnGrey, Run.ProgramBanner);
    drawbox(43, 3, 36, 2, ColourWhiteOnBlue, Run.ScreenRows - 7);
    Fwrite(43, 5, ColourWhiteOnBlue, "\xC7" + RepeatChar('\xC4', 36) + "\xB6");
    Fwrite(45, 4, ColourYellowOnBlue, "Port:");
    Fwrite(51, 4, ColourYellowOnBlue, Serial.PortText);
    Fwrite(69, 4, ColourYellowOnBlue, "DTE:");
    Fwrite(74, 4, ColourNormal, Modem.DteText);
    // Junction pieces over the frame's top edge and the row 5 rule, so both must be drawn before
    // them; they cut row 4 into Port, a middle field and DTE.
    for (int column : {59, 67}) {
        Fwrite(column, 3, ColourWhiteOnBlue, "\xD1");
        Fwrite(column, 4, ColourWhiteOnBlue, "\xB3");
        Fwrite(column, 5, ColourWhiteOnBlue, "\xC1");
    }
    if (Settings.ScreenMode == 0) {
        window(45, 6, 78, 21);
        GotoXY(1, 1);
    }
    setcolor(ColourNormal);
    writeln("");
}

void statsbox(int x, int y)
{
    drawbox(x, y, 33, 2, ColourWhiteOnBlue, 15);
    Fwrite(x + 11, y + 1, ColourYellowOnBlue, "O R L I X 3 2");
    Text divider = "\xCC" + RepeatChar('\xCD', 33) + "\xB9";
    Fwrite(x, y + 4, ColourWhiteOnBlue, divider);
    Fwrite(x, y + 13, ColourWhiteOnBlue, divider);
    static const char* labels[8] = {"Current time",          "No activity since",       "Number of data calls",
                                    "Number of received faxes", "Number of aborted faxes", "Number of voice calls",
                                    "Mail crash calls",      "Next event"};
    for (int i = 0; i < 8; ++i) Fwrite(x + 2, y + 5 + i, ColourYellowOnBlue, labels[i]);
    // The key names are written again in white over the magenta hint: ^A is character 15 of the
    // text counted from 0, hence x + 2 + 15 = x + 17. A reworded hint needs new offsets.
    Fwrite(x + 2, y + 14, ColourMagentaOnBlue, "[^R] Reset    [^A] Force Answer");
    Fwrite(x + 3, y + 14, ColourWhiteOnBlue, "^R");
    Fwrite(x + 17, y + 14, ColourWhiteOnBlue, "^A");
    Fwrite(x + 2, y + 15, ColourMagentaOnBlue, "[Esc] Exit  [Enter] Local Logon");
    Fwrite(x + 3, y + 15, ColourWhiteOnBlue, "Esc");
    Fwrite(x + 15, y + 15, ColourWhiteOnBlue, "Enter");
    Fwrite(x + 25, y + 6, ColourNormal, Log.LastLogTime);
    const StatsBoxCounts counts = StatsBoxHook != nullptr ? StatsBoxHook() : StatsBoxCounts();
    const uint16_t values[5] = {counts.DataCalls, counts.ReceivedFaxes, counts.AbortedFaxes, counts.VoiceCalls,
                                counts.MailCrashCalls};
    // The counters belong to labels 2 to 6, so the first is on row y + 7; five cells hold the
    // largest uint16_t, 65535.
    for (int i = 0; i < 5; ++i) Fwrite(x + 28, y + 7 + i, ColourNormal, PadBlank(NumberToText(values[i]), 5));
}
