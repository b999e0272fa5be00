// Class 1 send sessions against the scripted modem: the remote's answers
// that the fax terminal on the virtual line never gives on its own (FTT,
// RTN, silence after EOP, DCN after MPS, a hang-up in the middle of a page).
// Each run checks the frames and training checks orlix sent, its errorlevel,
// the send log and the send status file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filetext.h"
#include "lineprocess.h"
#include "modemsim.h"

namespace {

// A ZFAX file of `pages` pages: each page an EOL, a few coded lines and RTC.
std::string ZfaxFile(int pages)
{
    std::string f = {'Z', 'y', 'X', 'E', 'L', 0, 2, 0, 0, 0, '\xC0', 0x06, static_cast<char>(pages), 0, 0, 0};
    for (int p = 0; p < pages; ++p) {
        for (uint8_t b : {0x00, 0x00, 0x80}) f.push_back(static_cast<char>(b));
        for (int line = 0; line < 40; ++line)
            for (uint8_t b : {0xB2, 0x59, 0x01, 0x80}) f.push_back(static_cast<char>(b));   // white line, EOL
        for (uint8_t b : {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00})
            f.push_back(static_cast<char>(b));
    }
    return f;
}

std::string Hex(uint8_t b)
{
    const char* digits = "0123456789abcdef";
    return std::string{digits[b >> 4], digits[b & 15]};
}

// The remote's CSI "REMOTE" (last character first) and DIS: V.27 ter, V.29
// and V.17, fine resolution, 0 ms scan time.
const std::string RemoteCsi = "ff 03 40 45 54 4f 4d 45 52 20 20 20 20 20 20 20 20 20 20 20 20 20 20";
const std::string RemoteDis = "ff 13 80 00 6f f8 00";

struct Train {
    int TcfCode;          // AT+FTM code of the training check
    uint8_t DcsOctet2;    // T.4 operation and the rate bits
};
// The fall-back order of a remote offering every modulation: V.17 14400,
// 12000, 9600, V.29 9600, V.17 7200, V.29 7200, V.27 ter 4800, 2400.
const Train Trains[] = {{145, 0x22}, {121, 0x2A}, {97, 0x26}, {96, 0x06},
                        {73, 0x2E},  {72, 0x0E},  {48, 0x0A}, {24, 0x02}};

// The remote's NSF: a country code, a maker code and the text "ACME FAX".
const std::string RemoteNsf = "ff 03 20 00 b5 00 41 43 4d 45 20 46 41 58";

// The modem of a Class 1 send: the set-up and hang-up commands answered
// wherever they come, the dial answered with CONNECT and the remote's
// (NSF,) CSI and DIS.
ModemScript Class1Call(bool withNsf = false)
{
    ModemScript s;
    s.Answer("ATH0Z").Answer("ATH0").Answer("AT+FCLASS=0").Answer("ATZ");
    s.Answer("AT+FCLASS=?", {"0,1,8", "OK"}).Answer("AT+FCLASS=1");
    s.Expect("ATDT5551234").Reply("CONNECT");
    if (withNsf) s.Frame(RemoteNsf, true).Reply("OK").Expect("AT+FRH=3").Reply("CONNECT");
    s.Frame(RemoteCsi, true).Reply("OK");
    s.Expect("AT+FRH=3").Reply("CONNECT").Frame(RemoteDis, true).Reply("OK");
    return s;
}

// TSI, DCS and the training check at one row, answered with `answer`.
void TrainAt(ModemScript& s, const Train& t, const std::string& answer)
{
    s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData().Reply("CONNECT");
    s.ExpectData("ff 13 83 00 " + Hex(t.DcsOctet2) + " f8 00").Reply("OK");
    s.Expect("AT+FTM=" + std::to_string(t.TcfCode)).Reply("CONNECT").ExpectData().Reply("OK");
    s.Expect("AT+FRH=3").Reply("CONNECT").Frame(answer, true).Reply("OK");
}

// One page at 14400 and the post-page frame (MPS "4f" or EOP "2f") sent.
void PageAndPostPage(ModemScript& s, const std::string& postPage)
{
    s.Expect("AT+FTM=146").Reply("CONNECT").ExpectData().Reply("OK");
    s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 " + postPage).Reply("OK");
}

void RemoteAnswers(ModemScript& s, const std::string& frame)
{
    s.Expect("AT+FRH=3").Reply("CONNECT").Frame(frame, true).Reply("OK");
}

// The remote confirms the last page with MCF; orlix sends DCN and ends the
// run with errorlevel 5.
void LastPageConfirmed(ModemScript& s)
{
    RemoteAnswers(s, "ff 13 8c");
    s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 fb").Reply("OK");
    s.ExpectExit(5, 30000);
}

SimRun RunSend(const ModemScript& modem, int pages, const std::vector<std::string>& extra)
{
    SimRunOptions o;
    o.HomeDir = MakeTempDir("orlix-send-c1");
    WriteHomeFile(o.HomeDir, "ORLIX.CNF", "PO=1\n");
    WriteHomeFile(o.HomeDir, "OUT.ZFX", ZfaxFile(pages));
    o.Args = {"/SEND", o.HomeDir + "/OUT.ZFX", "5551234", "/NB"};
    o.Args.insert(o.Args.end(), extra.begin(), extra.end());
    o.Args.push_back("$ORLIX.CNF");
    o.TimeLimitMs = 120000;
    return RunModemSim(modem, o);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string StatusLine(const SimRun& run, const std::string& key)
{
    const std::string text = run.HomeFile("SEND.DAT");
    const std::size_t at = text.find(key + " ");
    return at == std::string::npos ? "<missing>" : text.substr(at, text.find('\n', at) - at);
}

TEST(Class1Send, FttStepsDownAModulationEachTimeAndTheSeventhEndsTheSession)
{
    ModemScript s = Class1Call();
    for (int i = 0; i < 7; ++i) TrainAt(s, Trains[i], "ff 13 44");
    s.ExpectExit(19, 30000);
    const SimRun run = RunSend(s, 1, {"/ER"});
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    // The blocks: per training TSI, DCS and the check of TCF length + 1 zero bytes.
    const std::size_t lengths[] = {2701, 2251, 1801, 1801, 1351, 1351, 901};
    ASSERT_EQ(run.DataBlocks.size(), 21u);
    for (int i = 0; i < 7; ++i) {
        const std::string& tcf = run.DataBlocks[3 * i + 2];
        EXPECT_EQ(tcf.size(), lengths[i]) << "training " << i + 1;
        EXPECT_EQ(tcf.find_first_not_of('\0'), std::string::npos);
    }
    const std::string log = run.Log();
    EXPECT_EQ(Occurrences(log, "Remote requests RETRAIN(FTT)"), 7) << log;
    for (const char* rate : {"14400", "12000", "9600", "7200", "4800"})
        EXPECT_EQ(Occurrences(log, std::string("new dce [") + rate + "]"), 1) << rate << "\n" << log;
    EXPECT_EQ(Occurrences(log, "new dce [2400]"), 0) << log;
    EXPECT_EQ(log.find("transmit train"), std::string::npos);
    EXPECT_TRUE(EndsWith(LastLine(run.HomeFile("FAXOUT.LOG")), "Retrain")) << run.HomeFile("FAXOUT.LOG");
}

TEST(Class1Send, OneFttThenCfrSendsThePageAtTwelveThousand)
{
    ModemScript s = Class1Call(true);
    TrainAt(s, Trains[0], "ff 13 44");
    TrainAt(s, Trains[1], "ff 13 84");
    s.Expect("AT+FTM=122").Reply("CONNECT").ExpectData().Reply("OK");
    s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 2f").Reply("OK");
    LastPageConfirmed(s);
    const SimRun run = RunSend(s, 1, {});
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    const std::string log = run.Log();
    EXPECT_NE(log.find("transmit train (2250 bytes) okay"), std::string::npos) << log;
    EXPECT_NE(log.find("Remote Identity [REMOTE]"), std::string::npos) << log;
    EXPECT_NE(log.find("<NSF> [ ACME FAX]"), std::string::npos) << log;
    EXPECT_NE(LastLine(run.HomeFile("FAXOUT.LOG")).find(" 12000 OUT.ZFX"), std::string::npos)
        << run.HomeFile("FAXOUT.LOG");
}

// ORLIX's own signal follows the remote's only after the turnaround (TA,
// /TA:ms), counted from the modem's OK that ended the remote's frame: TSI
// after the DIS and again after FTT, the page after CFR, DCN after MCF.
// Commands that follow ORLIX's own signal (the training check after DCS,
// AT+FTH=3 after the page) wait the command pause (CP, /CP:ms). Only
// lower bounds: a busy machine makes the pauses longer, never shorter.
TEST(Class1Send, OwnSignalsKeepTheTurnaroundAfterTheRemotes)
{
    struct Case {
        std::vector<std::string> Switches;
        double Turnaround, CommandPause;
    };
    for (const Case& c : {Case{{}, 0.075, 0.030}, Case{{"/TA:600", "/CP:400"}, 0.600, 0.400}}) {
        SCOPED_TRACE(c.Switches.empty() ? "defaults" : c.Switches[0]);
        ModemScript s = Class1Call();
        TrainAt(s, Trains[0], "ff 13 44");
        TrainAt(s, Trains[1], "ff 13 84");
        s.Expect("AT+FTM=122").Reply("CONNECT").ExpectData().Reply("OK");
        s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 2f").Reply("OK");
        LastPageConfirmed(s);
        const SimRun run = RunSend(s, 1, c.Switches);
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_GE(run.SecondsBefore("AT+FTH=3", 1), c.Turnaround) << run.Transcript;   // TSI after DIS
        EXPECT_GE(run.SecondsBefore("AT+FTH=3", 2), c.Turnaround) << run.Transcript;   // TSI after FTT
        EXPECT_GE(run.SecondsBefore("AT+FTM=122"), c.Turnaround) << run.Transcript;    // the page after CFR
        EXPECT_GE(run.SecondsBefore("AT+FTH=3", 4), c.Turnaround) << run.Transcript;   // DCN after MCF
        EXPECT_GE(run.SecondsBefore("AT+FTM=145"), c.CommandPause) << run.Transcript;  // TCF after DCS
        EXPECT_GE(run.SecondsBefore("AT+FTH=3", 3), c.CommandPause) << run.Transcript; // EOP after the page
    }
}

// The remote's answers to each page's MPS or EOP decide what counts as sent.
// MCF and RTP accept the page (after RTP the next page follows at once, at
// the same speed, without a new training); CRP asks for the command again;
// RTN refuses the page: the call ends there with DCN, the page is not
// counted, the send log says "Rejected" at that page and the run fails (15
// with /ER). The status file holds the pages accepted before it.
struct AnswerCase {
    const char* Name;
    int Pages;                                       // in the file
    std::vector<std::vector<std::string>> Answers;   // per page sent, the remote's answers in turn
    std::vector<std::string> Switches;
    int Errorlevel;
    int Confirmed;        // LastPageSuccessfullySent
    const char* LogEnd;   // the send log line's end
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.Name; }

class Class1AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Class1AnswerTest, OnlyAcceptedPagesCount)
{
    const AnswerCase& c = GetParam();
    ModemScript s = Class1Call();
    TrainAt(s, Trains[0], "ff 13 84");
    for (std::size_t p = 0; p < c.Answers.size(); ++p) {
        const std::string postPage = int(p) + 1 == c.Pages ? "2f" : "4f";
        // The script would fail on a TSI/DCS here: every page follows at once.
        PageAndPostPage(s, postPage);
        for (const std::string& answer : c.Answers[p]) {
            RemoteAnswers(s, "ff 13 " + answer);
            if (answer == "1a") s.Expect("AT").Reply("OK").Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 " + postPage).Reply("OK");
        }
    }
    s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 fb").Reply("OK");
    s.ExpectExit(c.Errorlevel, 30000);
    const SimRun run = RunSend(s, c.Pages, c.Switches);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_TRUE(EndsWith(LastLine(run.HomeFile("FAXOUT.LOG")), c.LogEnd)) << run.HomeFile("FAXOUT.LOG");
    EXPECT_EQ(StatusLine(run, "LastPageSuccessfullySent"), "LastPageSuccessfullySent " + std::to_string(c.Confirmed));
    const bool refused = c.Errorlevel != 5;
    EXPECT_EQ(run.Stdout.find("WARNING: Retrain NEGATIVE") != std::string::npos, refused) << run.Stdout;
    EXPECT_EQ(run.Log().find("not accepted by the remote") != std::string::npos, refused) << run.Log();
}

const AnswerCase AnswerCases[] = {
    {"RtpAcceptsThePage", 2, {{"cc"}, {"8c"}}, {}, 5, 2, "  2  Finished"},
    {"CrpBringsTheEopAgain", 1, {{"1a", "8c"}}, {}, 5, 1, "  1  Finished"},
    // No page 2: the script fails on its AT+FTM.
    {"RtnOnPageOneEndsTheCall", 2, {{"4c"}}, {}, 1, 0, "  1  Rejected"},
    {"RtnOnTheLastPage", 2, {{"8c"}, {"4c"}}, {"/ER"}, 15, 1, "  2  Rejected"},
};

INSTANTIATE_TEST_SUITE_P(Answers, Class1AnswerTest, ::testing::ValuesIn(AnswerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// After the remote's MCF to EOP the fax is delivered, whatever the modem
// does at the DCN: it never answers the frame with OK, answers AT+FTH=3
// with NO CARRIER or ERROR (the remote has hung up), or the line goes away.
// Each call is hung up and ends "Finished" with errorlevel 5 (also with
// /ER), the status file saying every page.
struct AfterMcfCase {
    const char* Name;
    std::vector<std::string> Switches;
};

void PrintTo(const AfterMcfCase& c, std::ostream* os) { *os << c.Name; }

class Class1AfterLastMcf : public ::testing::TestWithParam<AfterMcfCase> {};

TEST_P(Class1AfterLastMcf, TheFaxIsDelivered)
{
    const AfterMcfCase& c = GetParam();
    const std::string name = c.Name;
    ModemScript s = Class1Call();
    TrainAt(s, Trains[0], "ff 13 84");
    PageAndPostPage(s, "4f");
    RemoteAnswers(s, "ff 13 8c");
    PageAndPostPage(s, "2f");
    RemoteAnswers(s, "ff 13 8c");
    if (name.rfind("SilentAtTheDcn", 0) == 0) s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 fb");
    else if (name == "NoCarrierForTheDcn") s.Expect("AT+FTH=3").Reply("NO CARRIER");
    else if (name == "ErrorForTheDcn") s.Expect("AT+FTH=3").Reply("ERROR");
    else s.Pause(500).Close();
    s.ExpectExit(5, 40000);
    const SimRun run = RunSend(s, 2, c.Switches);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    const std::string sendLog = run.HomeFile("FAXOUT.LOG");
    EXPECT_TRUE(EndsWith(LastLine(sendLog), "  2  Finished")) << sendLog;
    EXPECT_EQ(Occurrences(sendLog, "\n"), 3) << "one line under the title: " << sendLog;
    EXPECT_EQ(StatusLine(run, "LastPageSuccessfullySent"), "LastPageSuccessfullySent 2");
    EXPECT_NE(run.Log().find("last page [2] confirmed by the remote: fax delivered"), std::string::npos) << run.Log();
}

const AfterMcfCase AfterMcfCases[] = {
    {"SilentAtTheDcn", {}},
    {"SilentAtTheDcnExtended", {"/ER"}},
    {"NoCarrierForTheDcn", {}},
    {"ErrorForTheDcn", {}},
    {"LineGoneAfterTheMcf", {"/ER"}},
};

INSTANTIATE_TEST_SUITE_P(Modems, Class1AfterLastMcf, ::testing::ValuesIn(AfterMcfCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Class1Send, NoAnswerToEopFourTimesEndsWithNoMcf)
{
    ModemScript s = Class1Call();
    TrainAt(s, Trains[0], "ff 13 84");
    PageAndPostPage(s, "2f");
    for (int i = 0; i < 3; ++i) {
        s.Expect("AT+FRH=3");   // and no answer
        s.Expect("AT", 8000).Reply("OK");
        s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 2f").Reply("OK");
    }
    s.Expect("AT+FRH=3").ExpectExit(15, 30000);
    const SimRun run = RunSend(s, 1, {"/ER"});
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    const std::string log = run.Log();
    EXPECT_EQ(Occurrences(log, "no reponse (mps|eop), resending frame"), 3) << log;
    EXPECT_NE(log.find("eop: never got mcf"), std::string::npos) << log;
    EXPECT_TRUE(EndsWith(LastLine(run.HomeFile("FAXOUT.LOG")), "No MCF")) << run.HomeFile("FAXOUT.LOG");
}

TEST(Class1Send, DcnAfterMpsEndsWithGotDcn)
{
    ModemScript s = Class1Call();
    TrainAt(s, Trains[0], "ff 13 84");
    PageAndPostPage(s, "4f");
    RemoteAnswers(s, "ff 13 fa");
    s.ExpectExit(1, 30000);
    const SimRun run = RunSend(s, 2, {});
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_NE(run.Log().find("eop: got dcn"), std::string::npos) << run.Log();
    EXPECT_TRUE(EndsWith(LastLine(run.HomeFile("FAXOUT.LOG")), "Got DCN")) << run.HomeFile("FAXOUT.LOG");
}

TEST(Class1Send, DcsNotAnsweredWithOkEndsTheRun)
{
    ModemScript s = Class1Call();
    s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData().Reply("CONNECT");
    s.ExpectData("ff 13 83 00 22 f8 00").Reply("NO CARRIER");
    s.ExpectExit(1, 30000);
    const SimRun run = RunSend(s, 1, {"/ER"});
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_NE(run.Log().find("no \"OK\" for <DIS>"), std::string::npos) << run.Log();
    EXPECT_NE(run.Stdout.find("no \"OK\" for <DIS>"), std::string::npos);
    EXPECT_EQ(run.HomeFile("FAXOUT.LOG"), "") << "no send-log line for this end";
}

// An XOFF from the modem pauses the training check until the modem's next
// byte; when none comes the check goes on after a while instead of hanging.
class Class1XoffTest : public ::testing::TestWithParam<bool> {};

TEST_P(Class1XoffTest, PausesTheTrainingCheckWithABound)
{
    const bool xonComes = GetParam();
    ModemScript s = Class1Call();
    s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData().Reply("CONNECT");
    s.ExpectData("ff 13 83 00 22 f8 00").Reply("OK");
    s.Expect("AT+FTM=145").Reply("CONNECT").Hex("13");
    if (xonComes) s.Pause(1500).Hex("11");
    s.ExpectData("", 20000).Reply("OK");
    s.Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 84", true).Reply("OK");
    PageAndPostPage(s, "2f");
    LastPageConfirmed(s);
    const SimRun run = RunSend(s, 1, {});
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_NE(run.Stdout.find("{XOFF}"), std::string::npos);
    ASSERT_GE(run.DataBlocks.size(), 3u);
    EXPECT_EQ(run.DataBlocks[2].size(), 2701u);
    const bool boundLogged = run.Log().find("no XON after XOFF in the training check") != std::string::npos;
    EXPECT_EQ(boundLogged, !xonComes) << run.Log();
    // The check stopped at the XOFF: its end came after the XON (or the bound).
    double xoff = -1, end = -1;
    for (const SimEvent& e : run.Events) {
        if (e.Kind == SimEventKind::ToProgram && xoff < 0 && e.Text == "\x13") xoff = e.Seconds;
        if (e.Kind == SimEventKind::Data && end < 0 && e.Text.size() == 2701) end = e.Seconds;
    }
    ASSERT_GE(xoff, 0) << run.Transcript;
    EXPECT_GE(end - xoff, xonComes ? 1.4 : 9.9) << run.Transcript;
}

INSTANTIATE_TEST_SUITE_P(Xon, Class1XoffTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Comes" : "NeverComes"); });

// The remote hangs up while page 2 goes out: the modem reports NO CARRIER
// and drops carrier. Page 1 was confirmed, so the send status says so.
class Class1HangUpTest : public ::testing::TestWithParam<bool> {};

TEST_P(Class1HangUpTest, MidPageTwoIsLostContactWithPageOneSent)
{
    const bool extended = GetParam();
    ModemScript s = Class1Call();
    TrainAt(s, Trains[0], "ff 13 84");
    PageAndPostPage(s, "4f");
    RemoteAnswers(s, "ff 13 8c");
    s.Expect("AT+FTM=146").Reply("CONNECT").Pause(100).Reply("NO CARRIER").Carrier(false).ExpectData();
    s.ExpectExit(extended ? 12 : 1, 60000);
    const SimRun run = RunSend(s, 2, extended ? std::vector<std::string>{"/ER"} : std::vector<std::string>{});
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    const std::string log = run.Log();
    EXPECT_NE(log.find("no ok EOP"), std::string::npos) << log;
    EXPECT_NE(run.Stdout.find("Lost contact with remote."), std::string::npos);
    const std::string line = LastLine(run.HomeFile("FAXOUT.LOG"));
    EXPECT_TRUE(EndsWith(line, "  2  Bad Conn")) << line;
    EXPECT_EQ(StatusLine(run, "LastPageSuccessfullySent"), "LastPageSuccessfullySent 1");
    EXPECT_EQ(StatusLine(run, "TotalNumberOfPages"), "TotalNumberOfPages 2");
}

INSTANTIATE_TEST_SUITE_P(Errorlevels, Class1HangUpTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Extended" : "Plain"); });

}  // namespace
