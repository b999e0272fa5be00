#include "fuzzsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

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
#include "shell/settings.h"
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

const Text& FuzzHome()
{
    return Home;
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
    Settings = SettingsRecord{};
    Settings.LogEnabled = false;
    Run = RunRecord{};
    Run.HomeDir = Home;
    Run.FaxPath = Home;
    Run.Parameters = {"orlix"};
    Session = SessionRecord{};
    Outcome = OutcomeRecord{};
    PartialFax = PartialFaxRecord{};
    Frame = FrameRecord{};
    Modem = ModemRecord{};
    Pages = PagesRecord{};
    CloseFaxFile();
    ResetEolScanner();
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
