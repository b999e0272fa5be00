// orlix /INIT against the scripted modem: the DTR toggle, the init strings
// through sendcommand with its retries, the result lines and errorlevels.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fastclock.h"
#include "harness.h"
#include "modemsim.h"

namespace {

SimRunOptions InitRun(const std::string& config)
{
    SimRunOptions options;
    options.HomeDir = MakeTempDir("orlix-init");
    WriteHomeFile(options.HomeDir, "ORLIX.CNF", config);
    options.Args = {"/INIT", "$ORLIX.CNF"};
    return options;
}

// Seconds of the day of a log line's time stamp.
int LogSecond(const std::string& log, const std::string& message)
{
    std::size_t at = log.find("  " + message);
    if (at == std::string::npos || at < 8) return -1;
    std::string stamp = log.substr(at - 8, 8);
    return std::stoi(stamp.substr(0, 2)) * 3600 + std::stoi(stamp.substr(3, 2)) * 60 + std::stoi(stamp.substr(6, 2));
}

TEST(InitMode, EveryInitStringAcceptedEndsWithZero)
{
    ModemScript modem;
    modem.ExpectDtrDrop().ExpectDtrRaise();
    modem.Expect("ATZ").Reply("OK");
    modem.Expect("AT&C1&D2S0=0").Reply("OK");
    // Numeric result codes: "0" is OK as well.
    modem.Numeric(true).Expect("AT+FCLASS=0").Reply("OK");
    modem.ExpectExit(0);
    SimRun run = RunModemSim(modem, InitRun("PO=1\nSP=19200\nIN=ATZ\nIN=AT&C1&D2S0=0\nIN=AT+FCLASS=0\n"));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 0) << run.Transcript;
    EXPECT_EQ(run.Commands, (std::vector<std::string>{"ATZ", "AT&C1&D2S0=0", "AT+FCLASS=0"}));
    const std::string log = run.Log();
    for (const char* line : {"DTR Toggle", "->[ATZ]", "->[AT&C1&D2S0=0]", "->[AT+FCLASS=0]", "i=[OK]", "i=[0]"})
        EXPECT_NE(log.find(std::string("  ") + line + "\n"), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(CountOf(log, "i=[OK]"), 2) << log;
    EXPECT_NE(run.Stdout.find("Modem initialized successfully."), std::string::npos) << run.Stdout;
    EXPECT_NE(run.Stdout.find("DTE reset to 19200"), std::string::npos) << run.Stdout;
    EXPECT_EQ(run.Stdout.find("String failed"), std::string::npos) << run.Stdout;
}

TEST(InitMode, WithoutInitStringsNoCommandIsSent)
{
    ModemScript modem;
    modem.ExpectExit(0);
    SimRun run = RunModemSim(modem, InitRun("PO=1\n"));
    EXPECT_EQ(run.ExitCode, 0) << run.Transcript;
    EXPECT_TRUE(run.Commands.empty()) << run.Transcript;
    EXPECT_TRUE(run.SawLine("DTR low")) << run.Transcript;
    EXPECT_NE(run.Stdout.find("Modem initialized successfully."), std::string::npos) << run.Stdout;
}

TEST(InitMode, InitStringRefusedThreeTimesFailsAfterHangingUp)
{
    ModemScript modem;
    modem.Expect("ATZ").Reply("OK");
    modem.Expect("AT&Q9").Reply("ERROR");
    modem.Expect("AT&Q9").Reply("ERROR");
    modem.Expect("AT&Q9").Reply("ERROR");
    // The hang-up: two DTR toggles, then DTR low until carrier is gone.
    modem.ExpectDtrDrop().ExpectDtrRaise().ExpectDtrDrop().ExpectDtrRaise().ExpectDtrDrop().ExpectDtrRaise();
    modem.ExpectExit(1);
    SimRun run = RunModemSim(modem, InitRun("PO=1\nIN=ATZ\nIN=AT&Q9\nIN=ATS0=0\n"));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1) << run.Transcript;
    // The string after the refused one is never sent, and /INIT does not reset the modem.
    EXPECT_EQ(run.Commands, (std::vector<std::string>{"ATZ", "AT&Q9", "AT&Q9", "AT&Q9"}));
    EXPECT_EQ(CountOf(run.Stdout, "String failed [AT&Q9]"), 3) << run.Stdout;
    EXPECT_NE(run.Stdout.find("Modem initialization failure."), std::string::npos) << run.Stdout;
    EXPECT_EQ(run.Stdout.find("Modem initialized successfully."), std::string::npos) << run.Stdout;
    const std::string log = run.Log();
    EXPECT_EQ(CountOf(log, "i=[ERROR]"), 3) << log;
    EXPECT_NE(log.find("  unable to initialize [AT&Q9]\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  cannot initialize host mode\n"), std::string::npos) << log;
    EXPECT_LT(log.find("unable to initialize"), log.find("cannot initialize host mode")) << log;
    // An ERROR shortens each attempt to about 2 seconds instead of 5.
    const int first = LogSecond(log, "->[AT&Q9]");
    const int last = LogSecond(log, "unable to initialize");
    ASSERT_GE(first, 0);
    EXPECT_LE((last - first + 86400) % 86400, 8) << log;
    EXPECT_EQ(log.find("cannot drop carrier"), std::string::npos) << log;
}

TEST(InitMode, SilentModemGetsThreeAttemptsOfFiveSeconds)
{
    if (!FakeTimeAvailable()) GTEST_SKIP() << "libfaketime is not installed";
    ModemScript modem;
    modem.DefaultTimeoutMs = 30000;
    modem.Expect("ATZ").Expect("ATZ").Expect("ATZ");
    modem.ExpectExit(1, 30000);
    SimRunOptions options = InitRun("PO=1\nIN=ATZ\n");
    // The clock runs ten times as fast: fifteen seconds of waiting in 1.5.
    RunTenTimesFaster(options);
    SimRun run = RunModemSim(modem, options);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1) << run.Transcript;
    EXPECT_EQ(CountOf(run.Stdout, "String failed [ATZ]"), 3) << run.Stdout;
    const std::string log = run.Log();
    const int first = LogSecond(log, "->[ATZ]");
    const int last = LogSecond(log, "unable to initialize [ATZ]");
    ASSERT_GE(first, 0) << log;
    ASSERT_GE(last, 0) << log;
    const int waited = (last - first + 86400) % 86400;
    EXPECT_GE(waited, 14) << log;
    EXPECT_LE(waited, 20) << log;
}

// A directory under a fresh temporary one whose path is exactly `length`
// characters long.
std::string DirectoryOfLength(std::size_t length)
{
    std::string dir = MakeTempDir("orlix-long");
    // Names of at most 100 characters each, joined by "/".
    while (dir.size() < length) {
        const std::size_t room = length - dir.size() - 1;
        dir += "/" + std::string(room > 100 && room - 100 < 2 ? room - 2 : std::min<std::size_t>(room, 100), 'd');
    }
    std::filesystem::create_directories(dir);
    return dir;
}

// Paths longer than the old fixed fields (67 for a directory, 79 for a file
// name) are used whole: the configuration is found and the log lands beside it.
TEST(InitMode, LongPathsAreUsedWhole)
{
    struct Case {
        const char* Name;
        std::size_t DirLength;
        bool ConfigParameter;   // $file on the command line, else $ORLIX/ORLIX.CNF
    };
    // 76 + "/ORLIX.CNF" is an 86-character configuration path.
    for (const Case& c : {Case{"config parameter of 86", 76, true}, Case{"home of 70", 70, false},
                          Case{"home of 300", 300, false}}) {
        SCOPED_TRACE(c.Name);
        const std::string home = DirectoryOfLength(c.DirLength);
        ASSERT_EQ(home.size(), c.DirLength);
        ModemScript modem;
        modem.Expect("ATZ").Reply("OK");
        modem.ExpectExit(0);
        SimRunOptions options;
        options.HomeDir = home;
        WriteHomeFile(home, "ORLIX.CNF", "PO=1\nIN=ATZ\n");
        options.Args = {"/INIT"};
        if (c.ConfigParameter) {
            options.Args.push_back("$" + home + "/ORLIX.CNF");
            options.Env["ORLIX"] = "/nonexistent";
        }
        SimRun run = RunModemSim(modem, options);
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_EQ(run.ExitCode, 0) << run.Transcript;
        EXPECT_NE(run.Stdout.find("Modem initialized successfully."), std::string::npos) << run.Stdout;
        const std::string log = run.Log();
        EXPECT_NE(log.find("  ->[ATZ]\n"), std::string::npos) << log;
        EXPECT_NE(log.find("  Shutdown\n"), std::string::npos) << log;
    }
}

} // namespace
