// The real program's ways out from outside: a reader of its output that goes
// away, and the single SIGTERM or SIGHUP a service manager sends. Either
// ends the run at once and in order: no stale lock, the log complete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <ostream>
#include <string>

#include "modemsim.h"

namespace {

std::string LockOf(const SimRun& run)
{
    return run.HomeDir + "/LCK.." + run.Device.substr(run.Device.rfind('/') + 1);
}

// orlix /INIT | head -c 1: the pipe is gone at the first screen line after
// the run header, before the modem is spoken to. A failure: errorlevel 1,
// and the log says why before its "Shutdown".
TEST(WaysOutOfTheProgram, ClosedOutputPipeEndsTheRunInOrder)
{
    const std::string home = MakeTempDir("orlix-wayout");
    WriteHomeFile(home, "ORLIX.CNF", "PO=1\nSP=19200\nIN=ATZ\n");
    ModemScript modem;
    modem.ExpectExit(0, 15000);
    SimRunOptions options;
    options.HomeDir = home;
    options.Program = "/bin/sh";
    options.Args = {"-c", "( \"$ORLIX_BIN\" /INIT '$ORLIX.CNF' 2>orlix.err; echo $? >orlix.rc ) | head -c 1 >head.out"};
    options.Env["ORLIX_BIN"] = ORLIX_BINARY;
    const SimRun run = RunModemSim(modem, options);
    EXPECT_TRUE(run.Exited) << run.Transcript;
    EXPECT_EQ(run.HomeFile("head.out").size(), 1u);
    // Not killed by SIGPIPE (141): the console failure's own errorlevel.
    EXPECT_EQ(run.HomeFile("orlix.rc"), "1\n") << run.HomeFile("orlix.err");
    const std::string why = "Standard output cannot be written: Broken pipe (whatever read it, a pipe or a terminal, has gone)";
    EXPECT_NE(run.HomeFile("orlix.err").find("ORLIX/olCRT32:write/scta [GetLastError=32]\n" + why + "\n"),
              std::string::npos)
        << run.HomeFile("orlix.err");
    EXPECT_NE(access(LockOf(run).c_str(), F_OK), 0) << "lock left behind";
    const std::string log = run.Log();
    EXPECT_NE(log.find("Port 1, Initial DTE 19200"), std::string::npos) << log;
    const std::size_t failure = log.find("  ORLIX/olCRT32:write/scta [GetLastError=32]\n");
    ASSERT_NE(failure, std::string::npos) << log;
    EXPECT_NE(log.find("  " + why + "\n", failure), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 11), "  Shutdown\n") << log;
}

struct SignalCase {
    const char* Name;
    int Signal;
    const char* Errorlevel;   // as the script's "echo $?" writes it
    const char* Why;          // the log line that names the signal
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.Name; }

class OneSignal : public testing::TestWithParam<SignalCase> {};

// A headless /INIT waits for an answer to ATZ that never comes; one signal
// ends it at once, as a confirmed Esc would, instead of asking for a second.
// The log names the signal; the hang-up signal (the terminal went away) is
// a failure.
TEST_P(OneSignal, EndsAHeadlessRunAtOnce)
{
    const std::string home = MakeTempDir("orlix-wayout");
    WriteHomeFile(home, "ORLIX.CNF", "PO=1\nSP=19200\nIN=ATZ\n");
    ModemScript modem;
    modem.Expect("ATZ").ExpectExit(0, 15000);
    SimRunOptions options;
    options.HomeDir = home;
    options.Program = "/bin/sh";
    options.Args = {"-c",
                    "\"$ORLIX_BIN\" /INIT '$ORLIX.CNF' >orlix.out 2>&1 & pid=$!; "
                    "i=0; while ! grep -q 'ATZ' ORLIX.LOG 2>/dev/null && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
                    "kill -" + std::to_string(GetParam().Signal) + " $pid; start=$(date +%s%N); wait $pid; echo $? >orlix.rc; "
                    "echo $(( ($(date +%s%N) - start) / 1000000 )) >took.ms"};
    options.Env["ORLIX_BIN"] = ORLIX_BINARY;
    const SimRun run = RunModemSim(modem, options);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.HomeFile("orlix.rc"), GetParam().Errorlevel) << run.HomeFile("orlix.out");
    // Well before the second attempt at ATZ (about five seconds).
    EXPECT_LT(std::stol("0" + run.HomeFile("took.ms")), 4000) << run.HomeFile("orlix.out");
    const std::string screen = run.HomeFile("orlix.out");
    EXPECT_EQ(screen.find("Press <Esc> to confirm abort"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Emergency Abort... You might want to power-cycle the modem!"), std::string::npos) << screen;
    const std::string log = run.Log();
    const std::size_t signal = log.find(std::string("  ") + GetParam().Why + "\n");
    ASSERT_NE(signal, std::string::npos) << log;
    EXPECT_NE(log.find("  emergency abort\n", signal), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 11), "  Shutdown\n") << log;
    EXPECT_EQ(log.find("unable to initialize"), std::string::npos) << log;
    EXPECT_NE(access(LockOf(run).c_str(), F_OK), 0) << "lock left behind";
    EXPECT_EQ(run.Commands, std::vector<std::string>{"ATZ"}) << run.Transcript;
}

INSTANTIATE_TEST_SUITE_P(Signals, OneSignal,
                         testing::Values(SignalCase{"SIGTERM", SIGTERM, "0\n", "Signal SIGTERM (a stop was asked for): the run ends"},
                                         SignalCase{"SIGHUP", SIGHUP, "1\n",
                                                    "Signal SIGHUP (the terminal went away: the run has failed): the run ends"},
                                         SignalCase{"SIGINT", SIGINT, "0\n",
                                                    "Signal SIGINT (an interrupt from outside): the run ends"}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.Name); });

// The terminal the program draws on goes away (its window closed: the other
// side of the pseudo-terminal is gone) without a hang-up signal, the
// terminal not being the program's controlling one: the next screen write
// fails, the run ends in order at its next poll, the log says why, and the
// errorlevel is a failure's.
TEST(WaysOutOfTheProgram, TerminalThatWentAwayEndsTheRunAsAFailure)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_TRUE(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);   // the window's side stays with the test
    const std::string slave = ptsname(master);
    std::atomic<bool> closed{false};
    std::thread window([&] {
        // The window is read for a while (the modem initialised, the idle
        // screen drawn), then it closes.
        std::string seen;
        auto begin = std::chrono::steady_clock::now();
        bool drawing = false;
        while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(drawing ? 4 : 20)) {
            if (!drawing && !seen.empty()) {
                drawing = true;
                begin = std::chrono::steady_clock::now();
            }
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
        }
        close(master);
        closed = true;
    });
    const std::string home = MakeTempDir("orlix-wayout");
    WriteHomeFile(home, "ORLIX.CNF", "PO=1\nIN=ATZ\n");
    ModemScript modem;
    modem.ExpectDtrDrop().ExpectDtrRaise().Expect("ATZ").Reply("OK").ExpectExit(1, 30000);
    modem.Answer("ATH0").Answer("AT+FCLASS=0").Answer("ATZ");
    SimRunOptions options;
    options.HomeDir = home;
    options.Args = {"/HOST"};
    options.Env["TERM"] = "xterm";
    options.Terminal = slave;
    const SimRun run = RunModemSim(modem, options);
    window.join();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1) << run.Transcript;
    const std::string log = run.Log();
    const std::size_t why = log.find("  The terminal went away (the screen cannot be written: Input/output error): the run ends\n");
    ASSERT_NE(why, std::string::npos) << log;
    EXPECT_EQ(log.find("Esc pressed"), std::string::npos) << "no key was pressed\n" << log;
    EXPECT_EQ(log.substr(log.size() - 11), "  Shutdown\n") << log;
    EXPECT_NE(access(LockOf(run).c_str(), F_OK), 0) << "lock left behind";
}

}  // namespace
