// The activity log where it takes a child process: a disk that fills up
// under the log, a log that cannot be opened, the ends of the run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "child.h"
#include "console/console.h"
#include "console/log.h"
#include "console_fixture.h"
#include "filetext.h"
#include "log_fixture.h"
#include "base/settings.h"

namespace {

// A disk that fills up after the header: the line that does not fit is
// reported at once ("Unable to write to log file!!!") and the run goes on;
// no part of it is in the file, and a later line is tried again.
TEST_F(LogTest, FailedWritesAreShownAndTheRunGoesOn)
{
    const Text path = home.Path() + "/ORLIX.LOG";
    const ChildResult r = RunInChild([&] {
        logopen();
        struct stat st {};
        stat(path.c_str(), &st);
        // The file may grow by 60 bytes from here: one short line fits.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {static_cast<rlim_t>(st.st_size + 60), RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool first = logwrite("short line");
        const bool second = logwrite("a line far too long for what is left of the disk: " + Text(40, '.'));
        const bool shown = NoticeShownOnScreen();
        limit.rlim_cur = RLIM_INFINITY;
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool third = logwrite("room again");
        std::printf("%d%d%d%d\n", first, second, shown, third);
        std::fflush(stdout);
        _exit(0);
    });
    EXPECT_NE(r.Output.find("Unable to write to log file!!!\n1011\n"), std::string::npos) << r.Output;
    const std::vector<Text> lines = Lines("ORLIX.LOG");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Message(lines[lines.size() - 2]), "short line");
    EXPECT_EQ(Message(lines.back()), "room again") << "nothing of the line that did not fit";

    // A header that cannot be written ends the run with the runtime report.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    const ChildResult full = RunInChild([] { logopen(); });
    EXPECT_EQ(full.ExitCode, 1);
    EXPECT_NE(full.Output.find("Runtime error: I/O error [28] on [" + path + "]"), std::string::npos) << full.Output;
}

// Runs logopen in a child process (it ends the run on failure) and returns
// its exit code and standard output.
int LogOpenInChild(Text& output)
{
    const ChildResult r = RunInChild([] { logopen(); });   // 99: logopen came back
    output = r.Output;
    return r.ExitCode;
}

TEST_F(LogTest, LogThatCannotBeOpenedEndsTheRun)
{
    // There but not to be opened: the I/O check, errorlevel 0.
    ASSERT_EQ(mkdir((home.Path() + "/ORLIX.LOG").c_str(), 0755), 0);
    Text output;
    EXPECT_EQ(LogOpenInChild(output), 0);
    EXPECT_NE(output.find("Error [21] creating [" + home.Path() + "/ORLIX.LOG]"), Text::npos) << output;
    // Not there and not to be created: the runtime I/O error report.
    ::Run.HomeDir = home.Path() + "/missing";
    EXPECT_EQ(LogOpenInChild(output), 1);
    EXPECT_NE(output.find("[2] on [" + ::Run.HomeDir + "/ORLIX.LOG]"), Text::npos) << output;
}

// A run that ends before its log is open: with the home directory settled
// the log is opened at the end for the header, the held lines and
// "Shutdown"; without one (a switch refused before the configuration file
// is found), or with a log that cannot be opened, the lines go to standard
// error instead, "Shutdown" only ever marking the file.
TEST_F(LogTest, AnEndBeforeTheLogIsOpenStillExplainsItself)
{
    const auto endEarly = [&](bool homeKnown) {
        return RunInChild(
            [&] {
                logbegin();
                if (homeKnown) loghomeknown();
                logwrite("Fax type [X] not Z Q or F");
                logshutdown();
                std::fputs("--\n", stderr);   // standard error only at the very end (logfinish)
                logfinish();
                _exit(0);
            },
            {ChildCatch::Stderr});
    };
    ChildResult r = endEarly(true);
    EXPECT_EQ(r.Output, "--\n");
    std::vector<Text> lines = Lines("ORLIX.LOG");
    ASSERT_EQ(lines.size(), 4u) << Read("ORLIX.LOG");
    EXPECT_EQ(lines[1], "--------  12-20-26  60ph32  /usr/bin/orlix /INIT $test.cnf ");
    EXPECT_EQ(Message(lines[2]), "Fax type [X] not Z Q or F");
    EXPECT_EQ(Message(lines[3]), "Shutdown");

    ASSERT_EQ(unlink((home.Path() + "/ORLIX.LOG").c_str()), 0);
    r = endEarly(false);
    EXPECT_EQ(r.Output, "--\norlix: Fax type [X] not Z Q or F\n");
    EXPECT_FALSE(Exists("ORLIX.LOG"));

    ASSERT_EQ(mkdir((home.Path() + "/ORLIX.LOG").c_str(), 0755), 0);
    r = endEarly(true);
    EXPECT_EQ(r.Output, "--\norlix: Error [21] creating [" + home.Path() + "/ORLIX.LOG]: Is a directory\n"
                        "orlix: Fax type [X] not Z Q or F\n");
}

}  // namespace
