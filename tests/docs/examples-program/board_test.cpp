// The sample node script docs/examples/board.sh after received faxes, with a
// stand-in for orlix that leaves what orlix leaves after a fax (its
// DOPRINT.BAT line, its FAXIN.LOG line) and ends with errorlevel 4: every
// fax reaches the print hook once, a line appended while the hook runs is
// not lost, and each fax is named on the script's output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "faxpages.h"
#include "filetext.h"
#include "modemsim.h"

namespace {

const std::string BoardScript = std::string(ORLIX_SOURCE_DIR) + "/docs/examples/board.sh";

void WriteScript(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

// Run n of the stand-in orlix (n from 1): a fax FX00000n.FAX from "+1 555
// 010n" in the fax directory, logged as orlix logs it; a run after the last
// fax ends with errorlevel 0 (which stops the script).
std::string FakeOrlix(int faxes)
{
    return "#!/bin/sh\n"
           "n=$(( $(cat \"$ORLIX/runs\" 2>/dev/null || echo 0) + 1 ))\necho $n > \"$ORLIX/runs\"\n"
           "[ $n -le " + std::to_string(faxes) + " ] || exit 0\n"
           "fax=\"$ORLIX/fax dir/FX00000$n.FAX\"\n: > \"$fax\"\n"
           "printf '12-31 01:22 00:27   20945 14400 FX00000%s.FAX +1 555 010%s            2  Finished\\n' $n $n"
           " >> \"$ORLIX/fax dir/FAXIN.LOG\"\n"
           "printf \"sh '%s/EXEPRINT.BAT' '%s' '+1_555_010%s'\\n\" \"$ORLIX\" \"$fax\" $n >> \"$ORLIX/DOPRINT.BAT\"\n"
           "exit 4\n";
}

struct BoardRun {
    int Status = -1;
    std::string Output;
};

BoardRun RunBoard(const std::string& home)
{
    BoardRun r;
    r.Status = RunCommand("cd '" + home + "' && ORLIX='" + home + "' ORLIX_BIN='" + home +
                              "/orlix' timeout -s KILL 60 sh '" + BoardScript + "' </dev/null 2>&1",
                          &r.Output);
    return r;
}

// Three faxes in three runs. While the hook handles the first, another
// node sharing the home directory appends a line for a fax of its own: it
// is run after the next fax, once, like every other line.
TEST(BoardScriptFaxes, EveryFaxReachesThePrintHookOnceAndALineAppendedMeanwhileIsKept)
{
    const std::string home = MakeTempDir("orlix-board");
    std::filesystem::create_directory(home + "/fax dir");
    WriteScript(home + "/orlix", FakeOrlix(3));
    WriteScript(home + "/EXEPRINT.BAT",
                "#!/bin/sh\necho \"$1 $2\" >> \"$ORLIX/hooked\"\n"
                "if [ ! -e \"$ORLIX/appended\" ]; then : > \"$ORLIX/appended\";"
                " echo \"sh '$ORLIX/EXEPRINT.BAT' '/other/node/FX000099.FAX' 'OTHER'\" >> \"$ORLIX/DOPRINT.BAT\"; fi\n");
    const BoardRun r = RunBoard(home);
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_EQ(ReadFileText(home + "/hooked"), home + "/fax dir/FX000001.FAX +1_555_0101\n" +
                                                  "/other/node/FX000099.FAX OTHER\n" +
                                                  home + "/fax dir/FX000002.FAX +1_555_0102\n" +
                                                  home + "/fax dir/FX000003.FAX +1_555_0103\n")
        << r.Output;
    EXPECT_FALSE(std::filesystem::exists(home + "/DOPRINT.BAT")) << "all of it was run";
    for (const auto& entry : std::filesystem::directory_iterator(home))
        EXPECT_EQ(entry.path().filename().string().rfind("DOPRINT.BAT.", 0), std::string::npos) << entry.path();
    // Each fax named, with its FAXIN.LOG line from the fax directory (not
    // the home directory).
    EXPECT_NE(r.Output.find("board.sh[]: fax received: " + home + "/fax dir/FX000002.FAX from +1 555 0102"
                            " (FAXIN.LOG: 12-31 01:22 00:27 20945 14400 FX000002.FAX +1 555 0102 2 Finished)\n"),
              std::string::npos)
        << r.Output;
    EXPECT_NE(r.Output.find("board.sh[]: fax received: /other/node/FX000099.FAX from OTHER\n"), std::string::npos)
        << r.Output;
    EXPECT_EQ(Occurrences(r.Output, "board.sh[]: orlix ended with errorlevel 4\n"), 3) << r.Output;
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(home);
}

// A print hook that fails leaves its lines aside for the sysop, named in
// the output; the next fax starts a new DOPRINT.BAT. RUNS ends the loop.
TEST(BoardScriptFaxes, AFailingHookKeepsItsLinesAside)
{
    const std::string home = MakeTempDir("orlix-board");
    std::filesystem::create_directory(home + "/fax dir");
    WriteScript(home + "/orlix", FakeOrlix(5));
    WriteScript(home + "/EXEPRINT.BAT", "#!/bin/sh\nexit 3\n");
    BoardRun r;
    r.Status = RunCommand("cd '" + home + "' && RUNS=2 ORLIX='" + home + "' ORLIX_BIN='" + home +
                              "/orlix' timeout -s KILL 60 sh '" + BoardScript + "' </dev/null 2>&1",
                          &r.Output);
    EXPECT_EQ(r.Status, 0) << r.Output;
    EXPECT_NE(r.Output.find("board.sh[]: 2 run(s) of orlix done; stopping\n"), std::string::npos) << r.Output;
    EXPECT_EQ(ReadFileText(home + "/runs"), "2\n");
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("DOPRINT.BAT.", 0) != 0) continue;
        ++kept;
        EXPECT_NE(r.Output.find("DOPRINT.BAT failed (status 3); its lines are kept in " + entry.path().string() + "\n"),
                  std::string::npos)
            << r.Output;
        EXPECT_EQ(Occurrences(ReadFileText(entry.path().string()), "EXEPRINT.BAT"), 1);
    }
    EXPECT_EQ(kept, 2) << r.Output;
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(home);
}

}  // namespace
