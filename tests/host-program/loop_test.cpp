// The waiting loop through the real program on the scripted modem: what a
// byte from the modem starts, /RING, the start steps and the init strings.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "filetext.h"
#include "host_fixture.h"

namespace {

// The time of the first event of the transcript with exactly this text.
double SecondsAt(const SimRun& run, SimEventKind kind, const std::string& text)
{
    for (const SimEvent& e : run.Events)
        if (e.Kind == kind && e.Text == text) return e.Seconds;
    return -1;
}

TEST(HostLoop, RingReportStartsAnsweringOtherBytesAreDroppedOneAPass)
{
    // Seven bytes that start no ring report, then the ring's own CR LF in
    // verbose form: each is dropped on a pass of its own, which takes about
    // a second with the loop's two pauses and next to nothing with /PH.
    const struct {
        bool numeric;
        const char* mode;
        const char* ring;
        double minSeconds, maxSeconds;
    } cases[] = {{false, "/HOST", "\r\nRING\r\n", 6.0, 30.0}, {true, "/PH", "2\r", 0.0, 3.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SimRunOptions o = HostRun("IN=ATZ\n", {"/HOST", c.mode});
        ModemScript s = HostScript();
        s.Pause(1500).Raw("x\r\nOK\r\n").Numeric(c.numeric).Line("RING");
        s.Expect("ATA", 20000).Numeric(false).Reply("NO CARRIER").ExpectExit(1, 15000);
        AnswerReset(s);
        SimRun run = RunModemSim(s, o);
        EXPECT_TRUE(run.ScriptOk) << run.Transcript;
        EXPECT_TRUE(Has(run.Log(), "Answering phone")) << run.Log();
        // The dropped bytes never reached the answering step as a line.
        EXPECT_FALSE(Has(run.Log(), "extra id [")) << run.Log();
        const double ring = SecondsAt(run, SimEventKind::ToProgram, c.ring);
        const double answer = SecondsAt(run, SimEventKind::Command, "ATA");
        ASSERT_GE(ring, 0) << run.Transcript;
        EXPECT_GE(answer - ring, c.minSeconds) << run.Transcript;
        EXPECT_LE(answer - ring, c.maxSeconds) << run.Transcript;
    }
}

// The voluntary context switches of the running program: one each time it
// went to sleep in a wait and woke again.
long WakeUps(const std::string& home)
{
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("LCK..", 0) != 0) continue;
        std::string pid = ReadFileText(entry.path().string());
        pid.erase(0, pid.find_first_not_of(' '));
        pid.erase(pid.find_last_not_of(" \n") + 1);
        std::istringstream status(ReadFileText("/proc/" + pid + "/status"));
        std::string row;
        while (std::getline(status, row))
            if (row.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(row.substr(24));
    }
    return -1;
}

// Waiting for a call without a terminal, the loop wakes only for its work
// (the idle check once in ten seconds), with /PH as without: the loops that
// slept 500 ms twice a pass or polled the port every 50 ms woke 3 and 20
// times a second.
TEST(HostLoop, AnIdleLoopWakesOnlyForItsWork)
{
    for (const char* mode : {"/HOST", "/PH"}) {
        SCOPED_TRACE(mode);
        SimRunOptions o = HostRun("IN=ATZ\n", {"/HOST", mode});
        ModemScript s = HostScript();
        s.ExpectExit(4, 30000);
        BackgroundRun run(s, o);
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        const long before = WakeUps(o.HomeDir);
        std::this_thread::sleep_for(std::chrono::milliseconds(6000));
        const long after = WakeUps(o.HomeDir);
        WriteHomeFile(o.HomeDir, "EXIT4.SEM", "");
        const SimRun done = run.Wait();
        ASSERT_GE(before, 0) << done.Transcript;
        ASSERT_GE(after, before) << done.Transcript;
        EXPECT_LE(after - before, 6) << "wake-ups in 6 seconds of waiting\n" << done.Transcript;
        EXPECT_TRUE(done.ScriptOk) << done.Transcript;
    }
}

TEST(HostLoop, RingModeAnswersAtOnceAfterTheInitStrings)
{
    SimRunOptions o = HostRun("IN=ATZ\nIN=ATS0=0\n", {"/RING"});
    ModemScript s;
    s.ExpectDtrDrop().ExpectDtrRaise().Expect("ATZ").Reply("OK").Expect("ATS0=0").Reply("OK");
    s.Expect("ATA", 5000).Reply("NO CARRIER").ExpectExit(1, 15000);
    AnswerReset(s);
    SimRun run = RunModemSim(s, o);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_TRUE(Has(run.Stdout, "Modem initialized successfully.")) << run.Stdout;
}

TEST(HostLoop, InitStringRefusedEndsWithErrorlevel1)
{
    SimRunOptions o = HostRun("IN=ATZ\nIN=AT&BOGUS\n", {"/HOST"});
    ModemScript s = HostScript();
    for (int i = 0; i < 3; ++i) s.Expect("AT&BOGUS").Reply("ERROR");
    s.ExpectExit(1, 30000);
    s.Answer("ATH0Z").Answer("ATH0").Answer("AT+FCLASS=0").Answer("ATZ");
    SimRun run = RunModemSim(s, o);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_TRUE(Has(run.Stdout, "Modem initialization failure.")) << run.Stdout;
    EXPECT_TRUE(Has(run.Log(), "cannot initialize host mode")) << run.Log();
    EXPECT_FALSE(Has(run.Stdout, "Modem initialized successfully.")) << run.Stdout;
}

TEST(HostLoop, NoInitStringsSendsNothingBeforeWaiting)
{
    SimRunOptions o = HostRun("", {"/HOST"});
    WriteHomeFile(o.HomeDir, "EXIT4.SEM", "");
    ModemScript s;
    s.ExpectDtrDrop().ExpectDtrRaise().ExpectExit(4, 15000);
    SimRun run = RunModemSim(s, o);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_TRUE(run.Commands.empty()) << run.Transcript;
    EXPECT_TRUE(Has(run.Stdout, "Modem initialized successfully.")) << run.Stdout;
}

}  // namespace
