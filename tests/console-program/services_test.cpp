// The day clocks at fixed times of day: this test program runs again under
// libfaketime.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "child.h"
#include "console/console.h"
#include "console/log.h"
#include "fastclock.h"
#include "base/settings.h"

namespace {

// The clock tests that need a given time of day run this test program again
// under libfaketime with ORLIX_CLOCK_CHECK naming the check. The library is
// preloaded directly: the faketime wrapper names a semaphore after its own
// process number, and one left behind by a wrapper that was killed makes a
// later wrapper with the same number refuse to start.
int RunUnderFaketime(const char* fakeTime, const char* check)
{
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
    return RunInChild([&] {
               setenv("ORLIX_CLOCK_CHECK", check, 1);
               setenv("LD_PRELOAD", FakeTimeLibrary, 1);
               setenv("FAKETIME", fakeTime, 1);
               // Under AddressSanitizer the preloaded clock library comes first.
               setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
               execl(self, self, "--gtest_filter=DayClock.DISABLED_UnderFaketime", "--gtest_also_run_disabled_tests",
                     static_cast<char*>(nullptr));
               _exit(127);
           })
        .ExitCode;
}

// Run only as the child of RealClockAtFixedTimes.
TEST(DayClock, DISABLED_UnderFaketime)
{
    const char* check = std::getenv("ORLIX_CLOCK_CHECK");
    if (check == nullptr) GTEST_SKIP() << "runs as the child of the faketime checks";
    if (Text(check) == "stamp") {
        Settings.LogEnabled = false;
        logwrite("x");
        EXPECT_EQ(Log.LastLogTime, "09:05:03");
    } else if (Text(check) == "fraction") {
        EXPECT_DOUBLE_EQ(dayclock(), 43200.25);
        EXPECT_EQ(daysecond(), 43200);
        TimeParts t = gettime();
        EXPECT_EQ(t.Hour, 12);
        EXPECT_EQ(t.Milliseconds, 250);
        DateParts d = getdate();
        EXPECT_EQ(d.Year, 2026);
        EXPECT_EQ(d.Month, 3);
        EXPECT_EQ(d.Day, 4);
        EXPECT_EQ(d.DayOfWeek, 3);   // a Wednesday
    } else {
        // Time runs ten times faster from 23:59:50: 15 s of waiting end
        // past midnight. A loaded machine may start the child late or wake
        // it late; each real tenth of a second is a second here, so the
        // bounds leave room for about one real second of either.
        int32_t start = daysecond();
        double clockStart = dayclock();
        EXPECT_GE(start, 86390);
        EXPECT_LE(start, 86399);
        delay(15000);
        int32_t now = daysecond();
        EXPECT_LT(now, start) << "the day changed";
        EXPECT_EQ(DaySecondsBetween(start, now), now + 86400 - start);
        EXPECT_GE(DaySecondsBetween(start, now), 15);
        EXPECT_LE(DaySecondsBetween(start, now), 26);
        EXPECT_GE(DayClockBetween(clockStart, dayclock()), 15.0);
        EXPECT_LT(DayClockBetween(clockStart, dayclock()), 26.0);
    }
}

TEST(DayClock, RealClockAtFixedTimes)
{
    if (!FakeTimeAvailable()) GTEST_SKIP() << "libfaketime is not installed";
    EXPECT_EQ(RunUnderFaketime("2026-03-04 12:00:00.250", "fraction"), 0);
    EXPECT_EQ(RunUnderFaketime("@2026-03-04 23:59:50 x10", "midnight"), 0);
    EXPECT_EQ(RunUnderFaketime("2026-03-04 09:05:03", "stamp"), 0);
}

}  // namespace
