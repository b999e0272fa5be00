// Dialling in a real send run: the orlix binary sends a small fax file
// through the scripted modem, which answers the dial command with the result
// under test. Checked as a user would: the errorlevel, the send log line,
// the activity log and the commands the modem saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modemsim.h"

namespace {

// A two-page ZFAX file: each page an EOL, one white line and RTC.
std::string TwoPageZfax()
{
    std::string f = {'Z', 'y', 'X', 'E', 'L', 0, 2, 0, 0, 0, '\xC0', 0x06, 2, 0, 0, 0};
    for (int p = 0; p < 2; ++p)
        for (uint8_t b : {0x00, 0x00, 0x80, 0xB2, 0x59, 0x01, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08,
                          0x80, 0x00})
            f.push_back(static_cast<char>(b));
    return f;
}

// The modem of every run: answers the set-up, the class probe (Class 1 or,
// with class2, Class 2 with its capability ranges) and the hang-up commands
// wherever they come.
ModemScript SendModem(bool class2 = false)
{
    ModemScript s;
    s.Answer("ATH0Z").Answer("ATH0").Answer("AT+FCLASS=0").Answer("ATZ");
    if (class2) {
        s.Answer("AT+FCLASS=?", {"0,1,2", "OK"});
        s.Answer("AT+FDCC=?", {"(0,1),(0-5),(0-2),(0-2),(0-1),(0),(0),(0-7)", "OK"});
        s.Answer("AT+FCLASS=2").Answer("AT+FDIS=", {"OK"}, SimMatch::Prefix).Answer("AT+FLID=", {"OK"}, SimMatch::Prefix);
    } else {
        s.Answer("AT+FCLASS=?", {"0,1,8", "OK"});
        s.Answer("AT+FCLASS=1");
    }
    return s;
}

SimRun RunSend(const ModemScript& modem, const std::vector<std::string>& extra, const std::string& config = "",
               const std::string& number = "5551234")
{
    SimRunOptions o;
    o.HomeDir = MakeTempDir("orlix-sendrun");
    WriteHomeFile(o.HomeDir, "ORLIX.CNF", "PO=1\n" + config);
    WriteHomeFile(o.HomeDir, "OUT.ZFX", TwoPageZfax());
    o.Args = {"/SEND", o.HomeDir + "/OUT.ZFX", number, "/NB"};
    for (const std::string& e : extra) o.Args.push_back(e);
    o.Args.push_back("$ORLIX.CNF");
    o.TimeLimitMs = 45000;
    return RunModemSim(modem, o);
}

// The last line of FAXOUT.LOG.
std::string SendLogLine(const SimRun& run)
{
    std::string text = run.HomeFile("FAXOUT.LOG");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

int CountOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

struct DialCase {
    const char* Name;
    const char* Result;       // the modem's answer to the dial command
    bool Extended;            // /ER
    bool Class2;
    int Errorlevel;
    const char* Note;         // the send log's note word
    const char* Screen;       // a line the run shows ("" for none)
};

void PrintTo(const DialCase& c, std::ostream* os) { *os << c.Name; }

class DialResultTest : public ::testing::TestWithParam<DialCase> {};

TEST_P(DialResultTest, EndsTheRunWithItsNoteAndErrorlevel)
{
    const DialCase& c = GetParam();
    ModemScript modem = SendModem(c.Class2);
    modem.Expect("ATDT5551234").Reply(c.Result).ExpectExit(c.Errorlevel, 20000);
    std::vector<std::string> extra;
    if (c.Extended) extra.push_back("/ER");
    const SimRun run = RunSend(modem, extra);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, c.Errorlevel) << run.Stdout;
    EXPECT_EQ(CountOf(run.Commands, "ATDT5551234"), 1) << "no redial: " << run.Transcript;
    const std::string line = SendLogLine(run);
    EXPECT_EQ(line.substr(line.size() - std::string(c.Note).size()), c.Note) << line;
    EXPECT_NE(line.find(" NOFAX"), std::string::npos) << line;
    EXPECT_NE(run.Log().find("dial result [" + std::string(c.Result) + "]"), std::string::npos) << run.Transcript;
    if (*c.Screen) {
        EXPECT_NE(run.Stdout.find(c.Screen), std::string::npos) << run.Stdout;
    }
    EXPECT_NE(run.Stdout.find("Exit Errorlevel [" + std::to_string(c.Errorlevel) + "]"), std::string::npos);
}

const DialCase DialCases[] = {
    {"BusyExtended", "BUSY", true, false, 10, "Busy", "\"Extended Results\" mode."},
    {"NoDialtoneExtended", "NO DIALTONE", true, false, 11, "No Dial", ""},
    {"NoDialAnyEnding", "NO DIAL TONE HERE", true, false, 11, "No Dial", ""},
    {"Blacklisted", "BLACKLISTED", false, false, 1, "BlackLst", "The number is black listed."},
    {"BlacklistedExtended", "BLACK LIST FULL", true, false, 7, "BlackLst", "The number is black listed."},
    {"BusyWithMoreTextIsNoBusy", "BUSY SIGNAL", false, false, 1, "No Fcon", "Connection not established."},
    {"NoCarrierExtended", "NO CARRIER", true, false, 13, "No Fcon", "Connection not established."},
    {"Class1ConnectionWordInClass2", "CONNECT", true, true, 13, "No Fcon", "Connection not established."},
};

INSTANTIATE_TEST_SUITE_P(Results, DialResultTest, ::testing::ValuesIn(DialCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SendDial, ThreeBusyResultsRedialTwiceThenGiveUp)
{
    ModemScript modem = SendModem();
    for (int i = 0; i < 3; ++i) modem.Expect("ATDT5551234", 15000).Reply("BUSY");
    modem.ExpectExit(1, 20000);
    const SimRun run = RunSend(modem, {}, "SW=1\n");
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1);
    // Each attempt selects the class again before it dials.
    EXPECT_EQ(CountOf(run.Commands, "AT+FCLASS=1"), 3) << run.Transcript;
    const std::string log = run.Log();
    for (const char* n : {"[#1]", "[#2]", "[#3]"})
        EXPECT_NE(log.find(std::string("***** dial attempt ") + n), std::string::npos) << log;
    EXPECT_NE(log.find("no fax was sent properly this session"), std::string::npos) << log;
    EXPECT_NE(run.Stdout.find("Problematic fax transmission."), std::string::npos);
    // Two redial waits of one second each, and the busy count on the third dial.
    std::size_t waits = 0;
    for (std::size_t at = run.Stdout.find("Waiting to redial, 1 seconds"); at != std::string::npos;
         at = run.Stdout.find("Waiting to redial, 1 seconds", at + 1))
        ++waits;
    EXPECT_EQ(waits, 2u) << run.Stdout;
    EXPECT_NE(run.Stdout.find("Dial Attempt #3 [ATDT5551234]  BUSY=2"), std::string::npos) << run.Stdout;
    double dial1 = -1, dial3 = -1;
    for (const SimEvent& e : run.Events)
        if (e.Kind == SimEventKind::Command && e.Text == "ATDT5551234") {
            if (dial1 < 0) dial1 = e.Seconds;
            dial3 = e.Seconds;
        }
    EXPECT_GE(dial3 - dial1, 2.0) << "two waits of a second";
    const std::string line = SendLogLine(run);
    // Bytes 0, no rate, normal resolution, the file, the number, page 0.
    const std::string expected = std::string("       0") + " NOFAX" + " " + "OUT.ZFX      " + "5551234" +
                                 std::string(13, ' ') + " " + "  0" + "  Max Busy";
    EXPECT_EQ(line.substr(17), expected) << line;
}

TEST(SendDial, UnlimitedAttemptsRedialUntilAnotherResultAfterAZeroSecondWait)
{
    ModemScript modem = SendModem();
    for (int i = 0; i < 4; ++i) modem.Expect("ATDT5551234", 15000).Reply("NO DIALTONE");
    modem.Expect("ATDT5551234", 15000).Reply("NO ANSWER").ExpectExit(1, 20000);
    const SimRun run = RunSend(modem, {}, "MB=0\nSW=0\n");
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Stdout.find("Waiting to redial, 1 seconds"), std::string::npos) << run.Stdout;
    const std::string line = SendLogLine(run);
    EXPECT_EQ(line.substr(line.size() - 7), "No Fcon") << line;
}

TEST(SendDial, ManualDialSkipsRingsNumbersTonesAndEcho)
{
    ModemScript modem = SendModem();
    modem.Expect("ATX1DT")
        .Reply("ATX1DT")
        .Reply("RINGING")
        .Reply("5")
        .Reply("12")
        .Reply("CED")
        .Reply("CNG")
        .Reply("NO CARRIER")
        .ExpectExit(1, 20000);
    const SimRun run = RunSend(modem, {}, "", "go");
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1);
    const std::string log = run.Log();
    EXPECT_NE(log.find("dial result [NO CARRIER]"), std::string::npos) << log;
    for (const char* skipped : {"[RINGING]", "[5]", "[12]", "[CED]", "[CNG]", "[ATX1DT]"})
        EXPECT_EQ(log.find(std::string("dial result ") + skipped), std::string::npos) << skipped;
    const std::string line = SendLogLine(run);
    EXPECT_NE(line.find("MANUAL DIAL"), std::string::npos) << line;
}

// A DTE speed below 19200 is raised to 19200 once the fax class is
// selected, before the dial.
TEST(SendDial, ClassSelectionRaisesASlowDteSpeedTo19200)
{
    ModemScript modem = SendModem();
    modem.ExpectSpeed(9600);
    modem.Expect("AT+FCLASS=1", 15000).Reply("OK").ExpectSpeed(19200).Expect("ATDT5551234").Reply("NO ANSWER");
    modem.ExpectExit(1, 20000);
    const SimRun run = RunSend(modem, {}, "SP=9600\n");
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1);
}

}  // namespace
