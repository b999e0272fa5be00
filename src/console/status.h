// The fixed screen layouts: the main status screen, the fax panel, the host
// statistics box and the pending-event panel. The values in them are the
// named fields of console/fields.h, shown with ShowField.
#pragma once
#include <cstdint>

#include "console/fields.h"

// Title bar (rows 1 and 25 in black on grey, the banner centred on row 1),
// the double frame of the log window (columns 43-80, rows 3-22) with the
// Port, elapsed time and DTE fields on row 4, and the log window itself
// (45,6)-(78,21) unless ScreenMode is set.
void statusscreen();

// The fax panel's layout: the whole screen blank in light grey on cyan, the
// panel's double frame (columns 1-41, rows 3-18) with its dividers on rows 8
// and 12, and the label of each of its fields. No value.
void faxpanel();

// The pending-event panel's layout at the top left (frame, title, labels, the
// Esc key) and "No calls currently being accepted" on row 4. No value.
void pendingeventpanel();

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
// showing LastLogTime and the counters from StatsBoxHook; the box's place is
// kept in StatsBoxPlace. The current time and the next-event text are the
// host loop's to show (FieldBoxClock, FieldBoxNextEvent).
void statsbox(int x, int y);
