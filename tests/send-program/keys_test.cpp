// The operator's keys during dialling: Space and Esc in the redial wait,
// Space while the first dial result is awaited. The program under the
// scripted modem is this test program itself, started again in a mode that
// runs the real start-up and types the keys the moment the status line
// shows a given text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "modemsim.h"
#include "shell/startup.h"

namespace {

const char* const KeysVariable = "ORLIX_TEST_SEND_KEYS";   // status text, a tab, the keys
const char* const ArgsVariable = "ORLIX_TEST_SEND_ARGS";   // the command line, one per line

std::string TypedKeys, KeyTrigger;
bool KeysTyped = false;

void TypeOnStatus(const Text& message)
{
    if (KeysTyped || message.rfind(KeyTrigger, 0) != 0) return;
    KeysTyped = true;
    ConsoleFeedKeyBytes(TypedKeys);
}

// Not a test of its own: the program the tests below run (with the
// variables set, it never returns).
TEST(DISABLED_SendKeysProgram, Run)
{
    const char* keys = std::getenv(KeysVariable);
    const char* args = std::getenv(ArgsVariable);
    ASSERT_TRUE(keys && args);
    const std::string plan = keys;
    KeyTrigger = plan.substr(0, plan.find('\t'));
    TypedKeys = plan.substr(plan.find('\t') + 1);
    StatusLineHook = TypeOnStatus;
    static std::vector<std::string> words = {"orlix"};
    for (std::string rest = args; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        words.push_back(rest.substr(0, end));
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
    }
    static std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    StartProgram(static_cast<int>(words.size()), argv.data());
}

std::string ThisProgram()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "";
}

std::string OnePageZfax()
{
    std::string f = {'Z', 'y', 'X', 'E', 'L', 0, 2, 0, 0, 0, '\xC0', 0x06, 1, 0, 0, 0};
    for (uint8_t b : {0x00, 0x00, 0x80, 0xB2, 0x59, 0x01, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80,
                      0x00})
        f.push_back(static_cast<char>(b));
    return f;
}

// Runs a send of a one-page file; `keys` are typed when the status line
// first starts with `trigger`.
SimRun RunWithKeys(ModemScript modem, const std::string& trigger, const std::string& keys)
{
    modem.Answer("ATH0Z").Answer("ATH0").Answer("AT+FCLASS=0").Answer("ATZ");
    modem.Answer("AT+FCLASS=?", {"0,1,8", "OK"}).Answer("AT+FCLASS=1");
    SimRunOptions o;
    o.HomeDir = MakeTempDir("orlix-sendkeys");
    WriteHomeFile(o.HomeDir, "ORLIX.CNF", "PO=1\nSW=4\n");
    WriteHomeFile(o.HomeDir, "OUT.ZFX", OnePageZfax());
    o.Program = ThisProgram();
    o.Args = {"--gtest_filter=DISABLED_SendKeysProgram.Run", "--gtest_also_run_disabled_tests"};
    o.Env[KeysVariable] = trigger + "\t" + keys;
    o.Env[ArgsVariable] = "/SEND\n" + o.HomeDir + "/OUT.ZFX\n5551234\n/NB\n$ORLIX.CNF";
    o.TimeLimitMs = 40000;
    return RunModemSim(modem, o);
}

double CommandTime(const SimRun& run, const std::string& command, int occurrence)
{
    for (const SimEvent& e : run.Events)
        if (e.Kind == SimEventKind::Command && e.Text == command && occurrence-- == 0) return e.Seconds;
    return -1;
}

TEST(SendKeys, SpaceEndsTheRedialWaitAfterItsFirstSecond)
{
    ModemScript modem;
    modem.Expect("ATDT5551234").Reply("BUSY").Expect("ATDT5551234", 15000).Reply("NO CARRIER").ExpectExit(1, 20000);
    const SimRun run = RunWithKeys(modem, "Waiting to redial, 4 seconds", " ");
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.Stdout.find("Waiting to redial, 3 seconds"), std::string::npos) << run.Stdout;
    const double wait = CommandTime(run, "ATDT5551234", 1) - CommandTime(run, "ATDT5551234", 0);
    EXPECT_GE(wait, 1.0);
    EXPECT_LT(wait, 3.5) << "not the whole four seconds";
}

TEST(SendKeys, EscInTheRedialWaitEndsTheRunWithoutASendLogLine)
{
    ModemScript modem;
    modem.Expect("ATDT5551234").Reply("BUSY").ExpectExit(0, 20000);
    const SimRun run = RunWithKeys(modem, "Waiting to redial, 4 seconds", "\x1b");
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(CommandTime(run, "ATDT5551234", 1), -1) << "no second dial";
    EXPECT_EQ(run.HomeFile("FAXOUT.LOG"), "");
}

TEST(SendKeys, SpaceWhileTheDialResultIsAwaitedInterruptsTheDial)
{
    ModemScript modem;
    modem.Expect("ATDT5551234").ExpectRaw(" ", 10000).Reply("NO CARRIER").ExpectExit(1, 20000);
    const SimRun run = RunWithKeys(modem, "Dial Attempt #1", " ");
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    const std::string log = run.Log();
    EXPECT_NE(log.find("user interrupt"), std::string::npos) << log;
    EXPECT_NE(log.find("dial result [NO CARRIER]"), std::string::npos) << log;
    EXPECT_NE(run.Stdout.find(" <<< Interrupt >>>"), std::string::npos) << run.Stdout;
    std::string line = run.HomeFile("FAXOUT.LOG");
    EXPECT_NE(line.find("No Fcon"), std::string::npos) << line;
}

}  // namespace
