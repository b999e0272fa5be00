// The idle screen and its keys as a sysop sees them: the program runs on
// the scripted modem with an 80 x 25 tmux pane as its console; the tests
// type keys into the pane and read its cells back (character and colours).
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "host_fixture.h"

namespace {

void Sleep(long ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The top-left corner of the statistics box: its title is at (x + 11, y + 1).
std::pair<int, int> BoxAt(const PaneScreen& s)
{
    auto [column, row] = s.Find("O R L I X 3 2");
    if (column == 0) return {0, 0};
    return {column - 11, row - 1};
}

bool IsClock(const std::string& t)
{
    return t.size() == 8 && t[2] == ':' && t[5] == ':' && std::isdigit(static_cast<unsigned char>(t[0])) &&
           std::isdigit(static_cast<unsigned char>(t[7]));
}

class HostScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Pane.Ok()) << "no 80 x 25 tmux pane (tmux is installed by tools/scripts/install-deps.sh)";
    }
    // Starts the program on the pane; the script's own steps follow the init.
    void Start(const std::string& config, const std::vector<std::string>& args, const ModemScript& script,
               const std::string& clock = "")
    {
        Pane.Clear();
        Options = HostRun(config, args, clock);
        Options.Terminal = Pane.Tty;
        Options.TimeLimitMs = 90000;
        if (!Statistics.empty()) WriteHomeFile(Options.HomeDir, "ORLIX.DAT", Statistics);
        Run.reset(new BackgroundRun(script, Options));
    }
    // Waits for the idle box (the screen's first state after the init).
    // The box is drawn piece by piece, its counters last: a capture taken
    // just after the title appeared may show an empty frame, so this waits
    // for the last counter's units digit as well.
    PaneScreen WaitForBox()
    {
        PaneScreen s;
        auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(Pane.WaitFor("O R L I X 3 2", 20000, &s)) << s.Dump();
        while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(20)) {
            const auto [x, y] = BoxAt(s);
            if (x != 0 && std::isdigit(static_cast<unsigned char>(s.At(x + 32, y + 11).Character))) return s;
            Sleep(50);
            s = Pane.Capture();
        }
        ADD_FAILURE() << "the box was never drawn whole\n" << s.Dump();
        return s;
    }
    SimRun Finish() { return Run->Wait(); }

    TmuxPane Pane;
    SimRunOptions Options;
    std::string Statistics;
    std::unique_ptr<BackgroundRun> Run;
};

TEST_F(HostScreen, IdleBoxLayoutMovesEveryTenSecondsWithItsClock)
{
    ModemScript s = HostScript();
    s.ExpectExit(0, 80000);
    AnswerReset(s);
    // A clock four times as fast: a move every 2.5 s.
    Start("IN=ATZ\n", {"/HOST"}, s, "2026-12-20 10:00:00 x4");
    PaneScreen first = WaitForBox();
    // The frame, the labels and the values in their colours, relative to the
    // box's corner (it starts at 1,1 and may have moved already).
    const auto [x, y] = BoxAt(first);
    ASSERT_NE(x, 0) << first.Dump();
    EXPECT_EQ(first.At(x, y).Character, 0xC9) << first.Dump();
    EXPECT_EQ(first.At(x, y).Attribute(), 31);
    EXPECT_EQ(first.At(x + 34, y + 16).Character, 0xBC);
    EXPECT_EQ(first.At(x, y + 4).Character, 0xCC);
    EXPECT_EQ(first.At(x + 11, y + 1).Attribute(), 30);
    EXPECT_EQ(first.TextAt(x + 2, y + 5, 12), "Current time");
    EXPECT_EQ(first.At(x + 2, y + 5).Attribute(), 30);
    EXPECT_EQ(first.TextAt(x + 2, y + 12, 10), "Next event");
    EXPECT_EQ(first.TextAt(x + 19, y + 12, 14), "None scheduled");
    EXPECT_EQ(first.At(x + 19, y + 12).Attribute(), 27);
    EXPECT_EQ(first.TextAt(x + 28, y + 7, 5), "    0");
    EXPECT_EQ(first.TextAt(x + 2, y + 14, 31), "[^R] Reset    [^A] Force Answer");
    EXPECT_EQ(first.TextAt(x + 2, y + 15, 31), "[Esc] Exit  [Enter] Local Logon");
    EXPECT_EQ(first.At(x + 3, y + 14).Attribute(), 31);
    EXPECT_EQ(first.At(x + 2, y + 14).Attribute(), 29);
    // Outside the box the screen is blank grey on black.
    const int outside = x > 40 ? 10 : 60;
    EXPECT_EQ(first.At(outside, 20).Character, ' ');
    EXPECT_EQ(first.At(outside, 20).Attribute(), 7);

    // The clock ticks every second with a moving box.
    Sleep(600);
    std::set<std::string> clocks;
    std::set<std::pair<int, int>> places{BoxAt(first)};
    auto begin = std::chrono::steady_clock::now();
    PaneScreen now;
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(12) && places.size() < 3) {
        now = Pane.Capture();
        auto at = BoxAt(now);
        if (at.first != 0) {
            places.insert(at);
            EXPECT_GE(at.first, 1);
            EXPECT_LE(at.first, 46) << now.Dump();
            EXPECT_GE(at.second, 1);
            EXPECT_LE(at.second, 9) << now.Dump();
            const std::string clock = now.TextAt(at.first + 25, at.second + 5, 8);
            if (IsClock(clock)) clocks.insert(clock);
        }
        Sleep(150);
    }
    EXPECT_GE(places.size(), 2u) << "the box never moved\n" << now.Dump();
    EXPECT_GE(clocks.size(), 4u) << "the clock did not tick every second";
    // A moved box leaves nothing behind: only one title on the screen.
    now = WaitForBox();
    auto at = BoxAt(now);
    int titles = 0;
    for (int r = 1; r <= 25; ++r) titles += Has(now.RowText(r), "O R L I X 3 2") ? 1 : 0;
    EXPECT_EQ(titles, 1) << now.Dump();
    if (at != std::make_pair(1, 1)) {
        EXPECT_NE(now.At(1, 1).Character, 0xC9) << now.Dump();
    }

    Pane.Keys({"Escape"});
    SimRun run = Finish();
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.SawCommand("ATH0")) << "Esc resets the modem";
}

TEST_F(HostScreen, FixedBoxShowsTheTimeEveryTenSeconds)
{
    ModemScript s = HostScript();
    s.ExpectExit(0, 80000);
    AnswerReset(s);
    Start("IN=ATZ\n", {"/HOST", "/NH"}, s, "2026-12-20 10:00:00 x4");
    WaitForBox();
    std::set<std::string> clocks;
    auto begin = std::chrono::steady_clock::now();
    PaneScreen now;
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(7)) {
        now = Pane.Capture();
        EXPECT_EQ(BoxAt(now), std::make_pair(1, 1)) << now.Dump();
        const std::string clock = now.TextAt(26, 6, 8);
        if (IsClock(clock)) clocks.insert(clock);
        Sleep(150);
    }
    // About 28 s of clock: two or three ten-second steps, never one a second,
    // each written in the first seconds after a tenth (a pass may skip one).
    EXPECT_GE(clocks.size(), 1u) << now.Dump();
    EXPECT_LE(clocks.size(), 5u);
    for (const std::string& c : clocks) EXPECT_LE(c[7] - '0', 6) << c << " is not just after a tenth second";
    Pane.Keys({"Escape"});
    SimRun run = Finish();
    EXPECT_EQ(run.ExitCode, 0) << run.Transcript;
}

// With a fixed box the idle loop sleeps until the next ten-second work, yet
// a key ends the sleep at once: Esc brings the status screen well before
// the next pass would have come.
TEST_F(HostScreen, AKeyIsTakenAtOnceWhileTheLoopSleeps)
{
    ModemScript s = HostScript();
    s.ExpectExit(0, 60000);
    AnswerReset(s);
    Start("IN=ATZ\n", {"/HOST", "/NH"}, s);
    WaitForBox();
    Sleep(1500);
    Pane.Keys({"Escape"});
    PaneScreen after;
    EXPECT_TRUE(Pane.WaitFor("DTE: ", 3000, &after)) << after.Dump();
    SimRun run = Finish();
    EXPECT_EQ(run.ExitCode, 0) << run.Transcript;
}

TEST_F(HostScreen, AltKeyExitsWithItsErrorlevelUnboundOneOnlyDims)
{
    ModemScript s = HostScript();
    s.ExpectExit(50, 60000);
    AnswerReset(s);
    Start("IN=ATZ\nKY=Q,50\n", {"/HOST", "/NH"}, s);   // a box that stays where it was dimmed
    WaitForBox();
    Pane.Keys({"M-w"});   // entry 1: not bound
    Sleep(1500);
    PaneScreen dimmed = Pane.Capture();
    EXPECT_EQ(dimmed.At(1, 1).Character, 0xC9) << dimmed.Dump();   // the characters stay
    EXPECT_EQ(dimmed.At(1, 1).Attribute(), 7);
    EXPECT_EQ(dimmed.At(12, 2).Attribute(), 7);
    Pane.Keys({"M-q"});
    PaneScreen pressed;
    EXPECT_TRUE(Pane.WaitFor("<Alt-Q> pressed.", 10000, &pressed)) << pressed.Dump();
    SimRun run = Finish();
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.ExitCode, 50);
    EXPECT_TRUE(run.SawCommand("ATH0")) << "the modem is reset before the exit";
}

TEST_F(HostScreen, EnterWritesTheLocalLogonLineBusiesOutAndExitsWith3)
{
    const struct {
        const char* config;
        const char* clock;
        const char* minutes;
    } cases[] = {{"PI=1\nIN=ATZ\n", "", "1440"}, {"PI=1\nIN=ATZ\nEV=10:30,40\nEV=22:00,41\n", "2026-12-20 10:00:00", "30"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        ModemScript s = HostScript();
        s.Expect("ATH0M", 30000).Reply("OK").ExpectExit(3, 10000);
        Start(c.config, {"/HOST"}, s, c.clock);
        PaneScreen box;
        ASSERT_TRUE(Pane.WaitFor(c.clock[0] != 0 ? " minutes" : "None scheduled", 20000, &box)) << box.Dump();
        if (c.clock[0] != 0) {
            const auto [x, y] = BoxAt(box);
            EXPECT_EQ(box.TextAt(x + 20, y + 12, 13), "   30 minutes") << box.Dump();
        }
        Pane.Keys({"Enter"});
        SimRun run = Finish();
        EXPECT_TRUE(run.ScriptOk) << run.Transcript;
        EXPECT_EQ(run.HomeFile("ZUDAD1.BAT"), Options.HomeDir + "/EXEBBS.BAT LOCAL 1 " + c.minutes + "\n");
        EXPECT_TRUE(Has(run.Log("1"), "local logon")) << run.Log("1");
        EXPECT_FALSE(run.HangUpOnClose) << "the busied-out line must keep DTR";
    }
}

TEST_F(HostScreen, CtrlRResetsTheCountersOnScreenAndInTheFile)
{
    Statistics = std::string(reinterpret_cast<const char*>(StatRecord(5, 300, 2, 1, 65535, 7).data()), 20);
    ModemScript s = HostScript();
    s.ExpectExit(0, 60000);
    AnswerReset(s);
    Start("IN=ATZ\n", {"/HOST", "/NH"}, s);
    PaneScreen before = WaitForBox();
    EXPECT_EQ(before.TextAt(29, 8, 5), "    5") << before.Dump();
    EXPECT_EQ(before.TextAt(29, 9, 5), "  300");
    EXPECT_EQ(before.TextAt(29, 11, 5), "    7");   // voice calls
    EXPECT_EQ(before.TextAt(29, 12, 5), "    1");   // mail crash calls
    Pane.Keys({"C-r"});
    PaneScreen after;
    auto begin = std::chrono::steady_clock::now();
    do {
        Sleep(200);
        after = Pane.Capture();
    } while (after.TextAt(29, 9, 5) != "    0" && std::chrono::steady_clock::now() - begin < std::chrono::seconds(10));
    for (int row = 8; row <= 12; ++row) EXPECT_EQ(after.TextAt(29, row, 5), "    0") << after.Dump();
    // A fresh file at once, before the run ends.
    EXPECT_EQ(Hex(ReadStatFile(Options.HomeDir)), Hex(StatRecord(0, 0, 0, 0, 65535, 0)));
    Pane.Keys({"Escape"});
    SimRun run = Finish();
    EXPECT_EQ(run.ExitCode, 0) << run.Transcript;
    EXPECT_EQ(Hex(ReadStatFile(Options.HomeDir)), Hex(StatRecord(0, 0, 0, 0, 65535, 0)));
}

TEST_F(HostScreen, CtrlAForcesAnAnswer)
{
    ModemScript s = HostScript();
    s.Expect("ATA", 30000).Reply("NO CARRIER").ExpectExit(1, 15000);
    AnswerReset(s);
    Start("IN=ATZ\n", {"/HOST"}, s);
    WaitForBox();
    Pane.Keys({"C-a"});
    SimRun run = Finish();
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_TRUE(Has(run.Log(), "Ctrl-A, Force Answer")) << run.Log();
}

TEST_F(HostScreen, PendingEventScreenAsLaidOutThenEscEndsWith0)
{
    ModemScript s = HostScript();
    s.Expect("ATH0M", 30000).Reply("OK").ExpectExit(0, 60000);
    Start("IN=ATZ\nEV=12:00,20\n", {"/HOST"}, s, "2026-12-20 11:59:30");
    PaneScreen p;
    ASSERT_TRUE(Pane.WaitFor("Pending Event", 20000, &p)) << p.Dump();
    Sleep(1200);   // the busy-out line and a clock tick
    p = Pane.Capture();
    // The panel: a double frame (1,1)-(27,9) in colour 31.
    EXPECT_EQ(p.At(1, 1).Character, 0xC9) << p.Dump();
    EXPECT_EQ(p.At(27, 1).Character, 0xBB);
    EXPECT_EQ(p.At(1, 9).Character, 0xC8);
    EXPECT_EQ(p.At(27, 9).Character, 0xBC);
    EXPECT_EQ(p.At(1, 1).Attribute(), 31);
    EXPECT_EQ(p.At(9, 1).Character, 0xCB);
    EXPECT_EQ(p.TextAt(3, 2, 21), "ORLIX\xBA  Pending Event");
    EXPECT_EQ(p.TextAt(1, 3, 27), "\xCC" + std::string(7, '\xCD') + "\xCA" + std::string(17, '\xCD') + "\xB9");
    EXPECT_EQ(p.TextAt(3, 4, 10), "Errorlevel");
    EXPECT_EQ(p.TextAt(3, 5, 10), "Event Time");
    EXPECT_EQ(p.TextAt(3, 6, 12), "Current Time");
    EXPECT_EQ(p.TextAt(1, 7, 27), "\xCC" + std::string(25, '\xCD') + "\xB9");
    EXPECT_EQ(p.TextAt(3, 8, 18), "[Esc] Exit Program");
    EXPECT_EQ(p.At(4, 8).Attribute(), 29);
    EXPECT_EQ(p.At(3, 8).Attribute(), 31);
    EXPECT_EQ(p.At(8, 8).Attribute(), 31);
    EXPECT_EQ(p.TextAt(23, 4, 3), " 20");
    EXPECT_EQ(p.At(24, 4).Attribute(), 30);
    EXPECT_EQ(p.TextAt(18, 5, 8), "12:00:59");
    EXPECT_EQ(p.At(18, 5).Attribute(), 30);
    EXPECT_EQ(p.TextAt(18, 6, 6), "11:59:");
    EXPECT_EQ(p.At(18, 6).Attribute(), 30);
    EXPECT_EQ(p.TextAt(34, 4, 35), " No calls currently being accepted ");
    EXPECT_EQ(p.At(34, 4).Attribute(), 79);
    EXPECT_NE(p.Find("Busying out phone line.").first, 0) << p.Dump();

    Pane.Keys({"Escape"});
    PaneScreen aborted;
    EXPECT_TRUE(Pane.WaitFor("Program aborted.", 10000, &aborted)) << aborted.Dump();
    SimRun run = Finish();
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_FALSE(run.SawCommand("ATH0")) << "the busied-out modem is not reset";
}

// Any other key, Ctrl-C too (a key here, not the interrupt signal), shows
// what the keys do and the run goes on; Esc then ends it, in the log too.
TEST_F(HostScreen, OtherKeysShowWhatTheKeysDo)
{
    ModemScript s = HostScript();
    s.ExpectExit(0, 60000);
    AnswerReset(s);
    Start("IN=ATZ\n", {"/HOST", "/NH"}, s);
    WaitForBox();
    const char* help = "Keys: Ctrl-A answer, Enter logon, Ctrl-R reset, Esc end, Alt exit";
    Pane.Keys({"C-c"});
    PaneScreen shown;
    EXPECT_TRUE(Pane.WaitFor(help, 10000, &shown)) << shown.Dump();
    Pane.Keys({"Escape"});
    SimRun run = Finish();
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(Has(run.Log(), "  Esc pressed: the run ends\n")) << run.Log();
}

// While the program waits for the modem's answer in a call, another key
// says what Esc does there; Esc then ends the run with the modem reset.
TEST_F(HostScreen, OtherKeysInACallShowWhatTheKeysDo)
{
    ModemScript s = HostScript();
    s.Expect("ATA").ExpectExit(0, 60000);
    AnswerReset(s);
    s.Answer("ATH0Z");   // the hang-up of the escape
    Start("IN=ATZ\n", {"/RING"}, s);
    PaneScreen shown;
    ASSERT_TRUE(Pane.WaitFor("Awaiting modem response", 20000, &shown)) << shown.Dump();
    Pane.Keys({"x"});
    EXPECT_TRUE(Pane.WaitFor("Keys here: Esc ends the run and", 10000, &shown)) << shown.Dump();
    EXPECT_NE(shown.Find("resets the modem; Esc Esc while").first, 0) << shown.Dump();
    Pane.Keys({"Escape"});
    SimRun run = Finish();
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_TRUE(Has(run.Log(), "  user escape\n")) << run.Log();
}

// While a command waits for its OK only Esc, twice, does anything: another
// key says so, and Esc Esc is the emergency abort.
TEST_F(HostScreen, OtherKeysWhileACommandWaitsShowTheEmergencyAbort)
{
    ModemScript s;
    s.ExpectDtrDrop().ExpectDtrRaise().Expect("ATZ").ExpectExit(0, 30000);
    Start("IN=ATZ\n", {"/INIT"}, s);
    PaneScreen shown;
    ASSERT_TRUE(Pane.WaitFor("DTR raise", 20000, &shown)) << shown.Dump();
    Sleep(500);
    Pane.Keys({"C-c"});
    EXPECT_TRUE(Pane.WaitFor("Keys here: Esc, then Esc again,", 4000, &shown)) << shown.Dump();
    EXPECT_NE(shown.Find("aborts at once (emergency abort).").first, 0) << shown.Dump();
    Pane.Keys({"Escape"});
    EXPECT_TRUE(Pane.WaitFor("Press <Esc> to confirm abort", 4000, &shown)) << shown.Dump();
    Pane.Keys({"Escape"});
    SimRun run = Finish();
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_TRUE(Has(run.Log(), "  emergency abort\n")) << run.Log();
    EXPECT_FALSE(Has(run.Log(), "unable to initialize")) << "ended within the first attempt\n" << run.Log();
}

}  // namespace
