// The operator's keys while the program waits for the modem: e, Space and
// Esc during readresponse, and the two-Esc emergency abort during
// sendcommand. Keys are fed into the console as if typed.
#include <gtest/gtest.h>

#include "console/console.h"
#include "harness.h"
#include "modem/modem.h"
#include "base/settings.h"

namespace {

// Reads one line with `keys` typed before it, and records the flags.
DialogueRun ReadWithKeys(const std::string& keys, bool spaceInterrupts)
{
    DialogueHarness h;
    // The OK is held back so that readresponse is still waiting when it meets the typed keys. A
    // reply that was already there could end the call before the keyboard is looked at.
    h.Timed = {{300, "OK\r\n"}};
    h.Rules = {{"AT", "\r\nOK\r\n"}};
    return h.Run([keys, spaceInterrupts]() {
        Modem.SpaceInterrupts = spaceInterrupts;
        // Starting from true makes the later "no interrupt" meaningful: it can only appear if
        // readresponse itself cleared the flag.
        Modem.UserInterrupt = true;  // cleared on entry
        ConsoleFeedKeyBytes(keys);
        readresponse();
        Record(Modem.LastResponse);
        Record(Modem.ErrorTest ? "error test" : "no error test");
        Record(Modem.UserInterrupt ? "interrupt" : "no interrupt");
    });
}

// The key is handled locally: the mode switches on while the pending OK is still read as usual,
// and no byte reaches the modem.
TEST(Keys, LetterEEngagesErrorTest)
{
    DialogueRun r = ReadWithKeys("e", false);
    ASSERT_TRUE(r.Returned);
    EXPECT_EQ(r.Responses, (std::vector<std::string>{"OK", "error test", "no interrupt"}));
    EXPECT_NE(r.Screen.find("ERRORTEST mode engaged!!!\n"), std::string::npos) << r.Screen;
    EXPECT_TRUE(r.Sent.empty());
}

// An accepted Space is passed on to the modem as one blank, and the call still goes on to read the
// OK. With the setting off, the same key leaves no trace in the sent bytes or the log.
TEST(Keys, SpaceInterruptsOnlyWhenAllowed)
{
    DialogueRun on = ReadWithKeys(" ", true);
    ASSERT_TRUE(on.Returned);
    EXPECT_EQ(on.Responses, (std::vector<std::string>{"OK", "no error test", "interrupt"}));
    EXPECT_EQ(on.Sent, " ");
    EXPECT_NE(on.Log.find("  user interrupt\n"), std::string::npos) << on.Log;
    EXPECT_NE(on.Screen.find(" <<< Interrupt >>>\n"), std::string::npos) << on.Screen;

    DialogueRun off = ReadWithKeys(" ", false);
    ASSERT_TRUE(off.Returned);
    EXPECT_EQ(off.Responses, (std::vector<std::string>{"OK", "no error test", "no interrupt"}));
    EXPECT_TRUE(off.Sent.empty());
    EXPECT_EQ(off.Log.find("user interrupt"), std::string::npos) << off.Log;
}

// Space is allowed here, so a key mistaken for it would show up as an interrupt. The literal is
// split before "d" because d is a hex digit and would otherwise become part of the \x1b escape.
TEST(Keys, OtherKeysHaveNoEffect)
{
    // Letters, Enter, and an Alt key whose scan code is that of a space.
    DialogueRun r = ReadWithKeys("xq\r\x1b" "d", true);
    ASSERT_TRUE(r.Returned) << r.Screen;
    EXPECT_EQ(r.Responses, (std::vector<std::string>{"OK", "no error test", "no interrupt"}));
    EXPECT_TRUE(r.Sent.empty()) << r.Sent;
}

TEST(Keys, EscapeStopsTheModemAndEndsWithZero)
{
    DialogueHarness h;
    h.Rules = {{"AT", "\r\nOK\r\n"}};
    DialogueRun r = h.Run([]() {
        Settings.ExtendedResults = true;
        Modem.ResetModemOnExit = true;
        ConsoleFeedKeyBytes("\x1b");
        readresponse();
    });
    EXPECT_FALSE(r.Returned);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_NE(r.Log.find("  user escape\n"), std::string::npos) << r.Log;
    EXPECT_NE(r.Screen.find(" <<< Escape >>>\n"), std::string::npos) << r.Screen;
    // abortmodem, then terminate's reset.
    EXPECT_EQ(r.Sent.rfind(" ATH0\r", 0), 0u) << r.Sent;
    // The check above pins its text to the start of Sent, since rfind from position 0 can match
    // only there. This one may match anywhere, and the opening " ATH0\r" cannot satisfy it because
    // no Z follows the 0.
    EXPECT_NE(r.Sent.find("ATH0Z\r"), std::string::npos) << r.Sent;
    EXPECT_NE(r.Sent.find("AT+FCLASS=0\rATZ\r"), std::string::npos) << r.Sent;
}

TEST(Keys, TwoEscapesDuringACommandAreTheEmergencyAbort)
{
    for (bool extended : {false, true}) {
        // No rules are set, so ATZ gets no answer that could let sendcommand return before the
        // abort.
        DialogueHarness h;
        DialogueRun r = h.Run([extended]() {
            Settings.ExtendedResults = extended;
            // With the reset enabled, finding only "ATZ\r" in Sent proves that the emergency path
            // skips it.
            Modem.ResetModemOnExit = true;
            ConsoleFeedKeyBytes("x");
            ConsoleFeedKeyBytes("\x1b");
            // The gap keeps the two Esc bytes apart as two key presses; Esc directly followed by
            // another byte can be read as an Alt key.
            delay(100);
            ConsoleFeedKeyBytes("\x1b");
            sendcommand("ATZ");
        });
        EXPECT_FALSE(r.Returned);
        EXPECT_EQ(r.ExitCode, extended ? 20 : 0);
        EXPECT_NE(r.Log.find("  emergency abort\n"), std::string::npos) << r.Log;
        EXPECT_NE(r.Log.find("  Shutdown\n"), std::string::npos) << r.Log;
        // No reset: the command went out once and nothing followed.
        EXPECT_EQ(r.Sent, "ATZ\r");
        EXPECT_NE(r.Screen.find("Press <Esc> to confirm abort"), std::string::npos) << r.Screen;
        EXPECT_NE(r.Screen.find("Emergency Abort... You might want to power-cycle the modem!"), std::string::npos)
            << r.Screen;
    }
}

TEST(Keys, OneEscapeDuringACommandOnlyAsksForConfirmation)
{
    DialogueHarness h;
    // The modem answers here, so sendcommand returns true although the first Esc is still
    // unconfirmed.
    h.Rules = {{"ATZ", "\r\nOK\r\n"}};
    DialogueRun r = h.Run([]() {
        ConsoleFeedKeyBytes("\x1b");
        Record(sendcommand("ATZ") ? "true" : "false");
    });
    ASSERT_TRUE(r.Returned);
    EXPECT_EQ(r.Responses, (std::vector<std::string>{"true"}));
    EXPECT_EQ(r.Log.find("emergency abort"), std::string::npos) << r.Log;
}

} // namespace
