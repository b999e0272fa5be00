#include "console/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "console/console.h"
#include "platform/wholefile.h"
#include "shell/exit.h"
#include "shell/settings.h"

LogRecord Log;
void (*ShutdownHook)() = nullptr;

namespace {

// The open log file; -1 while closed. Every line goes to the file with one
// write of its own (O_APPEND), so each line is on disk as soon as it is
// written, whole: `tail -f` follows a live run, and a run that is killed
// loses nothing it logged.
int LogFd = -1;
Text LogPath;
// Before start-up opens the log a line cannot be written (the write fails
// and says so); after logshutdown lines are dropped without notice.
bool LogShutDown = false;

void StampTime()
{
    Log.LastLogTime = ClockText(gettime());
}

// One line with its LF ending in one write; false with errno set when the
// write failed or the log is not open yet.
bool PutLine(const Text& line)
{
    if (LogFd < 0) {
        errno = EBADF;
        return LogShutDown;
    }
    const int error = AppendWhole(LogFd, VisibleText(line) + "\n");
    if (error == 0) return true;
    errno = error;
    return false;
}

void CloseLogFile()
{
    if (LogFd >= 0) ::close(LogFd);
    LogFd = -1;
}

Text StampedLine(const Text& message)
{
    return CutText(Log.LastLogTime + "  " + message, 255);
}

// A log line the run cannot go on without (header, debug line) or a log file
// that cannot be created: the runtime's I/O error report.
[[noreturn]] void LogFailure(int code)
{
    CloseLogFile();
    RuntimeIoError(code > 0 ? code : EIO, LogPath);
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
    LogShutDown = false;
    Text home = Run.HomeDir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    Text name = "ORLIX" + Settings.NodeNumber + ".LOG";
    LogPath = home.empty() ? name : (home == "/" ? "/" + name : home + "/" + name);
    Run.LogFile = LogPath;
    struct stat existing;
    bool exists = stat(LogPath.c_str(), &existing) == 0;
    LogFd = ::open(LogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (LogFd < 0) {
        int code = errno;
        if (!exists) LogFailure(code);
        // A log that is there but cannot be opened.
        IoCheck.LastIoResult = code;
        IoCheck.IoErrorFile = LogPath;
        CheckIoError("creating");
        RuntimeIoError(code, LogPath);   // not reached: CheckIoError ends the run
    }
    StampTime();
    if (!PutLine("") || !PutLine(LogHeaderLine(Run.DateText, Run.Parameters))) LogFailure(errno);
}

bool logwrite(const Text& message)
{
    StampTime();
    if (!Settings.LogEnabled) return true;
    if (!PutLine(StampedLine(message))) {
        writeln("Unable to write to log file!!!");
        return false;
    }
    return true;
}

void logdebug(const Text& message)
{
    StampTime();
    if (!Settings.LogEnabled || !Settings.DebugLog) return;
    // The modem dialogue starts after the log is open; a debug line before
    // that is dropped rather than ending the run.
    if (LogFd < 0) return;
    if (!PutLine(StampedLine(message))) LogFailure(errno);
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
    logwrite("Shutdown");
    logclose();
    if (ShutdownHook != nullptr) ShutdownHook();
}

void logclose()
{
    CloseLogFile();
    LogShutDown = true;
}

void LogResetForTest()
{
    CloseLogFile();
    LogShutDown = false;
}
