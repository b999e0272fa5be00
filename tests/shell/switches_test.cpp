// The switches (those that end the run: tests/shell-program/switches_test.cpp).
#include <functional>

#include "shell/switches.h"
#include "shell_fixture.h"

using SwitchTest = ShellTest;

namespace {

// The lambdas capture nothing and read the run-wide records when called, so holds has a meaning
// only after ApplySwitch and before the next SetUp.
struct SwitchCase {
    const char* parameter;
    std::function<bool()> holds;
};

}  // namespace

// Every key of the switch list with its setting; values in all three forms.
TEST_F(SwitchTest, EveryKeySetsItsSetting)
{
    // Where the value starts depends on the key: "/SP:3" has it at the fifth character, "/PI::7"
    // and "/DTE:38400" at the sixth. Text values turn "_" into a blank; /CI also upper-cases, /ID
    // and /FR keep the case. /TA and /CP set a second flag beside the number, so that a value of
    // 0, as in "/CP:0", can still be told from no switch at all.
    const SwitchCase cases[] = {
        {"/NS", [] { return true; }},
        {"/NF", [] { return true; }},
        {"/C2", [] { return Settings.ForceClass2; }},
        {"/QQ:3", [] { return ::Run.StatusRow == 3; }},
        {"/SP:3", [] { return ::Run.StartPage == 3; }},
        {"/ER", [] { return Settings.ExtendedResults; }},
        {"/NB", [] { return !Settings.SendBanner; }},
        {"/XB", [] { return !Settings.CreateBanners; }},
        {"/HB", [] { return !Settings.WriteHeaderText; }},
        {"/NH", [] { return !Settings.MovingIdleBox; }},
        {"/C1", [] { return Settings.ForceClass1; }},
        {"/AT", [] { return Settings.OnlineAfterData; }},
        {"/PI::7", [] { return Settings.NodeNumber == "7"; }},
        {"/SM", [] { return Settings.SmdTestMode; }},
        {"/SL:-12", [] { return Settings.BannerScanLines == -12; }},
        {"/30", [] { return Settings.BareConnectIs300; }},
        {"/DTE:38400", [] { return Settings.DteSpeed == 38400; }},
        {"/DI::79", [] { return Settings.DisOctet == 79; }},
        {"/FR:Acme_Corp", [] { return Settings.HeaderFrom == "Acme Corp"; }},
        {"/TO:Bob_Smith", [] { return Settings.HeaderTo == "Bob Smith"; }},
        {"/EX", [] { return Settings.ExarDleMode; }},
        {"/ME", [] { return Settings.HumanMustEscape; }},
        {"/TF", [] { return Settings.AlignScanLines; }},
        {"/SB", [] { return Settings.PassPortHandle; }},
        {"/ND", [] { return Settings.RejectDataCallers; }},
        {"/CI:acme_x", [] { return Settings.RequiredRemoteId == "ACME X"; }},
        {"/MO", [] { return Settings.Monochrome; }},
        {"/NM", [] { return Settings.Class1Ateqv; }},
        {"/NL", [] { return !Settings.LogEnabled; }},
        {"/SD", [] { return !Settings.DebugLog; }},
        {"/EC", [] { return Settings.ErrorCorrection == 1; }},
        {"/NX", [] { return !Settings.WaitForXon; }},
        {"/EM:600", [] { return Settings.MaxElapsedSeconds == 600; }},
        {"/NT", [] { return !Settings.RetrainOnErrors; }},
        {"/PH", [] { return Settings.NoIdleSleep; }},
        {"/ID:my_fax", [] { return Settings.StationId == "my fax"; }},
        {"/WC", [] { return Settings.WcOnlineLink; }},
        {"/qq:10", [] { return ::Run.StatusRow == 10 && Settings.ScreenMode == 2; }},
        {"/TA:200", [] { return Settings.TurnaroundMs == 200 && Settings.TurnaroundBySwitch; }},
        {"/CP:0", [] { return Settings.CommandPauseMs == 0 && Settings.CommandPauseBySwitch; }},
    };
    for (const SwitchCase& c : cases) {
        // Resets the records, so the positional count has to be set after it. The count must then
        // drop from 5 to 4: a consumed switch no longer counts as a positional parameter.
        SetUp();
        ::Run.PositionalCount = 5;
        EXPECT_TRUE(ApplySwitch(c.parameter)) << c.parameter;
        EXPECT_TRUE(c.holds()) << c.parameter;
        EXPECT_EQ(::Run.PositionalCount, 4) << c.parameter;
        TearDown();
    }
    // Nothing else changed by the keys that only count.
    SetUp();
    ApplySwitch("/NS");
    ApplySwitch("/NF");
    // A newly built record supplies the expected defaults, so the test need not repeat them.
    SettingsRecord fresh;
    fresh.AltKeyErrorlevels.fill(1);
    EXPECT_EQ(Settings.NodeNumber, fresh.NodeNumber);
    EXPECT_EQ(Settings.HeaderFrom, fresh.HeaderFrom);
}

TEST_F(SwitchTest, DateTextDayFirstWithED)
{
    ::Run.StartYear = 2026;
    ::Run.StartMonth = 3;
    ::Run.StartDay = 7;
    // The start date must be in Run first, since the text is built from it. /ED builds it again
    // from the same fields with day and month exchanged.
    BuildDateText(false);
    EXPECT_EQ(::Run.DateText, "03-07-26");
    ApplySwitch("/ED");
    EXPECT_EQ(::Run.DateText, "07-03-26");
}

TEST_F(SwitchTest, StatusRowFrom50AndQQ)
{
    ::Run.StatusRow = 7;
    // Row 7 is set beforehand to show that /50 overwrites a row already chosen.
    ApplySwitch("/50");
    EXPECT_EQ(::Run.StatusRow, 24);
    EXPECT_EQ(::Run.ScreenRows, 25);
    // 25 is still accepted; 30, 0 and a text without a number give row 1. The cases run on without
    // a reset, so the first one has to move the row from 24 to 1, and "/QQ:1" has to bring it back
    // from 25.
    struct { const char* p; int row; } rows[] = {{"/QQ:30", 1}, {"/QQ:0", 1}, {"/QQ:X", 1}, {"/QQ:25", 25}, {"/QQ:1", 1}, {"/QQ:10", 10}};
    for (auto& r : rows) {
        ApplySwitch(r.p);
        EXPECT_EQ(::Run.StatusRow, r.row) << r.p;
        EXPECT_EQ(Settings.ScreenMode, 2) << r.p;
    }
}

// The value forms: V3 from the fifth character, V4 from the sixth, R with its case.
TEST_F(SwitchTest, ValueForms)
{
    // Start pages keep 16 bits and are at least 1: 70000 - 65536 = 4464, while 65536 leaves 0 and
    // becomes 1. For keys read from the sixth character the fifth is skipped whatever it is:
    // "/DT:19200" loses its "1" and gives 9200, and "/PIX12345" leaves "2345", of which the node
    // number keeps three characters.
    struct { const char* p; std::function<bool()> holds; } cases[] = {
        {"/sp:3", [] { return ::Run.StartPage == 3; }},
        {"/SP:0", [] { return ::Run.StartPage == 1; }},
        {"/SP:X", [] { return ::Run.StartPage == 1; }},
        {"/SP:-4", [] { return ::Run.StartPage == 1; }},
        {"/SP:65536", [] { return ::Run.StartPage == 1; }},      // 16 bits of it are 0
        {"/SP:65537", [] { return ::Run.StartPage == 1; }},
        {"/SP:70000", [] { return ::Run.StartPage == 4464; }},   // low 16 bits
        {"/PI:1", [] { return Settings.NodeNumber == "0"; }},  // the value starts at the sixth
        {"/PI:12", [] { return Settings.NodeNumber == "2"; }},
        {"/PIX12345", [] { return Settings.NodeNumber == "234"; }},
        {"/DT:19200", [] { return Settings.DteSpeed == 9200; }},
        {"/DTE:19200", [] { return Settings.DteSpeed == 19200; }},
        {"/DI:X200", [] { return Settings.DisOctet == 200; }},
        {"/EM:4464", [] { return Settings.MaxElapsedSeconds == 4464; }},
        {"/SL:-25536", [] { return Settings.BannerScanLines == -25536; }},
        {"/FR:", [] { return Settings.HeaderFrom.empty(); }},
        {"/FR:Sales/Support", [] { return Settings.HeaderFrom == "Sales/Support"; }},
        {"/ID:+1/555", [] { return Settings.StationId == "+1/555"; }},
        {"/ID:abcdefghijklmnopqrstuvwxyz", [] { return Settings.StationId == "abcdefghijklmnopqrst"; }},
        {"/CI:abcdefghijklmnopqrstuvwxyz", [] { return Settings.RequiredRemoteId == "ABCDEFGHIJKLMNOPQRST"; }},
    };
    for (auto& c : cases) {
        SetUp();
        ApplySwitch(c.p);
        EXPECT_TRUE(c.holds()) << c.p;
        TearDown();
    }
    // The last TearDown removed the directory and left the last case's values in the records; this
    // gives the fixture both afresh before its own TearDown runs.
    SetUp();
}

// A value the switch rules cut is taken, and what was taken is said on the
// screen: a sixth-character number whose fifth character belongs to it, a
// text longer than its setting or than the 50 characters a switch keeps.
// The forms that lose nothing pass without a word.
TEST_F(SwitchTest, CutValuesAreSaid)
{
    const std::string long25 = "abcdefghijklmnopqrstuvwxy";
    // A notice is due only when the skipped fifth character is a digit: "/PI:2" loses its 2,
    // "/PI:X2" loses nothing that counts. The notice quotes the parameter as typed but writes the
    // key in upper case and proposes the form with two colons. For /FR the limit is 46, because
    // the four characters of "/FR:" count towards the 50.
    struct {
        std::string p;
        std::string says;   // "" for nothing
    } cases[] = {
        {"/DI:238", "Switch [/DI:238] taken as DI 38: its number starts at the sixth character (/DI::238)"},
        {"/PI:2", "Switch [/PI:2] taken as PI 0: its number starts at the sixth character (/PI::2)"},
        {"/dt:57600", "Switch [/dt:57600] taken as DT 7600: its number starts at the sixth character (/DT::57600)"},
        {"/PIX12345", "Switch [/PIX12345] taken as PI 234: its number starts at the sixth character (/PI::12345)"},
        {"/DI::238", ""},
        {"/DTE:57600", ""},
        {"/PI:X2", ""},
        {"/PI::2", ""},
        {"/ID:" + long25, "Switch /ID value cut to 20 characters [abcdefghijklmnopqrst]"},
        {"/CI:" + long25, "Switch /CI value cut to 20 characters [ABCDEFGHIJKLMNOPQRST]"},
        {"/FR:" + std::string(60, 'f'), "Switch /FR value cut to 46 characters [" + std::string(46, 'f') + "]"},
        {"/ID:my_fax", ""},
        {"/CI:acme", ""},
        {"/FR:Acme_Corp", ""},
        {"/SP:3", ""},
    };
    // The rows are joined with nothing between them, so a notice that runs on into the next row is
    // still found as one string.
    const auto said = [](const std::string& text) {
        std::string screen;
        for (int row = 1; row <= 25; ++row) screen += ScreenRowText(row);
        return screen.find(text) != std::string::npos;
    };
    for (auto& c : cases) {
        SetUp();
        // A silent case searches the whole screen for "Switch ", so a notice left by the case
        // before would make it fail.
        clrscr();
        ApplySwitch(c.p);
        if (c.says.empty())
            EXPECT_FALSE(said("Switch ")) << c.p;
        else
            EXPECT_TRUE(said(c.says)) << c.p << " should say " << c.says;
        TearDown();
    }
    SetUp();
}

// The raw value is cut to 50 characters before anything is taken from it.
TEST_F(SwitchTest, LongParameterIsCut)
{
    // 50 kept characters less the four of "/FR:" leave 46.
    const std::string longFrom = "/FR:" + std::string(1000, 'x');
    ApplySwitch(longFrom);
    EXPECT_EQ(Settings.HeaderFrom, std::string(46, 'x'));
    ApplySwitch("/TO:" + std::string(1000, '_'));
    // The blanks made from "_" stay: a value of blanks alone is not trimmed to empty.
    EXPECT_EQ(Settings.HeaderTo, std::string(46, ' '));
}

// A parameter that ApplySwitch refuses must leave the positional count alone. "/" and "/X" are too
// short for a key. "/media/usb/a.tif" begins with ME, which is a key, and must still pass as a
// path, although "/FR:Sales/Support" with its slash is a switch.
TEST_F(SwitchTest, NotSwitchesStayPositional)
{
    ::Run.PositionalCount = 3;
    // The second slash is the 62nd character, so the test for a path has to look at the parameter
    // before it is cut. The string must outlive the loop below, which takes a pointer into it.
    const std::string longPath = "/" + std::string(60, 'd') + "/a.tif";  // second "/" past the 50 a switch keeps
    for (const std::string p : {"/", "/X", "AB", "FILE.FAX", "5551234", "X/Y", "/var/spool/fax", "/media/usb/a.tif", "/tmp/",
                                longPath.c_str()}) {
        EXPECT_FALSE(ApplySwitch(p)) << p;
    }
    EXPECT_EQ(::Run.PositionalCount, 3);
    // An unknown key and a key found across a "." are consumed without effect.
    for (const char* p : {"/ZZ", "/S.", "/.N"}) EXPECT_TRUE(ApplySwitch(p)) << p;
    // Three consumed parameters bring the count from 3 to 0, even though none of them changed a
    // setting.
    EXPECT_EQ(::Run.PositionalCount, 0);
}

TEST_F(SwitchTest, EveryListKeyIsFoundAtItsOwnPlace)
{
    // Each entry takes three places, two for the key and one for the separator. The first hit of a
    // search must be the entry itself: a repeated key, or one that also appears earlier across a
    // separator, would be found at the wrong place.
    const std::string list = SwitchList;
    int keys = 0;
    for (std::size_t at = 0; at < list.size(); at += 3, ++keys) EXPECT_EQ(list.find(list.substr(at, 2)), at);
    EXPECT_EQ(keys, 42);
}

// Parameters are applied from the last to the second: the one nearer the front wins.
TEST_F(SwitchTest, LastParameterFirst)
{
    // CommandLine fills Run, so it has to follow SetUp. Here /50 is applied first and sets row 24,
    // then /QQ:5 replaces it with 5; only "/HOST" stays positional.
    CommandLine({"/HOST", "/QQ:5", "/50"});
    ApplySwitches();
    EXPECT_EQ(::Run.StatusRow, 5);
    EXPECT_EQ(::Run.PositionalCount, 1);

    SetUp();
    CommandLine({"/HOST", "/50", "/QQ:5"});
    ApplySwitches();
    EXPECT_EQ(::Run.StatusRow, 24);

    SetUp();
    // Switches may stand between positional parameters: five parameters less two switches leave 3.
    CommandLine({"/SEND", "/ID:first", "FILE", "/ID:second", "5551234"});
    ApplySwitches();
    EXPECT_EQ(Settings.StationId, "first");
    EXPECT_EQ(::Run.PositionalCount, 3);

    // Parameter 1 is never a switch.
    SetUp();
    // /NL in first place is taken as the mode, so logging stays on and the count stays 1.
    CommandLine({"/NL"});
    ApplySwitches();
    EXPECT_TRUE(Settings.LogEnabled);
    EXPECT_EQ(::Run.PositionalCount, 1);
}
