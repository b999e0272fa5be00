// The test tools as processes: each one ends by itself at its time limit,
// and none keeps a CPU busy while it waits, whatever its peer does (a DTE
// that closes the line, a program that leaves a command running behind it,
// a line paced slower than the tool could write).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string ModemSimTool = std::string(ORLIX_BINARY_DIR) + "/tools/modemsim/modemsim";
const std::string FaxLineTool = std::string(ORLIX_BINARY_DIR) + "/tools/faxline/faxline";

struct ToolRun {
    int Status = -1;          // exit status, -1 when killed
    double Seconds = 0;       // wall time
    double CpuSeconds = 0;    // user and system time of the tool and what it waited for
    std::string Output;
};

// Runs a tool with its output in a file; killed after `killAfter` seconds.
ToolRun RunTool(const std::vector<std::string>& argv, const std::string& dir, double killAfter)
{
    ToolRun run;
    const std::string out = dir + "/tool.out";
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid) break;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() > killAfter) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.CpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    std::ifstream in(out);
    run.Output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

std::string TempDir()
{
    char pattern[] = "/tmp/orlix-tools-XXXXXX";
    return mkdtemp(pattern);
}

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
    const std::string dir = TempDir();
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

// The virtual fax line ends at its time limit, a DTE having opened the line,
// spoken and gone, without lingering past the limit and without spinning.
TEST(FaxLineTool, EndsAtItsLimitAfterItsDteWentAway)
{
    const std::string dir = TempDir();
    const std::string link = dir + "/faxmodem";
    std::thread dte([&] {
        for (int i = 0; i < 100 && !std::filesystem::exists(link); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return;
        if (write(fd, "ATZ\r", 4) != 4) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        close(fd);
    });
    const ToolRun r = RunTool({FaxLineTool, "--receive", dir + "/rx.tif", "--link", link, "--time-limit", "3"}, dir, 30);
    dte.join();
    EXPECT_NE(r.Status, -1) << r.Output;
    EXPECT_LT(r.Seconds, 3.8) << r.Output;
    EXPECT_GE(r.Seconds, 2.9) << r.Output;
    EXPECT_NE(r.Output.find("\"hangup\":\"time limit\""), std::string::npos) << r.Output;
    EXPECT_LT(r.CpuSeconds, 0.1 * r.Seconds + 0.2) << r.CpuSeconds << " CPU seconds\n" << r.Output;
    std::filesystem::remove_all(dir);
}

}  // namespace
