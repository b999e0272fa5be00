// The scripted modem as a process: it ends by itself at its time limit, and
// never keeps a CPU busy while it waits, whatever its peer does (a DTE that
// closes the line, a program that leaves a command running behind it, a line
// paced slower than the tool could write).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "toolrun.h"

namespace {

const std::string ModemSimTool = std::string(ORLIX_BINARY_DIR) + "/tools/modemsim/modemsim";

struct ModemSimCase {
    const char* Name;
    const char* Script;
    const char* Program;   // a shell command: the DTE
    int Limit;             // --limit, seconds
    double EndsWithin;     // seconds of wall time
};

void PrintTo(const ModemSimCase& c, std::ostream* os) { *os << c.Name; }

const ModemSimCase ModemSimCases[] = {
    // The program outlives the time limit: stopped there (its group, what it started too).
    {"ProgramPastTheLimit", "expect-exit\n", "sleep 60", 3, 3 + 2.5},
    // The program ends at once and leaves a command running that holds its output open.
    {"CommandLeftRunning", "expect-exit\n", "sleep 60 & exit 0", 20, 3},
    // The DTE opens the line, sends a command and closes it; the program goes on without it.
    {"DteClosesTheLine", "expect AT\nreply OK\nexpect-exit 0\n",
     "exec 3<>\"$ORLIX_COM1\"; stty -F \"$ORLIX_COM1\" raw -echo; printf 'AT\\r' >&3; sleep 1; exec 3>&-; sleep 3", 20, 6},
    // A line paced at 300 bit/s: 150 bytes take five seconds to go.
    {"PacedLine", "rate 300\nsend \"" "0123456789012345678901234567890123456789012345678901234567890123456789"
                  "01234567890123456789012345678901234567890123456789012345678901234567890123456789\"\nexpect-exit\n",
     "exec 3<>\"$ORLIX_COM1\"; sleep 7", 20, 9},
};

class ModemSimCommand : public testing::TestWithParam<ModemSimCase> {};

TEST_P(ModemSimCommand, EndsByItselfAndNeverSpins)
{
    const ModemSimCase& c = GetParam();
    const std::string dir = ToolTempDir();
    std::ofstream(dir + "/case.scr") << c.Script;
    const ToolRun r = RunTool({ModemSimTool, "--limit", std::to_string(c.Limit), "case.scr", "--", "/bin/sh", "-c", c.Program},
                              dir, 60);
    EXPECT_NE(r.Status, -1) << "killed: it did not end by itself\n" << r.Output;
    EXPECT_LT(r.Seconds, c.EndsWithin) << r.Output;
    // Waiting costs next to nothing: well under a tenth of the time waited.
    EXPECT_LT(r.CpuSeconds, 0.1 * r.Seconds + 0.2) << r.CpuSeconds << " CPU seconds in " << r.Seconds << "\n" << r.Output;
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Tools, ModemSimCommand, testing::ValuesIn(ModemSimCases),
                         [](const testing::TestParamInfo<ModemSimCase>& info) { return std::string(info.param.Name); });

}  // namespace
