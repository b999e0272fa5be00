/*
 * Runs the start-up decisions on plain strings: which run mode a first parameter selects, where
 * the settings come from, how unset settings are filled in, and how argv is kept. The functions
 * under test leave their results in the run-wide records Run, Settings and Modem, so cases that
 * write them start with SetUp, which resets those records. Inputs such as HomeDir must be set
 * after that reset and before the call.
 */
#include "modem/modem.h"
#include "shell/startup.h"
#include "shell_fixture.h"

using DispatchTest = ShellTest;

// The dispatch tests in their order on the upper-cased mode parameter.
TEST_F(DispatchTest, ModeTable)
{
    using enum FaxDialect;
    struct Case {
        const char* mode;
        // The number SelectMode must leave in Run.RunMode; neighbouring spellings can differ, as
        // "/FCOS" gives 2 but "/FCOSX" falls to 3.
        int runMode;
        FaxDialect dialect;
        // 2 equals the value preset before each call, so 20 shows that the mode wrote it;
        // "/FCO:30" still gives 20, its number is not used.
        int connectWait;
        const char* stationId;
        int idleLimit;
    } cases[] = {
        {"/FAX", 1, Class2, 2, "", 0},
        {"/FAX:MY_ID", 1, Class2, 2, "MY ID", 0},
        {"/FAXZZZ", 1, Class2, 2, "", 0},
        {"/FAX:ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1, Class2, 2, "ABCDEFGHIJKLMNOPQRST", 0},
        {"/FAX:", 1, Class2, 2, "", 0},
        {"/FCOS", 2, Class20, 2, "", 0},
        {"/FCON", 2, Class2, 2, "", 0},
        {"/FCO", 3, Class20, 20, "", 0},
        {"/FCOX", 3, Class20, 20, "", 0},
        {"/FCOSX", 3, Class20, 20, "", 0},
        {"/FCO:30", 3, Class20, 20, "", 0},
        {"/FHAY", 4, Class1, 2, "", 0},
        {"/FHAY:A_B", 4, Class1, 2, "A B", 0},
        {"/FHAYX", 4, Class1, 2, "", 0},
        {"/FAST", 3, Class2, 20, "", 0},
        {"/FZYX", 2, Zyxel, 2, "", 0},
        {"/SEND", 9, Class2, 2, "", 0},
        {"/SEND:9600", 9, Class2, 2, "", 0},
        {"/INIT", 10, Class2, 2, "", 0},
        {"/RING", 11, Class2, 2, "", 0},
        {"/HOST", 12, Class2, 2, "", 0},
        {"/HOST:30", 12, Class2, 2, "", 30},
        {"/HOST:", 12, Class2, 2, "", 0},
        {"/HOSTX:15", 12, Class2, 2, "", 15},
        {"/HOST:X", 12, Class2, 2, "", 0},
    };
    for (const Case& c : cases) {
        SetUp();
        Modem.ConnectWaitSeconds = 2;
        ASSERT_TRUE(SelectMode(c.mode)) << c.mode;
        EXPECT_EQ(::Run.RunMode, c.runMode) << c.mode;
        EXPECT_EQ(::Run.Dialect, c.dialect) << c.mode;
        EXPECT_EQ(Modem.ConnectWaitSeconds, c.connectWait) << c.mode;
        EXPECT_EQ(Settings.StationId, c.stationId) << c.mode;
        EXPECT_EQ(::Run.IdleLimitMinutes, c.idleLimit) << c.mode;
        TearDown();
    }
    SetUp();
    // "/FZYX" and "/INIT" must match whole, while "/FAXZZZ" and "/FHAYX" above pass with extra
    // letters.
    for (const char* mode : {"/FZYXX", "/INITX", "/RIN", "/HOS", "/SEN", "FAX", "", "/F", "/FCZ"}) EXPECT_FALSE(SelectMode(mode)) << mode;
}

TEST_F(DispatchTest, SourceOfTheSettings)
{
    // An "F" as second character is enough, even in "XF"; otherwise a "*" must directly follow the
    // name, so "/HOST:*" gives false.
    struct { const char* mode; bool commandLine; } cases[] = {
        {"/FAX", true}, {"/FHAY:X", true}, {"/FZYX", true}, {"/FOO", true}, {"XF", true},
        {"/HOST*", true}, {"/SEND*9600", true}, {"/HOST", false}, {"/SEND:9600", false}, {"/INIT", false},
        {"/HOST:*", false}, {"/", false}, {"", false},
    };
    for (auto& c : cases) EXPECT_EQ(UsesCommandLineConfiguration(c.mode), c.commandLine) << c.mode;
}

TEST_F(DispatchTest, SendSpeedNames)
{
    // The whole text must match: one trailing blank already gives -1. Rows rise with the speed.
    struct { const char* text; int row; } cases[] = {
        {"14400", 5}, {"12000", 4}, {"9600", 3}, {"7200", 2}, {"4800", 1}, {"2400", 0},
        {"960", -1}, {"9600 ", -1}, {"", -1}, {"BPS", -1}, {"14400 BPS", -1},
    };
    for (auto& c : cases) EXPECT_EQ(SendSpeedRow(c.text), c.row) << c.text;
}

TEST_F(DispatchTest, CompletedSettings)
{
    ::Run.HomeDir = "/srv/bbs";
    CompleteSettings();
    EXPECT_EQ(Settings.StationId, "ORLIX 60ph");
    EXPECT_EQ(Settings.FontFile, "/srv/bbs/ORLIX.FNT");
    // The default loading message has blanks and is longer than "<LOAD>": unchanged.
    EXPECT_EQ(Settings.LoadingMessage, "Loading the bulletin board.  Please wait.");

    SetUp();
    ::Run.HomeDir = "/srv/bbs";
    Settings.StationId = "KEEP";
    Settings.FontFile = "big.fnt";
    Settings.LoadingMessage = "Hold on";
    Settings.DataCallAction = "A banner text of twenty";
    CompleteSettings();
    EXPECT_EQ(Settings.StationId, "KEEP");
    EXPECT_EQ(Settings.FontFile, "/srv/bbs/big.fnt");
    // Padded to the length of DataCallAction: 7 characters and 16 blanks make 23.
    EXPECT_EQ(Settings.LoadingMessage, "Hold on" + std::string(16, ' '));

    SetUp();
    ::Run.HomeDir = "/srv/bbs";
    Settings.FontFile = "/usr/share/orlix/ORLIX.FNT";
    Settings.LoadingMessage = "Wait";
    Settings.DataCallAction = std::string(78, 'd');
    CompleteSettings();
    EXPECT_EQ(Settings.FontFile, "/usr/share/orlix/ORLIX.FNT");
    EXPECT_EQ(Settings.LoadingMessage, "Wait");  // no blank in it

    SetUp();
    ::Run.HomeDir = std::string(67, 'h');
    Settings.LoadingMessage = "a b";
    Settings.DataCallAction = std::string(78, 'd');
    CompleteSettings();
    // 67 for the directory, 1 for the slash and 9 for "ORLIX.FNT": the path is joined without a
    // cut.
    EXPECT_EQ(Settings.FontFile.size(), 77u);
    EXPECT_EQ(Settings.LoadingMessage.size(), 78u);
}

TEST_F(DispatchTest, CommandLineIsTakenWhole)
{
    std::string longParameter(1000, 'p');
    char program[] = "/usr/bin/orlix";
    char mode[] = "/HOST";
    // argv wants writable strings, hence the arrays; the count of 3 leaves out the closing null,
    // and ParameterCount also leaves out the program name.
    char* argv[] = {program, mode, longParameter.data(), nullptr};
    TakeCommandLine(3, argv);
    ASSERT_EQ(ParameterCount(), 2u);
    // Parameters may be paths: never cut.
    EXPECT_EQ(Parameter(2), longParameter);
    EXPECT_EQ(Parameter(3), "");
    EXPECT_EQ(Parameter(0), "/usr/bin/orlix");
}
