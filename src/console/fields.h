// The named fields of the screens: every value the program shows at a fixed
// place is one row of ScreenFields (value, name, place, width, colour, how
// the text lies, meaning), and ShowField is the one way to show it. Outside
// the console no code writes to a screen position of its own.
//
// The fields are in the console's own layer: the modem shows the elapsed
// time and the DTE speed, the sessions the fax panel's values, the host its
// boxes. The layouts around them (frames, labels) are console/status.
#pragma once
#include <cstddef>
#include <cstdint>

#include "console/console.h"
#include "base/text.h"

// Where a field's column and row count from.
enum FieldPlace : uint8_t {
    PlaceScreen,      // the screen: (1, 1) is its top-left cell
    PlaceStatusRow,   // the status row (Run.StatusRow); the field's row is not used
    PlaceStatsBox,    // the statistics box's top-left corner as statsbox drew it last
    PlaceCursorLine,  // the row is added to the cursor's row in the window (WhereY)
};

// How a field's text lies in its cells. A text longer than the field's width
// is cut there: a field never writes into the cells beyond it.
enum FieldAlign : uint8_t {
    AlignLeft,    // from the field's first cell on
    AlignRight,   // ending on the field's last cell
    AlignTitle,   // from the first cell on, with the frame ends (code page 437
                  // 0xB9 and 0xCC, white on blue) in the cells on either side
};

// The fields: value, then its row of ScreenFields in the same order.
enum ScreenField : uint8_t {
    // Row 4 of the status screen's frame.
    FieldPort,
    FieldElapsed,
    FieldDte,
    // The status line.
    FieldStatusTag,
    FieldStatusText,
    FieldLoading,
    // The fax panel (columns 1-41, rows 3-18).
    FieldPanelTitle,
    FieldRemoteId,
    FieldSpeed,
    FieldScanTime,
    FieldResolution,
    FieldCoding,
    FieldFileCoding,
    FieldDimensions,
    FieldPageNumber,
    FieldPageBytes,
    FieldBinarySize,
    FieldCps,
    FieldPageLines,
    FieldTotalLines,
    FieldMultitasker,
    FieldFilename,
    FieldFormat,
    FieldLogFile,
    FieldConfigFile,
    FieldAnalysisBar,
    // The host's statistics box.
    FieldBoxClock,
    FieldBoxLastLog,
    FieldBoxDataCalls,
    FieldBoxReceivedFaxes,
    FieldBoxAbortedFaxes,
    FieldBoxVoiceCalls,
    FieldBoxMailCrashCalls,
    FieldBoxNextEvent,
    // The host's pending-event panel.
    FieldEventErrorlevel,
    FieldEventTime,
    FieldEventClock,
    ScreenFieldCount
};

struct ScreenFieldRow {
    ScreenField Field;
    const char* Name;
    FieldPlace Place;
    uint8_t Column;
    uint8_t Row;
    uint8_t Width;
    uint8_t Colour;
    FieldAlign Align;
    const char* Meaning;
};

// The fax panel's values from column 16 run to the panel's right edge
// (column 40); the page figures at column 31 lie over their right part, so a
// value's blanks erase them.
inline constexpr ScreenFieldRow ScreenFields[] = {
    {FieldPort, "Port", PlaceScreen, 51, 4, 8, ColourYellowOnBlue, AlignLeft, "the port's own name (Serial.PortText)"},
    {FieldElapsed, "Elapsed", PlaceScreen, 61, 4, 5, ColourYellowOnBlue, AlignLeft,
     "mm:ss of the call or send session, while the screen is not held"},
    {FieldDte, "DTE", PlaceScreen, 74, 4, 5, ColourNormal, AlignLeft, "the DTE speed in use"},

    {FieldStatusTag, "Status tag", PlaceStatusRow, 1, 0, 15, ColourWhiteOnRed, AlignLeft,
     "the program's tag in front of the status message"},
    {FieldStatusText, "Status", PlaceStatusRow, 15, 0, 66, ColourYellowOnRed, AlignLeft,
     "the status message, fitted to 65 columns after a 0xFF"},
    {FieldLoading, "Loading", PlaceStatusRow, 1, 0, 80, ColourWhiteOnCyan, AlignLeft,
     "the board host's library being loaded, erased once it is"},

    {FieldPanelTitle, "Panel title", PlaceScreen, 3, 3, 37, ColourWhiteOnMagenta, AlignTitle,
     "on the panel's top border: the number dialled, or the caller's ID"},
    {FieldRemoteId, "RemoteFaxID", PlaceScreen, 16, 4, 25, ColourNormal, AlignLeft,
     "the remote station's identity (\"Unknown\" until one comes)"},
    {FieldSpeed, "Fax speed", PlaceScreen, 16, 5, 25, ColourNormal, AlignLeft, "the speed and modulation of the session"},
    {FieldScanTime, "Scan time", PlaceScreen, 32, 5, 8, ColourNormal, AlignRight, "the scan-line time, \"20 ms/sl\""},
    {FieldResolution, "Resolution", PlaceScreen, 16, 6, 25, ColourNormal, AlignLeft, "normal or high resolution"},
    {FieldCoding, "Coding", PlaceScreen, 31, 6, 10, ColourNormal, AlignLeft,
     "receiving: the coding the sender's DCS names"},
    {FieldFileCoding, "File coding", PlaceScreen, 35, 6, 6, ColourNormal, AlignLeft,
     "sending: the coding of the file's pages"},
    {FieldDimensions, "Page dimens", PlaceScreen, 16, 7, 25, ColourNormal, AlignLeft, "page width and length"},
    {FieldPageNumber, "Page number", PlaceScreen, 16, 9, 25, ColourNormal, AlignLeft,
     "pages received, or page sent / pages of the file, or pages found by the analysis"},
    {FieldPageBytes, "Page size", PlaceScreen, 16, 10, 25, ColourNormal, AlignLeft,
     "bytes of the page received, or sent / bytes of the page"},
    {FieldBinarySize, "Binary size", PlaceScreen, 16, 11, 25, ColourNormal, AlignLeft,
     "bytes of the fax file so far (receiving, analysing) or sent / bytes of the file"},
    {FieldCps, "Cps", PlaceScreen, 31, 9, 9, ColourNormal, AlignLeft, "page bytes a second"},
    {FieldPageLines, "Page lines", PlaceScreen, 31, 10, 9, ColourNormal, AlignLeft, "scan lines of the page"},
    {FieldTotalLines, "Total lines", PlaceScreen, 31, 11, 9, ColourNormal, AlignLeft, "scan lines of the session"},
    {FieldMultitasker, "Multitasker", PlaceScreen, 16, 13, 25, ColourNormal, AlignLeft, "the system the program runs on"},
    {FieldFilename, "Filename", PlaceScreen, 16, 14, 25, ColourNormal, AlignLeft, "the fax file, its last 25 characters"},
    {FieldFormat, "File Format", PlaceScreen, 16, 15, 25, ColourNormal, AlignLeft, "the name of the fax file's format"},
    {FieldLogFile, "Log File", PlaceScreen, 16, 16, 25, ColourNormal, AlignLeft, "the activity log, its last 25 characters"},
    {FieldConfigFile, "Config File", PlaceScreen, 16, 17, 25, ColourNormal, AlignLeft,
     "the configuration file, its last 25 characters"},
    {FieldAnalysisBar, "Analysis", PlaceCursorLine, 55, 5, 20, ColourNormal, AlignLeft,
     "how far the ZFAX analysis got, after \"Analyzing \" on the log window's line"},

    {FieldBoxClock, "Current time", PlaceStatsBox, 25, 5, 8, ColourNormal, AlignLeft, "the time of day"},
    {FieldBoxLastLog, "No activity since", PlaceStatsBox, 25, 6, 8, ColourNormal, AlignLeft, "the time of the last log line"},
    {FieldBoxDataCalls, "Data calls", PlaceStatsBox, 28, 7, 5, ColourNormal, AlignLeft, "counter"},
    {FieldBoxReceivedFaxes, "Received faxes", PlaceStatsBox, 28, 8, 5, ColourNormal, AlignLeft, "counter"},
    {FieldBoxAbortedFaxes, "Aborted faxes", PlaceStatsBox, 28, 9, 5, ColourNormal, AlignLeft, "counter"},
    {FieldBoxVoiceCalls, "Voice calls", PlaceStatsBox, 28, 10, 5, ColourNormal, AlignLeft, "counter"},
    {FieldBoxMailCrashCalls, "Mail crash calls", PlaceStatsBox, 28, 11, 5, ColourNormal, AlignLeft, "counter"},
    {FieldBoxNextEvent, "Next event", PlaceStatsBox, 19, 12, 14, ColourNormal, AlignRight,
     "minutes to the next event, or \"None scheduled\""},

    {FieldEventErrorlevel, "Errorlevel", PlaceScreen, 23, 4, 3, ColourYellowOnBlue, AlignLeft,
     "the pending event's errorlevel"},
    {FieldEventTime, "Event Time", PlaceScreen, 18, 5, 8, ColourYellowOnBlue, AlignLeft, "when the pending event ends the run"},
    {FieldEventClock, "Current Time", PlaceScreen, 18, 6, 8, ColourYellowOnBlue, AlignLeft, "the time of day"},
};

constexpr bool ScreenFieldsInOrder()
{
    for (std::size_t i = 0; i < sizeof ScreenFields / sizeof ScreenFields[0]; ++i)
        if (ScreenFields[i].Field != i) return false;
    return sizeof ScreenFields / sizeof ScreenFields[0] == ScreenFieldCount;
}
static_assert(ScreenFieldsInOrder(), "one row of ScreenFields per field, in the order of ScreenField");

// How ShowField colours a text: in the field's own colour, as a warning
// (light red on blue), or as blanks in the screen's background (light grey
// on cyan) that erase the field.
enum FieldTone : uint8_t { ToneField, ToneWarning, ToneBackground };

// Shows the text in the field: at the field's place, cut at its width,
// aligned as the field's row says, in the tone's colour. Texts are written
// as they are: a shorter text leaves the rest of the field as it was.
void ShowField(ScreenField field, const Text& text, FieldTone tone = ToneField);

// Where statsbox drew the statistics box last (its frame's top-left cell):
// the box's fields are shown relative to it.
struct StatsBoxPlaceRecord {
    int Column = 1;
    int Row = 1;
};
extern StatsBoxPlaceRecord StatsBoxPlace;
