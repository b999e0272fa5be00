// The page-data reader and the training check against the scripted modem.
// Each case runs this test program again as the modem's peer: the child
// opens COM1 on the simulator's line, runs one step of the receiver into a
// fax file and prints what it found; the parent checks the bytes stored, the
// frames sent, the log and the screen lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "faxfile/faxfile.h"
#include "modem/modem.h"
#include "modemsim.h"
#include "portsetup.h"
#include "platform/runend.h"
#include "receive/page.h"
#include "receive/pagedata.h"
#include "receive/receive.h"
#include "scenario.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t4/eolscan.h"

namespace {

// ---- child side ---------------------------------------------------------

std::string Env(const char* name, const char* otherwise = "")
{
    const char* v = std::getenv(name);
    return v ? v : otherwise;
}

// The dialect, format and switches of the case, from the environment.
void ApplyCaseSettings()
{
    const std::string dialect = Env("RX_DIALECT", "1");
    ::Run.Dialect = dialect == "1"       ? FaxDialect::Class1
                    : dialect == "20"    ? FaxDialect::Class20
                    : dialect == "zyxel" ? FaxDialect::Zyxel
                                         : FaxDialect::Class2;
    Settings.FaxFormat = Env("RX_FORMAT", "Q")[0];
    Settings.AlignScanLines = Settings.FaxFormat == 'F' || Env("RX_ALIGN") == "1";
    Settings.ExarDleMode = Env("RX_EXAR") == "1";
    if (Env("RX_NT") == "1") Settings.RetrainOnErrors = false;
    if (Env("RX_TWOD") == "1") Session.PageFlags = PageTwoDim;
    if (!Env("RX_IMAGE_MS").empty()) PageData.ImageTimeoutMs = std::atoi(Env("RX_IMAGE_MS").c_str());
    if (!Env("RX_SILENCE_MS").empty()) PageData.SilenceLimitMs = std::atoi(Env("RX_SILENCE_MS").c_str());
}

void PageDataScenario()
{
    ApplyCaseSettings();
    const std::string file = Env("ORLIX") + "/page.fax";
    CreateFaxFile(Settings.FaxFormat, file);
    const int32_t header = Pages.PageStart[1];
    ResetPageState();
    ReceivePageData();
    CloseFaxFile();
    FILE* f = std::fopen(file.c_str(), "rb");
    std::string hex;
    if (f) {
        std::fseek(f, header, SEEK_SET);
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            char b[4];
            std::snprintf(b, sizeof b, "%02x ", c);
            hex += b;
        }
        std::fclose(f);
    }
    if (!hex.empty()) hex.pop_back();
    Report("stored", hex.size() > 200 ? "bytes:" + std::to_string((hex.size() + 1) / 3) : hex);
    Report("bop", std::to_string(PageData.BopBytes));
    Report("eop", std::to_string(PageData.EopBytes));
    Report("ended", Receive.SessionEnded ? "1" : "0");
    Report("stream", PageData.EndOfStream ? "1" : "0");
    Report("pages", std::to_string(Receive.PagesReceived));
}

void TrainingScenario()
{
    ApplyCaseSettings();
    Session.SpeedIndex = 3;
    if (!Env("RX_TCF_MS").empty()) Class1Limits.TcfGuardMs = std::atoi(Env("RX_TCF_MS").c_str());
    const bool cfr = TrainingCheck();
    Report("cfr", cfr ? "1" : "0");
    Report("speed", std::to_string(Session.SpeedIndex));
    Report("retrains", std::to_string(Session.RetrainCount));
}

class ScenarioEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string name = Env("ORLIX_RX_SCENARIO");
        if (name.empty()) return;
        StartRunOnCom1(Env("ORLIX"));
        if (name == "pagedata") PageDataScenario();
        else if (name == "training") TrainingScenario();
        else std::exit(99);
        Report("end", "returned");
        ExitProgram(0);
    }
};

[[maybe_unused]] ::testing::Environment* const TheScenarioEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScenarioEnvironment);

// ---- parent side --------------------------------------------------------

ScenarioRun RunScenario(const std::string& name, const ModemScript& script,
                        const std::map<std::string, std::string>& env, long timeLimitMs = 30000)
{
    return ::RunScenario("ORLIX_RX_SCENARIO", name, "PageData.ByteRules", script, env, timeLimitMs);
}

std::string Repeat(const std::string& hex, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += (out.empty() ? "" : " ") + hex;
    return out;
}

// The byte rules of one page: DLE escapes, dialect bit order, the format's
// bit order and alignment, the start of the page and the RTC repair. The
// stream goes out raw (no DLE doubling by the simulator).
TEST(PageData, ByteRules)
{
    struct Case {
        const char* Name;
        std::map<std::string, std::string> Env;
        const char* Wire;      // raw bytes from the modem
        const char* Stored;    // the page's bytes in the file
        const char* Screen;    // a line the screen must show ("" none)
        const char* Log;       // a log text ("" none)
        const char* Bop;
    };
    const Case cases[] = {
        // Class 1 without alignment: DLE DLE is one data byte, DLE ETX ends the
        // page; four EOLs short of an RTC get two more appended.
        {"dle pair and end", {{"RX_DIALECT", "1"}},
         "12 10 10 34 00 08 00 08 00 08 00 08 10 03", "12 10 34 00 08 00 08 00 08 00 08 00 80 00 80",
         "<End_of_Stream>", "WARNING: RTC not detected (4)", "0"},
        // Exar modems pass DLE unescaped: both bytes are data; otherwise the
        // pair is an error and dropped.
        {"exar pair", {{"RX_EXAR", "1"}}, "10 41 00 08 00 08 00 08 00 08 00 08 00 08 10 03",
         "10 41 00 08 00 08 00 08 00 08 00 08 00 08", "", "", "0"},
        {"unknown pair", {}, "10 41 00 08 00 08 00 08 00 08 00 08 00 08 10 03",
         "00 08 00 08 00 08 00 08 00 08 00 08", "DLE/error -> {65}", "unknown dle escape sequence [65]", "0"},
        // Every dialect delivers line order (Class 2 as AT+FBOR=0 asks).
        {"class 2 line order", {{"RX_DIALECT", "2"}}, "01 00 08 00 08 00 08 00 08 00 08 00 08 10 03",
         "01 00 08 00 08 00 08 00 08 00 08 00 08", "", "", "0"},
        {"class 2.0 line order", {{"RX_DIALECT", "20"}}, "01 00 08 00 08 00 08 00 08 00 08 00 08 10 03",
         "01 00 08 00 08 00 08 00 08 00 08 00 08", "", "", "0"},
        // Alignment: the EOL of 0xFF 0x00 0x08 ends at bit 3 (k = 4); the page
        // starts with an aligned EOL, bit-reversed in TIFF-F.
        // Every later EOL gets the bits before it as a byte of their own (zeros
        // here) and then ends on the last bit of the next; five EOLs get a
        // sixth, aligned too.
        {"aligned qfx", {{"RX_ALIGN", "1"}}, "ff 00 08 00 08 00 08 00 08 00 08 10 03",
         "00 80 00 00 80 00 00 80 00 00 80 00 00 80 00 80", "Initial EOL detected.", "", "2"},
        {"aligned tiff", {{"RX_FORMAT", "F"}}, "ff 00 08 00 08 00 08 00 08 00 08 10 03",
         "00 01 00 00 01 00 00 01 00 00 01 00 00 01 00 01", "WARNING: RTC not detected (5)", "", "2"},
        // A line after the first EOL (8 zeros, 4 ones, 11 zeros, the EOL's 1)
        // shifted by k = 4 so that its EOL ends on a byte boundary.
        {"aligned line", {{"RX_ALIGN", "1"}}, "00 08 f0 00 08 00 08 00 08 00 08 00 08 00 08 10 03",
         "00 80 00 0f 00 80 00 00 80 00 00 80 00 00 80 00 00 80 00 00 80", "", "", "1"},
        // Two-dimensional: the EOLs the repair adds end on a byte boundary too,
        // with the tag bit (1) first in the next byte, as the received ones.
        {"aligned 2-d repair", {{"RX_ALIGN", "1"}, {"RX_TWOD", "1"}}, "00 80 01 10 03",
         "00 80 01 00 80 01 00 80 01 00 80 01 00 80 01 00 80 01", "WARNING: RTC not detected (1)", "", "1"},
        {"2-d repair", {{"RX_TWOD", "1"}}, "00 80 10 03", "00 80 00 c0 00 c0 00 c0 00 c0 00 c0", "", "", "0"},
    };
    for (const Case& c : cases) {
        ModemScript s;
        s.Hex(c.Wire);
        s.ExpectExit(0);
        ScenarioRun run = RunScenario("pagedata", s, c.Env);
        EXPECT_TRUE(run.Sim.Exited) << c.Name << "\n" << run.Sim.Transcript;
        EXPECT_EQ(run.Value("stored"), c.Stored) << c.Name << "\n" << run.Sim.Stdout;
        EXPECT_EQ(run.Value("stream"), "1") << c.Name;
        EXPECT_EQ(run.Value("bop"), c.Bop) << c.Name;
        EXPECT_NE(run.Sim.Stdout.find(c.Screen), std::string::npos) << c.Name << "\n" << run.Sim.Stdout;
        EXPECT_NE(run.Sim.Log().find(c.Log), std::string::npos) << c.Name << "\n" << run.Sim.Log();
    }
}
// The training check at 9600 bit/s (1.5 s = 1800 bytes): CFR only when the
// zeros ran unbroken for 750 ms (900 bytes) and at most 0.5 % (9) of the
// first 1800 bytes were wrong; FTT and the next lower speed otherwise. The
// bytes are counted with the DLE stuffing undone, and a stuffed DLE before
// an ETX byte is data, not the end. /NT takes every check.
TEST(TrainingCheck, ZeroRunAndBadShareDecide)
{
    const std::string z50 = Repeat("00", 49);
    struct Case {
        const char* Name;
        std::string Tcf;
        std::map<std::string, std::string> Env;
        bool Cfr;
        const char* Quality;
    };
    const Case cases[] = {
        {"clean", Repeat("00", 1800), {}, true, "TCF Quality=0/1800 bad/total, zeros for 1500 ms, 0 bad in 1.5 s"},
        {"nine bad early", Repeat("01 " + z50, 9) + " " + Repeat("00", 1350), {}, true,
         "TCF Quality=9/1800 bad/total, zeros for 1165 ms, 9 bad in 1.5 s"},
        {"ten bad early", Repeat("01 " + z50, 10) + " " + Repeat("00", 1300), {}, false,
         "TCF Quality=10/1800 bad/total, zeros for 1124 ms, 10 bad in 1.5 s"},
        {"zeros broken every 800", Repeat(Repeat("00", 800) + " 01", 2) + " " + Repeat("00", 198), {}, false,
         "TCF Quality=2/1800 bad/total, zeros for 666 ms, 2 bad in 1.5 s"},
        {"a quarter bad", Repeat("01 00 00 00", 450), {}, false,
         "TCF Quality=450/1800 bad/total, zeros for 2 ms, 450 bad in 1.5 s"},
        {"carrier's end after 1.5 s", Repeat("00", 1800) + " " + Repeat("ff", 60), {}, true,
         "TCF Quality=60/1860 bad/total, zeros for 1500 ms, 0 bad in 1.5 s"},
        {"stuffed dle before 03", Repeat("00", 100) + " 10 10 03 " + Repeat("00", 1698), {}, true,
         "TCF Quality=2/1800 bad/total, zeros for 1415 ms, 2 bad in 1.5 s"},
        {"dle sub", Repeat("00", 100) + " 10 1a " + Repeat("00", 1698), {}, true,
         "TCF Quality=2/1800 bad/total, zeros for 1415 ms, 2 bad in 1.5 s"},
        {"/NT takes a bad check", Repeat("01 00 00 00", 450), {{"RX_NT", "1"}}, true,
         "TCF Quality=450/1800 bad/total"},
    };
    for (const Case& c : cases) {
        ModemScript s;
        s.Expect("AT+FRM=96").Reply("CONNECT").Hex(c.Tcf + " 10 03").Reply("NO CARRIER")
            .Expect("AT+FTH=3").Reply("CONNECT").ExpectData(c.Cfr ? "ff 13 84" : "ff 13 44").Reply("OK").ExpectExit(0);
        ScenarioRun run = RunScenario("training", s, c.Env);
        EXPECT_TRUE(run.Sim.ScriptOk) << c.Name << " " << run.Sim.Failure << "\n" << run.Sim.Transcript;
        EXPECT_EQ(run.Value("cfr"), c.Cfr ? "1" : "0") << c.Name;
        EXPECT_EQ(run.Value("speed"), c.Cfr ? "3" : "2") << c.Name;
        EXPECT_NE(run.Sim.Log().find(c.Quality), std::string::npos) << c.Name << "\n" << run.Sim.Log();
    }
}

// A TCF whose DLE ETX never comes ends the session once the guard runs out;
// +FCERROR answers repeat AT+FRM first.
TEST(TrainingCheck, GuardEndsATcfWithoutEnd)
{
    ModemScript s;
    s.Expect("AT+FRM=96").Reply("+FCERROR").Expect("AT+FRM=96").Reply("CONNECT").Hex(Repeat("00", 300))
        .Expect("ATH0", 8000).Reply("OK").ExpectPrefix("ATH0").Reply("OK").ExpectExit(1);
    ScenarioRun run = RunScenario("training", s, {{"RX_TCF_MS", "1500"}});
    EXPECT_TRUE(run.Sim.Exited) << run.Sim.Transcript;
    EXPECT_EQ(run.Sim.ExitCode, 1) << run.Sim.Transcript;
    const std::string log = run.Sim.Log();
    EXPECT_NE(log.find("+fcerror!! (train)"), std::string::npos) << log;
    EXPECT_NE(log.find("training check: no end of data within 1 seconds"), std::string::npos) << log;
    EXPECT_NE(run.Sim.Stdout.find("Fax devices not synchronized!"), std::string::npos) << run.Sim.Stdout;
}

// A modem that keeps hearing another carrier (+FCERROR: the remote's V.21
// frames, or a modulation it cannot train) gets AT+FRM four times more and
// no further: the check ends without an answer, counted as a retrain, and
// the frames the remote sends are received next.
TEST(TrainingCheck, RepeatedFcerrorGivesUpAfterFourRepeats)
{
    ModemScript s;
    for (int i = 0; i < 5; ++i) s.Expect("AT+FRM=96").Reply("+FCERROR");
    s.ExpectExit(0);
    ScenarioRun run = RunScenario("training", s, {});
    EXPECT_TRUE(run.Sim.ScriptOk) << run.Sim.Failure << "\n" << run.Sim.Transcript;
    EXPECT_EQ(run.Value("cfr"), "0");
    EXPECT_EQ(run.Value("retrains"), "1");
    const std::string log = run.Sim.Log();
    EXPECT_NE(log.find("no training check carrier, the remote sends frames"), std::string::npos) << log;
    EXPECT_EQ(log.find("TCF Quality"), std::string::npos) << log;
    EXPECT_EQ(log.find("AT+FTH=3"), std::string::npos) << log;   // neither CFR nor FTT
}

// The ends of a page that stops: after a full buffer, silence beyond the
// image time-out ends the session with the page kept and closed by an RTC; a
// page shorter than one buffer never meets the image time-out, only the
// silence limit; a DLE followed by silence ends the page too.
TEST(PageData, StalledPages)
{
    struct Case { const char* Name; std::string Wire; const char* Log; const char* NotLog; const char* Stored; };
    const Case cases[] = {
        {"3000 bytes", Repeat("55", 3000), "5-Second IMAGE Timeout!!!", "No page data", "bytes:3012"},
        {"1000 bytes", Repeat("55", 1000), "No page data for 4 seconds", "IMAGE Timeout", "bytes:1012"},
        {"dle", Repeat("55", 10) + " 10", "No data after DLE, page ended", "IMAGE Timeout",
         "55 55 55 55 55 55 55 55 55 55 00 80 00 80 00 80 00 80 00 80 00 80"},
    };
    for (const Case& c : cases) {
        ModemScript s;
        s.Hex(c.Wire).ExpectExit(0, 10000);
        ScenarioRun run = RunScenario("pagedata", s, {{"RX_IMAGE_MS", "1500"}, {"RX_SILENCE_MS", "4000"}});
        EXPECT_TRUE(run.Sim.Exited) << c.Name << "\n" << run.Sim.Transcript;
        const std::string log = run.Sim.Log();
        EXPECT_NE(log.find(c.Log), std::string::npos) << c.Name << "\n" << log;
        EXPECT_EQ(log.find(c.NotLog), std::string::npos) << c.Name << "\n" << log;
        EXPECT_NE(log.find("WARNING: RTC not detected (0)"), std::string::npos) << c.Name << "\n" << log;
        EXPECT_EQ(run.Value("stored"), c.Stored) << c.Name;
        EXPECT_EQ(run.Value("pages"), "1") << c.Name;
    }
}

} // namespace
