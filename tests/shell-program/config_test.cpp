// ORLIX.CNF lines and files that end the run: each runs in a death test.
#include <unistd.h>

#include <filesystem>

#include "shell/config.h"
#include "shell_fixture.h"

using ConfigTest = ShellTest;

TEST_F(ConfigTest, ListsAppendUpToTheirCapacity)
{
    // The five entries fill the init string list exactly, so the next IN= line has no slot left.
    for (int i = 1; i <= 5; ++i) ApplyConfigLine("IN=AT" + std::to_string(i), i);
    EXPECT_EQ(Settings.InitStringCount, 5);
    EXPECT_EQ(Settings.InitStrings[4], "AT5");
    // The exit happens in the death test's child process, so the list here still holds five
    // entries and the test can go on to the events.
    EXPECT_EXIT_SAYING(ApplyConfigLine("IN=AT6", 6), 0, "No more than \\[5\\] init strings allowed\\.");

    // Hours and minutes need two digits each (9:30 is refused further down), hence the padding: i
    // = 7 gives EV=00:07,10. Using i as the minute works only while MaxEvents stays at 60 or
    // below.
    for (int i = 0; i < MaxEvents; ++i) ApplyConfigLine("EV=00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ",10", i);
    EXPECT_EQ(Settings.EventCount, MaxEvents);
    // Time counts minutes: the last of 32 events is 00:31 and must read back as 31.
    EXPECT_EQ(Settings.Events[MaxEvents - 1].Time, MaxEvents - 1);
    // The time and errorlevel are valid, so only the full list can refuse this line. The 32 is
    // written out and has to follow MaxEvents.
    EXPECT_EXIT_SAYING(ApplyConfigLine("EV=12:00,10", 40), 0, "No more than \\[32\\] events allowed\\.");
}

TEST_F(ConfigTest, RefusedValuesEndWithZero)
{
    // The second member is a regular expression, so literal brackets and dots are escaped.
    // Errorlevel 9 is refused where 10 passes in the test above.
    struct { const char* line; const char* says; } cases[] = {
        {"EV=9:30,10", "Improper event time \\[9:30,10\\] must be in format \\[hh:mm,xxx\\]"},
        {"EV=12-00,10", "Improper event time \\[12-00,10\\] must be in format"},
        {"EV=12:00;10", "Improper event time \\[12:00;10\\]"},
        {"EV=12:", "Improper event time \\[12:\\]"},
        {"EV=12:00,9", "Invalid errorlevel for event \\[12:00,9\\]"},
        {"EV=99:99,10", "Improper event time \\[99:99,10\\]"},
        {"EV=24:00,10", "Improper event time \\[24:00,10\\]"},
        {"EV=12:60,10", "Improper event time \\[12:60,10\\]"},
        // Values a setting cannot hold would wrap (266 into an errorlevel of
        // 10, 256 rings into 0): refused, naming the directive.
        {"EV=12:00,266", "EV \\[266\\] must be 0\\.\\.255"},
        {"CM=xx,9", "Invalid errorlevel for crash string\\."},
        {"CM=xx,266", "CM \\[266\\] must be 0\\.\\.255"},
        {"KY=Q,256", "KY \\[256\\] must be 0\\.\\.255"},
        {"RI=256", "RI \\[256\\] must be 0\\.\\.255"},
        {"RI=-1", "RI \\[-1\\] must be 0\\.\\.255"},
        {"MB=300", "MB \\[300\\] must be 0\\.\\.255"},
        {"SW=65536", "SW \\[65536\\] must be 0\\.\\.65535"},
        {"DT=70000", "DT \\[70000\\] must be 0\\.\\.65535"},
        {"TA=1001", "TA \\[1001\\] must be 0\\.\\.1000"},
        {"CP=-5", "CP \\[-5\\] must be 0\\.\\.1000"},
        {"KY=1,5", "Key \\[1\\] must be A\\.\\.Z"},
        {"KY=.,5", "Key \\[\\.\\] must be A\\.\\.Z"},
        {"FT=X", "Fax type \\[X\\] not Z Q or F"},
        {"FT=1", "Fax type \\[1\\] not Z Q or F"},
    };
    for (auto& c : cases) {
        // Every case exits in its own child process, so the loop reaches the next one; the
        // streamed line tells which case failed.
        EXPECT_EXIT_SAYING(ApplyConfigLine(c.line, 1), 0, std::string(c.says) + "(.|\n)*Exit Errorlevel \\[0\\]") << c.line;
    }
}

// Found nowhere: the report names every place that was searched.
TEST_F(ConfigTest, NoFileAnywhereSaysWhereItLooked)
{
    // A value inherited from the environment could lead the search to a real file.
    unsetenv("ORLIX");
    const ConfigSearchRecord installed = ConfigSearch;
    ConfigSearch = {{Dir + "/a", Dir + "/b"}};
    ::Run.Parameters = {"/usr/bin/orlix", "/HOST"};
    // The program's own directory is searched too and cannot be redirected here, so a file there
    // would be found.
    if (access((ProgramDirectory() + "/ORLIX.CNF").c_str(), F_OK) == 0) GTEST_SKIP() << "an ORLIX.CNF beside the test";
    EXPECT_EXIT_SAYING(ReadConfigFile(), 0,
                       "No ORLIX.CNF found \\(looked in \\$ORLIX, " + Dir + "/a, " + Dir + "/b and " +
                           ProgramDirectory() + "\\)(.|\n)*Error \\[2\\] opening \\[" + ProgramDirectory() +
                           "/ORLIX.CNF\\]");
    ConfigSearch = installed;
}

TEST_F(ConfigTest, MissingFileEndsWithZero)
{
    ::Run.Parameters = {"/usr/bin/orlix", "/HOST", "$" + Dir + "/nothing/ORLIX.CNF"};
    EXPECT_EXIT_SAYING(ReadConfigFile(), 0, "Error \\[2\\] opening \\[" + Dir + "/nothing/ORLIX.CNF\\]");
}

// A configuration "file" that cannot be read stops the program with the
// input/output error report.
TEST_F(ConfigTest, UnreadableFileStopsTheProgram)
{
    // A directory can be opened for reading but not read: the read fails with EISDIR (21), for
    // root as well. That ends with 1, while a failed open ends with 0.
    std::filesystem::create_directory(Dir + "/ORLIX.CNF");
    ::Run.Parameters = {"/usr/bin/orlix", "/HOST", "$" + Dir + "/ORLIX.CNF"};
    EXPECT_EXIT_SAYING(ReadConfigFile(), 1, "Runtime error: I/O error \\[21\\] on \\[" + Dir + "/ORLIX\\.CNF\\]");
}
