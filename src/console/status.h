// The fixed screen layouts: the main status screen and the host statistics box.
#pragma once
#include <cstdint>

// Title bar (rows 1 and 25 in black on grey, the banner centred on row 1),
// the double frame of the log window (columns 43-80, rows 3-22) with the
// Port, elapsed time and DTE fields on row 4, and the log window itself
// (45,6)-(78,21) unless ScreenMode is set.
void statusscreen();

// The counters the statistics box shows. The host keeps them (ORLIX.DAT)
// and installs StatsBoxHook to hand them over; without it they show as 0.
struct StatsBoxCounts {
    uint16_t DataCalls = 0;
    uint16_t ReceivedFaxes = 0;
    uint16_t AbortedFaxes = 0;
    uint16_t VoiceCalls = 0;
    uint16_t MailCrashCalls = 0;
};
extern StatsBoxCounts (*StatsBoxHook)();

// The host statistics box with its frame at column x, row y (35 x 17 cells),
// showing LastLogTime and the counters from StatsBoxHook. The current
// time (x + 25, y + 5) and the next-event text (row y + 12) are the host
// loop's to write.
void statsbox(int x, int y);
