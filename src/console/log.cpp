#include "console/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "platform/runend.h"
#include "platform/wholefile.h"
#include "base/settings.h"

LogRecord Log;
IoCheckRecord IoCheck;
void (*ShutdownHook)() = nullptr;

namespace {

// Where lines go: held until start-up opens the log, then the log file,
// dropped after the end; once the log has failed or cannot be opened,
// standard error.
enum LogState : int {
    LogNotOpen,     // before logopen: held (after logbegin), else dropped
    LogOpen,        // each line appended to the file
    LogOutOfReach,  // the log failed or cannot be opened: standard error at the end
    LogEnded,       // after logshutdown or logclose: dropped
};

// The open log file; -1 while closed. Every line goes to the file with one
// write of its own (O_APPEND), so each line is on disk as soon as it is
// written, whole: `tail -f` follows a live run, and a run that is killed
// loses nothing it logged.
int LogFd = -1;
Text LogPath;
LogState State = LogNotOpen;
bool Holding = false;     // logbegin ran: lines before logopen are held
bool HomeKnown = false;   // loghomeknown ran: an early end may open the log

// A line held for the log: its time stamp and message.
struct HeldLine {
    Text Stamp;
    Text Message;
};
std::vector<HeldLine> Held;
// A run reports a few lines before its log opens; a configuration of
// thousands of unknown lines keeps its first ones.
constexpr std::size_t HeldLineLimit = 200;
constexpr const char* ShutdownMessage = "Shutdown";

void StampTime()
{
    Log.LastLogTime = ClockText(gettime());
}

Text StampedLine(const Text& stamp, const Text& message)
{
    return CutText(stamp + "  " + message, 255);
}

// One line with its LF ending in one write: 0 or the errno of the failure.
int PutLine(const Text& line)
{
    return AppendWhole(LogFd, VisibleText(line) + "\n");
}

// Lines the log cannot take: they go to standard error once the terminal
// is given back (logfinish), below the last screen rather than into it.
Text StandardErrorLines;

// A line the log cannot take any more. "Shutdown" marks the end in the file
// only.
void PutStandardError(const Text& message)
{
    if (message == ShutdownMessage) return;
    StandardErrorLines += "orlix: " + VisibleText(message) + "\n";
}

void CloseLogFile()
{
    if (LogFd >= 0) ::close(LogFd);
    LogFd = -1;
}

Text LogFilePath()
{
    Text home = Run.HomeDir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    Text name = "ORLIX" + Settings.NodeNumber + ".LOG";
    return home.empty() ? name : (home == "/" ? "/" + name : home + "/" + name);
}

// Opens the log file for appending, created when it is missing; 0 or the
// errno, `existed` telling whether it was there.
int OpenLogFile(bool& existed)
{
    LogPath = LogFilePath();
    Run.LogFile = LogPath;
    struct stat st;
    existed = stat(LogPath.c_str(), &st) == 0;
    LogFd = ::open(LogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    return LogFd < 0 ? errno : 0;
}

// The run header's first two lines, then the lines held for the log; 0 or
// the errno of the first write that failed.
int WriteHeaderAndHeld()
{
    StampTime();
    int error = PutLine("");
    if (error == 0) error = PutLine(LogHeaderLine(Run.DateText, Run.Parameters));
    for (std::size_t i = 0; error == 0 && i < Held.size(); ++i) error = PutLine(StampedLine(Held[i].Stamp, Held[i].Message));
    return error;
}

// The held lines go to standard error; from here every line does.
void HeldToStandardError()
{
    State = LogOutOfReach;
    for (const HeldLine& line : Held) PutStandardError(line.Message);
    Held.clear();
}

// A log line the run cannot go on without (header, debug line) or a log file
// that cannot be created: the runtime's I/O error report.
[[noreturn]] void LogFailure(int code)
{
    CloseLogFile();
    HeldToStandardError();
    RuntimeIoError(code > 0 ? code : EIO, LogPath);
}

// A run that ends before start-up opened its log: the log is opened now for
// the lines held, when the home directory is settled; otherwise, or when it
// cannot be opened, they go to standard error.
void WriteHeldAtTheEnd()
{
    if (State != LogNotOpen || Held.empty() || !Settings.LogEnabled) return;
    if (!HomeKnown) {
        HeldToStandardError();
        return;
    }
    bool existed = false;
    int error = OpenLogFile(existed);
    if (error == 0) error = WriteHeaderAndHeld();
    CloseLogFile();
    if (error == 0) {
        Held.clear();
        return;
    }
    PutStandardError("Error [" + NumberToText(error) + "] creating [" + LogPath + "]: " + std::strerror(error));
    HeldToStandardError();
}

}  // namespace

Text LogHeaderLine(const Text& dateText, const std::vector<Text>& parameters)
{
    Text line = "--------  " + dateText + "  " + VersionTag + "32  ";
    for (const Text& p : parameters) {
        line += p + " ";
        if (line.size() >= 255) break;
    }
    return CutText(line, 255);
}

void logopen()
{
    if (!Settings.LogEnabled) return;
    CloseLogFile();
    bool existed = false;
    const int code = OpenLogFile(existed);
    if (code != 0) {
        if (!existed) LogFailure(code);
        // A log that is there but cannot be opened: the report, and every
        // line after it, on standard error.
        HeldToStandardError();
        IoCheck.LastIoResult = code;
        IoCheck.IoErrorFile = LogPath;
        CheckIoError("creating");
        RuntimeIoError(code, LogPath);   // not reached: CheckIoError ends the run
    }
    State = LogOpen;
    const int error = WriteHeaderAndHeld();
    Held.clear();
    if (error != 0) LogFailure(error);
}

void logbegin()
{
    Holding = true;
}

void loghomeknown()
{
    HomeKnown = true;
}

bool logwrite(const Text& message)
{
    StampTime();
    if (!Settings.LogEnabled) return true;
    switch (State) {
    case LogNotOpen:
        // Nothing is said about a log that was never opened.
        if (Holding && Held.size() < HeldLineLimit) Held.push_back({Log.LastLogTime, message});
        return true;
    case LogOpen: {
        const int error = PutLine(StampedLine(Log.LastLogTime, message));
        if (error == 0) return true;
        errno = error;
        break;
    }
    case LogOutOfReach: PutStandardError(message); return true;
    case LogEnded: return true;
    }
    writeln("Unable to write to log file!!!");
    return false;
}

void logdebug(const Text& message)
{
    StampTime();
    if (!Settings.LogEnabled || !Settings.DebugLog) return;
    // The modem dialogue starts after the log is open; a debug line before
    // that, or after its end, is dropped rather than ending the run.
    if (State != LogOpen) return;
    const int error = PutLine(StampedLine(Log.LastLogTime, message));
    if (error != 0) LogFailure(error);
}

bool logshow(const Text& message)
{
    setcolor(ColourWarning);
    writeln(message);
    setcolor(ColourNormal);
    return logwrite(message);
}

void showbracketed(const Text& text, uint8_t bracketColour, uint8_t textColour)
{
    if (Settings.ScreenMode != 0) return;
    setcolor(bracketColour);
    write("[");
    setcolor(textColour);
    write(text);
    setcolor(bracketColour);
    writeln("]");
}

void logshutdown()
{
    logwrite(ShutdownMessage);
    logclose();
    if (ShutdownHook != nullptr) ShutdownHook();
}

void logclose()
{
    WriteHeldAtTheEnd();
    CloseLogFile();
    Held.clear();
    State = LogEnded;
}

void logfinish()
{
    if (StandardErrorLines.empty()) return;
    std::fflush(stdout);
    std::fputs(StandardErrorLines.c_str(), stderr);
    std::fflush(stderr);
    StandardErrorLines.clear();
}

void LogResetForTest()
{
    CloseLogFile();
    State = LogNotOpen;
    Held.clear();
    Holding = false;
    HomeKnown = false;
}

bool ReportIoError(const Text& label)
{
    if (IoCheck.LastIoResult <= 0) return false;
    logshow("Error [" + NumberToText(IoCheck.LastIoResult) + "] " + label + " [" + IoCheck.IoErrorFile + "]");
    return true;
}

void CheckIoError(const Text& label)
{
    if (ReportIoError(label)) ExitProgram(ErrorlevelNone);
}

void ExitWithReason(const Text& reason, uint16_t errorlevel)
{
    writeln(reason);
    logwrite(reason);
    ExitProgram(errorlevel);
}
