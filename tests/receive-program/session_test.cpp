// The receive session's waits on the scripted modem with the real program:
// the connection wait of /FAX, the OK wait (timed with /FCO:n), and the ends
// of a call that brings no page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fastclock.h"
#include "faxpages.h"
#include "filetext.h"
#include "modemsim.h"

namespace {

SimRun ReceiveRun(const ModemScript& script, const std::vector<std::string>& args)
{
    SimRunOptions options;
    options.HomeDir = MakeTempDir("orlix-rxs");
    options.Args = args;
    options.Args.insert(options.Args.begin() + 1, options.HomeDir);
    options.TimeLimitMs = 30000;
    return RunModemSim(script, options);
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(ReceiveSession, WaitsAndEndsWithoutAPage)
{
    struct Case {
        const char* Title;
        std::vector<std::string> Args;   // the fax directory goes in as parameter 2
        std::vector<std::string> Lines;  // what the modem says before the page
        const char* Says;                // on screen (standard output)
        const char* Logs;                // in the log
        bool ShiftsTo19200;
        const char* Also = "";           // another line on screen
    };
    const Case cases[] = {
        // /FAX reads until +FCON, taking the remote ID on the way, decodes the
        // session report and waits for OK; the first AT+FDR gets the hang-up.
        {"fax connection wait", {"/FAX", "1", "Q"},
         {"", "+FTSI: \"  555 1234 \"", "+FCON", "+FDCS:0,3,0,2,0,0,0,0", "OK"},
         "Waiting for +FCON, CONNECT, OK,", "Remote Identity [555 1234]", true},
        {"hang-up instead of the connection", {"/FAX", "1", "Q"}, {"+FHNG:2"},
         "Unable to +FCON with remote fax.", "no +fcon", false},
        {"hang-up while waiting for OK", {"/FAX", "1", "Q"}, {"+FCON", "+FHNG:1"},
         "Did not get OK [TCF-RCV]", "no ok", true},
        // /FCO:1 (Class 2.0) waits one second for OK and then goes on without it.
        {"timed OK wait", {"/FCO:1", "1", "Q"}, {"+FCON"}, "1 second wait for [OK]...",
         "OK response timeout", false, "OK not received, assuming it was missed by ORLIX...\n"},
        // A port given with "!" keeps its speed.
        {"no shift", {"/FCON", "1!", "Q"}, {}, "Will NOT shift DTE to 19200", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        ModemScript s;
        s.InitialSpeed = 38400;   // the shift to 19200 shows as a change
        s.Answer("^AT(H|Z|\\+FCLASS=0|\\+FBOR=0$)", {"OK"}, SimMatch::Regex);
        s.Pause(300);
        for (const std::string& line : c.Lines) s.Line(line);
        const bool ended = Has(c.Logs, "no +fcon") || Has(c.Logs, "no ok");
        if (!ended) s.Expect("AT+FDR", 8000).Reply("+FHNG:0");
        s.ExpectExit(1, 15000);
        const SimRun run = ReceiveRun(s, c.Args);
        EXPECT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
        EXPECT_TRUE(Has(run.Stdout, c.Says)) << run.Stdout;
        EXPECT_TRUE(Has(run.Stdout, c.Also)) << run.Stdout;
        EXPECT_TRUE(Has(run.Log(), c.Logs)) << run.Log();
        EXPECT_EQ(run.SawLine("speed 19200"), c.ShiftsTo19200) << run.Transcript;
        if (!ended) {
            EXPECT_TRUE(Has(run.Stdout, "Killing file, nothing received.")) << run.Stdout;
            EXPECT_TRUE(Has(run.Log(), "no fax received")) << run.Log();
        }
        EXPECT_FALSE(std::filesystem::exists(run.HomeDir + "/ORLIX.$$$"));
    }
}

// Six one-dimensional EOLs in line order: an empty page that ends with RTC.
std::string RtcPage()
{
    std::string page = "\x01";   // a data bit before the first EOL
    for (int i = 0; i < 6; ++i) page += std::string("\x00\x08", 2);
    return page;
}

// The opening of a Class 1 call up to the first page: our CSI (the modem
// was already sending flags) and DIS, the caller's `dcs` and a clean
// training check at 9,600 bit/s V.29, our CFR.
ModemScript Class1Opening(const std::string& dcs, const std::string& dis = "ff 13 80 00 6e f8 00")
{
    ModemScript s;
    s.DefaultTimeoutMs = 20000;
    s.Answer("^AT(H|Z|\\+FCLASS=0)", {"OK"}, SimMatch::Regex);
    s.ExpectData().Reply("CONNECT")
        .ExpectData(dis).Reply("OK")   // DIS
        .Expect("AT+FRH=3").Reply("CONNECT").Frame(dcs, true).Reply("OK")
        .Expect("AT+FRM=96").Reply("CONNECT").Hex(std::string(3600, '0') + "1003").Reply("NO CARRIER")
        .Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 84").Reply("OK");         // CFR
    return s;
}

// A Class 1 call whose remote goes silent after the first page's MCF: the
// session times out (40 s, on a clock running ten times as fast), the page
// is kept as a partial fax and /ER gives errorlevel 14.
TEST(ReceiveSession, Class1TimeoutAfterAPageKeepsAPartialFax)
{
    if (!FakeTimeAvailable()) GTEST_SKIP() << "libfaketime is not installed";
    ModemScript s = Class1Opening("ff 13 83 00 46 78 00");   // DCS 9600 fine
    s.Expect("AT+FRM=96").Reply("CONNECT").Data(RtcPage()).Raw("\x10\x03").Reply("NO CARRIER")
        .Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 4f", true).Reply("OK")        // MPS
        .Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 8c").Reply("OK")          // MCF
        .Expect("AT+FRM=96")                                                              // and nothing
        .ExpectExit(14, 20000);
    SimRunOptions options;
    options.HomeDir = MakeTempDir("orlix-rxs");
    options.Args = {"/FHAY", options.HomeDir, "1", "Q", "/ER"};
    options.TimeLimitMs = 40000;
    RunTenTimesFaster(options);
    const SimRun run = RunModemSim(s, options);
    EXPECT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 14) << run.Stdout;
    const std::string log = run.Log();
    EXPECT_TRUE(Has(log, "40 second timeout")) << log;
    EXPECT_TRUE(Has(log, "partial fax, could be corrupted")) << log;
    EXPECT_TRUE(Has(run.HomeFile("FAXIN.LOG"), "Not Done")) << run.HomeFile("FAXIN.LOG");
    EXPECT_TRUE(std::filesystem::exists(run.HomeDir + "/FAX0001.QFX"));
}

// A caller whose DCS asks for 2-D coding switches the session to ZFAX after
// the file was made as TIFF-F or QFX. A call lost before its first page
// then leaves nothing that looks like a fax: no numbered file, no temporary
// file, no FAXIN.LOG or DOPRINT.BAT line, errorlevel 1.
TEST(ReceiveSession, TwoDimensionalCallLostBeforeItsFirstPageLeavesNoFax)
{
    struct Case {
        const char* Title;
        char Format;
        bool LineGone;   // the modem goes away after our CFR; else it goes silent (40 s time-out)
    };
    const Case cases[] = {
        {"TIFF-F, modem gone", 'F', true},
        {"QFX, modem gone", 'Q', true},
        {"TIFF-F, time-out", 'F', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        if (!c.LineGone && !FakeTimeAvailable()) {
            std::printf("libfaketime is not installed: %s left out\n", c.Title);
            continue;
        }
        ModemScript s = Class1Opening("ff 13 83 00 86 78 00");   // DCS 9600 V.29 normal 2-D
        if (c.LineGone) s.Close();
        else s.Expect("AT+FRM=96");
        s.ExpectExit(1, 20000);
        SimRunOptions options;
        options.HomeDir = MakeTempDir("orlix-rxs");
        options.Args = {"/FHAY", options.HomeDir, "1", std::string(1, c.Format)};
        options.TimeLimitMs = 40000;
        if (!c.LineGone) RunTenTimesFaster(options);
        const SimRun run = RunModemSim(s, options);
        EXPECT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
        const std::string log = run.Log();
        EXPECT_TRUE(Has(log, "2D-MR! Switching to ZFAX format!")) << log;
        EXPECT_FALSE(Has(log, "partial fax")) << log;
        EXPECT_FALSE(Has(log, "Fax saved")) << log;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(run.HomeDir)) {
            const std::string name = entry.path().filename();
            if (name != "ORLIX.LOG") left.push_back(name);
        }
        EXPECT_TRUE(left.empty()) << "left in the fax directory: " << ::testing::PrintToString(left);
    }
}

// A 1-D page stored as TIFF-F or QFX, then EOM: the DIS for the second
// document offers no 2-D coding, though /DI::238 offered it for the first
// (those files hold 1-D pages only). A caller that asks for 2-D anyway is
// sent DCN; the stored page is kept as a partial fax in its own format.
TEST(ReceiveSession, SecondDocumentIn2dAfter1dPagesEndsTheCallKeepingThem)
{
    for (const char format : {'F', 'Q'}) {
        SCOPED_TRACE(format);
        ModemScript s = Class1Opening("ff 13 83 00 06 78 00", "ff 13 80 00 ee f8 00");   // DCS 9600 V.29, 1-D
        s.Expect("AT+FRM=96").Reply("CONNECT").Data(RtcPage()).Raw("\x10\x03").Reply("NO CARRIER")
            .Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 8f", true).Reply("OK")        // EOM
            .Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 8c").Reply("OK")          // MCF
            .Expect("AT+FTH=3").Reply("CONNECT").ExpectData().Reply("CONNECT")              // CSI
            .ExpectData("ff 13 80 00 6e f8 00").Reply("OK")                                  // DIS: no 2-D
            .Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 83 00 86 78 00", true).Reply("OK")   // DCS 2-D
            .Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 fb").Reply("OK")          // DCN
            .ExpectExit(1, 20000);
        const SimRun run = ReceiveRun(s, {"/FHAY", "1", std::string(1, format), "/DI::238"});
        EXPECT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
        const std::string log = run.Log();
        EXPECT_TRUE(Has(log, "2-D document after 1-D pages refused")) << log;
        EXPECT_FALSE(Has(log, "Switching to ZFAX")) << log;
        EXPECT_TRUE(Has(log, "pages [1]")) << log;
        EXPECT_TRUE(Has(run.HomeFile("FAXIN.LOG"), "Not Done")) << run.HomeFile("FAXIN.LOG");
        if (format == 'F') {
            const std::string fax = run.HomeDir + "/FX000001.FAX";
            ASSERT_TRUE(std::filesystem::exists(fax)) << log;
            std::string out;
            RunCommand("tiffinfo '" + fax + "' 2>&1", &out);
            EXPECT_TRUE(Has(out, "Page Number: 0-1")) << out;
            EXPECT_EQ(Occurrences(out, "TIFF Directory"), 1) << out;
        } else {
            const std::vector<uint8_t> file = ReadAll(run.HomeDir + "/FAX0001.QFX");
            ASSERT_GE(file.size(), 1536u) << log;
            EXPECT_EQ(file[8] | file[9] << 8, 1);
        }
    }
}

// The receiver answers the caller's signals after the turnaround (/TA:ms),
// counted from the modem's report that the signal ended: CFR after the
// training check's NO CARRIER, MCF after the EOP frame's OK. (Only lower
// bounds: a busy machine makes the pauses longer, never shorter.)
TEST(ReceiveSession, Class1AnswersKeepTheTurnaround)
{
    for (const char* turnaround : {"", "/TA:600"}) {
        SCOPED_TRACE(*turnaround ? turnaround : "default");
        ModemScript s = Class1Opening("ff 13 83 00 46 78 00");   // DCS 9600 fine
        s.Expect("AT+FRM=96").Reply("CONNECT").Data(RtcPage()).Raw("\x10\x03").Reply("NO CARRIER")
            .Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 2f", true).Reply("OK")         // EOP
            .Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 8c").Reply("OK")           // MCF
            .ExpectExit(4, 20000);
        std::vector<std::string> args = {"/FHAY", "1", "Q"};
        if (*turnaround) args.push_back(turnaround);
        const SimRun run = ReceiveRun(s, args);
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        const double least = *turnaround ? 0.6 : 0.075;
        EXPECT_GE(run.SecondsBefore("AT+FTH=3", 1), least) << run.Transcript;   // CFR
        EXPECT_GE(run.SecondsBefore("AT+FTH=3", 2), least) << run.Transcript;   // MCF
    }
}

// A Class 1 call into TIFF-F whose two pages bring no coded line: the first
// only its RTC, the second bytes without any EOL (noise; the receiver stores
// nothing before a first EOL and repairs the missing RTC). The stored file
// must open in every reader with both pages, each one white line: a
// directory of no rows made tiff2pdf fail on the whole file and tiffinfo
// stop, and other readers drop the page.
TEST(ReceiveSession, Class1PagesWithoutLinesAreStoredAsPagesEveryReaderTakes)
{
    ModemScript s = Class1Opening("ff 13 83 00 46 78 00");   // DCS 9600 fine
    s.Expect("AT+FRM=96").Reply("CONNECT").Data(RtcPage()).Raw("\x10\x03").Reply("NO CARRIER")
        .Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 4f", true).Reply("OK")        // MPS
        .Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 8c").Reply("OK")          // MCF
        .Expect("AT+FRM=96").Reply("CONNECT").Hex("ff 55 aa 31 ff 7f 42").Raw("\x10\x03").Reply("NO CARRIER")
        .Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 2f", true).Reply("OK")        // EOP
        .Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 8c").Reply("OK")          // MCF
        .ExpectExit(4, 20000);
    const SimRun run = ReceiveRun(s, {"/FHAY", "1", "F"});
    EXPECT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    ASSERT_EQ(run.ExitCode, 4) << run.Stdout;
    EXPECT_TRUE(Has(run.Log(), "zero scan lines")) << run.Log();
    EXPECT_TRUE(Has(run.HomeFile("FAXIN.LOG"), "Finished")) << run.HomeFile("FAXIN.LOG");
    const std::string fax = run.HomeDir + "/FX000001.FAX";
    ASSERT_TRUE(std::filesystem::exists(fax)) << run.Log();

    std::string out;
    EXPECT_EQ(RunCommand("tiffinfo -D '" + fax + "' 2>&1 >/dev/null", &out), 0);
    EXPECT_EQ(out, "") << "libtiff warns or fails while decoding";
    RunCommand("tiffinfo '" + fax + "' 2>&1", &out);
    EXPECT_TRUE(Has(out, "Page Number: 1-2")) << out;
    const std::string pdf = run.HomeDir + "/fax.pdf";
    EXPECT_EQ(RunCommand("tiff2pdf -o '" + pdf + "' '" + fax + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    const std::vector<uint8_t> p = ReadAll(pdf);
    std::string text(p.begin(), p.end());
    EXPECT_EQ(Occurrences(text, "/Type /Page "), 2);
    for (int page = 0; page < 2; ++page) {
        const Bitmap got = ReadTiffPage(fax, page);
        EXPECT_EQ(got.Height, 1) << "page " << page + 1;
        EXPECT_EQ(got.Bits, std::vector<uint8_t>(1728 / 8, 0)) << "page " << page + 1;
    }
}

// A caller that did not hear our CFR sends DCS and TCF again instead of the
// page: the modem answers the page's AT+FRM with +FCERROR, and after four
// repeats the frames are received again, the training checked once more and
// the page then taken.
TEST(ReceiveSession, Class1PageCarrierLostReceivesTheRepeatedDcs)
{
    ModemScript s = Class1Opening("ff 13 83 00 06 78 00");   // DCS 9600 V.29 normal
    const std::string tcf = std::string(3600, '0') + "1003";
    for (int i = 0; i < 5; ++i) s.Expect("AT+FRM=96").Reply("+FCERROR");
    s.Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 83 00 26 78 00", true).Reply("OK")     // DCS 9600 V.17
        .Expect("AT+FRM=97").Reply("CONNECT").Hex(tcf).Reply("NO CARRIER")
        .Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 84").Reply("OK")
        .Expect("AT+FRM=98").Reply("CONNECT").Data(RtcPage()).Raw("\x10\x03").Reply("NO CARRIER")
        .Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 2f", true).Reply("OK")               // EOP
        .Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 8c").Reply("OK")               // MCF
        .ExpectExit(4, 20000);
    const SimRun run = ReceiveRun(s, {"/FHAY", "1", "Q"});
    EXPECT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 4) << run.Stdout;
    const std::string log = run.Log();
    EXPECT_EQ(Occurrences(log, "+fcerror!! (image)"), 5) << log;
    EXPECT_TRUE(Has(log, "no page carrier, the remote sends frames")) << log;
    EXPECT_TRUE(std::filesystem::exists(run.HomeDir + "/FAX0001.QFX"));
}


// A page coded by libtiff in line order, each EOL ending on a byte boundary
// (00 80), with the rows in `damaged` (from 0) overwritten by 0xFF bytes: codes
// of short runs that never make the page width, so each such row is bad.
std::string CodedPage(const Bitmap& page, const std::vector<int>& damaged)
{
    CodingOptions o;
    o.FillOrder = 2;
    std::vector<uint8_t> data = EncodeWithLibtiff(page, o);
    std::vector<std::size_t> eols;   // index of the 0x80 that ends each EOL
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0x00 && data[i + 1] == 0x80) eols.push_back(i + 1);
    for (int row : damaged) {
        if (std::size_t(row) + 1 >= eols.size()) continue;
        for (std::size_t i = eols[std::size_t(row)] + 1; i + 1 < eols[std::size_t(row) + 1]; ++i) data[i] = 0xFF;
    }
    return std::string(data.begin(), data.end());
}

std::vector<int> Rows(int from, int count, int step = 1)
{
    std::vector<int> rows;
    for (int i = 0; i < count; ++i) rows.push_back(from + i * step);
    return rows;
}

// The page stored, without the white row a TIFF-F page may start with.
Bitmap StoredPage(const std::string& fax, int page, const Bitmap& sent)
{
    Bitmap got = ReadTiffPage(fax, page);
    const std::size_t stride = std::size_t(got.Width / 8);
    if (got.Height == sent.Height + 1) {
        got.Bits.erase(got.Bits.begin(), got.Bits.begin() + long(stride));
        --got.Height;
    }
    return got;
}

// Copy quality: each page's rows are decoded as they arrive; more than 1 %
// bad gets RTP (kept), more than 5 % or a run of more than 10 bad rows gets
// RTN (ORLIX.CNF's CQ= sets the three). A page answered RTN waits for the copy the
// caller sends again after training anew; the one with fewer bad rows is
// stored, never both. A caller that gives up (DCN) leaves the page as it
// came; one that goes on without training again sends the next page, and
// both are kept.
TEST(ReceiveSession, Class1CopyQualityAnswersAndKeepsOneCopy)
{
    const std::string dcs = "ff 13 83 00 06 78 00";   // DCS 9600 V.29 normal
    const std::string tcf = std::string(3600, '0') + "1003";
    const Bitmap page = DrawPage(5, 400);
    const std::string clean = CodedPage(page, {});
    auto pageData = [](ModemScript& s, const std::string& data, const char* post) {
        s.Expect("AT+FRM=96").Reply("CONNECT").Data(data).Raw("\x10\x03").Reply("NO CARRIER")
            .Expect("AT+FRH=3").Reply("CONNECT").Frame(post, true).Reply("OK");
    };
    auto answer = [](ModemScript& s, const char* frame) {
        s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData(frame).Reply("OK");
    };
    auto trainAgain = [&](ModemScript& s) {
        for (int i = 0; i < 5; ++i) s.Expect("AT+FRM=96").Reply("+FCERROR");
        s.Expect("AT+FRH=3").Reply("CONNECT").Frame(dcs, true).Reply("OK")
            .Expect("AT+FRM=96").Reply("CONNECT").Hex(tcf).Reply("NO CARRIER");
        answer(s, "ff 13 84");   // CFR
    };
    const char* const Eop = "ff 13 2f";
    const char* const Mps = "ff 13 4f";
    const char* const Mcf = "ff 13 8c";
    const char* const Rtp = "ff 13 cc";
    const char* const Rtn = "ff 13 4c";
    struct Case {
        const char* Name;
        std::vector<int> First;          // damaged rows of the first copy
        const char* FirstAnswer;
        std::string Then;                // "again:<answer>" with the copy in Second, "dcn", "next", ""
        std::vector<int> Second;
        std::vector<std::string> Args;
        const char* Log;
        int StoredPages;
        bool StoredClean;                // page 1 as sent
    };
    const std::vector<Case> cases = {
        {"clean", {}, Mcf, "", {}, {}, "bad rows [0]  longest bad run [0]", 1, true},
        {"eight rows apart: RTP", Rows(10, 8, 45), Rtp, "", {}, {}, "bad rows [5]  longest bad run [1]", 1, false},
        {"60 rows: RTN, sent again clean", Rows(100, 60), Rtn, "again", {}, {},
         "sent again: the new copy kept (0 bad rows, the earlier ", 1, true},
        {"60 rows: RTN, sent again worse", Rows(100, 60), Rtn, "again", Rows(50, 150), {},
         "sent again: the earlier copy kept (", 1, false},
        {"RTN, then DCN", Rows(100, 60), Rtn, "dcn", {}, {}, "page [#1] kept as it came after RTN (", 1, false},
        {"RTN, then the next page untrained", Rows(100, 60), Rtn, "next", {}, {},
         "page [#1] kept as it came after RTN (", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ModemScript s = Class1Opening(dcs);
        const bool more = c.Then == "next";
        pageData(s, CodedPage(page, c.First), more ? Mps : Eop);
        answer(s, c.FirstAnswer);
        if (c.Then == "again") {
            trainAgain(s);
            pageData(s, CodedPage(page, c.Second), Eop);
            answer(s, c.Second.empty() ? Mcf : Rtn);
            if (!c.Second.empty()) {   // that copy drew RTN too: the caller gives up
                for (int i = 0; i < 5; ++i) s.Expect("AT+FRM=96").Reply("+FCERROR");
                s.Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 fb", true).Reply("OK");
            }
        } else if (c.Then == "dcn") {
            for (int i = 0; i < 5; ++i) s.Expect("AT+FRM=96").Reply("+FCERROR");
            s.Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 fb", true).Reply("OK");
        } else if (more) {
            pageData(s, clean, Eop);
            answer(s, Mcf);
        }
        s.ExpectExit(4, 20000);
        SimRunOptions options;
        options.HomeDir = MakeTempDir("orlix-rxs");
        options.Args = {"/FHAY", options.HomeDir, "1", "F"};
        if (!c.Args.empty()) {
            std::ofstream(options.HomeDir + "/CQ.CNF") << c.Args[0] << "\n";
            options.Args.push_back("$" + options.HomeDir + "/CQ.CNF");
        }
        options.TimeLimitMs = 30000;
        const SimRun run = RunModemSim(s, options);
        EXPECT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_EQ(run.ExitCode, 4) << run.Stdout << run.Log();
        if (run.ExitCode != 4) continue;
        EXPECT_TRUE(Has(run.Log(), c.Log)) << run.Log();
        const std::string fax = run.HomeDir + "/FX000001.FAX";
        std::string out;
        RunCommand("tiffinfo '" + fax + "' 2>&1", &out);
        EXPECT_TRUE(Has(out, "Page Number: 0-" + std::to_string(c.StoredPages))) << out;
        EXPECT_FALSE(Has(out, "Page Number: " + std::to_string(c.StoredPages) + "-")) << out;
        EXPECT_EQ(StoredPage(fax, 0, page) == page, c.StoredClean);
        if (c.StoredPages == 2) {
            EXPECT_TRUE(StoredPage(fax, 1, page) == page);
        }
    }
}

} // namespace
