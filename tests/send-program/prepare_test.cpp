// Send preparation: the fax-class probe and the capability query, read by
// the real program from a scripted modem, and the line rules behind them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faxpages.h"
#include "modemsim.h"
#include "send/prepare.h"
#include "base/settings.h"

namespace {

struct ClassLineCase {
    const char* Line;
    FaxDialect Dialect;
};

TEST(ClassProbe, LineRules)
{
    using enum FaxDialect;
    const ClassLineCase cases[] = {
        {"0,1,2", Class2},
        {"0,1", Class1},
        {"(0,1)", Class1},
        {"0,1,8", Class1},          // no "2" anywhere
        {"0,1,2.0", Class20},
        {"(0,1,2,2.0)", Class20},
        {"0,2.0", Class20},         // 2.0 wins even without "0,1"
        {"1,2", Class2},            // neither rule
        {"0,1,20", Class2},         // a "2" that is not 2.0: not Class 1
        {"OK", Class2},             // no comma: not a class list
        {"2.0", Class2},
    };
    for (const ClassLineCase& c : cases) {
        SCOPED_TRACE(c.Line);
        ::Run.Dialect = Class2;
        TakeClassLine(c.Line);
        EXPECT_EQ(::Run.Dialect, c.Dialect);
    }
}

struct RangeCase {
    const char* Line;
    int Before;
    int After;
};

TEST(CapabilityQuery, UpperEndOfTheSecondRange)
{
    const RangeCase cases[] = {
        {"(0,1),(0-5),(0-2),(0-2),(0-1),(0),(0),(0-7)", 6, 5},
        {"+FCC:(0,1),(0-3),(0-2),(0-2),(0-1),(0),(0),(0-7)", 6, 3},
        {"(0-1),(0-2),(0),(0-2)", 6, 2},
        {"(0,1),(0-x)", 6, 0},           // not a digit
        {"(0,1),(0-8)", 6, 5},           // beyond the speed table: its fastest row
        {"(0,1)", 6, 6},                 // no second range
        {"(0,1))", 6, 6},
        {"OK", 6, 6},
        {"0,1,2", 4, 4},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.Line);
        ::Run.Dialect = FaxDialect::Class2;
        ::Run.MaxSendSpeed = static_cast<uint8_t>(c.Before);
        TakeCapabilityRangeLine(c.Line);
        EXPECT_EQ(::Run.MaxSendSpeed, c.After);
    }
}

// The ranges as T.32 writes them (hexadecimal in Class 2.0) and as V.34
// modems and lists give them: the highest value of the second group,
// whatever its form, at most the table's fastest speed.
TEST(CapabilityQuery, HexadecimalRangesAndLists)
{
    struct HexCase {
        const char* Line;
        bool Class20;
        int After;
    };
    const HexCase cases[] = {
        {"(0,1),(0-D),(0),(0-2),(0,1),(0),(0),(0-7)", true, 5},    // V.34 Class 2.0
        {"(0,1),(0-D),(0),(0-2),(0,1),(0),(0),(0-7)", false, 5},   // ... and a Class 2 modem writing hex
        {"(0,1),(0-13),(0),(0-2),(0,1),(0),(0),(0-7)", false, 5},  // V.34 Class 2 in decimal
        {"(0,1),(0,1,2,3,4,5,6,7,8),(0-2)", false, 5},             // a list of nine values
        {"(0,1),(0,1,2,3),(0-2)", true, 3},
        {"(0,1),(0-3,5),(0-2)", false, 5},
        {"(0,1),(3),(0-2)", false, 3},
        {"+FCC: (0,1), ( 0 - 4 ), (0-2)", true, 4},
        {"(0,1),(0-a)", true, 5},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.Line);
        ::Run.Dialect = c.Class20 ? FaxDialect::Class20 : FaxDialect::Class2;
        ::Run.MaxSendSpeed = 6;
        TakeCapabilityRangeLine(c.Line);
        EXPECT_EQ(::Run.MaxSendSpeed, c.After);
    }
    ::Run.Dialect = FaxDialect::Class2;
}

// A one-page TIFF-F file for a send run, written by libtiff
// (the fax-file fixtures): the analysis accepts it and the pages can be sent.
std::string SendHome(const std::string& config = "PO=1\n")
{
    const std::string home = MakeTempDir("orlix-send-prep");
    WriteHomeFile(home, "ORLIX.CNF", config);
    WriteTiffWithLibtiff(home + "/OUT.TIF", {DrawPage(1, 60)}, CodingOptions{}, 196, 1);
    return home;
}

// After the preparation the scripted modem lets the run end quickly
// whatever the session does next: every command is answered OK and the
// dial with NO CARRIER.
void AnswerTheRest(ModemScript& s)
{
    s.Answer("^ATD", {"NO CARRIER"}, SimMatch::Regex);
    s.Answer("^AT", {"OK"}, SimMatch::Regex);
}

struct ProbeCase {
    const char* Name;
    std::vector<std::string> Answer;      // lines before the OK
    std::vector<std::string> Switches;
    std::string Speed;                    // after /SEND:
    const char* ClassLine;                // screen
    const char* Query;                    // capability query, or nullptr
    const char* ClassCommand;             // the class set before the query, or nullptr
    const char* Capabilities;             // the set-up's capability command (MaxSendSpeed as BR)
};

TEST(ClassProbe, ModemAnswerAndSwitchesChooseTheClass)
{
    const ProbeCase cases[] = {
        {"class 2 list", {"0,1,2"}, {}, "", "Class 2 [Ballot TR-29.2]", "AT+FDCC=?", "AT+FCLASS=2", "AT+FDIS=1,3,0,2,0,0,0,0"},
        {"class 1 list", {"0,1"}, {}, "", "Class 1 [EIA-578]", nullptr, nullptr, nullptr},
        {"class 2.0 list", {"(0,1,2,2.0)"}, {}, "", "Class 2.0 [EIA-592]", "AT+FCC=?", "AT+FCLASS=2.0", "AT+FCC=1,3,0,2,0,0,0,0"},
        {"/C1 on a 2.0 modem", {"(0,1,2,2.0)"}, {"/C1"}, "", "Class 1 [EIA-578]", nullptr, nullptr, nullptr},
        {"/C2 on a 2.0 modem", {"(0,1,2,2.0)"}, {"/C2"}, "", "Class 2 [Ballot TR-29.2]", "AT+FDCC=?", "AT+FCLASS=2",
         "AT+FDIS=1,3,0,2,0,0,0,0"},
        {"/C1 and /C2", {"0,1"}, {"/C1", "/C2"}, "", "Class 2 [Ballot TR-29.2]", "AT+FDCC=?", "AT+FCLASS=2",
         "AT+FDIS=1,3,0,2,0,0,0,0"},
        {"speed named", {"(0,1,2,2.0)"}, {}, "7200", "Class 2.0 [EIA-592]", nullptr, "AT+FCLASS=2.0", "AT+FCC=1,2,0,2,0,0,0,0"},
        // An answer in two lists, one of them Class 1, is driven in Class 1
        // throughout (the session selects it and dials for CONNECT).
        {"class 1 list, then 2.0", {"0,1", "2.0,2.1"}, {}, "", "Class 1 [EIA-578]", nullptr, nullptr, nullptr},
        {"2.0 list, then class 1", {"2.0,2.1", "0,1"}, {}, "", "Class 1 [EIA-578]", nullptr, nullptr, nullptr},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SimRunOptions options;
        options.HomeDir = SendHome("PO=1\nSP=38400\n");
        options.Args = {c.Speed.empty() ? "/SEND" : "/SEND:" + c.Speed, "OUT.TIF", "5551234", "/NB"};
        for (const std::string& s : c.Switches) options.Args.push_back(s);
        options.Args.push_back("$ORLIX.CNF");
        ModemScript s;
        s.InitialSpeed = 38400;
        s.Expect("ATH0Z").Reply("OK");
        s.Expect("AT+FCLASS=?");
        for (const std::string& line : c.Answer) s.Reply(line);
        s.Reply("OK");
        if (c.ClassCommand) s.Expect(c.ClassCommand).Reply("OK");
        if (c.Query) s.Expect(c.Query).Reply("(0,1),(0-3),(0-2),(0-2),(0-1),(0),(0),(0-7)", "OK");
        AnswerTheRest(s);
        s.ExpectExit(1);
        const SimRun run = RunModemSim(s, options);
        EXPECT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
        EXPECT_TRUE(run.SawLine("speed 19200")) << "38400 is capped at 19200: " << run.Transcript;
        EXPECT_NE(run.Stdout.find(std::string(c.ClassLine) + "\n"), std::string::npos) << run.Stdout;
        const bool forced1 = c.Switches.size() == 1 && c.Switches[0] == "/C1";
        EXPECT_EQ(run.Stdout.find("Class 1 forced \"/C1\"") != std::string::npos, forced1 || c.Switches.size() == 2);
        EXPECT_EQ(run.Stdout.find("Class 2 forced \"/C2\"") != std::string::npos,
                  !c.Switches.empty() && c.Switches.back() == "/C2");
        EXPECT_NE(run.Stdout.find("Initializing modem"), std::string::npos);
        EXPECT_EQ(run.Log().find("Logic Error"), std::string::npos) << run.Log();
        if (c.Capabilities) EXPECT_TRUE(run.SawCommand(c.Capabilities)) << run.Transcript;
        else EXPECT_TRUE(run.SawCommand("AT+FCLASS=1")) << run.Transcript;
    }
}

// A capability answer without any second range leaves the speed unknown:
// the logic-error line and 4800 bit/s.
TEST(CapabilityQuery, NoSpeedInTheAnswerIsALogicError)
{
    SimRunOptions options;
    options.HomeDir = SendHome();
    options.Args = {"/SEND", "OUT.TIF", "5551234", "/NB", "$ORLIX.CNF"};
    ModemScript s;
    s.Expect("ATH0Z").Reply("OK");
    s.Expect("AT+FCLASS=?").Reply("0,1,2", "OK");
    s.Expect("AT+FDCC=?").Reply("(0,1)", "OK");
    AnswerTheRest(s);
    s.ExpectExit(1);
    const SimRun run = RunModemSim(s, options);
    EXPECT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_NE(run.Log().find(std::string("  ") + NoSendSpeedLine + "\n"), std::string::npos) << run.Log();
    EXPECT_NE(run.Stdout.find(NoSendSpeedLine), std::string::npos) << run.Stdout;
    EXPECT_TRUE(run.SawCommand("AT+FDIS=1,1,0,2,0,0,0,0")) << "4800 bit/s, fine: " << run.Transcript;
}

// No answer to the probe within its 4 seconds ends the run like any
// response time-out.
TEST(ClassProbe, SilentModemTimesOut)
{
    SimRunOptions options;
    options.HomeDir = SendHome();
    options.Args = {"/SEND", "OUT.TIF", "5551234", "/NB", "$ORLIX.CNF"};
    ModemScript s;
    s.Expect("ATH0Z").Reply("OK");
    s.Expect("AT+FCLASS=?");
    s.Answer("^AT", {"OK"}, SimMatch::Regex);
    s.ExpectExit(1, 30000);
    const SimRun run = RunModemSim(s, options);
    EXPECT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Log().find("  4 second timeout\n"), std::string::npos) << run.Log();
}

}  // namespace
