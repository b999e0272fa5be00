// The real program's ways out from outside: a reader of its output that goes
// away, and the single SIGTERM or SIGHUP a service manager sends. Either
// ends the run at once and in order: no stale lock, the log complete.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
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

}  // namespace
