// The orlix program end to end: command lines, ORLIX.CNF, the dispatch to
// each run mode and the exit path, as a batch file sees them.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "faxfile/faxfile.h"
#include "filetext.h"
#include "modemsim.h"
#include "t30/capability.h"
#include "orlix_run.h"

namespace {

const std::string GoodConfig = "; test node\nPO=1\n";

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A QFX file of `pages` pages written by the program's own fax file writer.
void WriteFaxFile(const std::string& name, uint16_t pages = 1)
{
    CreateFaxFile('Q', name);
    uint8_t data[64];
    for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i % 8 == 7 ? 0x80 : 0x00);
    for (uint16_t page = 1; page <= pages; ++page) {
        WriteFaxData(data, sizeof data);
        FinishPage(page, Session.PageFlags);
    }
    CloseFaxFile();
}

// A send run in the home directory against a modem that answers the class
// probe as a Class 2 modem with speeds up to 9600, refuses the capability
// list of the send set-up (which ends the run with errorlevel 1 before any
// dialling) and answers every other command with OK. `program` is the
// built orlix unless another is named (an installed copy).
SimRun RunSend(const OrlixHome& home, const std::vector<std::string>& args, const std::string& program = "")
{
    SimRunOptions options;
    options.HomeDir = home.Dir;
    options.Program = program;
    options.Args = args;
    options.TimeLimitMs = 30000;
    ModemScript modem;
    modem.Answer("AT+FCLASS=?", {"0,1,2", "OK"});
    modem.Answer("AT+FDCC=?", {"(0,1),(0-3),(0-2),(0-2),(0-1),(0),(0),(0-7)", "OK"});
    modem.Answer("^AT\\+FDIS=", {"ERROR"}, SimMatch::Regex);
    modem.Answer("^ATD", {"NO CARRIER"}, SimMatch::Regex);
    modem.Answer("^AT", {"OK"}, SimMatch::Regex);
    modem.ExpectExit(-1, 25000);
    return RunModemSim(modem, options);
}

// A modem that answers every command line on the home's line with OK, for
// runs whose init strings must pass.
class OkModem {
public:
    explicit OkModem(int master) : Master(master), Thread([this] { Serve(); }) {}
    ~OkModem()
    {
        Stop = true;
        Thread.join();
    }

private:
    void Serve()
    {
        while (!Stop) {
            pollfd p{Master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0 || (p.revents & POLLIN) == 0) continue;
            char buffer[256];
            ssize_t n = read(Master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == '\r' && write(Master, "\r\nOK\r\n", 6) != 6) return;
        }
    }
    int Master;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

}  // namespace

// --help and -h print the usage, --version the version; both end with 0
// and touch nothing (no log, no port). The usage names where ORLIX.CNF is
// looked for, /etc/orlix and the program's own directory included.
TEST(OrlixProgram, HelpAndVersion)
{
    OrlixHome home;
    home.WriteConfig(GoodConfig);
    const std::string programDir = std::filesystem::path(ORLIX_BINARY).parent_path().string();
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const OrlixResult r = home.Run({option});
        EXPECT_EQ(r.Code, 0);
        for (const std::string& part : {std::string("Usage: orlix MODE"), std::string("/SEND[:speed] FILE NUMBER"),
                                        std::string("/NL "), std::string("$ORLIX/ORLIX.CNF"),
                                        std::string("  /etc/orlix/ORLIX.CNF\n"), programDir + "/ORLIX.CNF", std::string("/var/lock")})
            EXPECT_NE(r.Output.find(part), std::string::npos) << part << "\n" << r.Output;
    }
    const OrlixResult version = home.Run({"--version"});
    EXPECT_EQ(version.Code, 0);
    EXPECT_EQ(version.Output, "ORLIX32 60ph\n");
    EXPECT_FALSE(home.Exists("ORLIX.LOG"));
}

TEST(OrlixProgram, NoParametersRingsTheBellAndEnds)
{
    OrlixHome home;
    home.WriteConfig(GoodConfig);
    const OrlixResult r = home.Run({});
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Output, "\a[ORLIX32 60ph]  Consult documentation for command line syntax!\n");
    EXPECT_FALSE(home.Exists("ORLIX.LOG"));
}

TEST(OrlixProgram, HwSwitchEndsBeforeAnythingElse)
{
    OrlixHome home;
    home.WriteConfig(GoodConfig);
    const OrlixResult r = home.Run({"/HOST", "/hw"});
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(Has(r.Output, "/HW switch only valid on DOS version!  XON/XOFF works great in OS/2!\n\n\n")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Exit Errorlevel [0]")) << r.Output;
    EXPECT_FALSE(home.Exists("ORLIX.LOG"));
}

TEST(OrlixProgram, InvalidModeParameter)
{
    OrlixHome home;
    home.WriteConfig(GoodConfig);
    const OrlixResult r = home.Run({"/hosx"});
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(Has(r.Output, "Invalid switch [/HOSX]\nConsult the ORLIX documentation.\n")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Exit Errorlevel [0]"));
    EXPECT_TRUE(Has(home.Read("ORLIX.LOG"), "  Shutdown\n"));
}

// Each mode reaches its subsystem's entry with the settings in place. The
// receive modes start their session on a line where no modem answers; the
// run is stopped once the session has shown its first step.
TEST(OrlixProgram, DispatchReachesEachMode)
{
    struct Case {
        std::vector<std::string> line;
        const char* says;
        bool receive;
    } cases[] = {
        // Host mode ends at its first idle check on the exit semaphore EXIT1.SEM.
        {{"/HOST"}, "Exit semaphore [EXIT1.SEM]", false},
        {{"/host:30", "/NH"}, "Exit semaphore [EXIT1.SEM]", false},
        {{"/HOST*", ".", "1", "Z"}, "Exit semaphore [EXIT1.SEM]", false},  // settings from the command line
        {{"/FAX", ".", "1", "Z"}, "Waiting for +FCON, CONNECT, OK,", true},
        {{"/fax:MY_ID", ".", "1", "q"}, "Waiting for +FCON, CONNECT, OK,", true},
        {{"/FCOS", ".", "1", "F"}, "Class 2.0 [EIA-592]", true},
        {{"/FCON", ".", "1", "Z"}, "Class 2 [Ballot TR-29.2]", true},
        {{"/FCOX", ".", "1", "Z"}, "second wait for [OK]...", true},
        {{"/FHAY:ID", ".", "1", "Z"}, "Class 1 [EIA-578]", true},
        {{"/FAST", ".", "1", "Z"}, "second wait for [OK]...", true},
        {{"/FZYX", ".", "1", "Z"}, "ZyXEL #B1+FCLASS=6 mode.", true},
    };
    for (const Case& c : cases) {
        OrlixHome home;
        home.WriteConfig(GoodConfig);
        home.WriteFile("EXIT1.SEM", "");
        const OrlixResult r = home.Run(c.line, c.receive ? 6 : 30);
        const std::string name = c.line[0];
        EXPECT_TRUE(Has(r.Output, std::string(c.says) + "\n")) << name << "\n" << r.Output;
        if (c.receive) continue;
        EXPECT_EQ(r.Code, 1) << name << "\n" << r.Output;
        EXPECT_TRUE(Has(r.Output, "Exit Errorlevel [1]")) << name;
        const std::string log = home.Read("ORLIX.LOG");
        EXPECT_TRUE(Has(log, "  Port 1, Initial DTE ")) << name << "\n" << log;
        EXPECT_TRUE(Has(log, "  Shutdown\n")) << name << "\n" << log;
    }
}

// The receive modes take their settings from the command line, never from
// ORLIX.CNF: the fax path is parameter 2, the log goes to $ORLIX.
TEST(OrlixProgram, ReceiveModesUseTheCommandLine)
{
    OrlixHome home;
    home.WriteConfig("this file is not read\nXX=1\n");
    std::filesystem::create_directory(home.Dir + "/Faxes");
    const OrlixResult r = home.Run({"/FAX", home.Dir + "/Faxes/", "1", "Z", "/NL", "/EM:1"});
    EXPECT_EQ(r.Code, 1) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Waiting for +FCON, CONNECT, OK,")) << r.Output;
    EXPECT_FALSE(Has(r.Output, "Unknown")) << r.Output;
    EXPECT_FALSE(home.Exists("ORLIX.LOG"));

    // The home directory (the log's) is $ORLIX, else the fax directory.
    const OrlixResult withHome = home.Run({"/FAX", home.Dir + "/Faxes", "1", "Z", "/EM:1"});
    EXPECT_EQ(withHome.Code, 1) << withHome.Output;
    EXPECT_TRUE(home.Exists("ORLIX.LOG"));
    EXPECT_FALSE(home.Exists("Faxes/ORLIX.LOG"));
    auto environment = home.Environment;
    environment["ORLIX"] = UnsetVariable;
    const OrlixResult noHome = RunOrlix({"/FAX", home.Dir + "/Faxes/", "1", "Z", "/EM:1"}, environment, home.Dir);
    EXPECT_EQ(noHome.Code, 1) << noHome.Output;
    EXPECT_TRUE(Has(home.Read("Faxes/ORLIX.LOG"), "  Port 1, Initial DTE ")) << noHome.Output;

    // Without a fourth parameter the fax format is missing.
    const OrlixResult noFormat = home.Run({"/FAX", home.Dir, "1"});
    EXPECT_EQ(noFormat.Code, 0);
    EXPECT_TRUE(Has(noFormat.Output, "Fax type [] not Z Q or F")) << noFormat.Output;
}

TEST(OrlixProgram, UnknownSwitchAndDirectiveDoNotStopTheRun)
{
    OrlixHome home;
    home.WriteConfig("; line 1\n\n\n\n\nPO=1\nXX=1\nAN=ATA\n");
    home.WriteFile("EXIT1.SEM", "");
    const OrlixResult r = home.Run({"/HOST", "/ZZ"}, 20);
    EXPECT_FALSE(r.TimedOut) << "waited for a key without a terminal";
    EXPECT_EQ(r.Code, 1) << r.Output;
    const std::size_t sw = r.Output.find("Unknown command line switch [/ZZ]\n");
    const std::size_t dir = r.Output.find("Unknown ORLIX.CNF directive, line 7 [XX=1]\n");
    ASSERT_NE(sw, std::string::npos) << r.Output;
    ASSERT_NE(dir, std::string::npos) << r.Output;
    EXPECT_LT(sw, dir);
    EXPECT_TRUE(Has(r.Output.substr(dir), "Press any key to continue...")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Exit semaphore [EXIT1.SEM]"));
}

TEST(OrlixProgram, ConfigurationRefusals)
{
    std::string events;
    for (int i = 0; i < 33; ++i) events += "EV=10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ",20\n";
    struct Case {
        std::string config;
        const char* says;
    } cases[] = {
        {"PO=1\nIN=A\nIN=B\nIN=C\nIN=D\nIN=E\nIN=F\n", "No more than [5] init strings allowed.\n"},
        {"PO=1\nCM=xx,9\n", "Invalid errorlevel for crash string.\n"},
        {"PO=1\nEV=9:30,10\n", "Improper event time [9:30,10] must be in format [hh:mm,xxx]\n"},
        {"PO=1\nEV=12:00,9\n", "Invalid errorlevel for event [12:00,9]\n"},
        {"PO=1\nKY=1,5\n", "Key [1] must be A..Z\n"},
        {"PO=1\nFT=X\n", "Fax type [X] not Z Q or F\n"},
        {"PO=1\n" + events, "No more than [32] events allowed.\n"},
        {"PO=\n", "A port has not been defined in ORLIX.CNF\n"},
        {";PO=1\nAN=ATA\n", "A port has not been defined in ORLIX.CNF\n"},
        {"PI=2\nPO=1\nFT=X\n", "Fax type [X] not Z Q or F\n"},   // the node's own log
    };
    for (const Case& c : cases) {
        OrlixHome home;
        home.WriteConfig(c.config);
        const OrlixResult r = home.Run({"/HOST"});
        EXPECT_EQ(r.Code, 0) << c.says << r.Output;
        EXPECT_TRUE(Has(r.Output, c.says)) << c.says << r.Output;
        EXPECT_TRUE(Has(r.Output, "Exit Errorlevel [0]")) << c.says;
        // Nothing about a log that was never opened: the refusal is in it,
        // under the run's header, and the run's end after it.
        EXPECT_FALSE(Has(r.Output, "Unable to write to log file")) << c.says << r.Output;
        const std::string log = home.Read(Has(c.config, "PI=2") ? "ORLIX2.LOG" : "ORLIX.LOG");
        const std::string says = std::string(c.says).substr(0, std::string(c.says).size() - 1);
        EXPECT_TRUE(Has(log, "--------  ")) << c.says << log;
        EXPECT_TRUE(Has(log, "  " + says + "\n") && Has(log.substr(log.find(says)), "  Shutdown\n")) << c.says << log;
        EXPECT_FALSE(Has(log, "Port 1, Initial DTE")) << "the port is never opened: " << log;
    }
}

TEST(OrlixProgram, AcceptedLimitsStillRun)
{
    std::string events;
    for (int i = 0; i < 30; ++i) events += "EV=10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ",20\n";
    OrlixHome home;
    home.WriteConfig("PO=1\nIN=A\nIN=B\nIN=C\nIN=D\nIN=E\nCM=xx,255\nEV=23:59,10\nEV=00:00,12\nKY=a,5\n" + events +
                     "TS=" + std::string(400, 't') + "\n");
    home.WriteFile("EXIT1.SEM", "");
    OkModem modem(home.Master);
    const OrlixResult r = home.Run({"/HOST", "/FR:" + std::string(1000, 'f'), std::string(1000, 'p')});
    EXPECT_EQ(r.Code, 1) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Exit semaphore [EXIT1.SEM]"));
    // Every parameter reaches the log header, the header is cut at 255.
    const std::string log = home.Read("ORLIX.LOG");
    const std::size_t header = log.find("--------  ");
    ASSERT_NE(header, std::string::npos) << log;
    EXPECT_EQ(log.find('\n', header) - header, 255u) << log;
}

TEST(OrlixProgram, MissingConfigurationFile)
{
    OrlixHome home;
    const OrlixResult r = home.Run({"/HOST"});
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(Has(r.Output, "Error [2] opening [" + home.Dir + "/ORLIX.CNF]\n")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Exit Errorlevel [0]"));

    // "$name" names the file; a missing directory gives the same report.
    const OrlixResult named = home.Run({"/HOST", "/NL", "$" + home.Dir + "/nodir/node2.cnf"});
    EXPECT_EQ(named.Code, 0);
    EXPECT_TRUE(Has(named.Output, "Error [2] opening [" + home.Dir + "/nodir/node2.cnf]")) << named.Output;
}

TEST(OrlixProgram, NamedConfigurationGivesTheHomeDirectory)
{
    OrlixHome home;
    std::filesystem::create_directory(home.Dir + "/Node2");
    home.WriteFile("Node2/node2.cnf", "PO=1\nPI=2\n");
    auto environment = home.Environment;
    environment["ORLIX"] = UnsetVariable;
    home.WriteFile("Node2/EXIT1.SEM", "");
    const OrlixResult r = RunOrlix({"/HOST", "$Node2/node2.cnf"}, environment, home.Dir);
    EXPECT_EQ(r.Code, 1) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Exit semaphore [EXIT1.SEM]")) << r.Output;
    EXPECT_TRUE(home.Exists("Node2/ORLIX2.LOG"));
}

// A log that cannot be opened: the report on the screen, and on standard
// error as every line of the run from there (the port is never opened).
TEST(OrlixProgram, UnwritableLog)
{
    OrlixHome home;
    home.WriteConfig("PO=/nonexistent/ttyUSB9\n");
    std::filesystem::create_directory(home.Dir + "/ORLIX.LOG");
    const OrlixResult r = home.Run({"/HOST"});
    EXPECT_EQ(r.Code, 0) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Error [21] creating [" + home.Dir + "/ORLIX.LOG]\n")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "orlix: Error [21] creating [" + home.Dir + "/ORLIX.LOG]\n")) << r.Output;
    EXPECT_FALSE(Has(r.Output, "UART32")) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Exit Errorlevel [0]"));
}

// A port that cannot be opened is explained in the node's log, under the
// run's header: the log opens first, with the node number of the whole
// file, wherever its PI line stands.
TEST(OrlixProgram, PortThatCannotBeOpenedIsInTheLog)
{
    OrlixHome home;
    home.WriteConfig("PO=/nonexistent/ttyUSB9\nPI=3\n");
    const OrlixResult r = home.Run({"/HOST"});
    EXPECT_EQ(r.Code, 1) << r.Output;
    const std::string report = "WIN32/ORLIX/UART32: openport/createfile [GetLastError=2] Handle=0";
    const std::string why = "Serial port /nonexistent/ttyUSB9: No such file or directory";
    EXPECT_TRUE(Has(r.Output, report + "\n" + why + "\n")) << r.Output;
    const std::string log = home.Read("ORLIX3.LOG");
    const std::size_t header = log.find("--------  ");
    const std::size_t failure = log.find("  " + report + "\n");
    ASSERT_NE(header, std::string::npos) << log;
    ASSERT_NE(failure, std::string::npos) << log;
    EXPECT_LT(header, failure);
    EXPECT_TRUE(Has(log.substr(failure), "  " + why + "\n")) << log;
    EXPECT_EQ(log.substr(log.size() - 11), "  Shutdown\n") << log;
    EXPECT_FALSE(home.Exists("ORLIX.LOG"));
}

// A switch value the switch rules cut is said on the screen and, held
// until the log opens, in the log under the run's header.
TEST(OrlixProgram, CutSwitchValueIsSaidOnTheScreenAndInTheLog)
{
    OrlixHome home;
    home.WriteConfig(GoodConfig);
    home.WriteFile("EXIT1.SEM", "");
    const OrlixResult r = home.Run({"/HOST", "/DI:238"});
    EXPECT_EQ(r.Code, 1) << r.Output;
    const std::string said = "Switch [/DI:238] taken as DI 38: its number starts at the sixth character (/DI::238)";
    EXPECT_TRUE(Has(r.Output, said + "\n")) << r.Output;
    const std::string log = home.Read("ORLIX.LOG");
    const std::size_t at = log.find("  " + said + "\n");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LT(log.find("--------  "), at);
    EXPECT_LT(at, log.find("  Port 1, Initial DTE ")) << log;
}

TEST(OrlixProgram, NoLogWithNL)
{
    OrlixHome home;
    home.WriteConfig(GoodConfig);
    home.WriteFile("EXIT1.SEM", "");
    const OrlixResult r = home.Run({"/HOST", "/NL"});
    EXPECT_EQ(r.Code, 1) << r.Output;
    EXPECT_FALSE(home.Exists("ORLIX.LOG"));
}

TEST(OrlixProgram, SendModeChecksItsCommandLine)
{
    OrlixHome home;
    home.WriteConfig(GoodConfig);
    home.WriteFile("SEND.DAT", "FaxFilename old\n");

    const OrlixResult two = home.Run({"/SEND", "fax.qfx"});
    EXPECT_EQ(two.Code, 0);
    EXPECT_TRUE(Has(two.Output, "Invalid command line parameters.\n\n[/SEND] [fax.qfx]\n\npcount=2 paramcount=2\n"
                                "ORLIX /SEND:maxdce filename phonenumber\n")) << two.Output;
    EXPECT_FALSE(home.Exists("SEND.DAT"));  // the file was never accepted

    const OrlixResult four = home.Run({"/SEND", "fax.qfx", "555", "/X", "/NB"});
    EXPECT_EQ(four.Code, 0);
    EXPECT_TRUE(Has(four.Output, "pcount=4 paramcount=5")) << four.Output;

    const OrlixResult speed = home.Run({"/SEND:960", "fax.qfx", "555"});
    EXPECT_EQ(speed.Code, 0);
    EXPECT_TRUE(Has(speed.Output, "Bad fax send DCE [960]")) << speed.Output;
    EXPECT_TRUE(Has(home.Read("ORLIX.LOG"), "  Bad fax send DCE [960]\n"));
}

TEST(OrlixProgram, SendModeUnusableFileRemovesTheStatusFile)
{
    OrlixHome home;
    home.WriteConfig(GoodConfig);
    home.WriteFile("SEND.DAT", "FaxFilename old\n");
    home.WriteFile("junk.fax", "this is not a fax file at all");
    const OrlixResult r = home.Run({"/SEND", "junk.fax", "555-1234"});
    EXPECT_EQ(r.Code, 1) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Unable to identify fax format!")) << r.Output;
    EXPECT_FALSE(home.Exists("SEND.DAT"));
}

TEST(OrlixProgram, SendModeReachesTheSendSession)
{
    OrlixHome home;
    home.WriteConfig("PO=1\nPI=4\n");
    WriteFaxFile(home.Dir + "/Letter.qfx");
    const SimRun r = RunSend(home, {"/SEND:9600", "Letter.qfx", "1.555.123+4", "/NB", "/SP:1"});
    EXPECT_EQ(r.ExitCode, 1) << r.Transcript;
    EXPECT_TRUE(r.SawCommand("AT+FCLASS=?")) << r.Transcript;
    EXPECT_FALSE(r.SawCommand("AT+FDCC=?")) << "the speed was named: " << r.Transcript;
    EXPECT_TRUE(Has(r.Stdout, "Exit Errorlevel [1]"));
    const std::string log = home.Read("ORLIX4.LOG");
    EXPECT_TRUE(Has(log, "  win32 send fax mode /SEND:9600 [60ph]  port [1]\n")) << log;
    EXPECT_TRUE(Has(log, "  file [Letter.qfx]  phone [1,555,123-4]\n")) << log;
    EXPECT_TRUE(Has(log, "  Shutdown\n"));
    EXPECT_EQ(home.Read("SEND4.DAT"), "FaxFilename Letter.qfx\n"
                                      "FaxTelephoneNumber 1.555.123+4\n"
                                      "LastPageSuccessfullySent 0\n"
                                      "TotalNumberOfPages 1\n");

    // "go" in any case dials by hand.
    const SimRun manual = RunSend(home, {"/SEND", "Letter.qfx", "go", "/NB"});
    EXPECT_EQ(manual.ExitCode, 1) << manual.Transcript;
    EXPECT_TRUE(Has(home.Read("ORLIX4.LOG"), "  file [Letter.qfx]  phone [Manual Dial]\n"));
    EXPECT_TRUE(Has(home.Read("SEND4.DAT"), "FaxTelephoneNumber go\n"));
}

// `make install` puts in place only what running orlix needs, and the
// installed program draws its page headers with the installed font when the
// home directory has none.
TEST(OrlixProgram, InstalledProgramFindsItsFont)
{
    const std::string prefix = MakeTempDir("orlix-install");
    ASSERT_EQ(std::system(("cmake --install '" + std::string(ORLIX_BINARY_DIR) + "' --prefix '" + prefix + "' >/dev/null").c_str()), 0);
    std::vector<std::string> installed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix))
        if (entry.is_regular_file()) installed.push_back(entry.path().string().substr(prefix.size()));
    for (const char* needed : {"/bin/orlix", "/share/orlix/ORLIX.FNT", "/share/orlix/ORLIX.CNF.sample",
                               "/share/man/man1/orlix.1", "/bin/orlix2tiff", "/share/man/man1/orlix2tiff.1",
                               "/share/doc/orlix/examples/EXEPRINT.BAT", "/share/doc/orlix/examples/board.sh",
                               "/etc/orlix/ORLIX.CNF", "/bin/doc2fax", "/share/man/man1/doc2fax.1",
                               "/share/orlix/board.sh", "/share/doc/orlix/examples/orlix@.service",
                               "/share/doc/orlix/examples/orlix.logrotate"})
        EXPECT_NE(std::find(installed.begin(), installed.end(), needed), installed.end()) << needed;
    // The sample configuration goes to etc/orlix; an install over one the
    // user changed keeps it and puts the new sample beside it.
    const std::string sample = ReadFileText(std::string(ORLIX_SOURCE_DIR) + "/docs/ORLIX.CNF.sample");
    const std::string etc = prefix + "/etc/orlix/";
    EXPECT_EQ(ReadFileText(etc + "ORLIX.CNF"), sample);
    std::ofstream(etc + "ORLIX.CNF", std::ios::app) << "PO=/dev/ttyACM0\n";
    ASSERT_EQ(std::system(("cmake --install '" + std::string(ORLIX_BINARY_DIR) + "' --prefix '" + prefix + "' >/dev/null").c_str()), 0);
    EXPECT_EQ(ReadFileText(etc + "ORLIX.CNF"), sample + "PO=/dev/ttyACM0\n");
    EXPECT_EQ(ReadFileText(etc + "ORLIX.CNF.sample"), sample);
    // Nothing of the tests: no test programs, test peers, stand-ins or benchmarks.
    for (const std::string& file : installed)
        for (const char* test : {"test_", "modemsim", "faxline", "wcfront", "bench", "gtest", "mkfont"})
            EXPECT_EQ(file.find(test), std::string::npos) << file;

    OrlixHome home;
    home.WriteConfig(GoodConfig);
    WriteFaxFile(home.Dir + "/Letter.qfx");
    ASSERT_FALSE(home.Exists("ORLIX.FNT"));
    const SimRun r = RunSend(home, {"/SEND:9600", "Letter.qfx", "5551234"}, prefix + "/bin/orlix");
    EXPECT_FALSE(Has(r.Stdout, "Fatal Error")) << r.Stdout;
    EXPECT_TRUE(r.SawCommand("AT+FCLASS=?")) << "the headers were drawn and the modem reached\n" << r.Transcript;
    EXPECT_TRUE(home.Exists("FAX.HH$")) << r.Stdout;
}

// A send run that starts on page 3 and ends before any page is confirmed
// reports page 2 as the last one sent.
TEST(OrlixProgram, SendStatusFileAfterALaterStartPage)
{
    OrlixHome home;
    home.WriteConfig(GoodConfig);
    WriteFaxFile(home.Dir + "/Three.qfx", 3);
    const SimRun r = RunSend(home, {"/SEND", "Three.qfx", "5551234", "/NB", "/SP:3"});
    EXPECT_EQ(r.ExitCode, 1) << r.Transcript;
    EXPECT_EQ(home.Read("SEND.DAT"), "FaxFilename Three.qfx\n"
                                     "FaxTelephoneNumber 5551234\n"
                                     "LastPageSuccessfullySent 2\n"
                                     "TotalNumberOfPages 3\n");
}

// With /WC every status line also goes to the board host's library.
TEST(OrlixProgram, HostLibraryGetsTheStatusLines)
{
    OrlixHome home;
    home.WriteConfig("PI=6\nPO=1\n");
    auto environment = home.Environment;
    environment["LD_LIBRARY_PATH"] = std::string(ORLIX_BINARY_DIR) + "/tools/wcfront";
    environment["WCFRONT_RECORD"] = home.Dir + "/calls.txt";
    home.WriteFile("EXIT1.SEM", "");
    const OrlixResult r = RunOrlix({"/HOST", "/WC"}, environment, home.Dir);
    EXPECT_EQ(r.Code, 1) << r.Output;
    EXPECT_TRUE(Has(home.Read("calls.txt"), "FeSetStatus node=6 value=65535 text=Exit Errorlevel [1]\n"))
        << home.Read("calls.txt");

}

// A host library that cannot be used ends the run through the port failure
// report, and the line after it gives the loader's own reason: no library
// on the search path, a file that is no library, a library without the
// entries (libtiff standing in for one).
TEST(OrlixProgram, UnusableHostLibraryIsReportedWithTheLoadersReason)
{
    Dl_info tiff {};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&TIFFOpen), &tiff), 0);
    struct Case {
        const char* Title;
        std::string Library;   // what libwcfront.so on the search path is, "" for none
        bool Link;             // a symbolic link to Library, else a file holding it
        const char* Report;
        const char* Reason;
    };
    const Case cases[] = {
        {"missing", "", false, "feconninit/loadlibrary(libwcfront.so)",
         "libwcfront.so: cannot open shared object file: No such file or directory"},
        {"not a library", std::string(200, 'x'), false, "feconninit/loadlibrary(libwcfront.so)",
         "/libwcfront.so: invalid ELF header"},
        {"without the entries", tiff.dli_fname, true, "feconninit/gpa(FeConnect)", "undefined symbol: FeConnect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        OrlixHome home;
        home.WriteConfig("PO=1\n");
        if (c.Link) ASSERT_EQ(symlink(c.Library.c_str(), (home.Dir + "/libwcfront.so").c_str()), 0);
        else if (!c.Library.empty()) home.WriteFile("libwcfront.so", c.Library);
        auto environment = home.Environment;
        environment["LD_LIBRARY_PATH"] = home.Dir;
        const OrlixResult r = RunOrlix({"/HOST", "/WC"}, environment, home.Dir);
        EXPECT_EQ(r.Code, 1) << r.Output;
        const std::size_t report = r.Output.find(std::string("WIN32/ORLIX/UART32: ") + c.Report + " [GetLastError=");
        ASSERT_NE(report, std::string::npos) << r.Output;
        const std::size_t next = r.Output.find('\n', report);
        ASSERT_NE(next, std::string::npos) << r.Output;
        const std::string reason = r.Output.substr(next + 1, r.Output.find('\n', next + 1) - next - 1);
        EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
    }
}

// The sample configuration is read without a refusal; a second PO line
// replaces the port of the first.
TEST(OrlixProgram, SampleConfigurationAndRepeatedPort)
{
    OrlixHome home;
    std::ifstream sample(std::string(ORLIX_SOURCE_DIR) + "/docs/ORLIX.CNF.sample");
    std::ostringstream text;
    text << sample.rdbuf();
    ASSERT_FALSE(text.str().empty());
    home.WriteConfig(text.str() + "PO=1\n");
    home.WriteFile("EXIT1.SEM", "");
    OkModem modem(home.Master);
    const OrlixResult r = home.Run({"/HOST"});
    EXPECT_EQ(r.Code, 1) << r.Output;
    EXPECT_TRUE(Has(r.Output, "Exit semaphore [EXIT1.SEM]")) << r.Output;
    EXPECT_FALSE(Has(r.Output, "Unknown")) << r.Output;
}

// With headers on, the page headers are made before the send session starts.
TEST(OrlixProgram, SendModeCreatesThePageHeaders)
{
    const std::string font = std::string(ORLIX_BINARY_DIR) + "/ORLIX.FNT";
    ASSERT_TRUE(std::filesystem::exists(font)) << "build the orlixfont target";
    OrlixHome home;
    home.WriteConfig("PO=1\nFF=" + font + "\n");
    WriteFaxFile(home.Dir + "/Letter.qfx");
    const SimRun r = RunSend(home, {"/SEND", "Letter.qfx", "5551234", "/FR:Front_desk"});
    EXPECT_EQ(r.ExitCode, 1) << r.Transcript;
    const std::size_t ready = r.Stdout.find("Creating top of page banners...");
    const std::size_t modem = r.Stdout.find("Initializing modem");
    ASSERT_NE(ready, std::string::npos) << r.Stdout;
    ASSERT_NE(modem, std::string::npos) << r.Stdout;
    EXPECT_LT(ready, modem);
    EXPECT_TRUE(home.Exists("FAX.HH$")) << r.Stdout;
    EXPECT_NE(home.Read("SEND.DAT").find("TotalNumberOfPages 1\n"), std::string::npos);
}
