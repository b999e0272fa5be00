// The real program on a real terminal: orlix /INIT in a tmux pane waits for
// a modem that never answers its init string, and the operator presses Esc
// twice.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>

#include "harness.h"
#include "filetext.h"
#include "modemsim.h"

namespace {

struct EmergencyCase {
    const char* Switches;
    int Errorlevel;
};

// Readable parameter in test names and failure messages.
void PrintTo(const EmergencyCase& c, std::ostream* os) { *os << "switches [" << c.Switches << "]"; }

class EmergencyAbort : public testing::TestWithParam<EmergencyCase> {};

TEST_P(EmergencyAbort, TwoEscapesEndTheRun)
{
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    const EmergencyCase& c = GetParam();
    const std::string home = MakeTempDir("orlix-emergency");
    WriteHomeFile(home, "ORLIX.CNF", "PO=1\nSP=19200\nIN=ATZ\n");
    // The keys go in while the program waits for its answer to ATZ (the DTR
    // toggle takes one second, an attempt five), one Esc at a time.
    const std::string script =
        "printf 'set -g status off\\n' > tmux.conf\n"
        "tmux -S ./tmux.sock -f ./tmux.conf new-session -d -x 80 -y 25 -s orlix "
        "\"'" ORLIX_BINARY "' /INIT " + std::string(c.Switches) + " '\\$ORLIX.CNF'; echo \\$? > orlix.rc; exec sleep 60\"\n"
        "sleep 2.5\n"
        "tmux -S ./tmux.sock send-keys -t orlix Escape\n"
        "sleep 0.5\n"
        "tmux -S ./tmux.sock capture-pane -p -t orlix > first.txt\n"
        "tmux -S ./tmux.sock send-keys -t orlix Escape\n"
        "i=0; while [ ! -s orlix.rc ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
        "tmux -S ./tmux.sock capture-pane -p -t orlix > screen.txt\n"
        "tmux -S ./tmux.sock kill-server\n";
    ModemScript modem;
    modem.ExpectPrefix("ATZ");
    modem.ExpectExit(0, 30000);
    SimRunOptions options;
    options.Program = "/bin/sh";
    options.Args = {"-c", script};
    options.HomeDir = home;
    options.TimeLimitMs = 40000;
    SimRun run = RunModemSim(modem, options);
    const std::string rc = ReadFileText(home + "/orlix.rc");
    ASSERT_FALSE(rc.empty()) << "orlix did not end in the pane\n" << run.Transcript;
    EXPECT_EQ(std::stoi(rc), c.Errorlevel) << run.Transcript;
    const std::string log = ReadFileText(home + "/ORLIX.LOG");
    EXPECT_NE(log.find("  emergency abort\n"), std::string::npos) << log;
    // The log line comes after the first of the three attempts only: the
    // abort did not wait for them.
    EXPECT_EQ(log.find("unable to initialize"), std::string::npos) << log;
    EXPECT_NE(ReadFileText(home + "/first.txt").find("Press <Esc> to confirm abort"), std::string::npos)
        << ReadFileText(home + "/first.txt");
    EXPECT_NE(ReadFileText(home + "/screen.txt").find("Emergency Abort... You might want to power-cycle the modem!"),
              std::string::npos)
        << ReadFileText(home + "/screen.txt");
    // No reset after an emergency abort: ATZ was the only command.
    EXPECT_EQ(run.Commands, (std::vector<std::string>{"ATZ"})) << run.Transcript;
}

INSTANTIATE_TEST_SUITE_P(Keys, EmergencyAbort,
                         testing::Values(EmergencyCase{"", 0}, EmergencyCase{"/ER", 20}));

} // namespace
