#include "shell/exit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "console/console.h"
#include "console/log.h"
#include "faxfile/faxfile.h"
#include "host/hostlink.h"
#include "platform/runend.h"
#include "platform/serialport.h"
#include "platform/wholefile.h"
#include "send/sendlog.h"
#include "send/session.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/outcome.h"

namespace {

constexpr uint8_t ColourServerRunning = 30;
constexpr uint8_t ColourPlain = 7;

// The cleanup every way out of the run goes through, in this order.
enum CleanupStep : int {
    StepPartialFax,   // a fax being received is kept as a partial fax
    StepSendStatus,   // the send status file (send runs)
    StepLog,          // the activity log written out and closed
    StepLock,         // the port's lock file removed
    StepTerminal,     // the terminal given back
    StepCount,
};

int NextStep = StepPartialFax;
bool Exiting = false;   // ExitProgram has begun
bool ShutdownLogged = false;

// Runs the steps before `upto` that have not begun yet. A step begins once:
// a failure inside one that ends the run again goes on with the next.
void CleanupUpTo(int upto)
{
    while (NextStep < upto) {
        const int step = NextStep++;
        switch (step) {
        case StepPartialFax:
            if (Run.RunMode != RunModeSend) KeepPartialFax();
            break;
        case StepSendStatus:
            if (Run.RunMode == RunModeSend) WriteSendStatusFile();
            break;
        case StepLog: logclose(); break;
        case StepLock: PortReleaseLock(); break;
        case StepTerminal:
            consoledone();
            logfinish();   // below the last screen
            break;
        default: break;
        }
    }
}

// "Shutdown" in the log once, after the partial fax's lines: every end of
// the run closes its log with it, after the lines that say why it ends.
void LogShutdownOnce()
{
    CleanupUpTo(StepSendStatus);
    if (ShutdownLogged || NextStep > StepLog) return;
    ShutdownLogged = true;
    logshutdown();
}

// The end of every way out: the rest of the cleanup, then the exit code. A
// way out taken inside the cleanup of another (a failed rename while the
// partial fax is kept, a failed connect call of the hand-over) ends the run
// with its own code once the remaining steps have run.
[[noreturn]] void EndInOrder(int exitCode)
{
    // A delivered fax stays delivered, whatever failure ends the run after it.
    exitCode = SendRunErrorlevel(static_cast<uint16_t>(exitCode));
    LogShutdownOnce();
    CleanupUpTo(StepCount);
    EndProcess(exitCode);
}

// The end every layer reaches through EndRun.
[[noreturn]] void EndFromBelow(int exitCode)
{
    EndInOrder(exitCode == ErrorlevelNone && TerminalWentAway() ? ErrorlevelFailure : exitCode);
}

// First line of HomeDir/ZUDAD.CMD, the board's command for a passed handle.
Text ReadSpawnCommand()
{
    const Text file = Run.HomeDir + "/ZUDAD.CMD";
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (f == nullptr) RuntimeIoError(errno, file);
    Text line;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
        if (line.size() < MaxTextLength) line.push_back(static_cast<char>(c));
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) RuntimeIoError(EIO, file);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The reason the run ends, in the log (FatalError, RuntimeIoError).
void LogReason(const Text& line)
{
    logwrite(line);
}

// The whole cleanup without the exit (the runtime I/O report stands below
// the screen given back).
void CleanUpNow()
{
    LogShutdownOnce();
    CleanupUpTo(StepCount);
}

// The orderly exit (ExitProgram).
[[noreturn]] void OrderlyExit(uint16_t errorlevel)
{
    if (Exiting) EndInOrder(errorlevel);  // runs once; an exit from inside it only finishes the cleanup
    Exiting = true;
    uint16_t n = errorlevel;
    if (n == ErrorlevelNone && TerminalWentAway()) n = ErrorlevelFailure;
    n = SendRunErrorlevel(n);

    // The partial fax is completed and logged while the log is still open.
    LogShutdownOnce();

    if (n == ErrorlevelDataCaller && Settings.WcOnlineLink) {
        hardflowcontrol();
        uint8_t record[ConnectRecordSize];
        BuildConnectRecord(record);
        setcolor(ColourServerRunning);
        writeln("wcOnline/Server Running!");
        int32_t result = HostConnect(TextToNumber(Settings.NodeNumber), record);
        if (result > 0) portfail("freal/feconnect", result);
        n = ErrorlevelFailure;
    }

    if (n == ErrorlevelDataCaller && Settings.PassPortHandle) {
        hardflowcontrol();
        const Text line = ReadSpawnCommand();
        setstatus("Spawning [" + line + "]...");
        writeln("SPAWN for ORL32 not yet implemented!");
        n = ErrorlevelFailure;
    }

    CleanupUpTo(StepLog);

    setstatus("Exit Errorlevel [" + NumberToText(n) + "]");
    setcolor(ColourPlain);
    EndInOrder(n);
}

}  // namespace

void WriteSendStatusFile()
{
    if (Run.LastPageSuccessfullySent == -1) {
        StoreSendStatus();   // removes the file
        return;
    }
    const Text file = SendStatusFileName();
    writeln(file);
    IoCheck.IoErrorFile = file;
    IoCheck.LastIoResult = StoreSendStatus();
}

void InstallRunEnd()
{
    RunEndSteps.LogReason = LogReason;
    RunEndSteps.CleanUp = CleanUpNow;
    RunEndSteps.End = EndFromBelow;
    RunEndSteps.Exit = OrderlyExit;
}

void ResetRunEndForTest()
{
    NextStep = StepPartialFax;
    Exiting = false;
    ShutdownLogged = false;
}
