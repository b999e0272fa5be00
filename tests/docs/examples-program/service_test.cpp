// The service files: the unit template orlix@.service as the build made it
// passes systemd-analyze verify (where systemd is there), and the log
// rotation passes logrotate's own check. A real rotation then shows why the
// program needs nothing reopened: the next line orlix writes starts a new
// log, with its column titles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "faxpages.h"
#include "filetext.h"
#include "modemsim.h"

namespace {

const std::string Examples = std::string(ORLIX_SOURCE_DIR) + "/docs/examples";

std::string Sed(const std::string& text, const std::string& from, const std::string& to)
{
    std::string out = text;
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
        out.replace(at, from.size(), to);
    return out;
}

TEST(ServiceFiles, TheUnitTemplatePassesSystemdAnalyzeVerify)
{
    const std::string unit = ReadFileText(std::string(ORLIX_BINARY_DIR) + "/orlix@.service");
    ASSERT_FALSE(unit.empty()) << "the build configures orlix@.service";
    EXPECT_EQ(unit.find('@' + std::string("BINDIR@")), std::string::npos) << "every path filled in";
    for (const char* line : {"User=orlix\n", "Group=dialout\n", "Restart=on-failure\n", "Environment=ORLIX=/var/lib/orlix/%i\n",
                             "ConditionPathExists=/var/lib/orlix/%i/ORLIX.CNF\n", "/orlix/board.sh\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    if (RunCommand("command -v systemd-analyze >/dev/null") != 0) GTEST_SKIP() << "no systemd-analyze here";
    // An instance of the template, its manual pages where man finds them.
    const std::string dir = MakeTempDir("orlix-unit");
    std::filesystem::create_directories(dir + "/man/man1");
    for (const char* page : {"orlix.1", "doc2fax.1"})
        std::filesystem::copy_file(std::string(ORLIX_SOURCE_DIR) + "/docs/" + page, dir + "/man/man1/" + page);
    std::ofstream(dir + "/orlix@ttyACM0.service") << unit;
    std::string out;
    // The checker runs without a preloaded library (a whole suite run under
    // libfaketime): man's sandbox refuses what such a library asks of the
    // system, and the check would report man pages that are there as missing.
    EXPECT_EQ(RunCommand("cd '" + dir + "' && env -u LD_PRELOAD MANPATH='" + dir + "/man' SYSTEMD_LOG_LEVEL=notice systemd-analyze verify "
                         "./orlix@ttyACM0.service 2>&1",
                         &out),
              0)
        << out;
    EXPECT_EQ(out, "") << "no warning";
    // The checker finds faults: a unit with a misspelt key does not pass.
    std::ofstream(dir + "/orlix@ttyS0.service") << Sed(unit, "Restart=", "Restrat=");
    RunCommand("cd '" + dir + "' && env -u LD_PRELOAD MANPATH='" + dir + "/man' systemd-analyze verify ./orlix@ttyS0.service 2>&1", &out);
    EXPECT_NE(out.find("Restrat"), std::string::npos) << out;
    if (!HasFailure()) std::filesystem::remove_all(dir);
}

TEST(ServiceFiles, TheLogRotationPassesLogrotateAndTheNextLineStartsANewLog)
{
    const std::string dir = MakeTempDir("orlix-logrotate");
    const std::string node = dir + "/ttyACM0";
    std::filesystem::create_directories(node);
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    std::filesystem::permissions(node, std::filesystem::perms(0755));
    const std::string conf = dir + "/orlix.logrotate";
    std::ofstream(conf) << Sed(ReadFileText(Examples + "/orlix.logrotate"), "/var/lib/orlix/", dir + "/");
    std::string out;
    ASSERT_EQ(RunCommand("logrotate -d -s '" + dir + "/state' '" + conf + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    for (const char* pattern : {"/*/ORLIX*.LOG", "/*/FAXIN.LOG", "/*/FAX.LOG", "/*/FAXOUT.LOG"})
        EXPECT_NE(out.find(dir + pattern), std::string::npos) << pattern << "\n" << out;

    // A send log and an activity log, rotated for real ...
    WriteHomeFile(node, "ORLIX.CNF", "PO=1\n");
    WriteHomeFile(node, "FAXOUT.LOG", "Date  Time  ET ...\n---\n12-30 10:00 00:40 ... Finished\n");
    WriteHomeFile(node, "ORLIX.LOG", "--------  12-30-26 ...\n");
    ASSERT_EQ(RunCommand("logrotate -f -s '" + dir + "/state' '" + conf + "' 2>&1", &out), 0) << out;
    EXPECT_TRUE(std::filesystem::exists(node + "/FAXOUT.LOG.1")) << out;
    EXPECT_TRUE(std::filesystem::exists(node + "/ORLIX.LOG.1")) << out;
    EXPECT_FALSE(std::filesystem::exists(node + "/FAXOUT.LOG")) << "nocreate: orlix makes the new one";
    // ... and the next send run of the node writes new ones, the send log
    // with its column titles.
    WriteHomeFile(node, "letter.pdf", "%PDF-1.4\n");
    SimRunOptions options;
    options.HomeDir = node;
    options.Args = {"/SEND", "letter.pdf", "5551234", "$ORLIX.CNF"};
    options.TimeLimitMs = 20000;
    ModemScript modem;
    modem.ExpectExit(1, 15000);
    const SimRun run = RunModemSim(modem, options);
    EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
    const std::string sendLog = ReadFileText(node + "/FAXOUT.LOG");
    EXPECT_EQ(sendLog.rfind("Date  Time  ET    Bytes   Rate  Filename", 0), 0u) << sendLog;
    EXPECT_NE(sendLog.find("Not fax: PDF, convert with doc2fax\n"), std::string::npos) << sendLog;
    EXPECT_NE(ReadFileText(node + "/ORLIX.LOG").find("Not a fax but a PDF document"), std::string::npos);
    EXPECT_EQ(ReadFileText(node + "/FAXOUT.LOG.1"), "Date  Time  ET ...\n---\n12-30 10:00 00:40 ... Finished\n");
    if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
