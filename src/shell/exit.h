// The one exit path of the program, the I/O error report that feeds it and
// the last-resort fatal report.
#pragma once
#include <cstdint>

#include "shell/text.h"

// Errorlevels: value, name, meaning.
enum Errorlevel : uint16_t {
    ErrorlevelNone = 0,          // no result: configuration/command-line error, escape, I/O report
    ErrorlevelFailure = 1,       // failure: file, modem, connection, session
    ErrorlevelDataCaller = 2,    // data caller to be taken over by the board
    ErrorlevelLocalLogon = 3,    // local logon requested at the keyboard
    ErrorlevelFaxReceived = 4,   // fax received
    ErrorlevelFaxSent = 5,       // fax sent
    ErrorlevelIdleLimit = 6,     // idle time limit reached
    ErrorlevelBlackListed = 7,   // send, /ER: number black-listed
    ErrorlevelVoiceCall = 8,     // voice call
    ErrorlevelBusy = 10,         // send, /ER: busy
    ErrorlevelNoDial = 11,       // send, /ER: no dial
    ErrorlevelLostContact = 12,  // send, /ER: lost contact with the remote
    ErrorlevelNoFaxConnect = 13, // send, /ER: no fax connection
    ErrorlevelSessionTimeout = 14, // session abort, /ER: no modem line, HDLC frame or ZyXEL sync in time
    ErrorlevelNoConfirmation = 15, // session abort, /ER: no MCF after MPS/EOP, or DCN instead
    ErrorlevelNoFine = 16,       // session abort, /ER: remote cannot receive fine resolution
    ErrorlevelNo2d = 17,         // session abort, /ER: remote cannot receive 2-D coding
    ErrorlevelUnsecure = 18,     // session abort, /ER: remote ID lacks the required text (/CI)
    ErrorlevelRetrain = 19,      // session abort, /ER: too many retrains
    ErrorlevelEmergency = 20,    // emergency abort with /ER
    ErrorlevelTiffNumbering = 100, // TIFF-F page numbering error
};

struct IoCheckRecord {
    int32_t LastIoResult = 0;  // result code of the last checked file operation
    Text IoErrorFile;          // file named in I/O error reports (a path: never cut)
};

extern IoCheckRecord IoCheck;

// Every way out of the run (this one, terminate, the serial and console
// failure reports, FatalError, RuntimeIoError, the emergency abort, the
// termination signals) runs one cleanup in this order: a fax being received
// is kept as a partial fax (as the session abort keeps it), the send status
// file of a send run, the activity log written out and closed, the port's
// lock file removed, the terminal given back. Each step runs once; a way
// out taken during the cleanup finishes the remaining steps and ends with
// its own code. InstallLayerHooks installs it (the lower layers reach it
// through EndRun, platform/runend.h) before anything else.
void InstallRunEnd();
// Tests: the cleanup not begun, as at start-up.
void ResetRunEndForTest();

// The orderly exit: the partial fax, "Shutdown" in the log, the hand-over of
// a data caller, the send status file, "Exit Errorlevel [n]", the rest of
// the cleanup, exit code n. A run whose terminal went away (the hang-up
// signal, a screen that can no longer be written) has failed: errorlevel 0
// becomes 1 there.
[[noreturn]] void ExitProgram(uint16_t errorlevel);
// A run that ends on a refusal or a failure says why: the message as a line
// on the screen and in the activity log (held for the log when it is not
// open yet, on standard error when it cannot be written), then ExitProgram.
[[noreturn]] void ExitWithReason(const Text& reason, uint16_t errorlevel);
// Reports "Error [code] label [file]" and exits with 0 when LastIoResult > 0.
void CheckIoError(const Text& label);
// The same report (log and screen) without the exit, for a caller that
// ends the run its own way; true when there was an error to report.
bool ReportIoError(const Text& label);
// "Fatal Error: " and the text on standard output and in the log, then the
// cleanup; exit code 1.
[[noreturn]] void FatalError(const Text& text);

// The report for input/output errors the program does not check itself (a
// failed read of ZUDAD.CMD, of the configuration file, a failed log header):
// the report line logged, the whole cleanup, then "Runtime error: I/O error
// [" code "] on [" file "]" on standard output, exit code 1.
[[noreturn]] void RuntimeIoError(int32_t code, const Text& file);

// The send status file of this node: HomeDir/SEND<n>.DAT.
Text SendStatusFileName();
// Exit step for send runs: removes the send status file when the fax file was
// never accepted, otherwise writes it anew. Failures only set LastIoResult.
void WriteSendStatusFile();
