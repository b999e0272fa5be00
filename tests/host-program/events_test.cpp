// The idle check through the real program: exit semaphores, the idle limit
// with its midnight rule, the next event, the pending event at second 59 of
// its minute and the catch-up of an event missed between runs. Times of day
// come from libfaketime (set, and sped up where minutes would pass).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "host/events.h"
#include "host/hostloop.h"
#include "host_fixture.h"

namespace {

// The first line of the log that contains `part`.
std::string LogLineWith(const std::string& log, const std::string& part)
{
    std::size_t at = log.find(part);
    if (at == std::string::npos) return "";
    std::size_t begin = log.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return log.substr(begin, log.find('\n', at) - begin);
}

// The time of the first event of the transcript whose text contains `part`.
double SecondsAt(const SimRun& run, const std::string& part)
{
    for (const SimEvent& e : run.Events)
        if (e.Text.find(part) != std::string::npos) return e.Seconds;
    return -1;
}

TEST(IdleCheck, MinutesUntilAnEventWrapToTomorrow)
{
    const struct {
        int time, now, minutes;
    } cases[] = {
        {23 * 60 + 30, 23 * 60, 30},  {2 * 60, 23 * 60, 180},      {2 * 60, 23 * 60 + 45, 135},
        {23 * 60 + 30, 23 * 60 + 45, 1425}, {12 * 60, 12 * 60, 0}, {0, 23 * 60 + 59, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MinutesUntil(static_cast<uint16_t>(c.time), static_cast<uint16_t>(c.now)), c.minutes)
            << c.time << " from " << c.now;
}

TEST(IdleCheck, SemaphoreErrorlevelComesFromTheName)
{
    const struct {
        const char* name;
        int errorlevel;
    } cases[] = {{"EXIT7.SEM", 7}, {"EXIT12.SEM", 12}, {"exit3.sem", 3}, {"EXIT.SEM", 0}, {"EXITAB.SEM", 0},
                 {"EXIT250.SEM", 250}};
    for (const auto& c : cases) EXPECT_EQ(SemaphoreErrorlevel(c.name), c.errorlevel) << c.name;
}

TEST(IdleCheck, Exit7SemaphoreEndsHostModeWithinTenSeconds)
{
    SimRunOptions o = HostRun("IN=ATZ\n", {"/HOST"});
    ModemScript s = HostScript();
    s.ExpectExit(7, 30000);
    const auto begin = std::chrono::steady_clock::now();
    SimRun run = RunWithFileAfter(s, o, 3000, "exit7.sem");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.ExitCode, 7);
    // Created 3 s in; the check runs in the first pass after each second that
    // ends in 0, and a pass takes a little more than a second.
    EXPECT_LT(seconds - 3.0, 10.0 + 3.0);
    EXPECT_TRUE(Has(run.Stdout, "Exit semaphore [exit7.sem]")) << run.Stdout;
    EXPECT_TRUE(Has(run.Log(), "host exit semaphore, errorlevel 7")) << run.Log();
    EXPECT_EQ(run.HomeFile("exit7.sem"), "");
    EXPECT_FALSE(Has(run.Stdout, "Busying out")) << run.Stdout;
    // No modem reset, and the line hangs up on close as before.
    EXPECT_EQ(run.Commands.size(), 1u) << run.Transcript;
    EXPECT_TRUE(run.HangUpOnClose);
}

TEST(IdleCheck, TenSecondWorkRunsOncePerTenSecondsEvenWhenSecondsAreSkipped)
{
    const struct {
        int last, now;
        bool due;
    } cases[] = {
        {10, 11, true},  {9, 10, false}, {9, 11, true},  {59, 0, false}, {59, 1, true},
        {0, 1, true},    {11, 19, false}, {45, 51, true}, {55, 5, true},  {61, 10, false},
        {61, 11, false}, {1, 0, true},   // the passes stood still for almost a minute
    };
    for (const auto& c : cases) EXPECT_EQ(TenSecondWorkDue(c.last, c.now), c.due) << c.last << " -> " << c.now;
}

TEST(IdleCheck, SemaphoreIsFoundWhenThePassesStepOverEveryTenthSecond)
{
    // A stopped clock that the test moves on by 12 s at a time: the loop sees
    // seconds 1, 13, 25, 37, 49, 1, ... and never one that ends in 0, as a
    // busy machine that skips a second now and then would.
    // The faked clock of HostRun, read from a file instead of running on.
    SimRunOptions o = HostRun("IN=ATZ\n", {"/HOST"}, "2026-12-20 10:00:01");
    o.Env.erase("FAKETIME");
    const std::string stamp = o.HomeDir + "/clock.rc";
    auto setClock = [&](int step) {
        const int seconds = 1 + 12 * step;
        char text[40];
        std::snprintf(text, sizeof text, "2026-12-20 10:%02d:%02d\n", seconds / 60, seconds % 60);
        WriteHomeFile(o.HomeDir, "clock.rc", text);
    };
    setClock(0);
    o.Env["FAKETIME_TIMESTAMP_FILE"] = stamp;
    ModemScript s = HostScript();
    s.ExpectExit(7, 20000);
    BackgroundRun background(s, o);
    for (int step = 1; step <= 14; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        if (step == 4) WriteHomeFile(o.HomeDir, "EXIT7.SEM", "");
        setClock(step);
    }
    SimRun run = background.Wait();
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.ExitCode, 7);
    EXPECT_TRUE(Has(run.Log(), "host exit semaphore, errorlevel 7")) << run.Log();
}

TEST(IdleCheck, IdleLimitEndsWithErrorlevel6AndTheLineBusy)
{
    const struct {
        const char* mode;
        const char* clock;
        const char* limit;
    } cases[] = {
        {"/HOST:1", "2026-12-20 10:29:55 x4", "idle [1] minutes"},     // one minute after the start minute
        {"/HOST:600", "2026-12-20 23:59:45 x4", "idle [600] minutes"}, // midnight ends any limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SimRunOptions o = HostRun("IN=ATZ\n", {c.mode}, c.clock);
        ModemScript s = HostScript();
        s.Expect("ATH0M", 30000).Reply("OK").ExpectExit(6, 10000);
        SimRun run = RunModemSim(s, o);
        EXPECT_TRUE(run.ScriptOk) << run.Transcript;
        EXPECT_TRUE(Has(run.Stdout, "Idle time limit reached.")) << run.Stdout;
        EXPECT_TRUE(Has(run.Log(), c.limit)) << run.Log();
        EXPECT_FALSE(run.HangUpOnClose) << "the busied-out line must keep DTR";
    }
}

TEST(IdleCheck, RunStartedJustAfterMidnightIsNotEndedAtOnce)
{
    SimRunOptions o = HostRun("IN=ATZ\n", {"/HOST:600"}, "2026-12-20 00:00:02 x4");
    ModemScript s = HostScript();
    s.ExpectExit(5, 30000);
    SimRun run = RunWithFileAfter(s, o, 5000, "EXIT5.SEM");
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_FALSE(run.SawCommand("ATH0M")) << run.Transcript;
    EXPECT_FALSE(Has(run.Stdout, "Idle time limit reached.")) << run.Stdout;
}

TEST(IdleCheck, NextEventIsTheNearestAndIsStoredAsPending)
{
    const struct {
        const char* clock;
        uint16_t pending;
    } cases[] = {{"2026-12-20 23:00:00 x4", 23 * 60 + 30}, {"2026-12-20 23:45:00 x4", 2 * 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        SimRunOptions o = HostRun("IN=ATZ\nEV=02:00,10\nEV=23:30,11\n", {"/HOST"}, c.clock);
        ModemScript s = HostScript();
        s.ExpectExit(9, 30000);
        SimRun run = RunWithFileAfter(s, o, 2500, "EXIT9.SEM");
        EXPECT_TRUE(run.ScriptOk) << run.Transcript;
        EXPECT_EQ(WordAt(ReadStatFile(o.HomeDir), 16), c.pending);
        EXPECT_FALSE(run.SawCommand("ATH0M"));
    }
}

TEST(IdleCheck, EventDueShowsPendingScreenAndEndsAtSecond59)
{
    // The event is 2 minutes away at the check at 11:58:0x; the wait then
    // runs to 12:00:59 on a clock five times as fast (at ten times a wake-up
    // 100 ms late on a loaded machine is a second late on the clock).
    SimRunOptions o = HostRun("IN=ATZ\nEV=12:00,20\n", {"/HOST"}, "2026-12-20 11:57:52 x5");
    WriteStatFile(o.HomeDir, StatRecord(4, 3, 2, 1, 65535, 6));
    ModemScript s = HostScript();
    s.Expect("ATH0M", 30000).Reply("OK").ExpectExit(20, 70000);
    SimRun run = RunModemSim(s, o);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    const std::string log = run.Log();
    // The busy-out at a check in 11:58, two minutes ahead, not at 11:57.
    EXPECT_EQ(LogLineWith(log, "->[ATH0M]").substr(0, 6), "11:58:") << log;
    EXPECT_TRUE(Has(log, "12:00:59  event exit with errorlevel [20]")) << log;
    EXPECT_FALSE(Has(run.Stdout, "CATCHING UP")) << run.Stdout;
    // Nothing pending any more, the counters as they were.
    EXPECT_EQ(Hex(ReadStatFile(o.HomeDir)), Hex(StatRecord(4, 3, 2, 1, 65535, 6)));
    EXPECT_FALSE(run.HangUpOnClose);
    // The busy-out came at 11:58, the exit a minute later (at least 5 s at five times).
    EXPECT_GT(SecondsAt(run, "program ended") - SecondsAt(run, "ATH0M"), 5.0) << run.Transcript;
}

TEST(IdleCheck, EventMissedWhileStoppedIsCaughtUpAtOnce)
{
    // Stopped before 12:00 with the 12:00 event pending, started at 12:30.
    SimRunOptions o = HostRun("IN=ATZ\nEV=12:00,20\nEV=18:00,30\n", {"/HOST"}, "2026-12-20 12:30:00");
    WriteStatFile(o.HomeDir, StatRecord(1, 2, 0, 0, 12 * 60, 3));
    ModemScript s = HostScript();
    s.Expect("ATH0M", 20000).Reply("OK").ExpectExit(20, 10000);
    SimRun run = RunModemSim(s, o);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_TRUE(Has(run.Stdout, "CATCHING UP ON MISSED EVENT...")) << run.Stdout;
    EXPECT_TRUE(Has(run.Log(), "12:30:0")) << run.Log();
    EXPECT_TRUE(Has(run.Log(), "event exit with errorlevel [20]")) << run.Log();
    EXPECT_EQ(Hex(ReadStatFile(o.HomeDir)), Hex(StatRecord(1, 2, 0, 0, 65535, 3)));
}

TEST(IdleCheck, PendingEventStillAheadIsNotCaughtUp)
{
    // Stopped at 11:50 with 12:00 pending, started again at 11:52: no catch-up.
    SimRunOptions o = HostRun("IN=ATZ\nEV=12:00,20\n", {"/HOST"}, "2026-12-20 11:52:00 x4");
    WriteStatFile(o.HomeDir, StatRecord(0, 0, 0, 0, 12 * 60, 0));
    ModemScript s = HostScript();
    s.ExpectExit(9, 30000);
    SimRun run = RunWithFileAfter(s, o, 2500, "EXIT9.SEM");
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_FALSE(Has(run.Stdout, "CATCHING UP")) << run.Stdout;
    EXPECT_EQ(WordAt(ReadStatFile(o.HomeDir), 16), 12 * 60);
}

}  // namespace
