// The text helpers (shell words as the shell reads them:
// tests/shell-program/text_test.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "base/text.h"
#include "t30/capability.h"

TEST(TextHelpers, Padding)
{
    EXPECT_EQ(PadZero("7", 2), "07");
    // The width is a minimum here: a longer text keeps all its digits, whereas FitText below cuts
    // to exactly the width.
    EXPECT_EQ(PadZero("123", 2), "123");
    EXPECT_EQ(PadBlank("42", 6), "    42");
    EXPECT_EQ(FitText("ABC", 5), "ABC  ");
    EXPECT_EQ(FitText("ABCDEFG", 5), "ABCDE");
    EXPECT_EQ(FitText("", 3), "   ");
    EXPECT_EQ(TrimRight("AB  "), "AB");
    EXPECT_EQ(TrimRight("   "), "");
}

TEST(TextHelpers, TextToNumberTable)
{
    // Leading blanks, one sign and a "$" for hexadecimal after the sign are read; a trailing blank
    // or stray character makes the whole text 0, so a caller cannot tell bad input from a real 0.
    // Values outside int32_t give 0 too: "$FFFFFFFF" is 4294967295, not -1.
    struct Case { const char* text; int32_t value; } cases[] = {
        {" 42", 42}, {"-5", -5}, {"+7", 7}, {"$FF", 255}, {"$ff", 255}, {"-$10", -16},
        {"42 ", 0}, {"4x2", 0}, {"", 0}, {"-", 0}, {"   ", 0}, {"$", 0}, {"$G", 0},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"2147483648", 0}, {"-2147483649", 0}, {"99999999999999999999999", 0},
        {"$FFFFFFFF", 0}, {"1F", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextToNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextHelpers, RepeatUpperUnderscore)
{
    EXPECT_EQ(RepeatChar(char(177), 20), Text(20, char(177)));
    EXPECT_EQ(RepeatChar('x', 0), "");
    // Only ASCII letters change; the byte 0xE4 passes through as it is.
    EXPECT_EQ(UpperCase("abc\xe4z-Z"), "ABC\xe4Z-Z");
    EXPECT_EQ(UnderscoreToBlank("MY_ID_"), "MY ID ");
    EXPECT_EQ(NumberToText(-12), "-12");
    EXPECT_EQ(PageLabel(3), "Page 3");
}

TEST(TextHelpers, SplitSpeedNames)
{
    EXPECT_EQ(NormaliseSplitSpeed("CONNECT 1200/75", 40), "CONNECT 1200");
    // The 75 half is dropped whichever side it stands on, along with the TX and RX marks.
    EXPECT_EQ(NormaliseSplitSpeed("CONNECT 75TX/1200RX", 40), "CONNECT 1200");
    EXPECT_EQ(NormaliseSplitSpeed("CONNECT 75/1200/ARQ", 40), "CONNECT 1200/ARQ");
    EXPECT_EQ(NormaliseSplitSpeed("CONNECT 14400", 40), "CONNECT 14400");
    // The second argument caps the length: six characters end right after "1200", so " Y" is lost.
    EXPECT_EQ(NormaliseSplitSpeed("X 1200/75 Y", 6), "X 1200");
}

TEST(TextHelpers, FaxModeMarks)
{
    const char expected[4] = {' ', '*', '%', '#'};
    for (uint16_t flags = 0; flags < 4; ++flags) {
        Session.PageFlags = flags;
        EXPECT_EQ(FaxModeMark(), expected[flags]);
    }
    // Session is shared by the whole test program, and the loop leaves the flags at 3.
    Session.PageFlags = 0;
}

TEST(TextHelpers, CutAndRest)
{
    EXPECT_EQ(CutText("ABCDEF", 3), "ABC");
    EXPECT_EQ(CutText("AB", 3), "AB");
    // Positions count from 1: the sixth character of "/FAX:MY" is the M.
    EXPECT_EQ(TextFrom("/FAX:MY", 6), "MY");
    EXPECT_EQ(TextFrom("/FAX", 6), "");
}

// Modem lines are told apart by how they begin: a line shorter than the
// prefix, or holding it later on, does not begin with it.
TEST(TextHelpers, Prefixes)
{
    EXPECT_TRUE(StartsWith("+FHNG:0", "+FHNG"));
    EXPECT_TRUE(StartsWith("+FHNG", "+FHNG"));
    EXPECT_FALSE(StartsWith("+FH", "+FHNG"));
    EXPECT_FALSE(StartsWith("GVC +FHNG:0", "+FHNG"));
    EXPECT_FALSE(StartsWith("", "OK"));
    EXPECT_TRUE(StartsWith("RING", ""));
}
