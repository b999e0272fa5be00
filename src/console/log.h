// The activity log ORLIX<n>.LOG: one time-stamped line per event.
#pragma once
#include <cstdint>
#include <vector>

#include "base/text.h"

struct LogRecord {
    Text LastLogTime = "00:00:00";  // HH:MM:SS of the most recent log call
};

extern LogRecord Log;

// Opens the log HomeDir + "/ORLIX" + NodeNumber + ".LOG" for appending (start-up,
// after the configuration is read and the port opened; nothing when
// LogEnabled is off), sets Run.LogFile, and writes the first two lines of the
// run header: an empty line and "--------  " + DateText + "  60ph32  " + every
// command-line parameter from the program path on, each followed by a blank.
// The third header line, "Port " + PortId + ", Initial DTE " + DteSpeed, is
// start-up's own logwrite once the DTE speed is known.
// The lines held since logbegin follow the header, in their order and with
// their own time stamps.
// A log file that is there but cannot be opened ends the run through
// CheckIoError ("Error [code] creating [path]", errorlevel 0); one that cannot
// be created, or a header line that cannot be written, ends it with the
// runtime I/O error report (RuntimeIoError). From such a failure on, lines
// go to standard error ("orlix: " message, at the run's end: logfinish),
// the log being out of reach.
void logopen();
// Start-up, before anything is logged: from here a line logged before the
// log is open (a refusal of the configuration, a switch value that was cut)
// is held for it. Without logbegin (a test of a lower layer) such a line
// is dropped; nothing is ever said about a log that was never opened.
void logbegin();
// Start-up, once the home directory is settled (the configuration file
// found, or the receive modes' command line taken): a run that ends before
// logopen then opens the log at its end, for the header, the lines held and
// "Shutdown". Before it (a switch refused, no configuration file), or when
// the log cannot be opened then, the held lines go to standard error.
void loghomeknown();
// "HH:MM:SS  message" (cut to 255 characters) when LogEnabled; false only
// when the write failed (then "Unable to write to log file!!!" is shown).
// Before logopen the line is held (after logbegin); after logshutdown it is
// dropped without notice.
bool logwrite(const Text& message);
// As logwrite, for the modem dialogue: only when DebugLog is on too; a
// failed write ends the run with the runtime I/O error report. Before the log
// is open the line is dropped.
void logdebug(const Text& message);
// The message as a line on screen in colour 28, colour 27 after it, then logwrite.
bool logshow(const Text& message);
// Screen only, unless ScreenMode is set: "[" text "]" and a line end.
void showbracketed(const Text& text, uint8_t bracketColour, uint8_t textColour);
// "Shutdown", the log closed; then ShutdownHook when one is installed.
void logshutdown();
// The log closed; lines after it are dropped. Every line is already on disk
// when logwrite returns: each one is a single write to the file opened with
// O_APPEND. A run that ends before logopen leaves its held lines here: in
// the log opened now when the home directory is known (loghomeknown), else
// on standard error.
void logclose();
// The host loop fills this in with the store of its statistics record
// (ORLIX.DAT) once it has read it; errors are the hook's own.
extern void (*ShutdownHook)();

// The run's last step, after the terminal is given back: the lines that
// could not reach the log, on standard error as "orlix: " line.
void logfinish();

// The reports that end the run through ExitProgram (platform/runend.h).
struct IoCheckRecord {
    int32_t LastIoResult = 0;  // result code of the last checked file operation
    Text IoErrorFile;          // file named in I/O error reports (a path: never cut)
};

extern IoCheckRecord IoCheck;

// Reports "Error [code] label [file]" and exits with 0 when LastIoResult > 0.
void CheckIoError(const Text& label);
// The same report (log and screen) without the exit, for a caller that
// ends the run its own way; true when there was an error to report.
bool ReportIoError(const Text& label);
// A run that ends on a refusal or a failure says why: the message as a line
// on the screen and in the activity log (held for the log when it is not
// open yet, on standard error when it cannot be written), then ExitProgram.
[[noreturn]] void ExitWithReason(const Text& reason, uint16_t errorlevel);

// Tests: the log closed and not yet opened, as at start-up.
void LogResetForTest();

// The run header's second line for the given command line (without the
// empty first line), cut to 255 characters.
Text LogHeaderLine(const Text& dateText, const std::vector<Text>& parameters);
