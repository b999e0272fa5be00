// The activity log: run header, stamped lines, the switches, failures.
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
#include "shell/settings.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    TempDir home;
    void SetUp() override
    {
        Settings = SettingsRecord();
        ::Run = RunRecord();
        ConsoleResetForTest();
        LogResetForTest();
        ::Run.HomeDir = home.Path();
        ::Run.DateText = "12-20-26";
        ::Run.Parameters = {"/usr/bin/orlix", "/INIT", "$test.cnf"};
    }
    void TearDown() override
    {
        logshutdown();
        ShutdownHook = nullptr;
        ConsoleResetForTest();
    }
    Text Read(const Text& name)
    {
        return ReadFileText(home.Path() + "/" + name);
    }
    std::vector<Text> Lines(const Text& name)
    {
        std::vector<Text> lines;
        std::stringstream s(Read(name));
        Text line;
        while (std::getline(s, line)) lines.push_back(line);
        return lines;
    }
    bool Exists(const Text& name)
    {
        struct stat st;
        return stat((home.Path() + "/" + name).c_str(), &st) == 0;
    }
};

bool NoticeShownOnScreen()
{
    for (int row = 1; row <= 25; ++row)
        if (ScreenRowText(row).find("Unable to write to log file!!!") != Text::npos) return true;
    return false;
}

const std::regex Stamped("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]  (.*)");

Text Message(const Text& line)
{
    std::smatch m;
    if (!std::regex_match(line, m, Stamped)) return "<not stamped: " + line + ">";
    return m[1];
}

TEST_F(LogTest, HeaderAndStampedLines)
{
    logopen();
    EXPECT_EQ(::Run.LogFile, home.Path() + "/ORLIX.LOG");
    logwrite("Port 1, Initial DTE 19200");
    logdebug("->[ATZ]");
    logshow("Unidentified ring pattern!");
    logshutdown();
    Text content = Read("ORLIX.LOG");
    EXPECT_EQ(content.find('\r'), Text::npos);
    auto lines = Lines("ORLIX.LOG");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "--------  12-20-26  60ph32  /usr/bin/orlix /INIT $test.cnf ");
    EXPECT_EQ(Message(lines[2]), "Port 1, Initial DTE 19200");
    EXPECT_EQ(Message(lines[3]), "->[ATZ]");
    EXPECT_EQ(Message(lines[4]), "Unidentified ring pattern!");
    EXPECT_EQ(Message(lines[5]), "Shutdown");
    EXPECT_EQ(lines[5].substr(0, 8), Log.LastLogTime);
    // After the shutdown lines are dropped.
    EXPECT_TRUE(logwrite("late"));
    EXPECT_EQ(Lines("ORLIX.LOG").size(), 6u);
}

// Text from outside (a remote's ID, a caller's name) never breaks a log
// line, forges another or reaches a terminal as a sequence.
TEST_F(LogTest, ControlBytesAreWrittenInCaretNotation)
{
    logopen();
    logwrite(Text("Remote Identity [ME\n12:00:00  FAKE\x1b[2J\x7f]"));
    logshutdown();
    auto lines = Lines("ORLIX.LOG");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Message(lines[2]), "Remote Identity [ME^J12:00:00  FAKE^[[2J^?]");
    EXPECT_EQ(Read("ORLIX.LOG").find('\x1b'), Text::npos);
}

TEST_F(LogTest, SecondRunAppendsAndNodesHaveTheirOwnFiles)
{
    ::Run.HomeDir = home.Path() + "/";   // a trailing slash is dropped
    logopen();
    logshutdown();
    logopen();
    logshutdown();
    auto lines = Lines("ORLIX.LOG");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4].substr(0, 10), "--------  ");
    Settings.NodeNumber = "2";
    logopen();
    EXPECT_EQ(::Run.LogFile, home.Path() + "/ORLIX2.LOG");
    logshutdown();
    EXPECT_EQ(Lines("ORLIX2.LOG").size(), 3u);
    EXPECT_EQ(Lines("ORLIX.LOG").size(), 6u);
}

TEST_F(LogTest, LongMessagesAndParametersAreCut)
{
    ::Run.Parameters = {"/usr/bin/orlix", "/SEND", Text(1000, 'P')};
    logopen();
    logwrite(Text(250, 'm'));
    logdebug(Text(300, 'd'));
    logshutdown();
    auto lines = Lines("ORLIX.LOG");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].size(), 255u);
    EXPECT_EQ(lines[1].substr(0, 43), "--------  12-20-26  60ph32  /usr/bin/orlix ");
    EXPECT_EQ(lines[2].size(), 255u);
    EXPECT_EQ(Message(lines[2]), Text(245, 'm'));
    EXPECT_EQ(lines[3].size(), 255u);
}

TEST_F(LogTest, SwitchedOffLogAndDebugLines)
{
    Settings.DebugLog = false;
    logopen();
    logdebug("->[ATZ]");
    logwrite("Initializing modem");
    logshutdown();
    auto lines = Lines("ORLIX.LOG");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Message(lines[2]), "Initializing modem");

    Settings = SettingsRecord();
    Settings.LogEnabled = false;
    Settings.NodeNumber = "7";
    logopen();
    Log.LastLogTime = "--:--:--";
    EXPECT_TRUE(logwrite("nothing"));
    EXPECT_TRUE(std::regex_match(Log.LastLogTime + "  x", Stamped));
    Log.LastLogTime = "--:--:--";
    logdebug("nothing");
    EXPECT_NE(Log.LastLogTime, "--:--:--");
    logshutdown();
    EXPECT_FALSE(Exists("ORLIX7.LOG"));
}

// Every line is in the file the moment logwrite returns, whole: a reader
// (tail -f, a run killed next) never waits for a buffer to fill.
TEST_F(LogTest, EachLineIsInTheFileWhenWritten)
{
    logopen();
    for (int i = 0; i < 3; ++i) {
        const Text message = "Waiting for a call, line " + std::to_string(i);
        ASSERT_TRUE(logwrite(message));
        const std::vector<Text> lines = Lines("ORLIX.LOG");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Message(lines.back()), message);
    }
    Settings.DebugLog = true;
    logdebug("->[ATZ]");
    EXPECT_EQ(Message(Lines("ORLIX.LOG").back()), "->[ATZ]");
}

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


// Lines logged before start-up opens the log (a refusal of the
// configuration, a switch value that was cut) are held for it and follow
// its header with their own stamps; nothing is said about a log that was
// never opened. Once the log is shut down, and with the log switched off,
// lines go without notice.
TEST_F(LogTest, LinesBeforeTheLogIsOpenAreHeldForItAndLinesAfterShutdownAreDropped)
{
    logbegin();
    EXPECT_TRUE(logshow("Switch [/DI:238] taken as DI 38"));
    logdebug("->[ATZ]");   // the modem dialogue only once the log is open
    EXPECT_FALSE(NoticeShownOnScreen());
    EXPECT_FALSE(Exists("ORLIX.LOG"));
    logopen();
    EXPECT_TRUE(logwrite("Initializing modem"));
    logshutdown();
    EXPECT_TRUE(logwrite("after the end"));
    EXPECT_FALSE(NoticeShownOnScreen());
    const std::vector<Text> lines = Lines("ORLIX.LOG");
    ASSERT_EQ(lines.size(), 5u) << Read("ORLIX.LOG");
    EXPECT_EQ(lines[1].substr(0, 10), "--------  ");
    EXPECT_EQ(Message(lines[2]), "Switch [/DI:238] taken as DI 38");
    EXPECT_EQ(Message(lines[3]), "Initializing modem");
    EXPECT_EQ(Message(lines[4]), "Shutdown");

    LogResetForTest();
    Settings.LogEnabled = false;
    EXPECT_TRUE(logwrite("switched off"));
    EXPECT_FALSE(NoticeShownOnScreen());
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

TEST_F(LogTest, ScreenEchoesInTheirColours)
{
    logopen();
    setcolor(30);
    logshow("Loss of fax carrier!");
    EXPECT_EQ(ScreenRowText(1).substr(0, 20), "Loss of fax carrier!");
    EXPECT_EQ(ScreenAt(1, 1).Attribute, 28);
    write("n");
    EXPECT_EQ(ScreenAt(1, 2).Attribute, 27);

    ConsoleResetForTest();
    showbracketed("OK", 27, 29);
    EXPECT_EQ(ScreenRowText(1).substr(0, 4), "[OK]");
    EXPECT_EQ(ScreenAt(1, 1).Attribute, 27);
    EXPECT_EQ(ScreenAt(2, 1).Attribute, 29);
    EXPECT_EQ(ScreenAt(4, 1).Attribute, 27);
    EXPECT_EQ(WhereY(), 2);

    ConsoleResetForTest();
    Settings.ScreenMode = 2;
    showbracketed("OK", 27, 29);
    EXPECT_EQ(ScreenRowText(1), Text(80, ' '));
    EXPECT_EQ(WhereY(), 1);
}

int HookCalls = 0;

TEST_F(LogTest, ShutdownHookRunsAfterTheLogIsClosedWhenInstalled)
{
    ShutdownHook = nullptr;
    logshutdown();   // none installed: nothing to call
    ShutdownHook = [] { ++HookCalls; };
    HookCalls = 0;
    ::Run.RunMode = 11;
    logshutdown();
    EXPECT_EQ(HookCalls, 1);
    ShutdownHook = nullptr;
}

}  // namespace
