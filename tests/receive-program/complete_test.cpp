// Completion of a received fax where it takes another process: receptions
// of several nodes finishing at once, the print hook as the shell runs it, and
// a print hook that cannot be written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "complete_fixture.h"
#include "filetext.h"
#include "receive/complete.h"
#include "base/text.h"

namespace {

// A shell word for a path in a test's command.
std::string Quoted(const std::string& path)
{
    // A single quote can't be escaped inside single quotes, so each one closes the word, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// ---- several nodes ----

// Nodes sharing one fax directory finish at the same moment: every fax gets
// a name of its own and every stored file keeps its own pages.
TEST_F(CompleteTest, ReceptionsFinishingAtOnceGetTheirOwnNames)
{
    constexpr int Nodes = 6;
    constexpr int Rounds = 5;
    // Numbering must go on from this file, so the first new fax is expected as FAX0013, and the
    // stored text must survive.
    WriteText(Fax("FAX0012.QFX"), "stored before");
    std::set<std::string> contents;
    for (int round = 0; round < Rounds; ++round) {
        std::vector<std::string> temps;
        for (int node = 0; node < Nodes; ++node) {
            const std::string temp = Fax("ORLIX" + std::to_string(node) + ".$$$");
            // The text is unique per round and node, so a lost or overwritten fax shows up as a
            // missing entry at the end.
            const std::string content = "fax of round " + std::to_string(round) + " node " + std::to_string(node);
            WriteText(temp, content);
            contents.insert(content);
            temps.push_back(temp);
        }
        // The pipe is a starting gate: nothing is ever written to it, and the children block in
        // read until the last write end is closed.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int node = 0; node < Nodes; ++node) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Without this the child would hold a write end itself and its read would never
                // see end of file.
                close(gate[1]);
                char go;
                // The release arrives as end of file, a result of 0; only a negative result is a
                // failure.
                if (read(gate[0], &go, 1) < 0) _exit(3);
                Settings.FaxFormat = 'Q';
                Receive.ReceivedFileName = temps[static_cast<std::size_t>(node)];
                Receive.PagesReceived = 1;
                Receive.EopReceived = true;
                Outcome.RemoteId = FitText("NODE " + std::to_string(node), 20);
                CompleteReception();
                // Leaves without running the exit handlers or flushing stdio buffers copied from
                // the parent, so the test program's own shutdown happens only once.
                _exit(0);
            }
            children.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);  // all start at once
        // The whole round must be finished before the next one, which reuses the same temporary
        // names.
        for (pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    std::set<std::string> found;
    int faxFiles = 0;
    for (const auto& entry : fs::directory_iterator(FaxDir)) {
        const std::string name = entry.path().filename();
        // Eleven characters are FAX, four digits and .QFX; this leaves out FAXIN.LOG and the file
        // stored beforehand.
        if (name.size() == 11 && name.rfind("FAX", 0) == 0 && name.substr(7) == ".QFX" && name != "FAX0012.QFX") {
            ++faxFiles;
            found.insert(ReadFileText(entry.path()));
        }
        EXPECT_NE(name.substr(0, 5), "ORLIX") << "a temporary file was left: " << name;
    }
    // The set alone would hide a fax stored twice, so the count of 30 is checked along with the
    // contents.
    EXPECT_EQ(faxFiles, Nodes * Rounds);
    EXPECT_EQ(found, contents);
    EXPECT_EQ(ReadFileText(Fax("FAX0012.QFX")), "stored before");
    EXPECT_TRUE(fs::exists(Fax("FAX0013.QFX")));
    char last[32];
    // With 6 nodes and 5 rounds the last number is 12 + 30, giving FAX0042.QFX.
    std::snprintf(last, sizeof last, "FAX%04d.QFX", 12 + Nodes * Rounds);
    EXPECT_TRUE(fs::exists(Fax(last))) << "the numbers follow each other without gaps";

    const std::vector<std::string> log = Lines(ReadFileText(Fax("FAXIN.LOG")));
    // Two lines come before the entries, so 32 are expected; a header written twice by racing
    // processes would raise that.
    ASSERT_EQ(log.size(), std::size_t(2 + Nodes * Rounds)) << "one header, one line per fax";
    EXPECT_EQ(log[0], FaxInLogHeader);
    std::set<std::string> loggedNames;
    for (std::size_t i = 2; i < log.size(); ++i) loggedNames.insert(log[i].substr(32, 11));
    EXPECT_EQ(loggedNames.size(), std::size_t(Nodes * Rounds));
    EXPECT_EQ(Lines(ReadFileText(HomeDir + "/DOPRINT.BAT")).size(), std::size_t(Nodes * Rounds));
}

// The home directory doesn't exist, so writing the hook fails after the fax has already got its
// final name. The error ends the process with code 1, hence the child.
TEST_F(CompleteTest, UnwritablePrintHookIsARuntimeError)
{
    MakeReceivedFile('Q', 1);
    ::Run.HomeDir = Dir + "/no such home";
    const ChildResult r = RunInChild([] { CompleteReception(); });
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Output.find("Runtime error: I/O error [2] on [" + Dir + "/no such home/DOPRINT.BAT]"),
              std::string::npos)
        << r.Output;
    EXPECT_TRUE(fs::exists(Fax("FAX0001.QFX"))) << "the fax is named and kept";
}

// ---- the print hook, run by the shell ----

TEST_F(CompleteTest, PrintHookPassesEveryRemoteIdAsOneWord)
{
    // EXEPRINT.BAT stand-in: one line per argument.
    const std::string record = Dir + "/args";
    // Each call ends with a -- line, so an id split into two words would show as an extra line
    // before it.
    WriteText(HomeDir + "/EXEPRINT.BAT", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record + "'; done\n"
                                         "printf '%s\\n' -- >> '" + record + "'\n");
    WriteText(Dir + "/decoy", "");  // something a * would expand to
    struct Payload {
        const char* Id;
        const char* Word;  // the second argument EXEPRINT.BAT sees
    };
    // Blanks become underscores, control characters vanish and bytes above 0x7F stay. The empty id
    // must still arrive as an argument, recorded as an empty line.
    const Payload payloads[] = {
        {"49 30 1234567", "49_30_1234567"},
        {"1;touch PWNED", "1;touch_PWNED"},
        {"a&touch PWNED&", "a&touch_PWNED&"},
        {"a|touch PWNED", "a|touch_PWNED"},
        {"$(touch PWNED)", "$(touch_PWNED)"},
        {"`touch PWNED`", "`touch_PWNED`"},
        {"it's \"quoted\"", "it's_\"quoted\""},
        {"back\\slash\\", "back\\slash\\"},
        {">PWNED", ">PWNED"},
        {"<PWNED", "<PWNED"},
        {"*", "*"},
        {"~root $HOME", "~root_$HOME"},
        {"a\rtouch PWNED", "atouch_PWNED"},
        {"a\ntouch PWNED", "atouch_PWNED"},
        {"\x1b]0;x\x07\x1b[2J", "]0;x[2J"},
        {"\xe9t\xe9 \x80\xff", "\xe9t\xe9_\x80\xff"},
        {"", ""},
    };
    std::string expected;
    int number = 0;
    for (const Payload& p : payloads) {
        SCOPED_TRACE(p.Id);
        MakeReceivedFile('Q', 1);
        Outcome.RemoteId = FitText(p.Id, 20);
        CompleteReception();
        ++number;
        char name[32];
        std::snprintf(name, sizeof name, "FAX%04d.QFX", number);
        expected += Fax(name) + "\n" + p.Word + "\n--\n";
    }
    const std::string hook = ReadFileText(HomeDir + "/DOPRINT.BAT");
    EXPECT_EQ(Lines(hook).size(), std::size(payloads)) << "no outside byte ends a line";
    EXPECT_EQ(Lines(hook)[0], "sh " + HomeDir + "/EXEPRINT.BAT " + Fax("FAX0001.QFX") + " 49_30_1234567");
    // Running inside the test directory lets an unquoted * match the decoy, and puts any PWNED
    // file where the check below looks.
    const std::string command = "cd '" + Dir + "' && sh '" + HomeDir + "/DOPRINT.BAT'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFileText(record), expected);
    EXPECT_FALSE(fs::exists(Dir + "/PWNED"));
    EXPECT_FALSE(fs::exists(HomeDir + "/PWNED"));
}

// A home and fax directory with blanks and quotes still give one word each.
TEST_F(CompleteTest, PrintHookQuotesOddDirectories)
{
    const std::string oddHome = Dir + "/sysop's home";
    const std::string oddFax = Dir + "/fax dir;x";
    fs::create_directory(oddHome);
    fs::create_directory(oddFax);
    ::Run.HomeDir = oddHome;
    ::Run.FaxPath = oddFax;
    FaxDir = oddFax;
    const std::string record = Dir + "/args";
    // The argument count comes first: a path broken at a blank would give more than 2.
    WriteText(oddHome + "/EXEPRINT.BAT", "printf '%s\\n' \"$#\" \"$1\" \"$2\" > '" + record + "'\n");
    MakeReceivedFile('Z', 1);
    Outcome.RemoteId = FitText("ID", 20);
    CompleteReception();
    // The apostrophe in this home directory would end plain single quotes, so the path goes
    // through Quoted.
    EXPECT_EQ(std::system(("sh " + Quoted(oddHome + "/DOPRINT.BAT")).c_str()), 0);
    EXPECT_EQ(ReadFileText(record), "2\n" + oddFax + "/FAX0001.FAX\nID\n");
}

} // namespace
