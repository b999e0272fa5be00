// Switches that end the run: each runs in a death test.
#include "shell/switches.h"
#include "shell_fixture.h"

using SwitchTest = ShellTest;

TEST_F(SwitchTest, NumbersTheSettingCannotHoldAreRefused)
{
    // (.|\n)* lets the pattern run across lines.
    EXPECT_EXIT_SAYING(ApplySwitch("/EM:65536"), 0, "/EM \\[65536\\] must be 0\\.\\.65535(.|\n)*Exit Errorlevel \\[0\\]");
    // The message says 256 without the X, so the range is checked once the letter is off.
    EXPECT_EXIT_SAYING(ApplySwitch("/DI:X256"), 0, "/DI \\[256\\] must be 0\\.\\.255");
    EXPECT_EXIT_SAYING(ApplySwitch("/SL:40000"), 0, "/SL \\[40000\\] must be -32768\\.\\.32767");
    EXPECT_EXIT_SAYING(ApplySwitch("/TA:2000"), 0, "/TA \\[2000\\] must be 0\\.\\.1000");
    // Outside a death test: an accepted value must return here, where the setting can be read.
    ApplySwitch("/EM:65535");
    EXPECT_EQ(Settings.MaxElapsedSeconds, 65535);
}

TEST_F(SwitchTest, HwEndsTheRunWithZero)
{
    const char* says = "/HW switch only valid on DOS version!  XON/XOFF works great in OS/2!\n\n\n(.|\n)*Exit Errorlevel \\[0\\]";
    EXPECT_EXIT_SAYING(ApplySwitch("/HW"), 0, says);
    // Lower case and a value change nothing.
    EXPECT_EXIT_SAYING(ApplySwitch("/hw:x"), 0, says);
}
