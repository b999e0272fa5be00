// The activity log: run header, stamped lines, the switches, failures (a
// full disk, a log that cannot be opened and other ends of the run:
// tests/console-program/log_test.cpp).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "console/console.h"
#include "console/log.h"
#include "console_fixture.h"
#include "log_fixture.h"
#include "filetext.h"
#include "base/settings.h"

namespace {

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
