#include "platform/terminal.h"
#include "platform/serialport.h"   // the port's lock file goes on these ways out too

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct termios SavedSettings;
struct termios RawSettings;
bool SettingsSaved = false;       // raw mode is on and must be undone
bool Restored = false;
bool Drawing = false;
bool KeysGone = false;            // the keyboard side hung up

// The restore text lives in a fixed buffer so that the fatal-signal handler
// can write it without allocating.
char RestoreText[128] = "\x1b[0m\x1b[?25h";
std::size_t RestoreLength = 10;

pid_t Owner = 0;                  // the process that took the terminal
volatile sig_atomic_t TerminationSignals = 0;
volatile sig_atomic_t FirstSignal = 0;
volatile sig_atomic_t ResizeSeen = 0;
// A termination signal also writes a byte here: a wait polls the read end,
// so a signal that came between the last look and the poll still ends the
// wait at once (a poll() already sleeping returns with EINTR anyway).
int WakePipe[2] = {-1, -1};

void WriteAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

// Async-signal-safe restore: raw writes and tcsetattr only.
void RestoreNow()
{
    // A forked child that ends leaves the terminal to its parent.
    if (Restored || getpid() != Owner) return;
    Restored = true;
    if (Drawing) WriteAll(STDOUT_FILENO, RestoreText, RestoreLength);
    if (SettingsSaved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedSettings);
}

void OnTermination(int signal)
{
    int saved = errno;
    if (FirstSignal == 0) FirstSignal = signal;
    TerminationSignals = TerminationSignals + 1;
    if (WakePipe[1] >= 0) {
        const char byte = 1;
        (void)!::write(WakePipe[1], &byte, 1);   // a full pipe already wakes the wait
    }
    // The program takes a signal at its next poll. A program that does not
    // poll any more (hung in a system call) still ends on the third one.
    if (TerminationSignals >= 3) {
        RestoreNow();
        PortReleaseLock();
        _exit(1);
    }
    errno = saved;
}

// What was in place before the crash handlers (the default, or a checker's
// own handler), put back before the signal is raised again.
struct sigaction PreviousAction[NSIG];

void OnFatalSignal(int signal)
{
    RestoreNow();
    PortReleaseLock();
    sigaction(signal, &PreviousAction[signal], nullptr);
    raise(signal);
}

void OnResize(int)
{
    ResizeSeen = 1;
}

void InstallHandler(int signal, void (*handler)(int));

// Suspended from outside (Ctrl-Z is a key here): the terminal is given back
// while the program is stopped, and raw mode returns when it goes on (a
// program the system will not stop goes on at once). The screen is then
// drawn anew.
void OnSuspend(int)
{
    int saved = errno;
    bool mine = !Restored && getpid() == Owner;
    if (mine) {
        if (Drawing) WriteAll(STDOUT_FILENO, RestoreText, RestoreLength);
        if (SettingsSaved) tcsetattr(STDIN_FILENO, TCSANOW, &SavedSettings);
    }
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);   // stops here until SIGCONT
    InstallHandler(SIGTSTP, OnSuspend);
    if (mine && SettingsSaved) tcsetattr(STDIN_FILENO, TCSANOW, &RawSettings);
    ResizeSeen = 1;
    errno = saved;
}

// Stopped and continued from outside without a chance to act (SIGSTOP):
// something else may have drawn on the terminal meanwhile.
void OnContinue(int)
{
    ResizeSeen = 1;
}

void RestoreAtExit()
{
    // Streams are still open when atexit handlers run: let pending output
    // go out before the terminal is given back.
    std::fflush(stdout);
    RestoreNow();
}

void InstallHandler(int signal, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // no SA_RESTART: a waiting poll returns at once
    sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallTerminationHandlers()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) WakePipe[0] = WakePipe[1] = -1;
    InstallHandler(SIGTERM, OnTermination);
    InstallHandler(SIGHUP, OnTermination);
    InstallHandler(SIGINT, OnTermination);
    // A write to a pipe whose reader went away fails with EPIPE and is
    // reported like any other failed write, instead of killing the program
    // before it could clean up.
    InstallHandler(SIGPIPE, SIG_IGN);
    // A crash gives the terminal back and drops the port's lock too.
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        sigaction(signal, nullptr, &PreviousAction[signal]);
        InstallHandler(signal, OnFatalSignal);
    }
}

bool TerminalOpen(TerminalState& state)
{
    InstallTerminationHandlers();
    // Standard input, output and error closed by the caller get /dev/null,
    // so that no file opened later (the serial port) takes their numbers
    // and receives what is meant for the screen.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null = open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    state.Drawing = isatty(STDOUT_FILENO) == 1;
    state.Keys = false;
    if (!state.Drawing) return true;
    Drawing = true;
    Restored = false;
    Owner = getpid();
    if (isatty(STDIN_FILENO) == 1) {
        if (tcgetattr(STDIN_FILENO, &SavedSettings) != 0) return false;
        struct termios raw = SavedSettings;
        cfmakeraw(&raw);
        // Output processing stays as it was, so that lines other parts print
        // on standard output still start at the left edge.
        raw.c_oflag = SavedSettings.c_oflag;
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
        RawSettings = raw;
        SettingsSaved = true;
        state.Keys = true;
    }
    std::atexit(RestoreAtExit);
    InstallHandler(SIGWINCH, OnResize);
    InstallHandler(SIGTSTP, OnSuspend);
    InstallHandler(SIGCONT, OnContinue);
    return true;
}

bool TerminalWrite(const char* data, std::size_t length)
{
    if (length > 0 && std::fwrite(data, 1, length, stdout) != length) return false;
    return std::fflush(stdout) == 0;
}

int TerminalReadKeys(uint8_t* buffer, std::size_t capacity, const char*& failedStep)
{
    if (KeysGone || !SettingsSaved) return 0;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&p, 1, 0);
    if (ready < 0) {
        if (errno == EINTR) return 0;
        failedStep = "keypressed/pci";
        return -1;
    }
    if (ready == 0) return 0;
    if ((p.revents & POLLIN) == 0) {
        // Hang-up or error on the keyboard side: no key will come again.
        KeysGone = true;
        return 0;
    }
    ssize_t n = ::read(STDIN_FILENO, buffer, capacity);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return 0;
        if (errno == EIO) {
            KeysGone = true;
            return 0;
        }
        failedStep = "keypressed/rci";
        return -1;
    }
    if (n == 0) KeysGone = true;   // readable but empty: end of input
    return static_cast<int>(n);
}

bool TerminalWaitKeys(int milliseconds)
{
    if (KeysGone || !SettingsSaved) return false;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, milliseconds) > 0;
}

int TerminalKeyDescriptor()
{
    return SettingsSaved && !KeysGone ? STDIN_FILENO : -1;
}

bool TerminalKeysAvailable()
{
    return SettingsSaved && !KeysGone;
}

void TerminalSetRestoreText(const std::string& text)
{
    std::size_t n = text.size() < sizeof RestoreText ? text.size() : sizeof RestoreText;
    std::memcpy(RestoreText, text.data(), n);
    RestoreLength = n;
}

void TerminalRestore()
{
    std::fflush(stdout);
    RestoreNow();
}

bool TerminalRedrawDue()
{
    return ResizeSeen != 0;
}

bool TerminalResized()
{
    if (!ResizeSeen) return false;
    ResizeSeen = 0;
    return true;
}

int TerminationSignalCount()
{
    return TerminationSignals;
}

int FirstTerminationSignal()
{
    return FirstSignal;
}

void TakeTerminalHangUp()
{
    if (FirstSignal == 0) FirstSignal = SIGHUP;
    TerminationSignals = TerminationSignals + 1;
}

int WaitForInput(int fd, int timeoutMs)
{
    struct pollfd p[3];
    int n = 0;
    int portAt = -1, keysAt = -1, wakeAt = -1;
    if (fd >= 0) {
        portAt = n;
        p[n++] = {fd, POLLIN, 0};
    }
    if (TerminalKeyDescriptor() >= 0) {
        keysAt = n;
        p[n++] = {STDIN_FILENO, POLLIN, 0};
    }
    if (WakePipe[0] >= 0) {
        wakeAt = n;
        p[n++] = {WakePipe[0], POLLIN, 0};
    }
    const int ready = poll(p, static_cast<nfds_t>(n), timeoutMs);
    if (ready < 0) return errno == EINTR ? WakeSignal : -1;
    if (ready == 0) return WakeDeadline;
    if (wakeAt >= 0 && p[wakeAt].revents != 0) {
        char drain[64];
        while (::read(WakePipe[0], drain, sizeof drain) > 0) {
        }
    }
    if (portAt >= 0 && p[portAt].revents != 0) return WakePort;
    if (keysAt >= 0 && p[keysAt].revents != 0) return WakeKeys;
    return WakeSignal;
}

LocalClock LocalNow()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm parts;
    localtime_r(&now.tv_sec, &parts);
    LocalClock c;
    c.Year = parts.tm_year + 1900;
    c.Month = parts.tm_mon + 1;
    c.Day = parts.tm_mday;
    c.DayOfWeek = parts.tm_wday;
    c.Hour = parts.tm_hour;
    c.Minute = parts.tm_min;
    c.Second = parts.tm_sec > 59 ? 59 : parts.tm_sec;   // leap second
    c.Milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    return c;
}

void SleepMilliseconds(int milliseconds)
{
#ifdef ORLIX_FUZZING
    // The fuzz build runs the steps in-process thousands of times a second:
    // guard times and pauses would only slow it down.
    return;
#endif
    if (milliseconds <= 0) return;
    struct timespec wait;
    wait.tv_sec = milliseconds / 1000;
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        // A termination signal cuts the sleep short: it is taken at the
        // caller's next poll.
        if (TerminationSignals > 0) return;
    }
}

bool ListRegularFiles(const std::string& directory, std::vector<DirectoryEntry>& entries)
{
    entries.clear();
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return false;
    while (struct dirent* e = readdir(dir)) {
        std::string path = directory + "/" + e->d_name;
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        DirectoryEntry entry;
        entry.Name = e->d_name;
        entry.Size = static_cast<uint64_t>(info.st_size);
        entry.ReadOnly = access(path.c_str(), W_OK) != 0;
        entries.push_back(entry);
    }
    closedir(dir);
    return true;
}

std::string EnvironmentValue(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
}
