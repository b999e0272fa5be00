// The way out of the run. Every end of the program (the orderly exit, the
// serial and console failure reports, the run-time I/O report, the fatal
// error report, the emergency abort, the termination signals) is one of the
// calls below, which every layer may make, and each one runs the same
// cleanup in the same order: a fax being received kept as a partial fax,
// the send status file, the activity log written out and closed, the
// port's lock file removed, the terminal given back. The log's reports that
// end the run (CheckIoError, ExitWithReason: console/log.h) end in
// ExitProgram.
//
// The platform layer only knows the last two steps; the program's shell
// installs the whole ordered sequence as RunEndSteps at start-up
// (InstallRunEnd). Without it (a test of a lower layer) every end removes
// the lock, gives the terminal back and ends the process, nothing logged.
#pragma once
#include <cstdint>

#include "base/text.h"

// Errorlevels, the run's exit codes: value, name, meaning.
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

// The steps of the way out that the shell installs; a step not installed
// is not taken.
struct RunEndStepRecord {
    // A line for the log that says why the run ends.
    void (*LogReason)(const Text& line) = nullptr;
    // The cleanup steps not begun yet, "Shutdown" in the log once after the
    // partial fax's lines, without the exit.
    void (*CleanUp)() = nullptr;
    // The cleanup, then the process exit with the code the run ends with
    // (a delivered fax stays delivered; 0 becomes 1 when the terminal went
    // away); must not return.
    void (*End)(int exitCode) = nullptr;
    // The orderly exit (ExitProgram); must not return.
    void (*Exit)(uint16_t errorlevel) = nullptr;
};

extern RunEndStepRecord RunEndSteps;

// Every end but the orderly exit: "Shutdown" logged (with the statistics
// stored in host mode) once the partial fax is kept, after the lines that
// say why the run ends, the rest of the cleanup, the exit code.
[[noreturn]] void EndRun(int exitCode);
// The orderly exit: the partial fax, "Shutdown" in the log, the hand-over of
// a data caller, the send status file, "Exit Errorlevel [n]", the rest of
// the cleanup, exit code n. A run whose terminal went away (the hang-up
// signal, a screen that can no longer be written) has failed: errorlevel 0
// becomes 1 there. An exit taken inside it only finishes the cleanup.
[[noreturn]] void ExitProgram(uint16_t errorlevel);
// "Fatal Error: " and the text on standard output and in the log, then the
// cleanup; exit code 1.
[[noreturn]] void FatalError(const Text& text);
// The report for input/output errors the program does not check itself (a
// failed read of ZUDAD.CMD, of the configuration file, a failed log header):
// the report line logged, the whole cleanup, then "Runtime error: I/O error
// [" code "] on [" file "]" on standard output, exit code 1.
[[noreturn]] void RuntimeIoError(int32_t code, const Text& file);

// The last step of every end: the process exit with its code. A harness that
// runs the program's steps in-process many times (a fuzzer) installs
// ProcessExitHook to get control back instead; the hook must not return.
using ProcessExitFunction = void (*)(int exitCode);
extern ProcessExitFunction ProcessExitHook;
[[noreturn]] void EndProcess(int exitCode);
