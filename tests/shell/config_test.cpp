// ORLIX.CNF: the directives, the lines and the file (those that end the run:
// tests/shell-program/config_test.cpp).
#include <unistd.h>

#include <functional>

#include "shell/config.h"
#include "shell_fixture.h"

using ConfigTest = ShellTest;

namespace {

// One line of the file and a check to run after it. The check is a function because it must read
// the global settings once the line has been applied, not when the table is built.
struct DirectiveCase {
    const char* line;
    std::function<bool()> holds;
};

}  // namespace

// Every directive but PO (which opens a port; tested end to end) through a line of the file.
TEST_F(ConfigTest, EveryDirectiveSetsItsSetting)
{
    // Some rows pin more than a plain copy. Event times are minutes since midnight: 23:59 is 23 *
    // 60 + 59 = 1439 and 01:30 is 90. KY takes its letter in either case, with Q at index 0, A at
    // 30 - 16 = 14 and M at 50 - 16 = 34. FT goes by its first letter, so Fax gives F, and a PI
    // that is no number gives node 0.
    const DirectiveCase cases[] = {
        {"FT=q", [] { return Settings.FaxFormat == 'Q' && !Settings.AlignScanLines; }},
        {"FT=Fax", [] { return Settings.FaxFormat == 'F' && Settings.AlignScanLines; }},
        {"FT=Z", [] { return Settings.FaxFormat == 'Z'; }},
        {"SP=57600", [] { return Settings.DteSpeed == 57600; }},
        {"IN=AT&F&C1", [] { return Settings.InitStringCount == 1 && Settings.InitStrings[0] == "AT&F&C1"; }},
        {"RI=2", [] { return Settings.RingsToAnswer == 2; }},
        {"AN=ATA1", [] { return Settings.AnswerCommand == "ATA1"; }},
        {"DO=Welcome caller", [] { return Settings.DataCallAction == "Welcome caller"; }},
        {"LO=Loading now", [] { return Settings.LoadingMessage == "Loading now"; }},
        {"EC=N/A", [] { return Settings.ErrorCorrectionText == "N/A"; }},
        {"SL=9600", [] { return Settings.MinimumDataSpeed == 9600; }},
        {"CQ=2,8,20", [] { return Settings.CopyQualityRtpPercent == 2 && Settings.CopyQualityRtnPercent == 8 &&
                                  Settings.CopyQualityRtnRun == 20; }},
        {"TS=Too slow", [] { return Settings.TooSlowMessage == "Too slow"; }},
        {"CM=xx,255", [] { return Settings.CrashString == "xx" && Settings.CrashErrorlevel == 255; }},
        {"CM=EM,15", [] { return Settings.CrashString == "EM" && Settings.CrashErrorlevel == 15; }},
        {"EV=23:59,10", [] { return Settings.EventCount == 1 && Settings.Events[0].Time == 1439 && Settings.Events[0].Errorlevel == 10; }},
        {"EV=00:00,12", [] { return Settings.EventCount == 1 && Settings.Events[0].Time == 0 && Settings.Events[0].Errorlevel == 12; }},
        {"EV=01:30,44", [] { return Settings.Events[0].Time == 90 && Settings.Events[0].Errorlevel == 44; }},
        {"PI=12", [] { return Settings.NodeNumber == "12"; }},
        {"PI=x", [] { return Settings.NodeNumber == "0"; }},
        {"DS=atdp9,", [] { return Settings.DialPrefix == "ATDP9,"; }},
        {"MB=5", [] { return Settings.MaxDialAttempts == 5; }},
        {"RP=/var/spool/Fax/", [] { return ::Run.FaxPath == "/var/spool/Fax"; }},
        {"TC=ATZ0", [] { return Settings.TerminateCommand == "ATZ0"; }},
        {"SW=4464", [] { return Settings.RedialWait == 4464; }},
        {"KY=a,5", [] { return Settings.AltKeyErrorlevels[30 - 16] == 5; }},
        {"KY=M,77", [] { return Settings.AltKeyErrorlevels[50 - 16] == 77; }},
        {"KY=q,9", [] { return Settings.AltKeyErrorlevels[0] == 9; }},
        {"DT=60", [] { return Settings.DialTimeout == 60; }},
        {"ID=+1 555 0100", [] { return Settings.StationId == "+1 555 0100"; }},
        {"BU=ATH1", [] { return Settings.BusyCommand == "ATH1"; }},
        {"FH=%fr42% page %pg2%", [] { return Settings.HeaderTemplate == "%fr42% page %pg2%"; }},
        {"FR=Acme Corp", [] { return Settings.HeaderFrom == "Acme Corp"; }},
        {"FF=big.fnt", [] { return Settings.FontFile == "big.fnt"; }},
        {"SS=ATZ", [] { return Settings.SendSetupString == "ATZ"; }},
        {"VM=VCON", [] { return Settings.VoiceResponse == "VCON"; }},
        {"MR=RING 1", [] { return Settings.RingPattern == "RING 1"; }},
        {"VR=RING 2", [] { return Settings.VoiceRingPattern == "RING 2"; }},
        {"P2=anything at all", [] { return true; }},
        {"ND=Go away", [] { return Settings.NoDataMessage == "Go away"; }},
        {"MS=ATX3DT", [] { return Settings.ManualDialString == "ATX3DT"; }},
        {"ms=lower name", [] { return Settings.ManualDialString == "lower name"; }},
        {"TA=200", [] { return Settings.TurnaroundMs == 200; }},
        {"TA=0", [] { return Settings.TurnaroundMs == 0; }},
        {"CP=1000", [] { return Settings.CommandPauseMs == 1000; }},
    };
    for (const DirectiveCase& c : cases) {
        // Gives the row fresh settings. The EV rows depend on it: they expect one event, at index
        // 0, whatever earlier rows added.
        SetUp();
        ApplyConfigLine(c.line, 1);
        EXPECT_TRUE(c.holds()) << c.line;
        TearDown();
    }
    // The loop ends with the fixture torn down, and gtest tears it down once more after the body,
    // so it is set up again first.
    SetUp();
}

TEST_F(ConfigTest, EveryNameIsADirective)
{
    const std::string list = DirectiveList;
    int names = 0;
    // Entries are three characters apart: two for the name and one between names. The count goes
    // up in the loop header, so names skipped by continue are counted too.
    for (std::size_t at = 0; at < list.size(); at += 3, ++names) {
        if (list.substr(at, 2) == "PO" || list.substr(at, 2) == "FT" || list.substr(at, 2) == "KY" ||
            list.substr(at, 2) == "CM" || list.substr(at, 2) == "EV" || list.substr(at, 2) == "CQ")
            continue;  // these need a well-formed value
        EXPECT_TRUE(ApplyDirective(list.substr(at, 2), "12")) << list.substr(at, 2);
    }
    // The table of the first test has rows for 35 directives, and PO makes 36. A new directive
    // changes this number and wants a row there.
    EXPECT_EQ(names, 36);
    for (const char* name : {"XX", "O.", ".F", "P", "POX", ""}) EXPECT_FALSE(ApplyDirective(name, "1")) << name;
}

// Every line is a directive, a comment or blank, or reported with its
// number: a line the program cannot read never passes without a word.
// Blanks around "=" (and before the name) are passed over when the name
// stands alone before it; a directive without a value keeps its default.
TEST_F(ConfigTest, LinesThatAreNotDirectivesAreReported)
{
    // The 4 here is the line number the loop below passes to ApplyConfigLine; the two must agree.
    // Rows are searched one at a time, so a line in the table must be short enough for its report
    // to stay on one row.
    const auto reported = [](const std::string& line) {
        const std::string report = "Unknown ORLIX.CNF directive, line 4 [" + line + "]";
        for (int row = 1; row <= 25; ++row)
            if (ScreenRowText(row).find(report) != std::string::npos) return true;
        return false;
    };
    // RING=300 and FTYPE=X begin with the letters of real directives, so their checks also show
    // that RI and FT were left alone.
    struct Case {
        const char* line;
        bool report;
        std::function<bool()> holds;
    } cases[] = {
        {"PO = 2", false, [] { return Serial.PortDefined && Serial.PortId == "2"; }},
        {"PO= 2", false, [] { return Serial.PortDefined && Serial.PortId == " 2"; }},   // NN=value: taken as written
        {"  RI =\t3", false, [] { return Settings.RingsToAnswer == 3; }},
        {"ri=4", false, [] { return Settings.RingsToAnswer == 4; }},
        {"LO= two  blanks", false, [] { return Settings.LoadingMessage == " two  blanks"; }},
        {"LO =  text", false, [] { return Settings.LoadingMessage == "text"; }},
        {";PO=2", false, [] { return !Serial.PortDefined; }},
        {"   ; indented comment", false, [] { return true; }},
        {"", false, [] { return true; }},
        {"   ", false, [] { return true; }},
        {"PO=", false, [] { return !Serial.PortDefined; }},
        {"RI=   ", false, [] { return Settings.RingsToAnswer == 1; }},
        {"RI 2", true, [] { return Settings.RingsToAnswer == 1; }},
        {"RING=300", true, [] { return Settings.RingsToAnswer == 1; }},
        {"FTYPE=X", true, [] { return Settings.FaxFormat == 'Z'; }},
        {"R=I3", true, [] { return Settings.RingsToAnswer == 1; }},
        {"XX=1", true, [] { return true; }},
        {"XX=", true, [] { return true; }},
        {"P", true, [] { return true; }},
        {"= 1", true, [] { return true; }},
    };
    for (const Case& c : cases) {
        SetUp();
        // Rows such as ;PO=2 expect no port, though earlier rows defined one. The screen is
        // cleared so that a report found afterwards comes from this row.
        serialinit();
        clrscr();
        ApplyConfigLine(c.line, 4);
        EXPECT_EQ(reported(TrimRight(c.line)), c.report) << "[" << c.line << "]";
        EXPECT_TRUE(c.holds()) << "[" << c.line << "]";
    }
    // Trailing blanks go before the value is taken.
    ApplyConfigLine("AN=ATA   ", 2);
    EXPECT_EQ(Settings.AnswerCommand, "ATA");
    ApplyConfigLine("AN=AT A", 3);
    EXPECT_EQ(Settings.AnswerCommand, "AT A");
}

TEST_F(ConfigTest, TextLimits)
{
    // Longer than a line may be. The cut at 255 leaves 252 characters after the name and "=",
    // still above the highest limit below, 176, so the size read back is the setting's own limit.
    const std::string x300(300, 'x');
    struct { const char* name; std::function<std::size_t()> length; std::size_t limit; } cases[] = {
        {"AN", [] { return Settings.AnswerCommand.size(); }, 78},
        {"IN", [] { return Settings.InitStrings[0].size(); }, 78},
        {"FH", [] { return Settings.HeaderTemplate.size(); }, 176},
        {"FR", [] { return Settings.HeaderFrom.size(); }, 100},
        {"ID", [] { return Settings.StationId.size(); }, 20},
        {"VM", [] { return Settings.VoiceResponse.size(); }, 40},
        {"MR", [] { return Settings.RingPattern.size(); }, 20},
        {"VR", [] { return Settings.VoiceRingPattern.size(); }, 20},
        {"CM", [] { return Settings.CrashString.size(); }, 2},
    };
    for (auto& c : cases) {
        SetUp();
        // CM needs a text and an errorlevel, so it gets its own value; its row shows that two
        // characters fit, not that a longer text is cut.
        ApplyConfigLine(std::string(c.name) + "=" + (std::string(c.name) == "CM" ? "xx,20" : x300), 1);
        EXPECT_EQ(c.length(), c.limit) << c.name;
        TearDown();
    }
    SetUp();
    // A line is cut at 255 characters before it is looked at.
    ApplyConfigLine("TS=" + x300, 1);
    EXPECT_EQ(Settings.TooSlowMessage.size(), 78u);
    // The name, "=" and 170 letters fill 173 characters, so the cut at 255 leaves 82 blanks and
    // drops the b. With the trimming done first, the b would protect the blanks, and some would
    // stay in the value, as the limit of 176 is above 170.
    ApplyConfigLine("FH=" + std::string(170, 'a') + std::string(130, ' ') + "b", 1);
    EXPECT_EQ(Settings.HeaderTemplate, std::string(170, 'a'));  // the b lay past 255, then blanks trimmed
    // Directories and files are never cut, however long the line.
    const std::string deep = "/srv/" + std::string(300, 'd') + "/fax";
    ApplyConfigLine("RP=" + deep + "/", 2);
    EXPECT_EQ(::Run.FaxPath, deep);
    ApplyConfigLine("ff=" + deep + "/BIG.FNT", 3);
    EXPECT_EQ(Settings.FontFile, deep + "/BIG.FNT");
}

// Values a switch set first are kept.
TEST_F(ConfigTest, SwitchWinsOverDirective)
{
    // Set directly, as a switch would leave them. No flag goes with these four: a value already in
    // the setting is enough to keep the directive out.
    Settings.DteSpeed = 19200;
    Settings.StationId = "FROM SWITCH";
    Settings.HeaderFrom = "Switch";
    Settings.NodeNumber = "4";
    for (const char* line : {"SP=2400", "ID=file id", "FR=file from", "PI=9"}) ApplyConfigLine(line, 1);
    EXPECT_EQ(Settings.DteSpeed, 19200);
    EXPECT_EQ(Settings.StationId, "FROM SWITCH");
    EXPECT_EQ(Settings.HeaderFrom, "Switch");
    EXPECT_EQ(Settings.NodeNumber, "4");
    // The pauses: a switch's value stays, without one the line counts.
    Settings.TurnaroundMs = 150;
    // The turnaround pause is marked by a flag instead. Nothing marks the command pause here, so
    // its line is taken and gives 90.
    Settings.TurnaroundBySwitch = true;
    for (const char* line : {"TA=200", "CP=90"}) ApplyConfigLine(line, 1);
    EXPECT_EQ(Settings.TurnaroundMs, 150);
    EXPECT_EQ(Settings.CommandPauseMs, 90);
    // Otherwise a later line replaces an earlier one.
    ApplyConfigLine("AN=ATA1", 1);
    ApplyConfigLine("AN=ATA2", 2);
    EXPECT_EQ(Settings.AnswerCommand, "ATA2");
    ApplyConfigLine("KY=q,40", 3);
    EXPECT_EQ(Settings.AltKeyErrorlevels[0], 40);
    ApplyConfigLine("KY=Q,1", 4);  // 1 removes the binding again
    // A removed binding reads back as 1, not as 0 or the 40 it replaced.
    EXPECT_EQ(Settings.AltKeyErrorlevels[0], 1);
}

TEST_F(ConfigTest, NumbersAtTheEdgesOfTheirSettings)
{
    ApplyConfigLine("RI=255", 1);
    ApplyConfigLine("SW=65535", 2);
    ApplyConfigLine("EV=23:59,255", 3);
    ApplyConfigLine("MB=x", 4);  // not a number: 0, as ever
    EXPECT_EQ(Settings.RingsToAnswer, 255);
    EXPECT_EQ(Settings.RedialWait, 65535);
    EXPECT_EQ(Settings.Events[0].Time, 23 * 60 + 59);
    EXPECT_EQ(Settings.Events[0].Errorlevel, 255);
    EXPECT_EQ(Settings.MaxDialAttempts, 0);
}

// Goes through the places in order of precedence: the $ parameter, the ORLIX variable, the system
// directories, the program's own directory. The steps share Run, the environment and ConfigSearch,
// so a parameter or variable left over from an earlier step would win over the place being tested.
TEST_F(ConfigTest, LocatingTheFile)
{
    // A last parameter "$name": the name as given, directories from its path.
    ::Run.Parameters = {"/usr/bin/orlix", "/HOST", "/NL", "$/srv/Bbs/node1.cnf"};
    ::Run.PositionalCount = 3;
    LocateConfigFile();
    EXPECT_EQ(::Run.ConfigFile, "/srv/Bbs/node1.cnf");
    EXPECT_EQ(::Run.HomeDir, "/srv/Bbs");
    EXPECT_EQ(::Run.FaxPath, "/srv/Bbs");
    EXPECT_EQ(::Run.PositionalCount, 2);

    // A bare name lives in the current directory.
    const std::string old = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back right after the call;
    // later steps and tests must not run in Dir.
    std::filesystem::current_path(Dir);
    ::Run.Parameters = {"/usr/bin/orlix", "/HOST", "$my.cnf"};
    LocateConfigFile();
    std::filesystem::current_path(old);
    EXPECT_EQ(::Run.ConfigFile, "my.cnf");
    EXPECT_EQ(::Run.HomeDir, std::filesystem::canonical(Dir).string());

    // Otherwise $ORLIX (case kept, a trailing "/" dropped) ...
    ::Run.Parameters = {"/usr/bin/orlix", "/HOST"};
    setenv("ORLIX", "/Home/Bbs/", 1);
    LocateConfigFile();
    EXPECT_EQ(::Run.HomeDir, "/Home/Bbs");
    EXPECT_EQ(::Run.FaxPath, "/Home/Bbs");
    EXPECT_EQ(::Run.ConfigFile, "/Home/Bbs/ORLIX.CNF");
    // ... else the first system directory that holds an ORLIX.CNF (/etc/orlix,
    // then PREFIX/etc/orlix; here two directories of the test's own) ...
    unsetenv("ORLIX");
    const ConfigSearchRecord installed = ConfigSearch;
    const std::string etc = Dir + "/etc-orlix", prefixEtc = Dir + "/prefix-etc-orlix";
    std::filesystem::create_directories(etc);
    std::filesystem::create_directories(prefixEtc);
    ConfigSearch = {{etc, prefixEtc}};
    struct Case {
        bool InEtc, InPrefixEtc;
        std::string Home;
    };
    // Both directories exist throughout, so the file inside decides. The first row has both files
    // and shows that the order of the list counts; the last has neither and falls through to the
    // program's directory.
    const Case cases[] = {
        {true, true, etc},
        {false, true, prefixEtc},
        {true, false, etc},
        // ... or the program's own directory (a directory holding no file
        // is passed over).
        {false, false, ProgramDirectory()},
    };
    for (const Case& c : cases) {
        // The files of the row before must go first. Removing a file that is not there is no
        // error, so the first row gets through too.
        std::filesystem::remove(etc + "/ORLIX.CNF");
        std::filesystem::remove(prefixEtc + "/ORLIX.CNF");
        if (c.InEtc) std::ofstream(etc + "/ORLIX.CNF") << "PO=1\n";
        if (c.InPrefixEtc) std::ofstream(prefixEtc + "/ORLIX.CNF") << "PO=1\n";
        LocateConfigFile();
        EXPECT_EQ(::Run.HomeDir, c.Home) << c.InEtc << c.InPrefixEtc;
        EXPECT_EQ(::Run.FaxPath, c.Home);
        EXPECT_EQ(::Run.ConfigFile, c.Home + "/ORLIX.CNF");
    }
    // $ORLIX wins over them, even when it holds no file.
    std::ofstream(etc + "/ORLIX.CNF") << "PO=1\n";
    // The last row left neither file, so one was written again just above to give the variable a
    // rival. The directory it names is not created here.
    setenv("ORLIX", (Dir + "/empty").c_str(), 1);
    LocateConfigFile();
    EXPECT_EQ(::Run.ConfigFile, Dir + "/empty/ORLIX.CNF");
    unsetenv("ORLIX");
    ConfigSearch = installed;
    // The last row compares against this same function, so an empty result could have passed there
    // unnoticed.
    EXPECT_FALSE(ProgramDirectory().empty());
}

TEST_F(ConfigTest, ReadingAFile)
{
    const std::string file = Dir + "/ORLIX.CNF";
    {
        // The inner block closes the stream, so the whole file is written before it is read. Some
        // lines end in CR LF and some in LF; a CR left in the value would make AN differ from ATA7
        // below.
        std::ofstream out(file, std::ios::binary);
        out << "; ORLIX configuration\r\n"
            << "AN=ATA7\r\n"
            << "PO = 2\n"
            << "\n"
            << "IN=" << std::string(300, 'i') << "\n"
            << "TC=ATZ9";  // no line end on the last line
    }
    ::Run.Parameters = {"/usr/bin/orlix", "/HOST", "$" + file};
    ReadConfigFile();
    EXPECT_EQ(Settings.AnswerCommand, "ATA7");
    // The rest of the overlong line must not be read as a line of its own, and TC after it still
    // gets its value.
    EXPECT_EQ(Settings.InitStrings[0], std::string(78, 'i'));
    EXPECT_EQ(Settings.TerminateCommand, "ATZ9");
    // The port is taken, not opened: start-up opens it after the log.
    EXPECT_TRUE(Serial.PortDefined);
    EXPECT_EQ(Serial.PortId, "2");
    EXPECT_EQ(Serial.Handle, 0);
    EXPECT_EQ(::Run.HomeDir, Dir);
}
