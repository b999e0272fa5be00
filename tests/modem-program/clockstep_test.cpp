// Waits and elapsed times while the day clock changes under them: both
// daylight-saving changes of Central Europe, midnight, and a step of the
// system clock by an hour either way, as a time daemon makes it. The runs are this test
// program again, or orlix, under libfaketime moving the wall clock only:
// the monotonic clock stays the real one, as on a real system. Every fake
// clock stands at a fixed moment, whatever the time of day the tests run at
// (or the clock of the test program itself says).
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <thread>

#include "child.h"
#include "console/console.h"
#include "fastclock.h"
#include "harness.h"
#include "modem/modem.h"
#include "modemsim.h"
#include "base/settings.h"

namespace {

// The wall clock changes this many seconds after the run starts.
constexpr int ChangeAfterSeconds = 2;

struct ClockChange {
    const char* Name;
    const char* Zone;
    // A daylight-saving change or midnight: its moment in UTC (year, month,
    // day, hour), the clock starting ChangeAfterSeconds before it. A step:
    // the clock starts at StepFrom (UTC) and is set StepSeconds on after
    // ChangeAfterSeconds.
    int Year, Month, Day, Hour;
    const char* StepFrom;
    int StepSeconds;
    int DaySecondJump;   // how the time of day moves at the change
};

// Readable parameter in test names and failure messages.
void PrintTo(const ClockChange& c, std::ostream* os) { *os << c.Name; }

const ClockChange Changes[] = {
    {"OctoberChange", "Europe/Berlin", 2026, 10, 25, 1, nullptr, 0, -3600},
    {"MarchChange", "Europe/Berlin", 2026, 3, 29, 1, nullptr, 0, 3600},
    {"Midnight", "UTC", 2026, 12, 21, 0, nullptr, 0, -86399},
    // An hour back from 00:30 or on from 23:30 would cross midnight too: the
    // steps are made at noon.
    {"StepBack", "UTC", 0, 0, 0, 0, "2026-06-15 12:00:00", -3600, -3600},
    {"StepForward", "UTC", 0, 0, 0, 0, "2026-06-15 12:00:00", 3600, 3600},
};

// The real wall clock in seconds since 1970, asked of the kernel itself: a
// suite run under libfaketime (to see that no test depends on the hour)
// shows this process another clock than the children get theirs from.
long RealNow()
{
    timespec now{};
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
    return static_cast<long>(now.tv_sec);
}

// "YYYY-MM-DD hh:mm:ss" of a moment (UTC).
std::string ClockText(long seconds)
{
    const std::time_t t = seconds;
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

long StepStart(const ClockChange& c)
{
    std::tm from{};
    strptime(c.StepFrom, "%Y-%m-%d %H:%M:%S", &from);
    return static_cast<long>(timegm(&from));
}

// The fake clock of one run. A change of the time zone's rules (or
// midnight) is an offset from the real clock that puts the change
// ChangeAfterSeconds after the start. A step is a clock that libfaketime
// reads from a file: the run's start moment, then, ChangeAfterSeconds
// later, that moment plus the seconds gone plus the step.
class FakeClock {
public:
    explicit FakeClock(const ClockChange& c) : Change(c)
    {
        Env = {
            {"LD_PRELOAD", FakeTimeLibrary},
            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
            {"TZ", c.Zone},
            // A sanitizer build accepts the preloaded clock.
            {"ASAN_OPTIONS", "verify_asan_link_order=0"},
        };
        if (c.StepFrom == nullptr) {
            std::tm change{};
            change.tm_year = c.Year - 1900;
            change.tm_mon = c.Month - 1;
            change.tm_mday = c.Day;
            change.tm_hour = c.Hour;
            const long offset = static_cast<long>(timegm(&change)) - ChangeAfterSeconds - RealNow();
            Env.push_back({"FAKETIME", (offset > 0 ? "+" : "") + std::to_string(offset)});
            return;
        }
        Dir = MakeTempDir("orlix-clockstep");
        Stamp = Dir + "/faketime.rc";
        WriteMoment(StepStart(c));
        Env.push_back({"FAKETIME_TIMESTAMP_FILE", Stamp});
        Env.push_back({"FAKETIME_NO_CACHE", "1"});
    }
    ~FakeClock()
    {
        if (Stepper.joinable()) Stepper.join();
    }
    // Called right before the run starts: the step comes ChangeAfterSeconds later.
    void Start()
    {
        if (Change.StepFrom == nullptr) return;
        Stepper = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::seconds(ChangeAfterSeconds));
            WriteMoment(StepStart(Change) + ChangeAfterSeconds + Change.StepSeconds);
        });
    }
    std::vector<std::pair<std::string, std::string>> Env;
    // What the runs must not inherit from a test program that runs under a
    // fake clock of its own: its clock (which would win over the file) and
    // its shared start time.
    std::vector<std::string> Unset = {"FAKETIME", "FAKETIME_SHARED", "FAKETIME_START_AFTER_SECONDS"};

private:
    void WriteMoment(long seconds) const
    {
        // libfaketime reads "@" times in the run's zone; the steps run in UTC.
        WriteHomeFile(Dir, "faketime.rc", "@" + ClockText(seconds) + "\n");
    }
    const ClockChange& Change;
    std::string Dir;
    std::string Stamp;
    std::thread Stepper;
};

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
        FakeClock clock(c);
        const auto env = clock.Env;
        ChildOptions options;
        options.TimeLimitSeconds = 60;
        clock.Start();
        ChildResult r = RunInChild(
            [&] {
                for (const std::string& name : clock.Unset) unsetenv(name.c_str());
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
        FakeClock clock(c);
        for (const auto& [name, value] : clock.Env) options.Env[name] = value;
        options.Unset = clock.Unset;
        clock.Start();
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
