// The set-up before every dial attempt, run in-process against a pretend
// modem: the station ID and capability commands of Class 2 and 2.0 with
// their exact text, the refused capability list, the Class 1 reset with /NM
// and the fax file opened afresh.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "harness.h"
#include "modemsim.h"
#include "send/setup.h"
#include "base/settings.h"
#include "t30/capability.h"

namespace {

// The child's run as a send run would have it: the fax file named and open.
void SendRunWithFile(FaxDialect dialect, const std::string& id, uint16_t flags, uint8_t speed)
{
    const std::string name = ::Run.HomeDir + "/OUT.FAX";
    std::ofstream(name) << "ZyXEL page data";
    ::Run.FaxFilename = name;
    ::Run.Dialect = dialect;
    ::Run.MaxSendSpeed = speed;
    Settings.StationId = id;
    Session.PageFlags = flags;
    OpenFaxFileForReading(name);
}

struct SetupCase {
    const char* Name;
    bool Class20;
    const char* Id;
    uint16_t Flags;
    uint8_t Speed;
    uint8_t ErrorCorrection;
    const char* Sent;
};

TEST(SendSetup, CommandsOfClass2And20)
{
    const SetupCase cases[] = {
        {"class 2, fine 1-D", false, "ORLIX 60ph", PageFine, 5, 0,
         "AT+FLID=\"ORLIX 60ph\"\rAT+FDIS=1,5,0,2,0,0,0,0\r"},
        {"class 2.0, normal 2-D with ECM", true, "+1 555 0100", PageTwoDim, 3, 1,
         "AT+FLI=\"+1 555 0100\"\rAT+FNR=1,1,1,1\rAT+FCC=0,3,0,2,1,1,0,0\r"},
        {"20 characters whole", true, "ABCDEFGHIJKLMNOPQRST", 0, 1, 0,
         "AT+FLI=\"ABCDEFGHIJKLMNOPQRST\"\rAT+FNR=1,1,1,1\rAT+FCC=0,1,0,2,0,0,0,0\r"},
        // A quote would close the string and hand the rest to the modem as
        // commands (here a dial); it stays inside as an apostrophe.
        {"quote in the ID", false, "A\";D5551234", 0, 3, 0,
         "AT+FLID=\"A';D5551234\"\rAT+FDIS=0,3,0,2,0,0,0,0\r"},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.Name);
        DialogueHarness h;
        h.Rules = {{"AT", "\r\nOK\r\n"}};
        DialogueRun r = h.Run([&c]() {
            SendRunWithFile(c.Class20 ? FaxDialect::Class20 : FaxDialect::Class2, c.Id, c.Flags, c.Speed);
            Settings.ErrorCorrection = c.ErrorCorrection;
            SendSetup();
            Record(FaxFile.Handle >= 0 ? "open" : "closed");
        });
        ASSERT_TRUE(r.Returned) << r.Screen;
        EXPECT_EQ(r.Sent, c.Sent);
        EXPECT_EQ(r.Responses, std::vector<std::string>{"open"});
    }
}

// A capability list the modem does not answer with OK ends the run before
// any dialling; the answer to the ID command does not count.
TEST(SendSetup, RefusedCapabilitiesEndTheRun)
{
    for (bool class20 : {false, true}) {
        SCOPED_TRACE(class20 ? "class 2.0" : "class 2");
        DialogueHarness h;
        h.Rules = {{"AT+FDIS=", "\r\nERROR\r\n"}, {"AT+FCC=", "\r\nERROR\r\n"}, {"AT", "\r\nOK\r\n"}};
        DialogueRun r = h.Run([class20]() {
            SendRunWithFile(class20 ? FaxDialect::Class20 : FaxDialect::Class2, "ID", 0, 3);
            SendSetup();
        });
        EXPECT_FALSE(r.Returned);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_NE(r.Screen.find("Modem not accepting DCE capability parameters.\n"), std::string::npos) << r.Screen;
        EXPECT_NE(r.Log.find("  not accepting cap param\n"), std::string::npos) << r.Log;
        // Three tries of the list, then the end; nothing dialled.
        EXPECT_EQ(CountOf(r.Sent, class20 ? "AT+FCC=0,3,0,2,0,0,0,0\r" : "AT+FDIS=0,3,0,2,0,0,0,0\r"), 3) << r.Sent;
        EXPECT_EQ(r.Sent.find("ATD"), std::string::npos);
    }

    // A refused ID alone passes.
    DialogueHarness h;
    h.Rules = {{"AT+FLID", "\r\nERROR\r\n"}, {"AT", "\r\nOK\r\n"}};
    DialogueRun r = h.Run([]() {
        SendRunWithFile(FaxDialect::Class2, "ID", 0, 3);
        SendSetup();
    });
    EXPECT_TRUE(r.Returned) << r.Screen;
}

// Class 1 sends no ID or capabilities: only ATEQV, and only with /NM.
TEST(SendSetup, Class1SendsAteqvOnlyWithNm)
{
    for (bool nm : {false, true}) {
        SCOPED_TRACE(nm ? "/NM" : "without /NM");
        DialogueHarness h;
        h.Rules = {{"AT", "\r\nOK\r\n"}};
        DialogueRun r = h.Run([nm]() {
            SendRunWithFile(FaxDialect::Class1, "ID", PageFine, 6);
            Settings.Class1Ateqv = nm;
            SendSetup();
        });
        ASSERT_TRUE(r.Returned) << r.Screen;
        EXPECT_EQ(r.Sent, nm ? "ATEQV\r" : "");
    }
}

// Every attempt opens the file again; one that has gone since the analysis
// ends the run with errorlevel 1 and names the file and the system's code.
TEST(SendSetup, FaxFileThatCannotBeReopened)
{
    DialogueHarness h;
    h.Rules = {{"AT", "\r\nOK\r\n"}};
    DialogueRun r = h.Run([]() {
        SendRunWithFile(FaxDialect::Class20, "ID", 0, 3);
        std::remove(::Run.FaxFilename.c_str());
        SendSetup();
    });
    EXPECT_FALSE(r.Returned);
    EXPECT_EQ(r.ExitCode, 1);
    const std::string line = "Error [2] reopening fax file [" + r.Home + "/OUT.FAX]";
    EXPECT_NE(r.Screen.find(line), std::string::npos) << r.Screen;
    EXPECT_NE(r.Log.find("  " + line + "\n"), std::string::npos) << r.Log;
}

// The same set-up in the real program's send run on the scripted modem.
SimRunOptions SendRunIn(const std::string& home, const std::vector<std::string>& switches)
{
    WriteHomeFile(home, "ORLIX.CNF", "PO=1\n");
    WriteTiffWithLibtiff(home + "/OUT.TIF", {DrawPage(2, 40)}, CodingOptions{}, 98, 1);
    SimRunOptions options;
    options.HomeDir = home;
    options.Args = {"/SEND:9600", "OUT.TIF", "5551234", "/NB"};
    options.Args.insert(options.Args.end(), switches.begin(), switches.end());
    options.Args.push_back("$ORLIX.CNF");
    return options;
}

TEST(SendSetupRun, Class20ModemRefusingTheCapabilitiesIsNeverDialled)
{
    ModemScript s;
    s.Expect("ATH0Z").Reply("OK");
    s.Expect("AT+FCLASS=?").Reply("(0,1,2,2.0)", "OK");
    s.Expect("AT+FCLASS=2.0").Reply("OK");
    s.Expect("AT+FLI=\"ORLIX 60ph\"").Reply("OK");
    s.Expect("AT+FNR=1,1,1,1").Reply("OK");
    for (int attempt = 0; attempt < 3; ++attempt) s.Expect("AT+FCC=0,3,0,2,0,0,0,0").Reply("ERROR");
    s.Expect("ATH0").Reply("OK");
    s.Answer("^AT", {"OK"}, SimMatch::Regex);
    s.ExpectExit(1, 20000);
    const SimRun run = RunModemSim(s, SendRunIn(MakeTempDir("orlix-send-setup"), {}));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_NE(run.Stdout.find("Modem not accepting DCE capability parameters.\n"), std::string::npos) << run.Stdout;
    EXPECT_NE(run.Log().find("  not accepting cap param\n"), std::string::npos) << run.Log();
    EXPECT_EQ(run.HomeFile("FAXOUT.LOG"), "") << "no send-log line for a modem that refused its set-up";
}

TEST(SendSetupRun, Class1WithNmResetsWithAteqvBeforeEachDial)
{
    ModemScript s;
    s.Expect("ATH0Z").Reply("OK");
    s.Expect("AT+FCLASS=?").Reply("0,1", "OK");
    for (int attempt = 0; attempt < 2; ++attempt) {
        s.Expect("AT+FCLASS=1").Reply("OK");
        s.Expect("ATEQV").Reply("OK");
        s.Expect("ATDT5551234", 15000).Reply("BUSY");
    }
    s.Answer("^AT", {"OK"}, SimMatch::Regex);
    s.ExpectExit(1, 30000);
    SimRunOptions options = SendRunIn(MakeTempDir("orlix-send-setup"), {"/NM"});
    WriteHomeFile(options.HomeDir, "ORLIX.CNF", "PO=1\nMB=2\nSW=1\n");
    const SimRun run = RunModemSim(s, options);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
}

}  // namespace
