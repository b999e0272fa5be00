// Commands to the modem and the steps built on them: the drain and retries of
// sendcommand, the reset of terminate, busy-out, the DTE speed display and
// the elapsed-time counter and its limit (clock changes: clockstep_test.cpp).
#include <gtest/gtest.h>

#include <ostream>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console/console.h"
#include "harness.h"
#include "modem/modem.h"
#include "serial/serial.h"
#include "base/settings.h"

namespace {

// The modem's text is already waiting when the command starts. sendcommand reads the complete
// lines away before it sends, so that RING or a caller number cannot be taken for the answer, then
// returns true on the OK.
TEST(SendCommand, DrainsWhatWaitsThenSucceedsAtOnce)
{
    DialogueHarness h;
    h.Unsolicited = "RING\r\n\r\nNMBR = 5551234\r\nPART";
    h.Rules = {{"ATZ", "\r\nOK\r\n"}};
    DialogueRun r = h.Run([]() {
        Record(sendcommand("ATZ") ? "true" : "false");
        Record(Modem.LastResponse);
    });
    ASSERT_TRUE(r.Returned);
    // After a success LastResponse is empty: the OK has been used up and cannot count for a later
    // command.
    EXPECT_EQ(r.Responses, (std::vector<std::string>{"true", ""}));
    EXPECT_EQ(r.Sent, "ATZ\r");
    // The log tells the two phases apart: "a=" marks a line drained before the command, "i=" one
    // read while waiting for the answer.
    const std::size_t ring = r.Log.find("  a=[RING]\n");
    const std::size_t number = r.Log.find("  a=[NMBR = 5551234]\n");
    const std::size_t sent = r.Log.find("  ->[ATZ]\n");
    // The partial line stays and is ended by the first CR after the command.
    const std::size_t partial = r.Log.find("  i=[PART]\n");
    const std::size_t ok = r.Log.find("  i=[OK]\n");
    // A text that is not found gives npos, the largest value. With ok known to be found, the chain
    // of less-than checks below also proves that the four earlier lines are in the log.
    ASSERT_NE(ok, std::string::npos) << r.Log;
    EXPECT_LT(ring, number);
    EXPECT_LT(number, sent);
    EXPECT_LT(sent, partial);
    EXPECT_LT(partial, ok);
    EXPECT_EQ(r.Screen.find("String failed"), std::string::npos) << r.Screen;
}

// An over-long line before the command and one in the answer each stay one
// line of their first 255 characters; the OK after them still counts.
TEST(SendCommand, OverLongLinesStayOneLineEach)
{
    DialogueHarness h;
    h.Unsolicited = std::string(300, 'a') + "\r\n";
    h.Rules = {{"ATI", "\r\n" + std::string(400, 'b') + "\r\nOK\r\n"}};
    DialogueRun r = h.Run([]() { Record(sendcommand("ATI") ? "true" : "false"); });
    ASSERT_TRUE(r.Returned);
    EXPECT_EQ(r.Responses, (std::vector<std::string>{"true"}));
    // (A log line is cut at 255 characters, so the debug lines show less.)
    EXPECT_NE(r.Log.find("  a=[" + std::string(200, 'a')), std::string::npos) << r.Log;
    EXPECT_NE(r.Log.find("  i=[" + std::string(200, 'b')), std::string::npos) << r.Log;
    // One line of each sort: the 45 characters of the first text beyond 255 must not turn up as a
    // second drained line.
    EXPECT_EQ(CountOf(r.Log, "a=["), 1) << r.Log;
    // Two lines are the cut "b" line and the OK. If the 145 characters beyond the limit came back
    // as a line of their own, there would be three.
    EXPECT_EQ(CountOf(r.Log, "i=["), 2) << r.Log;
    EXPECT_EQ(r.Sent, "ATI\r");
}

// The "OK" a read line ended with is no answer to the next command: that
// command waits for its own.
TEST(SendCommand, ALineAlreadyReadIsNoAnswerToTheNextCommand)
{
    DialogueHarness h;
    h.Unsolicited = "\r\nOK\r\n";
    h.Rules = {{"AT+FCLASS=1", "\r\nERROR\r\n"}};
    h.TimeoutSeconds = 30;
    DialogueRun r = h.Run([]() {
        readresponse();
        Record(Modem.LastResponse);
        Record(sendcommand("AT+FCLASS=1") ? "true" : "false");
    });
    ASSERT_TRUE(r.Returned);
    // Were the OK left by readresponse still to count, the command would return true after one
    // sending. Instead its own ERROR decides, through three attempts.
    EXPECT_EQ(r.Responses, (std::vector<std::string>{"OK", "false"}));
    EXPECT_EQ(CountOf(r.Sent, "AT+FCLASS=1\r"), 3) << r.Sent;
}

TEST(SendCommand, RetriesAfterErrorAndSucceedsOnTheSecondAttempt)
{
    DialogueHarness h;
    // The 1 lets the first rule answer once; the second sending of the same command then falls
    // through to the OK rule.
    h.Rules = {{"AT&F", "\r\nERROR\r\n", 1}, {"AT&F", "\r\nOK\r\n"}};
    DialogueRun r = h.Run([]() { Record(sendcommand("AT&F") ? "true" : "false"); });
    ASSERT_TRUE(r.Returned);
    EXPECT_EQ(r.Responses, (std::vector<std::string>{"true"}));
    EXPECT_EQ(r.Sent, "AT&F\rAT&F\r");
    EXPECT_EQ(CountOf(r.Screen, "String failed [AT&F]\n"), 1) << r.Screen;
    // This log line belongs to a command given up after its last attempt, so a success on the
    // second must not write it.
    EXPECT_EQ(r.Log.find("unable to initialize"), std::string::npos) << r.Log;
}

// A modem set to numeric result codes answers ERROR as a bare "4" ended by CR. It has to lead to
// the same three attempts as the word does.
TEST(SendCommand, NumericErrorCountsAsError)
{
    DialogueHarness h;
    h.Rules = {{"ATX9", "4\r"}};
    DialogueRun r = h.Run([]() { Record(sendcommand("ATX9") ? "true" : "false"); });
    ASSERT_TRUE(r.Returned);
    EXPECT_EQ(r.Responses, (std::vector<std::string>{"false"}));
    EXPECT_EQ(CountOf(r.Screen, "String failed [ATX9]\n"), 3) << r.Screen;
    EXPECT_NE(r.Log.find("unable to initialize [ATX9]"), std::string::npos) << r.Log;
}

// The reset depends on both the flag and the run mode: with Reset set, modes 1 and 12 send the
// three commands, while mode 10 sends none.
struct TerminateCase {
    const char* Name;
    uint8_t RunMode;
    bool Reset;
    int32_t DteSpeed;
    std::string Sent;        // the commands, in order
    int SpeedLines;          // "DTE reset to" lines
};

// Readable parameter in test names and failure messages.
void PrintTo(const TerminateCase& c, std::ostream* os) { *os << c.Name; }

class Terminate : public testing::TestWithParam<TerminateCase> {};

TEST_P(Terminate, ResetsTheModemOnlyWhenPrepared)
{
    const TerminateCase& c = GetParam();
    DialogueHarness h;
    // A rule matches the beginning of a command, so "AT" alone answers ATH0, AT+FCLASS=0 and ATZ.
    h.Rules = {{"AT", "\r\nOK\r\n"}};
    const TerminateCase params = c;
    // The values are set inside the run, just before terminate uses them. ::Run needs its colons:
    // within a test body plain Run would name a member of testing::Test.
    DialogueRun r = h.Run([params]() {
        ::Run.RunMode = params.RunMode;
        Modem.ResetModemOnExit = params.Reset;
        Settings.DteSpeed = params.DteSpeed;
        terminate(4);
    });
    // terminate does not come back to its caller; its argument becomes the exit code.
    EXPECT_FALSE(r.Returned);
    EXPECT_EQ(r.ExitCode, 4);
    EXPECT_EQ(r.Sent, c.Sent);
    EXPECT_EQ(CountOf(r.Screen, "DTE reset to"), c.SpeedLines) << r.Screen;
    EXPECT_EQ(r.Screen.find("Cannot terminate"), std::string::npos) << r.Screen;
}

// SlowDte differs from Prepared in speed as well as mode and expects a second "DTE reset to" line.
// The two cases without a reset leave the speed alone too.
INSTANTIATE_TEST_SUITE_P(
    Dialogue, Terminate,
    testing::Values(TerminateCase{"Prepared", 1, true, 19200, "ATH0\rAT+FCLASS=0\rATZ\r", 1},
                    TerminateCase{"SlowDte", 12, true, 9600, "ATH0\rAT+FCLASS=0\rATZ\r", 2},
                    TerminateCase{"NotPrepared", 1, false, 19200, "", 0},
                    TerminateCase{"InitOnly", 10, true, 19200, "", 0}),
    [](const testing::TestParamInfo<TerminateCase>& info) { return std::string(info.param.Name); });

TEST(Terminate, RefusedTerminateCommandIsReportedAndTheExitGoesOn)
{
    DialogueHarness h;
    // The refusing rule has to stand first, since "AT" matches AT&F9 as well and would accept it.
    h.Rules = {{"AT&F9", "\r\nERROR\r\n"}, {"AT", "\r\nOK\r\n"}};
    DialogueRun r = h.Run([]() {
        Settings.TerminateCommand = "AT&F9";
        Modem.ResetModemOnExit = true;
        terminate(2);
    });
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Screen.find("Cannot terminate communications."), std::string::npos) << r.Screen;
    EXPECT_NE(r.Log.find("  cannot terminate communications\n"), std::string::npos) << r.Log;
    // The last DTR toggle comes after the log line.
    EXPECT_LT(r.Log.find("cannot terminate communications"), r.Log.rfind("DTR Toggle")) << r.Log;
}

// The flag must be cleared after the busy command: a later terminate that still found it set would
// send ATH0 and put the line back on hook.
TEST(BusyOut, SendsTheBusyCommandAndClearsTheReset)
{
    DialogueHarness h;
    h.Rules = {{"ATH1M0", "\r\nOK\r\n"}};
    DialogueRun r = h.Run([]() {
        Settings.BusyCommand = "ATH1M0";
        Modem.ResetModemOnExit = true;
        Record(busyout() ? "true" : "false");
        Record(Modem.ResetModemOnExit ? "reset" : "no reset");
        Record(Modem.ModemOk ? "ok" : "not ok");
    });
    ASSERT_TRUE(r.Returned);
    EXPECT_EQ(r.Responses, (std::vector<std::string>{"true", "no reset", "ok"}));
    EXPECT_EQ(r.Sent, "ATH1M0\r");
    EXPECT_NE(r.Screen.find("Busying out phone line.\n"), std::string::npos) << r.Screen;
}

// ATH0Z goes out when Reset and DteShift are both set. Zyxel changes the speed display only: the
// command is still sent, but no "DTE reset to" line follows.
struct DisconnectCase {
    const char* Name;
    bool Reset;
    bool DteShift;
    bool Zyxel;
    std::string Sent;
    int SpeedLines;   // "DTE reset to" lines
};

// Readable parameter in test names and failure messages.
void PrintTo(const DisconnectCase& c, std::ostream* os) { *os << c.Name; }

class Disconnect : public testing::TestWithParam<DisconnectCase> {};

TEST_P(Disconnect, HangsUpWithTwoDtrToggles)
{
    const DisconnectCase c = GetParam();
    DialogueHarness h;
    h.Rules = {{"AT", "\r\nOK\r\n"}};
    DialogueRun r = h.Run([c]() {
        Serial.DteShift = c.DteShift;
        ::Run.Dialect = c.Zyxel ? FaxDialect::Zyxel : FaxDialect::Class2;
        disconnect(c.Reset);
    });
    ASSERT_TRUE(r.Returned) << r.Screen;
    EXPECT_EQ(r.Sent, c.Sent);
    // The two toggles are expected in each case, with or without a reset command, because the
    // hang-up itself is done by DTR.
    EXPECT_EQ(CountOf(r.Log, "  DTR Toggle\n"), 2) << r.Log;
    EXPECT_EQ(CountOf(r.Screen, "DTE reset to"), c.SpeedLines) << r.Screen;
    EXPECT_NE(r.Screen.find("Disconnecting"), std::string::npos) << r.Screen;
    EXPECT_EQ(r.Log.find("cannot drop carrier"), std::string::npos) << r.Log;
}

INSTANTIATE_TEST_SUITE_P(Dialogue, Disconnect,
                         testing::Values(DisconnectCase{"Plain", false, true, false, "", 0},
                                         DisconnectCase{"Reset", true, true, false, "ATH0Z\r", 1},
                                         DisconnectCase{"ResetZyxel", true, true, true, "ATH0Z\r", 0},
                                         DisconnectCase{"ResetWithoutDteShift", true, false, false, "", 0}),
                         [](const testing::TestParamInfo<DisconnectCase>& info) { return std::string(info.param.Name); });

// disconnect does not return while carrier stays up: it reports the failure and ends the program
// with 1, so that no caller goes on with a line still connected.
TEST(Disconnect, ModemKeepingCarrierEndsTheRun)
{
    DialogueHarness h;
    h.CarrierStuck = true;
    DialogueRun r = h.Run([]() { disconnect(false); });
    EXPECT_FALSE(r.Returned);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Screen.find("Modem refuses to drop carrier, may require manual reset.\n"), std::string::npos)
        << r.Screen;
    EXPECT_NE(r.Log.find("  cannot drop carrier\n"), std::string::npos) << r.Log;
}

struct SpeedCase {
    int32_t Speed;
    // Five characters wide: 9600 is padded with a blank, 115200 is shown as "115.2", and 230400 is
    // cut to "23040".
    std::string Field;     // columns 74-78 of row 4
    std::string Warning;   // empty: none
};

// Readable parameter in test names and failure messages.
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.Speed; }

class DteSpeed : public testing::TestWithParam<SpeedCase> {};

TEST_P(DteSpeed, SetShowAndCheck)
{
    const SpeedCase& c = GetParam();
    DialogueHarness h;
    const int32_t speed = c.Speed;
    DialogueRun r = h.Run([speed]() {
        setdtespeed(speed);
        // substr counts from 0, so 73 is column 74.
        Record(ScreenRowText(4).substr(73, 5));
        Record(Modem.DteText);
    });
    ASSERT_TRUE(r.Returned);
    EXPECT_EQ(r.Responses, (std::vector<std::string>{c.Field, c.Field}));
    // The message carries the display text without its padding, not the number: for 115200 it
    // reads "DTE reset to 115.2".
    EXPECT_NE(r.Screen.find("DTE reset to " + TrimRight(c.Field) + "\n"), std::string::npos) << r.Screen;
    // The harness runs with DteSpeed 19200: any other speed is logged.
    if (speed != 19200) {
        EXPECT_NE(r.Log.find("  DTE speed " + std::to_string(speed) + "\n"), std::string::npos) << r.Log;
    } else {
        EXPECT_EQ(r.Log.find("DTE speed"), std::string::npos) << r.Log;
    }
    if (c.Warning.empty()) {
        EXPECT_EQ(r.Log.find("WARNING"), std::string::npos) << r.Log;
    } else {
        EXPECT_NE(r.Log.find("  " + c.Warning + "\n"), std::string::npos) << r.Log;
    }
}

// For 14400 the log names the speed asked for and then the warning, while screen and DteText show
// 19200, the speed still in force.
INSTANTIATE_TEST_SUITE_P(Dialogue, DteSpeed,
                         testing::Values(SpeedCase{115200, "115.2", ""}, SpeedCase{9600, "9600 ", ""},
                                         SpeedCase{19200, "19200", ""}, SpeedCase{230400, "23040", ""},
                                         // A speed the port has no setting for stays at the old one.
                                         SpeedCase{14400, "19200", "WARNING: DTE stuck at 19200"}));

// The text is minutes and seconds cut to five characters. 6000 seconds are "100:00" and lose the
// last digit; 65535 are 1092 minutes and 15 seconds, of which "1092:" remains.
TEST(Elapsed, DisplayText)
{
    const std::pair<uint16_t, const char*> cases[] = {
        {0, "00:00"}, {7, "00:07"}, {65, "01:05"}, {3599, "59:59"}, {6000, "100:0"}, {65535, "1092:"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(ElapsedDisplayText(seconds), text) << seconds;
}

TEST(Elapsed, CountsSecondsAndShowsThem)
{
    DialogueHarness h;
    DialogueRun r = h.Run([]() {
        ResetElapsed();
        delay(2100);
        // A single tick after the wait must add the whole time gone, not one second per call.
        tickelapsed();
        Record(std::to_string(Modem.ElapsedSeconds));
        Record(Modem.ElapsedText);
        Record(ScreenRowText(4).substr(60, 5));
    });
    ASSERT_TRUE(r.Returned);
    ASSERT_EQ(r.Responses.size(), 3u);
    const int seconds = std::stoi(r.Responses[0]);
    // The wait of 2100 ms gives 2; a 3 is accepted for a slow machine. The texts are therefore
    // compared with the count actually reached.
    EXPECT_GE(seconds, 2);
    EXPECT_LE(seconds, 3);
    EXPECT_EQ(r.Responses[1], ElapsedDisplayText(static_cast<uint16_t>(seconds)));
    EXPECT_EQ(r.Responses[2], r.Responses[1]);
}

TEST(Elapsed, LimitEndsTheRunAtOnceWithoutReset)
{
    DialogueHarness h;
    // The modem would accept a reset, and the flag below asks for one, so an empty Sent shows that
    // the expired limit skips it.
    h.Rules = {{"AT", "\r\nOK\r\n"}};
    DialogueRun r = h.Run([]() {
        Settings.MaxElapsedSeconds = 1;
        Modem.ResetModemOnExit = true;
        ResetElapsed();
        // The loop could last ten seconds against a limit of one. tickelapsed has to end the
        // program from within; if it merely returned, the loop would finish and Returned would be
        // true.
        for (int i = 0; i < 100; ++i) {
            delay(100);
            tickelapsed();
        }
    });
    EXPECT_FALSE(r.Returned);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Log.find("  max elap seconds expired!\n"), std::string::npos) << r.Log;
    EXPECT_NE(r.Log.find("  Shutdown\n"), std::string::npos) << r.Log;
    EXPECT_TRUE(r.Sent.empty()) << r.Sent;
}

} // namespace
