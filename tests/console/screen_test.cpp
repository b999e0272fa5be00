// The screen model: streamed text through the window, direct writes, boxes
// and the colour rule.
#include <gtest/gtest.h>

#include <cstdio>

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "host/hostloop.h"
#include "shell/hooks.h"
#include "modem/modem.h"
#include "serial/serial.h"
#include "shell/records.h"
#include "base/settings.h"

namespace {

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetRunRecords();
        ConsoleResetForTest();
    }
    void TearDown() override { ConsoleResetForTest(); }
};

// The characters of a row between two 1-based columns.
Text Cells(int row, int from, int to)
{
    return ScreenRowText(row).substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
}

TEST_F(ScreenTest, ControlCharactersOnOneRow)
{
    struct Case {
        const char* name;
        Text text;
        Text row;        // the first columns of row 1 afterwards
        int cursorColumn;  // where the next character lands, 1-based
    };
    const Case cases[] = {
        {"carriage return overwrites", "abc\rx", "xbc ", 2},
        {"bell draws nothing", "a\ab", "ab  ", 3},
        {"backspace moves left", "abc\bX", "abX ", 4},
        {"backspace at the left edge stays", "\b\bX", "X   ", 2},
        {"line feed keeps the column", "ab\ncd", "ab  ", 5},
        {"other control bytes are glyphs", Text("a\x1b\x01", 3), Text("a\x1b\x01 ", 4), 4},
    };
    for (const Case& c : cases) {
        ConsoleResetForTest();
        write(c.text);
        EXPECT_EQ(Cells(1, 1, 4), c.row) << c.name;
        write("#");
        int row = WhereY();
        Text rowText = ScreenRowText(row);
        EXPECT_EQ(rowText[static_cast<std::size_t>(c.cursorColumn - 1)], '#') << c.name;
    }
    ConsoleResetForTest();
    write("ab\ncd");
    EXPECT_EQ(Cells(2, 1, 4), "  cd");
}

TEST_F(ScreenTest, WrapAtTheWindowEdgeAndScrollOnTheBottomRow)
{
    // A 34-column window two rows high, drawn over a marked background.
    olcrttransparent(7, '.');
    window(45, 6, 78, 7);
    setcolor(27);
    write(Text(36, 'a'));
    EXPECT_EQ(Cells(6, 45, 78), Text(34, 'a'));
    EXPECT_EQ(Cells(7, 45, 48), "aa..");
    EXPECT_EQ(WhereY(), 2);
    // On the bottom row the next wrap scrolls the window, nothing outside it.
    write(Text(32, 'b') + "cd");
    EXPECT_EQ(Cells(6, 45, 78), "aa" + Text(32, 'b'));
    EXPECT_EQ(Cells(7, 45, 78), "cd" + Text(32, ' '));
    EXPECT_EQ(ScreenAt(47, 7).Attribute, 27);   // the freed row is in the text colour
    EXPECT_EQ(Cells(6, 44, 44), ".");
    EXPECT_EQ(Cells(6, 79, 80), "..");
    EXPECT_EQ(Cells(5, 45, 78), Text(34, '.'));
    EXPECT_EQ(Cells(8, 45, 78), Text(34, '.'));
    // A line feed on the bottom row scrolls too.
    writeln("");
    EXPECT_EQ(Cells(6, 45, 48), "cd  ");
    EXPECT_EQ(WhereY(), 2);
}

TEST_F(ScreenTest, WindowGotoClearAndClearToEndOfLine)
{
    olcrttransparent(7, '.');
    window(10, 5, 19, 8);
    setcolor(30);
    clrscr();
    EXPECT_EQ(Cells(5, 9, 20), "." + Text(10, ' ') + ".");
    EXPECT_EQ(Cells(9, 10, 19), Text(10, '.'));
    EXPECT_EQ(ScreenAt(10, 5).Attribute, 30);
    EXPECT_EQ(WhereY(), 1);
    GotoXY(3, 2);
    write("xyz");
    EXPECT_EQ(Cells(6, 10, 19), "  xyz     ");
    GotoXY(4, 2);
    setcolor(79);
    clreol();
    EXPECT_EQ(Cells(6, 10, 20), "  x       .");
    EXPECT_EQ(ScreenAt(13, 6).Attribute, 79);
    EXPECT_EQ(ScreenAt(12, 6).Attribute, 30);
    write("Q");   // the cursor did not move
    EXPECT_EQ(Cells(6, 13, 13), "Q");
}

TEST_F(ScreenTest, ColourRuleFollowsMonochromeAndScreenMode)
{
    struct Case { bool monochrome; uint8_t screenMode; uint8_t expected; };
    const Case cases[] = {{false, 0, 28}, {true, 0, 7}, {false, 2, 9}};
    for (const Case& c : cases) {
        ConsoleResetForTest();
        setcolor(9);
        Settings.Monochrome = c.monochrome;
        Settings.ScreenMode = c.screenMode;
        setcolor(28);
        write("w");
        EXPECT_EQ(ScreenAt(1, 1).Attribute, c.expected) << c.monochrome << int(c.screenMode);
        Settings = SettingsRecord();
    }
    // clearscreen only in the normal screen mode.
    ConsoleResetForTest();
    write("keep");
    Settings.ScreenMode = 2;
    clearscreen();
    EXPECT_EQ(Cells(1, 1, 4), "keep");
    Settings.ScreenMode = 0;
    setcolor(30);
    clearscreen();
    EXPECT_EQ(Cells(1, 1, 4), "    ");
    EXPECT_EQ(ScreenAt(1, 1).Attribute, 7);
}

TEST_F(ScreenTest, FwriteRunsPastColumnEightyOntoTheNextRow)
{
    GotoXY(5, 5);
    Fwrite(78, 3, 79, "ABCDE");
    EXPECT_EQ(Cells(3, 78, 80), "ABC");
    EXPECT_EQ(Cells(4, 1, 2), "DE");
    EXPECT_EQ(ScreenAt(2, 4).Attribute, 79);
    EXPECT_EQ(ScreenAt(3, 4).Attribute, 7);
    // Control bytes are cells like any other; the cursor did not move.
    Fwrite(1, 10, 7, Text("\r\n\a", 3));
    EXPECT_EQ(Cells(10, 1, 3), Text("\r\n\a", 3));
    write("z");
    EXPECT_EQ(Cells(5, 5, 5), "z");
    // Text running off the last row is cut there.
    Fwrite(79, 25, 7, "xyz");
    EXPECT_EQ(Cells(25, 79, 80), "xy");
}

TEST_F(ScreenTest, OlcrttransparentKeepsCharactersForByte255)
{
    Fwrite(1, 1, 31, "hello");
    olcrttransparent(7, 255);
    EXPECT_EQ(Cells(1, 1, 5), "hello");
    for (int row : {1, 13, 25})
        for (int column : {1, 40, 80}) EXPECT_EQ(ScreenAt(column, row).Attribute, 7);
    olcrttransparent(55, ' ');
    EXPECT_EQ(Cells(1, 1, 5), "     ");
    EXPECT_EQ(ScreenAt(80, 25).Attribute, 55);
    Settings.Monochrome = true;
    olcrttransparent(55, 255);
    EXPECT_EQ(ScreenAt(80, 25).Attribute, 7);
}

TEST_F(ScreenTest, DrawboxAllStyles)
{
    // Expected characters: top-left, top-right, bottom-left, bottom-right,
    // vertical, horizontal, fill.
    const char* styles[9] = {
        "\x20\x20\x20\x20\x20\x20\x20", "\xDA\xBF\xC0\xD9\xB3\xC4\x20", "\xC9\xBB\xC8\xBC\xBA\xCD\x20",
        "\xD5\xB8\xD4\xBE\xB3\xCD\x20", "\xD6\xB7\xD3\xBD\xBA\xC4\x20", "\xDB\xDB\xDB\xDB\xDB\xDB\x20",
        "\xB0\xB0\xB0\xB0\xB0\xB0\xB0", "\xB1\xB1\xB1\xB1\xB1\xB1\xB1", "\xB2\xB2\xB2\xB2\xB2\xB2\xB2",
    };
    for (int style = 0; style <= 8; ++style) {
        ConsoleResetForTest();
        olcrttransparent(7, '.');
        const char* s = styles[style];
        drawbox(10, 4, 3, style, 30, 2);   // 5 columns by 4 rows
        EXPECT_EQ(Cells(4, 9, 15), Text(".") + s[0] + Text(3, s[5]) + s[1] + ".") << style;
        EXPECT_EQ(Cells(5, 9, 15), Text(".") + s[4] + Text(3, s[6]) + s[4] + ".") << style;
        EXPECT_EQ(Cells(6, 9, 15), Text(".") + s[4] + Text(3, s[6]) + s[4] + ".") << style;
        EXPECT_EQ(Cells(7, 9, 15), Text(".") + s[2] + Text(3, s[5]) + s[3] + ".") << style;
        EXPECT_EQ(Cells(3, 10, 14), ".....") << style;
        EXPECT_EQ(Cells(8, 10, 14), ".....") << style;
        EXPECT_EQ(ScreenAt(14, 7).Attribute, 30) << style;
        EXPECT_EQ(ScreenAt(15, 7).Attribute, 7) << style;
    }
    // Quiet screen: no box at all (mode 1 still draws).
    ConsoleResetForTest();
    Settings.ScreenMode = 2;
    drawbox(10, 4, 3, 2, 30, 2);
    EXPECT_EQ(Cells(4, 10, 14), "     ");
    Settings.ScreenMode = 1;
    drawbox(10, 4, 3, 2, 30, 2);
    EXPECT_EQ(Cells(4, 10, 14), "\xC9\xCD\xCD\xCD\xBB");
}

TEST_F(ScreenTest, SpinnerCyclesInPlace)
{
    GotoXY(3, 1);
    const char expected[] = {'-', '\\', '|', '/', '-'};
    for (char c : expected) {
        spinner();
        EXPECT_EQ(Cells(1, 3, 4), Text(1, c) + " ");
    }
    write("x");
    EXPECT_EQ(Cells(1, 3, 3), "x");
}

TEST_F(ScreenTest, StreamedTextGoesToStandardOutputAsPlainLines)
{
    testing::internal::CaptureStdout();
    write("abc\rx");
    writeln("");
    writeln("bell\a and \x1b[31m glyph");
    write("Dialing ");
    spinner();
    spinner();
    writeln("done");
    write("no line end");
    consoledone();
    Text out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "xbc\nbell and \xE2\x86\x90[31m glyph\nDialing done\nno line end\n");
}

// Other parts print lines on standard output too (the status line without a
// terminal, failure reports): a half-written row is already out before them.
TEST_F(ScreenTest, PlainOutputKeepsItsOrderWithOtherOutput)
{
    // What else prints on standard output first lets the row's waiting
    // part out (setstatus, the failure lines, the fatal error report).
    auto printed = [](const char* line) {
        FlushPlainRow();
        std::fputs(line, stdout);
        std::fflush(stdout);
    };
    testing::internal::CaptureStdout();
    write("Dialing ");
    printed("[status]\n");
    writeln("CONNECT");
    write("Waiting ");
    EndPlainLine();
    printed("Exit Errorlevel [1]\n");
    EndPlainLine();   // no row open: nothing
    writeln("for ring");
    write("abc");
    FlushPlainRow();
    write("\rx");    // over text already out: the row is given again as it stands
    writeln("");
    write("def");
    write("\ry");    // over text still waiting: only the row as it stands
    writeln("");
    Text out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Dialing[status]\n CONNECT\nWaiting\nExit Errorlevel [1]\n for ring\nabc\nxbc\nyef\n");
}

// Progress marks written one at a time (the training check's "#", the
// spinner) do not go out one write each: the row waits for its line end,
// the next wait or key test, or FlushPlainRow.
TEST_F(ScreenTest, PlainProgressMarksGoOutTogether)
{
    testing::internal::CaptureStdout();
    write("Checking ");
    for (int i = 0; i < 5; ++i) write("#");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    keypressed();
    write("##");
    delay(1);
    write("#");
    writeln("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Checking #####" "##" "#\n");
}

TEST_F(ScreenTest, StatusScreenLayout)
{
    ::Run.ProgramBanner = Text(60, 'B');
    Serial.PortText = "1";
    Modem.DteText = "19200";
    statusscreen();
    EXPECT_EQ(Cells(1, 1, 10), Text(9, ' ') + "B");   // a 60-character banner starts at column 10
    EXPECT_EQ(ScreenAt(1, 1).Attribute, 112);
    EXPECT_EQ(ScreenAt(80, 25).Attribute, 112);
    EXPECT_EQ(Cells(3, 43, 80), "\xC9" + Text(15, '\xCD') + "\xD1" + Text(7, '\xCD') + "\xD1" + Text(12, '\xCD') + "\xBB");
    EXPECT_EQ(Cells(4, 43, 80), "\xBA Port: 1       \xB3       \xB3 DTE: 19200 \xBA");
    EXPECT_EQ(Cells(5, 43, 80), "\xC7" + Text(15, '\xC4') + "\xC1" + Text(7, '\xC4') + "\xC1" + Text(12, '\xC4') + "\xB6");
    EXPECT_EQ(Cells(22, 43, 80), "\xC8" + Text(36, '\xCD') + "\xBC");
    EXPECT_EQ(Cells(21, 43, 43), "\xBA");
    EXPECT_EQ(ScreenAt(45, 4).Attribute, 30);
    EXPECT_EQ(ScreenAt(51, 4).Attribute, 30);
    EXPECT_EQ(ScreenAt(74, 4).Attribute, 27);
    EXPECT_EQ(ScreenAt(43, 3).Attribute, 31);
    // Messages run inside the log window, after the empty first line.
    writeln("Initializing modem");
    EXPECT_EQ(Cells(7, 43, 62), "\xBA Initializing modem");
    EXPECT_EQ(ScreenAt(45, 7).Attribute, 27);

    // Quiet screen: drawn without the frame and without a log window.
    ConsoleResetForTest();
    Settings.ScreenMode = 2;
    statusscreen();
    EXPECT_EQ(Cells(4, 45, 49), "Port:");
    EXPECT_EQ(Cells(3, 43, 43), " ");
    writeln("x");
    EXPECT_EQ(Cells(2, 1, 1), "x");
}

TEST_F(ScreenTest, StatisticsBoxAtTheRightEdge)
{
    Log.LastLogTime = "12:34:56";
    InstallLayerHooks();  // the box reads the host's counters through its hook
    Statistics = StatisticsRecord();
    Statistics.DataCalls = 7;
    Statistics.ReceivedFaxes = 12345;
    Statistics.MailCrashCalls = 3;
    statsbox(46, 2);
    EXPECT_EQ(Cells(2, 46, 80), "\xC9" + Text(33, '\xCD') + "\xBB");
    EXPECT_EQ(Cells(18, 46, 80), "\xC8" + Text(33, '\xCD') + "\xBC");
    EXPECT_EQ(Cells(3, 57, 69), "O R L I X 3 2");
    EXPECT_EQ(Cells(6, 46, 80), "\xCC" + Text(33, '\xCD') + "\xB9");
    EXPECT_EQ(Cells(15, 46, 80), "\xCC" + Text(33, '\xCD') + "\xB9");
    EXPECT_EQ(Cells(8, 48, 64), "No activity since");
    EXPECT_EQ(Cells(8, 71, 78), "12:34:56");
    EXPECT_EQ(Cells(9, 74, 78), "    7");
    EXPECT_EQ(Cells(10, 74, 78), "12345");
    EXPECT_EQ(Cells(13, 74, 78), "    3");
    EXPECT_EQ(Cells(14, 48, 57), "Next event");
    EXPECT_EQ(Cells(16, 48, 78), "[^R] Reset    [^A] Force Answer");
    EXPECT_EQ(Cells(17, 48, 78), "[Esc] Exit  [Enter] Local Logon");
    EXPECT_EQ(ScreenAt(48, 16).Attribute, 29);
    EXPECT_EQ(ScreenAt(49, 16).Attribute, 31);
    EXPECT_EQ(ScreenAt(63, 16).Attribute, 31);
    EXPECT_EQ(ScreenAt(61, 17).Attribute, 31);
    EXPECT_EQ(ScreenAt(65, 17).Attribute, 31);
    EXPECT_EQ(ScreenAt(66, 17).Attribute, 29);
    EXPECT_EQ(ScreenAt(80, 10).Character, 0xBA);
}

}  // namespace
