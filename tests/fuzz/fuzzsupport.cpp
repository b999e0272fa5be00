#include "fuzzsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "console/console.h"
#include "console/log.h"
#include "faxfile/faxfile.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "serial/serial.h"
#include "shell/exit.h"
#include "shell/hooks.h"
#include "shell/records.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/hdlc.h"
#include "t30/outcome.h"
#include "t4/eolscan.h"

namespace {

struct RunEnded {
    int Code;
};

Text Home;
int LineFd = -1;   // the program's end of the modem line

// The modem at the other end of the line: every command line gets "OK" at
// once, whatever it was, so that the steps that hang up or reset the modem
// on their way out run without waiting for a time-out.
void AnswerEveryLine(int master)
{
    char buffer[512];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] == '\r' && write(master, "\r\nOK\r\n", 6) < 0) return;
    }
}

void OpenLine()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    LineFd = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (LineFd < 0) std::abort();
    termios t {};
    tcgetattr(LineFd, &t);
    cfmakeraw(&t);
    tcsetattr(LineFd, TCSANOW, &t);
    std::thread(AnswerEveryLine, master).detach();
}

// The scripted modem of one input (FuzzScriptedLine).
struct ScriptedLineRecord {
    std::thread Modem;
    int Master = -1;
    int Slave = -1;
    int Stop[2] = {-1, -1};   // a byte in here ends the modem
    std::string First;
    std::vector<std::string> Replies;
    bool HangUp = true;
    int QuietMs = 30;
};
ScriptedLineRecord Scripted;

// Tells the end of a command in what the program sends: a line that starts
// with AT and ends with CR, or a frame or data block ended by an unpaired
// DLE ETX.
struct CommandScanner {
    std::string Start;      // the first two bytes after the last command
    bool AtLine = false;
    bool DlePending = false;
    bool Take(uint8_t b)
    {
        bool ended = false;
        if (DlePending) {
            DlePending = false;
            ended = b == 0x03;
        } else if (b == 0x10) {
            DlePending = true;
        } else if (b == '\r' && AtLine) {
            ended = true;
        } else if (Start.size() < 2 && b != '\r' && b != '\n') {
            Start.push_back(char(b | 0x20));
            AtLine = Start == "at";
        }
        if (ended) {
            Start.clear();
            AtLine = false;
        }
        return ended;
    }
};

void RunScriptedModem()
{
    const int master = Scripted.Master;
    std::string out = Scripted.First;
    std::size_t sent = 0;
    std::size_t next = 0;
    CommandScanner scanner;
    for (;;) {
        const bool exhausted = next >= Scripted.Replies.size();
        pollfd p[2] = {{master, short(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0}, {Scripted.Stop[0], POLLIN, 0}};
        const bool waits = sent >= out.size() && (!exhausted || Scripted.HangUp);
        const int r = poll(p, 2, waits ? Scripted.QuietMs : -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || p[1].revents != 0) break;
        if (r == 0) {
            // Quiet: the modem says its next line unasked, or hangs up.
            if (exhausted) break;
            out += Scripted.Replies[next++];
            continue;
        }
        if ((p[0].revents & POLLOUT) != 0 && sent < out.size()) {
            const ssize_t n = write(master, out.data() + sent, out.size() - sent);
            if (n > 0) sent += std::size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        }
        if ((p[0].revents & POLLIN) != 0) {
            char buffer[512];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (!scanner.Take(uint8_t(buffer[i]))) continue;
                if (next < Scripted.Replies.size()) out += Scripted.Replies[next++];
                else out += "\r\nOK\r\n";
            }
        } else if ((p[0].revents & (POLLHUP | POLLERR)) != 0 && (p[0].revents & POLLOUT) == 0) {
            break;
        }
    }
    close(master);
}

[[noreturn]] void ThrowRunEnded(int exitCode)
{
    throw RunEnded{exitCode};
}

void RemoveHome()
{
    std::error_code ignored;
    std::filesystem::remove_all(Home, ignored);
}

}  // namespace

void FuzzScriptedLine(const std::string& first, const std::vector<std::string>& replies, bool hangUp, int quietMs)
{
    FuzzEndScriptedLine();
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0 || pipe(Scripted.Stop) != 0) std::abort();
    termios t {};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    Scripted.Master = master;
    Scripted.Slave = slave;
    Scripted.First = first;
    Scripted.Replies = replies;
    Scripted.HangUp = hangUp;
    Scripted.QuietMs = quietMs;
    Scripted.Modem = std::thread(RunScriptedModem);
    ApplyPortText("H" + NumberToText(slave));
}

void FuzzEndScriptedLine()
{
    if (!Scripted.Modem.joinable()) return;
    if (write(Scripted.Stop[1], "x", 1) < 0) std::abort();
    Scripted.Modem.join();
    close(Scripted.Stop[0]);
    close(Scripted.Stop[1]);
    close(Scripted.Slave);
    Scripted.Slave = Scripted.Master = -1;
    ApplyPortText("H" + NumberToText(LineFd));
}

const Text& FuzzHome()
{
    return Home;
}

std::vector<uint8_t> FuzzReadFile(const std::string& path, const char* what)
{
    std::vector<uint8_t> bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) FuzzFail(what);
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    close(fd);
    return bytes;
}

void FuzzInit()
{
    if (!Home.empty()) return;
    char dir[] = "/tmp/orlix-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    Home = dir;
    std::atexit(RemoveHome);
    // The screen's plain lines would only slow the fuzzer down.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    InstallLayerHooks();
    ProcessExitHook = ThrowRunEnded;
    OpenLine();
}

void FuzzReset()
{
    ResetRunEndForTest();
    ConsoleResetForTest();
    // A step that waits for a key (an unknown directive's "press any key")
    // gets one.
    ConsoleFeedKeyBytes(Text(512, '\r'));
    ResetRunRecords();
    Settings.LogEnabled = false;
    Run.HomeDir = Home;
    Run.FaxPath = Home;
    Run.Parameters = {"orlix"};
    if (Scripted.Modem.joinable()) FuzzEndScriptedLine();
    serialinit();
    ApplyPortText("H" + NumberToText(LineFd));
    Modem.ResponseTimeout = 2;
}

int FuzzRun(void (*step)())
{
    try {
        step();
    } catch (const RunEnded& end) {
        return end.Code;
    }
    return -1;
}

void FuzzFail(const std::string& what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}
