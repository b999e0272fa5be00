// Outside text in the hand-off lines: caller IDs from the telephone network,
// the modem's CONNECT text and the fax path go into ZUDAD.BAT and DOVOI.BAT,
// which the board's shell runs. Each payload goes through the real program
// on the scripted modem; then the written file is run with sh beside a
// stand-in EXEBBS.BAT / EXEVOI.BAT that records the words it was given.
// Nothing else may run, and the stand-in must see exactly the expected words.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "calls.h"
#include "filetext.h"

namespace {

// What the payloads try to do when they are not quoted.
const std::string Canary = "PWNED";

std::set<std::string> FilesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// A stand-in batch file that writes each of its arguments into args.bin,
// each followed by a NUL byte.
void WriteStandIn(const std::string& home, const std::string& name)
{
    WriteHomeFile(home, name, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + home + "/args.bin'\n");
    chmod((home + "/" + name).c_str(), 0755);
}

struct ShellRun {
    std::vector<std::string> Words;
    std::set<std::string> NewFiles;   // besides args.bin
    std::string Output;
};

// Runs the hand-off file with sh in the home directory.
ShellRun RunHandOff(const std::string& home, const std::string& file, const std::string& standIn)
{
    WriteStandIn(home, standIn);
    const std::set<std::string> before = FilesIn(home);
    const std::string command = "cd '" + home + "' && sh ./" + file + " > shell.out 2>&1";
    ShellRun result;
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFileText(home + "/shell.out");
    result.Output = ReadFileText(home + "/shell.out");
    for (const std::string& name : FilesIn(home))
        if (before.count(name) == 0 && name != "args.bin" && name != "shell.out") result.NewFiles.insert(name);
    const std::string args = ReadFileText(home + "/args.bin");
    std::size_t start = 0;
    for (std::size_t at = args.find('\0'); at != std::string::npos; at = args.find('\0', start)) {
        result.Words.push_back(args.substr(start, at - start));
        start = at + 1;
    }
    return result;
}

struct CallerCase {
    const char* Name;
    std::string NameLine;       // bytes after "NAME = " up to the line end the modem sends
    std::string Connect;        // the CONNECT line
    std::vector<std::string> Expected;   // words after the bit rate, port and event minutes
};

void PrintTo(const CallerCase& c, std::ostream* out)
{
    *out << c.Name;
}

class DataHandOffPayload : public testing::TestWithParam<CallerCase> {};

TEST_P(DataHandOffPayload, ReachesTheBoardAsPlainWords)
{
    const CallerCase& c = GetParam();
    ModemScript modem;
    modem.Expect("ATA").Reply("NMBR = 5551234").Raw("\r\nNAME = " + c.NameLine + "\r\n").Reply(c.Connect);
    modem.ExpectExit(2);
    SimRun run = RunModemSim(modem, CallRun(""));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    ASSERT_EQ(run.ExitCode, 2) << run.Transcript;
    ASSERT_NE(run.HomeFile("ZUDAD.BAT"), "");
    // One line: a CR, LF or other control byte never splits it.
    const std::string line = run.HomeFile("ZUDAD.BAT");
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find_first_of(std::string("\r\x1b\x07", 3)), std::string::npos) << line;

    const ShellRun shell = RunHandOff(run.HomeDir, "ZUDAD.BAT", "EXEBBS.BAT");
    EXPECT_TRUE(shell.NewFiles.empty()) << line << "\n" << shell.Output;
    EXPECT_EQ(shell.NewFiles.count(Canary), 0u) << line;
    std::vector<std::string> expected = {"2400", "1", "1440"};
    expected.insert(expected.end(), c.Expected.begin(), c.Expected.end());
    EXPECT_EQ(shell.Words, expected) << line << "\n" << shell.Output;
}

const std::string Subst = "$(touch${IFS}PWNED)";

INSTANTIATE_TEST_SUITE_P(
    Calls, DataHandOffPayload,
    testing::Values(
        CallerCase{"Benign", "FRONT DESK", "CONNECT 2400/ARQ", {"/ARQ", "5551234", "FRONT_DESK"}},
        CallerCase{"Semicolon", "x;touch${IFS}PWNED", "CONNECT 2400/ARQ", {"/ARQ", "5551234", "x;touch${IFS}PWNED"}},
        CallerCase{"Ampersand", "x&touch${IFS}PWNED&", "CONNECT 2400", {"N/A", "5551234", "x&touch${IFS}PWNED&"}},
        CallerCase{"Pipe", "x|touch${IFS}PWNED", "CONNECT 2400", {"N/A", "5551234", "x|touch${IFS}PWNED"}},
        CallerCase{"CommandSubstitution", Subst, "CONNECT 2400", {"N/A", "5551234", Subst}},
        CallerCase{"Backquotes", "`touch${IFS}PWNED`", "CONNECT 2400", {"N/A", "5551234", "`touch${IFS}PWNED`"}},
        CallerCase{"SingleQuotes", "O'HARA'$(touch${IFS}PWNED)'", "CONNECT 2400",
                   {"N/A", "5551234", "O'HARA'$(touch${IFS}PWNED)'"}},
        CallerCase{"DoubleQuotes", "\"x\"$(touch${IFS}PWNED)\"", "CONNECT 2400",
                   {"N/A", "5551234", "\"x\"$(touch${IFS}PWNED)\""}},
        CallerCase{"Backslash", "x\\", "CONNECT 2400", {"N/A", "5551234", "x\\"}},
        CallerCase{"Redirections", ">PWNED <nofile", "CONNECT 2400", {"N/A", "5551234", ">PWNED_<nofile"}},
        CallerCase{"Glob", "*", "CONNECT 2400", {"N/A", "5551234", "*"}},
        // A CR ends the modem's line: the rest is a line of its own. A LF
        // alone is dropped and the line goes on.
        CallerCase{"CarriageReturn", "A\rtouch PWNED", "CONNECT 2400", {"N/A", "5551234", "A"}},
        CallerCase{"LineFeed", "A\ntouch PWNED;", "CONNECT 2400", {"N/A", "5551234", "Atouch_PWNED;"}},
        // Control bytes inside the text are dropped from the hand-off line.
        CallerCase{"Escape", "A\x1b[2J\x07;B", "CONNECT 2400", {"N/A", "5551234", "A[2J;B"}},
        CallerCase{"EightBit", "CAF\x82 \xe9t\xe9", "CONNECT 2400", {"N/A", "5551234", "CAF\x82_\xe9t\xe9"}},
        // 8 characters of number, then the name up to 40: the cut lands inside a quote.
        CallerCase{"FortyCharacters", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd'$(touch${IFS}PWNED)'", "CONNECT 2400",
                   {"N/A", "5551234", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd'$"}},
        // The modem's CONNECT text is one word wherever it came from.
        CallerCase{"ConnectText", "X", "CONNECT 2400/ARQ;touch${IFS}PWNED", {"/ARQ;touch${IFS}PWNED", "5551234", "X"}},
        CallerCase{"ConnectTextWithBlanks", "X", "CONNECT 2400/REL $(touch PWNED) `touch PWNED`",
                   {"/REL/$(touch PWNED) `touch PWNED`", "5551234", "X"}}),
    [](const testing::TestParamInfo<CallerCase>& info) { return std::string(info.param.Name); });

struct PathCase {
    const char* Name;
    std::string FaxPath;   // under the home directory
};

void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << c.Name;
}

class VoiceHandOffPayload : public testing::TestWithParam<PathCase> {};

TEST_P(VoiceHandOffPayload, FaxPathStaysOneWord)
{
    const PathCase& c = GetParam();
    ModemScript modem;
    modem.Expect("ATA").Reply("CONNECT VOICE");
    modem.ExpectExit(8);
    SimRunOptions options = CallRun("");
    const std::string faxPath = options.HomeDir + "/" + c.FaxPath;
    std::filesystem::create_directory(faxPath);   // host mode wants a fax directory it can write to
    WriteHomeFile(options.HomeDir, "ORLIX.CNF", "PO=1\nPI=2\nRP=" + faxPath + "\n");
    SimRun run = RunModemSim(modem, options);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    ASSERT_EQ(run.ExitCode, 8) << run.Transcript;
    const std::string line = run.HomeFile("DOVOI2.BAT");
    ASSERT_NE(line, "");
    const ShellRun shell = RunHandOff(run.HomeDir, "DOVOI2.BAT", "EXEVOI.BAT");
    EXPECT_TRUE(shell.NewFiles.empty()) << line << "\n" << shell.Output;
    EXPECT_EQ(shell.Words, (std::vector<std::string>{"1", "19200", faxPath})) << line << "\n" << shell.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, VoiceHandOffPayload,
    testing::Values(PathCase{"Plain", "faxes"}, PathCase{"Blank", "my faxes"},
                    PathCase{"Semicolon", "f;touch PWNED"}, PathCase{"Substitution", "$(touch PWNED)"},
                    PathCase{"Backquotes", "`touch PWNED`"}, PathCase{"Quotes", "it's \"here\""},
                    PathCase{"Operators", "a&b|c>PWNED<d"}, PathCase{"Glob", "*"},
                    PathCase{"Backslash", "a\\b"}, PathCase{"EightBit", "T\xe9l\xe9" "copie"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.Name); });

} // namespace
