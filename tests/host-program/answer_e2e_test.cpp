// The answering step through the real program against the scripted modem:
// ring counting, ring patterns, caller identification and the classification
// of the modem's reply.
#include <gtest/gtest.h>

#include "calls.h"

namespace {

TEST(Answering, CountsRingsCollectsCallerIdAndAnswersOnTheConfiguredRing)
{
    ModemScript modem;
    modem.Line("RING").Pause(300).Line("NMBR = 555").Line("NAME = FRONT DESK").Pause(1500);
    modem.Line("RING").Pause(1500).Line("RING");
    modem.Expect("ATA").Reply("CONNECT 14400/ARQ");
    modem.ExpectExit(2);
    SimRun run = RunModemSim(modem, CallRun("RI=3\n", {"/HOST"}));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 2) << run.Transcript;
    EXPECT_EQ(run.Commands, std::vector<std::string>{"ATA"});
    // The answer goes out after the third ring, not before.
    EXPECT_GT(SentAt(run, "ATA"), ModemSentAt(run, "RING", 2)) << run.Transcript;
    EXPECT_LT(run.Stdout.find("-> Ring 1 out of 3\n"), run.Stdout.find("-> Ring 2 out of 3\n")) << run.Stdout;
    EXPECT_EQ(Count(run.Stdout, "-> Ring "), 2) << run.Stdout;
    EXPECT_EQ(Count(run.Stdout, "<< Answering >>"), 1) << run.Stdout;
    const std::string log = run.Log();
    // Logged at each ring once the identity is known: the second and third.
    EXPECT_EQ(Count(log, "  caller id [555 FRONT_DESK]\n"), 2) << log;
    EXPECT_TRUE(Contains(log, "  Answering phone\n")) << log;
    EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), ExebbsLine(run, "14400 1 1440 /ARQ 555 FRONT_DESK"));
}

TEST(Answering, RingPatternsAnswerOnlyTheirOwnRingAndTheVoicePatternIsAVoiceCall)
{
    ModemScript modem;
    modem.Line("RING C").Silence(2500).Line("RING B");
    modem.ExpectExit(8);
    SimRun run = RunModemSim(modem, CallRun("MR=RING A\nVR=RING B\nPI=2\nSP=38400\n", {"/HOST"}));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 8) << run.Transcript;
    EXPECT_TRUE(run.Commands.empty()) << run.Transcript;
    EXPECT_EQ(Count(run.Stdout, "Unidentified ring pattern!"), 1) << run.Stdout;
    const std::string log = run.Log("2");
    EXPECT_TRUE(Contains(log, "  Unidentified ring pattern!\n")) << log;
    EXPECT_TRUE(Contains(log, "  Voicemail exit!\n")) << log;
    EXPECT_EQ(run.HomeFile("DOVOI2.BAT"), run.HomeDir + "/EXEVOI.BAT 1 38400 " + run.HomeDir + "\n");
    EXPECT_FALSE(run.HangUpOnClose);
}

// A ring report still queued when the answer command has gone out (the
// loop looked late, or /RING and Ctrl-A answered already) must not send the
// command again: a modem drops the call it is answering on any byte typed.
TEST(Answering, RingsAfterTheAnswerDoNotSendItAgain)
{
    const struct {
        const char* name;
        const char* mode;
        int rings;
    } cases[] = {{"queued rings", "/HOST", 3}, {"/RING", "/RING", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModemScript modem;
        if (std::string(c.mode) == "/RING") modem.Expect("ATA");
        for (int i = 0; i < c.rings; ++i) modem.Line("RING");
        if (std::string(c.mode) == "/HOST") modem.Expect("ATA");
        modem.Pause(1500).Reply("CONNECT 2400");
        modem.ExpectExit(2);
        SimRun run = RunModemSim(modem, CallRun("RI=1\n", {c.mode}));
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_EQ(run.ExitCode, 2) << run.Transcript;
        // The answer command went out once, and the call was taken.
        EXPECT_GE(SentAt(run, "ATA\r"), 0) << run.Transcript;
        EXPECT_LT(SentAt(run, "ATA\r", 1), 0) << run.Transcript;
        EXPECT_EQ(Count(run.Log(), "->[ATA]"), 1) << run.Log();
        EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), ExebbsLine(run, "2400 1 1440 N/A N/A"));
    }
}

TEST(Answering, NextRingMustComeWithinTenSeconds)
{
    ModemScript modem;
    modem.Line("RING");
    modem.ExpectExit(1, 30000);
    AnswerCallReset(modem);
    SimRunOptions options = CallRun("RI=2\n", {"/HOST"});
    SimRun run = RunModemSim(modem, options);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(Contains(run.Stdout, "-> Ring 1 out of 2")) << run.Stdout;
    EXPECT_TRUE(Contains(run.Log(), "  10 second timeout\n")) << run.Log();
    EXPECT_FALSE(run.SawCommand("ATA"));
    // Ten seconds and at most a few more, not the 120 of the first ring.
    const double ring = ModemSentAt(run, "RING");
    EXPECT_GE(SentAt(run, "ATH0") - ring, 10.0) << run.Transcript;
    EXPECT_LT(SentAt(run, "ATH0") - ring, 20.0) << run.Transcript;
}

// Caller identification: the sixth-character "=" rule, the hex-coded MESG
// form, the 40-character limit; lines that break the rule are extra ids.
TEST(Answering, CallerIdLinesAndTheirLimits)
{
    ModemScript modem;
    modem.Line("NMBR = 5551234").Line("MESG = 0307353535").Line("NAME=NOBLANKS").Line("NMBR =");
    modem.Line("NAME = A VERY LONG CALLER NAME THAT RUNS PAST THE LIMIT");
    modem.Line("CONNECT 2400");
    modem.ExpectExit(2);
    SimRun run = RunModemSim(modem, CallRun("AN=ATA\n"));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 2) << run.Transcript;
    const std::string log = run.Log();
    EXPECT_TRUE(Contains(log, "  extra id [NAME=NOBLANKS]\n")) << log;
    EXPECT_TRUE(Contains(log, "  extra id [NMBR =]\n")) << log;
    // 8 + 4 characters, then the name cut so that the whole is 40.
    EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), ExebbsLine(run, "2400 1 1440 N/A 5551234 555 A_VERY_LONG_CALLER_NAME_THAT"));
}

// A caller whose name holds the word FAX is a caller ID like any other: the
// call is answered on its ring and taken as what the modem's reply says
// (here a data call), not as a fax call before the answer, which the next
// RING would have aborted.
TEST(Answering, CallerIdNamingFaxIsNoFaxCall)
{
    for (const char* name : {"FAX SHOP", "FAIRFAX"}) {
        SCOPED_TRACE(name);
        ModemScript modem;
        modem.Line("RING").Pause(300).Line("DATE = 0321").Line("TIME = 1405").Line("NMBR = 5551234");
        modem.Line(std::string("NAME = ") + name).Pause(1500).Line("RING");
        modem.Expect("ATA").Reply("CONNECT 2400");
        modem.ExpectExit(2);
        SimRun run = RunModemSim(modem, CallRun("RI=2\n", {"/HOST"}));
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_EQ(run.ExitCode, 2) << run.Transcript;
        std::string value = name;   // blanks inside one value become "_"
        for (char& ch : value)
            if (ch == ' ') ch = '_';
        const std::string id = "0321 1405 5551234 " + value;
        const std::string log = run.Log();
        EXPECT_TRUE(Contains(log, "  caller id [" + id + "]\n")) << log;
        EXPECT_FALSE(Contains(log, "Incoming fax call")) << log;
        EXPECT_FALSE(Contains(log, "Live abort")) << log;
        EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), ExebbsLine(run, "2400 1 1440 N/A " + id));
    }
}

struct ReplyCase {
    const char* Name;
    std::vector<std::string> Replies;   // the modem's lines after ATA
    std::string Config;
    std::vector<std::string> Switches;
    int Exit;
    std::vector<std::string> Screen;    // lines on standard output
    std::vector<std::string> Logged;    // log messages
    std::vector<std::string> NotLogged;
    std::string Handoff;                // ZUDAD.BAT fields after EXEBBS.BAT, "" for none
};

void PrintTo(const ReplyCase& c, std::ostream* out)
{
    *out << c.Name;
}

class ReplyClassification : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyClassification, EndsAsTheReplySays)
{
    const ReplyCase& c = GetParam();
    ModemScript modem;
    modem.Expect("ATA");
    for (const std::string& line : c.Replies) modem.Reply(line);
    modem.ExpectExit(c.Exit);
    AnswerCallReset(modem);
    modem.Answer("ATO", {});
    SimRunOptions options = CallRun(c.Config);
    options.Args.insert(options.Args.begin() + 1, c.Switches.begin(), c.Switches.end());
    SimRun run = RunModemSim(modem, options);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, c.Exit) << run.Transcript;
    for (const std::string& s : c.Screen) EXPECT_TRUE(Contains(run.Stdout, s + "\n")) << s << "\n" << run.Stdout;
    const std::string log = run.Log();
    for (const std::string& s : c.Logged) EXPECT_TRUE(Contains(log, "  " + s + "\n")) << s << "\n" << log;
    for (const std::string& s : c.NotLogged) EXPECT_FALSE(Contains(log, s)) << s << "\n" << log;
    if (c.Handoff.empty()) EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), "");
    else EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), ExebbsLine(run, c.Handoff));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ReplyClassification,
    testing::Values(
        ReplyCase{"DataConnect", {"CONNECT 14400"}, "", {}, 2, {"Inbound [CONNECT 14400]"}, {},
                  {"Incoming fax call"}, "14400 1 1440 N/A N/A"},
        ReplyCase{"BareConnectIs300WithSwitch", {"CONNECT"}, "SL=300\n", {"/30"}, 2, {"DCE link speed 300."}, {},
                  {"Incoming fax call"}, "300 1 1440 N/A N/A"},
        ReplyCase{"NoCarrierIsAHangupReport", {"NO CARRIER"}, "", {}, 1, {"Unable to establish connection."},
                  {"call termination by \"no carrier\""}, {}, ""},
        ReplyCase{"HangupReport", {"+FHNG:0"}, "", {}, 1, {"Unable to establish connection."},
                  {"call termination status code [0]"}, {}, ""},
        ReplyCase{"DataWithOnlineSwitch", {"DATA", "CONNECT 2400"}, "", {"/AT"}, 2,
                  {"Taking modem out of command mode."}, {"->[ATO]"}, {"extra id"}, "2400 1 1440 N/A N/A"},
        ReplyCase{"DataWithoutOnlineSwitch", {"DATA", "CONNECT 2400"}, "", {}, 2, {}, {}, {"ATO", "extra id"},
                  "2400 1 1440 N/A N/A"},
        ReplyCase{"EchoIgnoredOkIsExtra", {"ATA", "OK", "CONNECT 2400"}, "", {}, 2, {}, {"extra id [OK]"},
                  {"extra id [ATA]"}, "2400 1 1440 N/A N/A"},
        ReplyCase{"CarrierGivesTheBitRate", {"CARRIER 9600", "PROTOCOL: LAPM", "CONNECT 38400/ARQ"}, "", {}, 2,
                  {"DCE link speed 9600."}, {"extra id [PROTOCOL: LAPM]"}, {}, "9600 1 1440 /ARQ N/A"},
        ReplyCase{"ErrorIsALiveAbort", {"ERROR"}, "", {}, 1, {"<<< Live abort ERROR >>>"},
                  {"extra id [ERROR]", "live abort <ring/error>"}, {}, ""}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.Name); });

struct FaxCase {
    const char* Name;
    const char* Reply;
    const char* Shown;   // the receive session's first words on this line
};

void PrintTo(const FaxCase& c, std::ostream* out)
{
    *out << c.Name;
}

class FaxClassification : public testing::TestWithParam<FaxCase> {};

TEST_P(FaxClassification, GoesToTheReceiveSession)
{
    ModemScript modem;
    // The session's first step, then the modem is unplugged.
    modem.Expect("ATA").Reply(GetParam().Reply).Pause(1500).Close();
    SimRunOptions options = CallRun("");
    options.TimeLimitMs = 15000;
    options.ExitGraceMs = 3000;
    SimRun run = RunModemSim(modem, options);
    const std::string log = run.Log();
    EXPECT_TRUE(Contains(log, "  Incoming fax call\n")) << log;
    EXPECT_TRUE(Contains(run.Stdout, "Incoming fax call\n")) << run.Stdout;
    EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), "");
    EXPECT_TRUE(Contains(run.Stdout, std::string(GetParam().Shown) + "\n")) << run.Stdout;
}

INSTANTIATE_TEST_SUITE_P(Calls, FaxClassification,
                         testing::Values(FaxCase{"BareConnect", "CONNECT", "Class 1 [EIA-578]"},
                                         FaxCase{"FaxInTheLine", "CONNECT 14400/FAX", "ZyXEL, or +FHNG/+FHS..."},
                                         FaxCase{"Class2Connect", "+FCON", "Class 2 [Ballot TR-29.2]"},
                                         FaxCase{"Class20Connect", "+FCO", "Class 2.0 [EIA-592]"}),
                         [](const testing::TestParamInfo<FaxCase>& info) { return std::string(info.param.Name); });

} // namespace
