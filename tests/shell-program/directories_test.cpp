// The modes that take calls (/HOST, /RING and the receive modes) find out at
// start whether the fax directory and the home directory take a new file,
// before the modem hears a word: one that does not is refused with the
// directory and the system's error named, errorlevel 1. The unwritable
// directories are made so that root is refused too (CI runs as root, and
// root ignores permission bits): a directory that is missing, a path through
// a plain file, a read-only mount where this machine allows one.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "filetext.h"
#include "modemsim.h"

namespace {

enum class Broken { Missing, ThroughFile, ReadOnly };

struct DirectoryCase {
    const char* Name;
    bool Receive;        // /FHAY on an answered call, else /HOST
    bool FaxDirectory;   // the fax directory is broken, else the home directory
    Broken How;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.Name; }

// Makes `dir` a directory no user can write to; "" when it was made so,
// otherwise why not (then the case is left out).
std::string MakeReadOnly(const std::string& dir, bool& mounted)
{
    std::filesystem::create_directories(dir);
    mounted = false;
    if (geteuid() != 0) {
        chmod(dir.c_str(), 0555);
        return "";
    }
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::string("no bind mount: ") + std::strerror(errno);
    mounted = true;
    if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return std::string("no read-only remount: ") + std::strerror(errno);
    return "";
}

class UnwritableDirectory : public testing::TestWithParam<DirectoryCase> {};

TEST_P(UnwritableDirectory, IsRefusedBeforeTheModemIsSetUp)
{
    const DirectoryCase& c = GetParam();
    const std::string home = MakeTempDir("orlix-dirs");
    const std::string good = home + "/good";
    std::filesystem::create_directory(good);
    const std::string broken = c.How == Broken::ThroughFile ? home + "/plain/dir" : home + "/broken";
    const std::string faxDir = c.FaxDirectory ? broken : good;
    const std::string homeDir = c.FaxDirectory ? good : broken;

    SimRunOptions options;
    options.HomeDir = home;
    options.TimeLimitMs = 20000;
    options.Env["ORLIX_LOCKDIR"] = home;   // only the directory under test is broken
    if (c.Receive) {
        // /NL: a home directory that cannot take the log is this check's to report.
        options.Env["ORLIX"] = homeDir;
        options.Args = {"/FHAY", faxDir, "1", "F", "/NL"};
    } else {
        // Host mode's home directory is the configuration file's.
        if (!c.FaxDirectory) std::filesystem::create_directory(homeDir);
        WriteHomeFile(homeDir, "ORLIX.CNF", "PO=1\nRP=" + faxDir + "\n");
        options.Args = {"/HOST", "/NL", "$" + homeDir + "/ORLIX.CNF"};
    }

    int reason = ENOENT;
    bool mounted = false;
    if (c.How == Broken::ThroughFile) {
        WriteHomeFile(home, "plain", "a file, not a directory\n");
        reason = ENOTDIR;
    } else if (c.How == Broken::ReadOnly) {
        const std::string why = MakeReadOnly(broken, mounted);
        if (!why.empty()) {
            if (mounted) umount2(broken.c_str(), MNT_DETACH);
            GTEST_SKIP() << why;
        }
        reason = geteuid() == 0 ? EROFS : EACCES;
    }
    ModemScript modem;   // not one command, not a DTR drop
    modem.ExpectExit(1, 15000);
    const SimRun run = RunModemSim(modem, options);
    if (mounted) umount2(broken.c_str(), MNT_DETACH);
    if (c.How == Broken::ReadOnly && geteuid() != 0) chmod(broken.c_str(), 0755);

    EXPECT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
    EXPECT_TRUE(run.Commands.empty()) << run.Transcript;
    EXPECT_FALSE(run.SawLine("DTR low")) << run.Transcript;
    const std::string refusal = std::string(c.FaxDirectory ? "Fax directory [" : "Home directory [") + broken +
                                "] cannot be written: " + std::strerror(reason);
    EXPECT_NE(run.Stdout.find(refusal + "\n"), std::string::npos) << refusal << "\n" << run.Stdout;
    // The check leaves nothing behind in a directory that passed it.
    EXPECT_TRUE(FilesMatching(good + "/.ORLIX*").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Start, UnwritableDirectory,
    testing::Values(DirectoryCase{"HostFaxDirectoryMissing", false, true, Broken::Missing},
                    DirectoryCase{"HostFaxDirectoryThroughAFile", false, true, Broken::ThroughFile},
                    DirectoryCase{"HostFaxDirectoryReadOnly", false, true, Broken::ReadOnly},
                    DirectoryCase{"HostHomeDirectoryReadOnly", false, false, Broken::ReadOnly},
                    DirectoryCase{"ReceiveFaxDirectoryMissing", true, true, Broken::Missing},
                    DirectoryCase{"ReceiveHomeDirectoryMissing", true, false, Broken::Missing},
                    DirectoryCase{"ReceiveHomeDirectoryThroughAFile", true, false, Broken::ThroughFile},
                    DirectoryCase{"ReceiveHomeDirectoryReadOnly", true, false, Broken::ReadOnly}),
    [](const testing::TestParamInfo<DirectoryCase>& info) { return std::string(info.param.Name); });

// The refusal is logged when the log can be written; a writable fax
// directory in the same run leaves no trace of the check.
TEST(UnwritableDirectory, HostRefusalIsLogged)
{
    const std::string home = MakeTempDir("orlix-dirs");
    WriteHomeFile(home, "ORLIX.CNF", "PO=1\nRP=" + home + "/nothere\n");
    ModemScript modem;
    modem.ExpectExit(1, 15000);
    SimRunOptions options;
    options.HomeDir = home;
    options.Args = {"/HOST", "$ORLIX.CNF"};
    const SimRun run = RunModemSim(modem, options);
    EXPECT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
    const std::string log = run.Log();
    EXPECT_NE(log.find("  Fax directory [" + home + "/nothere] cannot be written: No such file or directory\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(FilesMatching(home + "/.ORLIX*").empty());
}

} // namespace
