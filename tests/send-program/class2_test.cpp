// Class 2 and Class 2.0 send sessions of the real program against the
// scripted modem: the exact command sequence from the class probe to the
// hang-up, and the page data the modem receives, decoded by libtiff into
// the banner drawn with the font, one white line and the document's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bannerpage.h"
#include "fastclock.h"
#include "faxpages.h"
#include "modemsim.h"

namespace {

const char* const Number = "5551234";
// A header without date or time, so that the test can draw it.
const char* const HeaderTemplate = "To: %to21% Pg %pg2%/%mp2%";
const char* const Ranges = "(0,1),(0-5),(0-2),(0-2),(0-1),(0),(0),(0-7)";

std::vector<Bitmap> Document(int pages, int height)
{
    std::vector<Bitmap> out;
    for (int i = 0; i < pages; ++i) out.push_back(DrawPage(3 + i, height > 0 ? height : 50 + 30 * i));
    return out;
}

std::string FirstDifference(const Bitmap& want, const Bitmap& got, int rowsDecoded)
{
    if (rowsDecoded != want.Height) return "libtiff decoded " + std::to_string(rowsDecoded) + " of " +
                                           std::to_string(want.Height) + " rows";
    const int stride = want.Width / 8;
    for (int y = 0; y < want.Height; ++y)
        if (!std::equal(want.Bits.begin() + y * stride, want.Bits.begin() + (y + 1) * stride, got.Bits.begin() + y * stride))
            return "row " + std::to_string(y) + " differs";
    return "";
}

struct Session {
    bool Class20 = false;             // the modem's class list names 2.0
    bool SwitchesTo20 = false;        // a Class 2 modem that reports +FIS
    int Pages = 2;
    std::vector<std::string> Switches;
    int HangUpInPage = 0;             // the remote is lost after this page's data
    int PageHeight = 0;               // rows of every page; 0: small pages of different heights
    const char* SessionList = "0,3,0,2,0,0,0,0";   // +FDCS / +FCS: 9600 bit/s
    long AcknowledgeDelayMs = 0;      // the modem answers a page this much later
    bool FastClock = false;           // the program's clocks run ten times as fast
};

struct SessionRun {
    SimRun Sim;
    std::string Home;
    std::vector<Bitmap> Pages;
};

// The document (TIFF-F written by libtiff) and the configuration in a fresh
// home, and the modem's part of the call up to the dial command: probe,
// capability query, set-up. Every command must come in exactly this order.
ModemScript CallUpToTheDial(SessionRun& out, bool class20, int pages, int height, bool fine)
{
    out.Home = MakeTempDir("orlix-send-class2");
    out.Pages = Document(pages, height);
    CodingOptions tiff;
    tiff.FillOrder = 1;   // as TIFF-F files store it: the program reverses the bytes
    WriteTiffWithLibtiff(out.Home + "/DOC.TIF", out.Pages, tiff, fine ? 196 : 98, 1);
    WriteHomeFile(out.Home, "ORLIX.CNF", "PO=1\nFF=" + BannerFontPath + "\nFH=" + HeaderTemplate + "\n");

    const std::string list = std::string(fine ? "1" : "0") + ",5,0,2,0,0,0,0";
    ModemScript s;
    s.Expect("ATH0Z").Reply("OK");
    s.Expect("AT+FCLASS=?").Reply(class20 ? "(0,1,2,2.0)" : "0,1,2", "OK");
    // The class is set before every fax command: a modem answers them only
    // in their class.
    s.Expect(class20 ? "AT+FCLASS=2.0" : "AT+FCLASS=2").Reply("OK");
    s.Expect(class20 ? "AT+FCC=?" : "AT+FDCC=?").Reply(Ranges, "OK");
    if (class20) {
        s.Expect("AT+FLI=\"ORLIX 60ph\"").Reply("OK");
        s.Expect("AT+FNR=1,1,1,1").Reply("OK");
        s.Expect("AT+FCC=" + list).Reply("OK");
    } else {
        s.Expect("AT+FCLASS=2").Reply("OK");
        s.Expect("AT+FLID=\"ORLIX 60ph\"").Reply("OK");
        s.Expect("AT+FDIS=" + list).Reply("OK");
    }
    s.Expect(std::string("ATDT") + Number, 15000);
    return s;
}

SimRun RunCall(const SessionRun& out, ModemScript& s, const std::vector<std::string>& switches, bool fastClock)
{
    s.Answer("^AT", {"OK"}, SimMatch::Regex);
    s.ExpectExit(-1, 30000);
    SimRunOptions options;
    options.HomeDir = out.Home;
    options.Args = {"/SEND", "DOC.TIF", Number};
    options.Args.insert(options.Args.end(), switches.begin(), switches.end());
    options.Args.push_back("$ORLIX.CNF");
    options.TimeLimitMs = 90000;
    if (fastClock) RunTenTimesFaster(options);
    return RunModemSim(s, options);
}

// A whole call: the remote's reports, every page with its data and the
// modem's answers, the hang-up.
SessionRun RunSession(const Session& c)
{
    SessionRun out;
    const bool class20 = c.Class20;
    bool now20 = class20;
    ModemScript s = CallUpToTheDial(out, class20, c.Pages, c.PageHeight, false);
    if (class20) {
        s.Reply("+FCO", "+FCI:\"REMOTE 20\"", "+FIS:0,3,0,2,0,0,0,0", "OK");
    } else if (c.SwitchesTo20) {
        s.Reply("+FCON", "+FIS:0,3,0,2,0,0,0,0", "OK");
        now20 = true;
    } else {
        s.Reply("+FCON", "+FCSI: \"REMOTE 2\"", "+FDIS:0,3,0,2,0,0,0,0", "OK");
    }
    for (int p = 1; p <= c.Pages; ++p) {
        const bool last = p == c.Pages;
        s.Expect("AT+FDT");
        s.Reply((now20 ? "+FCS:" : "+FDCS:") + std::string(c.SessionList), "CONNECT");
        if (!now20) s.Hex("11");   // XON: the modem is ready for the data
        const std::string save = out.Home + "/page" + std::to_string(p) + ".g3";
        if (now20)
            s.ExpectPageData(last ? '.' : ',', save, 20000);
        else
            s.ExpectData("", 20000, save);
        if (c.AcknowledgeDelayMs > 0) s.Pause(c.AcknowledgeDelayMs);
        if (p == c.HangUpInPage) {
            s.Reply("+FHNG:50");
            break;
        }
        if (now20) {
            s.Reply("+FPS:1,0,0,0,0");
            if (last) s.Reply("+FHS:00");
            s.Reply("OK");
        } else {
            s.Reply("OK");
            const bool smd = std::find(c.Switches.begin(), c.Switches.end(), "/SM") != c.Switches.end();
            s.Expect("AT+FET=" + std::string(smd ? "1" : last ? "2" : "0"));
            s.Reply("+FPTS:1");
            if (last) s.Reply("+FHNG:0");
            s.Reply("OK");
        }
    }
    s.Expect("ATH0").Reply("OK");
    out.Sim = RunCall(out, s, c.Switches, c.FastClock);
    return out;
}

void ExpectPagesDecode(const SessionRun& r, int pages, bool banner)
{
    for (int p = 1; p <= pages; ++p) {
        SCOPED_TRACE("page " + std::to_string(p));
        const std::vector<uint8_t> data = ReadAll(r.Home + "/page" + std::to_string(p) + ".g3");
        ASSERT_FALSE(data.empty());
        const std::string header = std::string("To: ") + Number + std::string(21 - 7, ' ') + " Pg 0" +
                                   std::to_string(p) + "/0" + std::to_string(r.Pages.size());
        const Bitmap want = BannerPage(r.Pages[p - 1], header, false, banner);
        CodingOptions lineOrder;   // first bit on the line in bit 0
        int rows = 0;
        const Bitmap got = DecodeWithLibtiff(data, want.Height, lineOrder, &rows);
        EXPECT_EQ(FirstDifference(want, got, rows), "");
    }
}

std::string LastLine(std::string text)
{
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

TEST(Class2Send, TwoPagesWithBannerAndTheModemsReports)
{
    const SessionRun r = RunSession(Session{});
    const SimRun& sim = r.Sim;
    ASSERT_TRUE(sim.ScriptOk) << sim.Failure << "\n" << sim.Transcript;
    EXPECT_EQ(sim.ExitCode, 5) << sim.Stdout;
    ExpectPagesDecode(r, 2, true);
    const std::string log = sim.Log();
    EXPECT_NE(log.find("c2dcsf [0,3,0,2,0,0,0,0] Low Res, 9600, 1D-MH, 0 ms/sl"), std::string::npos) << log;
    EXPECT_NE(log.find("Remote Identity [REMOTE 2]"), std::string::npos) << log;
    EXPECT_NE(log.find("Page transfer status [+FPTS:1]"), std::string::npos) << log;
    EXPECT_NE(log.find("call termination status code [0]"), std::string::npos) << log;
    EXPECT_EQ(LastLine(sim.HomeFile("FAXOUT.LOG")).substr(LastLine(sim.HomeFile("FAXOUT.LOG")).size() - 8), "Finished");
    EXPECT_NE(sim.HomeFile("SEND.DAT").find("LastPageSuccessfullySent 2\n"), std::string::npos);
    EXPECT_EQ(sim.Stdout.find("Switched to Class 2.0"), std::string::npos);
}

TEST(Class2Send, Class20PageEndsCarryThePostPageCode)
{
    Session c;
    c.Class20 = true;
    const SessionRun r = RunSession(c);
    const SimRun& sim = r.Sim;
    ASSERT_TRUE(sim.ScriptOk) << sim.Failure << "\n" << sim.Transcript;
    EXPECT_EQ(sim.ExitCode, 5) << sim.Stdout;
    ExpectPagesDecode(r, 2, true);
    EXPECT_FALSE(std::any_of(sim.Commands.begin(), sim.Commands.end(),
                             [](const std::string& cmd) { return cmd.rfind("AT+FET", 0) == 0; }));
    EXPECT_NE(sim.Log().find("Remote Identity [REMOTE 20]"), std::string::npos) << sim.Log();
    EXPECT_NE(sim.HomeFile("SEND.DAT").find("LastPageSuccessfullySent 2\n"), std::string::npos);
}

// A modem probed as Class 2 that reports +FIS is driven as Class 2.0 from
// then on: it waits for OK after the report, sends no XON wait and no
// AT+FET, and ends the page with DLE ".".
TEST(Class2Send, FisReportSwitchesAClass2EngineTo20)
{
    Session c;
    c.SwitchesTo20 = true;
    c.Pages = 1;
    c.Switches = {"/NB"};
    const SessionRun r = RunSession(c);
    const SimRun& sim = r.Sim;
    ASSERT_TRUE(sim.ScriptOk) << sim.Failure << "\n" << sim.Transcript;
    EXPECT_EQ(sim.ExitCode, 5) << sim.Stdout;
    EXPECT_NE(sim.Stdout.find("Switched to Class 2.0 fax mode."), std::string::npos) << sim.Stdout;
    ExpectPagesDecode(r, 1, false);
}

// With /SM every page ends with AT+FET=1 (the script expects it).
TEST(Class2Send, SmdTestModeEndsEveryPageAsEndOfMessage)
{
    Session c;
    c.Switches = {"/SM", "/NB"};
    const SessionRun r = RunSession(c);
    const SimRun& sim = r.Sim;
    ASSERT_TRUE(sim.ScriptOk) << sim.Failure << "\n" << sim.Transcript;
    EXPECT_EQ(sim.ExitCode, 5) << sim.Stdout;
    EXPECT_NE(sim.Stdout.find("Sending multi-document command.  Use only to debug!"), std::string::npos);
    ExpectPagesDecode(r, 2, false);
}

// The remote is lost after the second page's data: the page is not
// confirmed, the send log says "Bad Conn" and the status file page 1.
TEST(Class2Send, HangupAfterThePageDataIsALostContact)
{
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "/ER" : "plain");
        Session c;
        c.HangUpInPage = 2;
        c.Switches = {"/NB"};
        if (extended) c.Switches.push_back("/ER");
        const SessionRun r = RunSession(c);
        const SimRun& sim = r.Sim;
        ASSERT_TRUE(sim.ScriptOk) << sim.Failure << "\n" << sim.Transcript;
        EXPECT_EQ(sim.ExitCode, extended ? 12 : 1) << sim.Stdout;
        EXPECT_NE(sim.Stdout.find("Did not get OK for sent page"), std::string::npos) << sim.Stdout;
        EXPECT_NE(sim.Log().find("  no ok EOP\n"), std::string::npos) << sim.Log();
        EXPECT_EQ(LastLine(sim.HomeFile("FAXOUT.LOG")).substr(LastLine(sim.HomeFile("FAXOUT.LOG")).size() - 8), "Bad Conn");
        EXPECT_NE(sim.HomeFile("SEND.DAT").find("LastPageSuccessfullySent 1\n"), std::string::npos)
            << sim.HomeFile("SEND.DAT");
    }
}

// A long page at 2400 bit/s: the program has written it all within moments,
// but the line needs over a minute for what the pseudo-terminal and the
// modem hold, so the modem answers long after the 40 seconds of a plain
// response wait. The clock runs ten times as fast: the 7 seconds of the
// modem's silence are 70 to the program.
TEST(Class2Send, WaitAfterThePageAllowsForTheBufferedData)
{
    if (!FakeTimeAvailable()) GTEST_SKIP() << "libfaketime is not installed";
    Session c;
    c.Class20 = true;
    c.Pages = 1;
    c.PageHeight = 2200;
    c.Switches = {"/NB"};
    c.SessionList = "0,0,0,2,0,0,0,0";
    c.AcknowledgeDelayMs = 7000;
    c.FastClock = true;
    const SessionRun r = RunSession(c);
    const SimRun& sim = r.Sim;
    const std::vector<uint8_t> page = ReadAll(r.Home + "/page1.g3");
    ASSERT_GT(page.size(), 24000u) << "the page must need more than 80 s at 2400 bit/s";
    ASSERT_TRUE(sim.ScriptOk) << sim.Failure << "\n" << sim.Transcript;
    EXPECT_EQ(sim.ExitCode, 5) << sim.Stdout << sim.Log();
    EXPECT_EQ(sim.Log().find("timeout"), std::string::npos) << sim.Log();
    ExpectPagesDecode(r, 1, false);
}

struct FailureCase {
    const char* Name;
    bool Class20;
    bool Fine;
    const char* Screen;
    const char* Log;
    const char* Note;
    int Errorlevel;   // with /ER
};

// Calls that end before a page is confirmed, each with /ER: the line on
// screen, the log line, the send-log note and the extended errorlevel.
TEST(Class2Send, CallsThatEndBeforeAPageIsConfirmed)
{
    const FailureCase cases[] = {
        {"hang-up before the first page", false, false, "Did not get +FDIS/OK [TCF send]", "no ok BOP", "Bad Conn", 12},
        {"hang-up after AT+FDT", true, false, "Did not get CONNECT [TCF send]", "no connect BOP", "Bad Conn", 12},
        {"no XON after CONNECT", false, false, nullptr, "initial xon not received", "Bad Conn", 12},
        {"fine page to a remote without fine", false, true, "remote does not accept high res documents",
         "remote does not accept high res documents", "HR kill", 16},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SessionRun out;
        ModemScript s = CallUpToTheDial(out, c.Class20, 1, 0, c.Fine);
        const std::string name = c.Name;
        if (name == "hang-up before the first page") {
            s.Reply("+FCON", "+FHNG:20");
        } else if (name == "hang-up after AT+FDT") {
            s.Reply("+FCO", "+FIS:0,5,0,2,0,0,0,0", "OK");
            s.Expect("AT+FDT").Reply("+FHS:23");
        } else if (name == "no XON after CONNECT") {
            s.Reply("+FCON", "+FDIS:0,5,0,2,0,0,0,0", "OK");
            s.Expect("AT+FDT").Reply("+FDCS:0,5,0,2,0,0,0,0", "CONNECT");
            s.Silence(3000);   // no page data without the modem's XON
        } else {
            s.Reply("+FCON", "+FDIS:0,5,0,2,0,0,0,0", "OK");
            s.Expect("AT+FK").Reply("OK");
        }
        s.Expect("ATH0").Reply("OK");
        out.Sim = RunCall(out, s, {"/NB", "/ER"}, false);
        const SimRun& sim = out.Sim;
        ASSERT_TRUE(sim.ScriptOk) << sim.Failure << "\n" << sim.Transcript;
        EXPECT_EQ(sim.ExitCode, c.Errorlevel) << sim.Stdout;
        if (c.Screen) {
            EXPECT_NE(sim.Stdout.find(c.Screen), std::string::npos) << sim.Stdout;
        }
        EXPECT_NE(sim.Log().find(std::string("  ") + c.Log + "\n"), std::string::npos) << sim.Log();
        const std::string last = LastLine(sim.HomeFile("FAXOUT.LOG"));
        EXPECT_EQ(last.substr(last.size() - std::string(c.Note).size()), c.Note) << last;
        EXPECT_TRUE(sim.DataBlocks.empty()) << "no page data went out";
        EXPECT_NE(sim.HomeFile("SEND.DAT").find("LastPageSuccessfullySent 0\n"), std::string::npos);
    }
}

// /NX: a Class 2 page goes out without waiting for the modem's XON.
TEST(Class2Send, NoXonWaitWithNx)
{
    SessionRun out;
    ModemScript s = CallUpToTheDial(out, false, 1, 0, false);
    s.Reply("+FCON", "+FDIS:0,5,0,2,0,0,0,0", "OK");
    s.Expect("AT+FDT").Reply("+FDCS:0,5,0,2,0,0,0,0", "CONNECT");
    s.ExpectData("", 5000, out.Home + "/page1.g3").Reply("OK");
    s.Expect("AT+FET=2").Reply("+FPTS:1", "+FHNG:0", "OK");
    s.Expect("ATH0").Reply("OK");
    out.Sim = RunCall(out, s, {"/NB", "/NX"}, false);
    ASSERT_TRUE(out.Sim.ScriptOk) << out.Sim.Failure << "\n" << out.Sim.Transcript;
    EXPECT_EQ(out.Sim.ExitCode, 5) << out.Sim.Stdout;
    ExpectPagesDecode(out, 1, false);
}

// What the modem reports after each page decides what counts as sent: the
// page status (+FPTS after AT+FET in Class 2, +FPS after the page's data in
// Class 2.0) with the remote's answer. A hang-up report, or the line going
// away, after the remote confirmed the last page ends a delivered fax; RTN
// or PIN is a page the remote refused: AT+FK (AT+FKS) ends the call there.
// Two-page documents, /ER.
struct ReportCase {
    const char* Name;
    bool Class20;
    std::vector<std::vector<std::string>> Reports;   // per page sent, the modem's lines after it
    bool LineGoes;        // the line closes after the last reports
    const char* End;      // the command that must end the session, or nullptr
    int Errorlevel;
    int Confirmed;        // LastPageSuccessfullySent
    const char* LogEnd;   // the send log line's end
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.Name; }

class Class2Reports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Class2Reports, PageStatusReportsDecideWhatWasSent)
{
    const ReportCase& c = GetParam();
    SessionRun out;
    ModemScript s = CallUpToTheDial(out, c.Class20, 2, 0, false);
    if (c.Class20) s.Reply("+FCO", "+FIS:0,3,0,2,0,0,0,0", "OK");
    else s.Reply("+FCON", "+FDIS:0,3,0,2,0,0,0,0", "OK");
    for (std::size_t p = 0; p < c.Reports.size(); ++p) {
        const bool last = p + 1 == 2;
        s.Expect("AT+FDT").Reply(c.Class20 ? "+FCS:0,3,0,2,0,0,0,0" : "+FDCS:0,3,0,2,0,0,0,0", "CONNECT");
        if (c.Class20) {
            s.ExpectPageData(last ? '.' : ',', "", 20000);
        } else {
            s.Hex("11").ExpectData("", 20000).Reply("OK");
            s.Expect(last ? "AT+FET=2" : "AT+FET=0");
        }
        for (const std::string& line : c.Reports[p]) s.Reply(line);
    }
    if (c.LineGoes) s.Pause(500).Close();
    if (c.End) s.Expect(c.End).Reply("OK");
    out.Sim = RunCall(out, s, {"/NB", "/ER"}, false);
    const SimRun& sim = out.Sim;
    ASSERT_TRUE(sim.ScriptOk) << sim.Failure << "\n" << sim.Transcript;
    EXPECT_EQ(sim.ExitCode, c.Errorlevel) << sim.Stdout << sim.Log();
    const std::string sendLog = sim.HomeFile("FAXOUT.LOG");
    const std::string line = LastLine(sendLog);
    ASSERT_GE(line.size(), std::string(c.LogEnd).size()) << sendLog;
    EXPECT_EQ(line.substr(line.size() - std::string(c.LogEnd).size()), c.LogEnd) << sendLog;
    EXPECT_EQ(std::count(sendLog.begin(), sendLog.end(), '\n'), 3) << "one line under the title: " << sendLog;
    EXPECT_NE(sim.HomeFile("SEND.DAT").find("LastPageSuccessfullySent " + std::to_string(c.Confirmed) + "\n"),
              std::string::npos)
        << sim.HomeFile("SEND.DAT");
    EXPECT_EQ(sim.DataBlocks.size(), c.Reports.size()) << "no page after a refused one";
}

const ReportCase ReportCases[] = {
    {"Class2HangupCodeAfterTheLastConfirmation", false, {{"+FPTS:1", "OK"}, {"+FPTS:1", "+FHNG:50", "OK"}}, false,
     nullptr, 5, 2, "  2  Finished"},
    {"Class20HangupCodeAfterTheLastConfirmation", true,
     {{"+FPS:1,0,0,0,0", "OK"}, {"+FPS:1,0,0,0,0", "+FHS:50", "OK"}}, false, nullptr, 5, 2, "  2  Finished"},
    {"Class2LineGoneAfterTheLastConfirmation", false, {{"+FPTS:1", "OK"}, {"+FPTS:1"}}, true, nullptr, 5, 2,
     "  2  Finished"},
    {"Class20LineGoneAfterTheLastConfirmation", true, {{"+FPS:1,0,0,0,0", "OK"}, {"+FPS: 1"}}, true, nullptr, 5, 2,
     "  2  Finished"},
    // No page status at all: the modem's OK, and its normal hang-up, stand for it.
    {"Class2WithoutPageStatusEndingNormally", false, {{"OK"}, {"+FHNG:0", "OK"}}, false, nullptr, 5, 2,
     "  2  Finished"},
    {"Class2RtnOnPageOne", false, {{"+FPTS:2", "OK"}}, false, "AT+FK", 15, 0, "  1  Rejected"},
    {"Class20RtnOnPageOne", true, {{"+FPS:2,0,0,0,0", "OK"}}, false, "AT+FKS", 15, 0, "  1  Rejected"},
    // As the command set has it (and the virtual line's modem does): ERROR after the refusal.
    {"Class20RtnOnPageOneEndedByError", true, {{"+FPS:2,0,0,0,0", "ERROR"}}, false, "AT+FKS", 15, 0,
     "  1  Rejected"},
    {"Class2PinOnTheLastPage", false, {{"+FPTS:1", "OK"}, {"+FPTS:4", "OK"}}, false, "AT+FK", 15, 1,
     "  2  Rejected"},
    {"Class20HangupAfterPageOneConfirmed", true, {{"+FPS:1,0,0,0,0", "+FHS:50", "OK"}}, false, nullptr, 12, 1,
     "  1  Bad Conn"},
};

INSTANTIATE_TEST_SUITE_P(Endings, Class2Reports, ::testing::ValuesIn(ReportCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
