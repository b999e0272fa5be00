// Waits and elapsed times while the day clock changes under them: both
// daylight-saving changes of Central Europe, midnight, and a step of the
// system clock by an hour either way, as a time daemon makes it. The runs are this test
// program again, or orlix, under libfaketime moving the wall clock only:
// the monotonic clock stays the real one, as on a real system.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "child.h"
#include "console/console.h"
#include "fastclock.h"
#include "harness.h"
#include "modem/modem.h"
#include "modemsim.h"
#include "shell/settings.h"

namespace {

// The wall clock changes this many seconds after the run starts.
constexpr int ChangeAfterSeconds = 2;

struct ClockChange {
    const char* Name;
    const char* Zone;
    // A daylight-saving change: its moment in UTC (year, month, day, hour);
    // otherwise the clock is stepped by StepSeconds.
    int Year, Month, Day, Hour;
    int StepSeconds;
    int DaySecondJump;   // how the time of day moves at the change
};

// Readable parameter in test names and failure messages.
void PrintTo(const ClockChange& c, std::ostream* os) { *os << c.Name; }

const ClockChange Changes[] = {
    {"OctoberChange", "Europe/Berlin", 2026, 10, 25, 1, 0, -3600},
    {"MarchChange", "Europe/Berlin", 2026, 3, 29, 1, 0, 3600},
    {"Midnight", "UTC", 2026, 12, 21, 0, 0, -86399},
    {"StepBack", "UTC", 0, 0, 0, 0, -3600, -3600},
    {"StepForward", "UTC", 0, 0, 0, 0, 3600, 3600},
};

// The environment that makes a program see the change ChangeAfterSeconds
// after it starts.
std::vector<std::pair<std::string, std::string>> FakeClock(const ClockChange& c)
{
    std::vector<std::pair<std::string, std::string>> env = {
        {"LD_PRELOAD", FakeTimeLibrary},
        {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
        {"TZ", c.Zone},
        // A sanitizer build accepts the preloaded clock.
        {"ASAN_OPTIONS", "verify_asan_link_order=0"},
    };
    if (c.Year != 0) {
        std::tm change{};
        change.tm_year = c.Year - 1900;
        change.tm_mon = c.Month - 1;
        change.tm_mday = c.Day;
        change.tm_hour = c.Hour;
        const long offset = static_cast<long>(timegm(&change)) - ChangeAfterSeconds - static_cast<long>(std::time(nullptr));
        env.push_back({"FAKETIME", (offset > 0 ? "+" : "") + std::to_string(offset)});
    } else {
        env.push_back({"FAKETIME", (c.StepSeconds > 0 ? "+" : "") + std::to_string(c.StepSeconds)});
        env.push_back({"FAKETIME_START_AFTER_SECONDS", std::to_string(ChangeAfterSeconds)});
    }
    return env;
}

// Run only as the child of AcrossClockChange.ElapsedTimeKeepsCounting: five
// seconds of ticking with /EM:600, then the largest move of the time of day
// between two ticks and the seconds counted, on standard output.
TEST(ClockChild, DISABLED_TickAcrossTheChange)
{
    if (std::getenv("ORLIX_CLOCK_CHILD") == nullptr) GTEST_SKIP() << "runs as the child of the clock-change test";
    Settings.ScreenMode = 1;
    Settings.LogEnabled = false;
    Settings.MaxElapsedSeconds = 600;
    ResetElapsed();
    const int64_t start = monoms();
    int32_t previous = daysecond();
    int32_t jump = 0;
    while (MsSince(start) < 5000) {
        delay(50);
        tickelapsed();
        const int32_t now = daysecond();
        if (std::abs(now - previous) > std::abs(jump)) jump = now - previous;
        previous = now;
    }
    std::printf("jump=%d elapsed=%u waited=%lld\n", static_cast<int>(jump), static_cast<unsigned>(Modem.ElapsedSeconds),
                static_cast<long long>(MsSince(start)));
    std::fflush(stdout);
    _exit(0);
}

class AcrossClockChange : public testing::TestWithParam<ClockChange> {};

TEST_P(AcrossClockChange, ElapsedTimeKeepsCounting)
{
    if (!FakeTimeAvailable()) GTEST_SKIP() << "libfaketime is not installed";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    {
        const ClockChange& c = GetParam();
        const auto env = FakeClock(c);
        ChildOptions options;
        options.TimeLimitSeconds = 60;
        ChildResult r = RunInChild(
            [&] {
                for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
                setenv("ORLIX_CLOCK_CHILD", "1", 1);
                execl(self, self, "--gtest_also_run_disabled_tests", "--gtest_filter=ClockChild.DISABLED_TickAcrossTheChange",
                      static_cast<char*>(nullptr));
                _exit(127);
            },
            options);
        // Expired, the counter would have ended the run with 1.
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        int jump = 0;
        unsigned elapsed = 0;
        long long waited = 0;
        const std::size_t at = r.Output.find("jump=");
        ASSERT_NE(at, std::string::npos) << r.Output;
        ASSERT_EQ(std::sscanf(r.Output.c_str() + at, "jump=%d elapsed=%u waited=%lld", &jump, &elapsed, &waited), 3);
        // The clock did change under the run ...
        EXPECT_NEAR(jump, c.DaySecondJump, 3) << r.Output;
        // ... and the counter kept the real seconds: whole seconds of the wait.
        EXPECT_EQ(elapsed, static_cast<unsigned>(waited / 1000)) << r.Output;
        EXPECT_GE(elapsed, 5u) << r.Output;
    }
}

// orlix /INIT whose modem takes three seconds to answer ATZ, the clock
// changing during the wait: the command waits its five seconds of real time
// and succeeds, at the first attempt.
TEST_P(AcrossClockChange, InitCommandWaitsItsRealTime)
{
    if (!FakeTimeAvailable()) GTEST_SKIP() << "libfaketime is not installed";
    {
        const ClockChange& c = GetParam();
        ModemScript modem;
        modem.Expect("ATZ").Pause(3000).Reply("OK");
        modem.ExpectExit(0);
        SimRunOptions options;
        options.HomeDir = MakeTempDir("orlix-clock");
        WriteHomeFile(options.HomeDir, "ORLIX.CNF", "PO=1\nIN=ATZ\n");
        options.Args = {"/INIT", "$ORLIX.CNF"};
        for (const auto& [name, value] : FakeClock(c)) options.Env[name] = value;
        SimRun run = RunModemSim(modem, options);
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_EQ(run.ExitCode, 0) << run.Transcript;
        EXPECT_EQ(run.Commands, std::vector<std::string>{"ATZ"}) << run.Transcript;
        EXPECT_EQ(run.Stdout.find("String failed"), std::string::npos) << run.Stdout;
        EXPECT_NE(run.Stdout.find("Modem initialized successfully."), std::string::npos) << run.Stdout;
    }
}

INSTANTIATE_TEST_SUITE_P(Clock, AcrossClockChange, testing::ValuesIn(Changes),
                         [](const testing::TestParamInfo<ClockChange>& info) { return std::string(info.param.Name); });

}  // namespace
