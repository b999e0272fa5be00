// Keys from the bytes a terminal sends, and their reading through
// keypressed/readkey (Alt keys in two steps).
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "console/console.h"
#include "platform/terminal.h"
#include "base/settings.h"

namespace {

// One row of the decoder table: the bytes given, whether the wait for more is over, and what must
// come back. A row with used 0 leaves its bytes for a later call; used above 0 with counts false
// means the bytes are consumed without making a key.
struct DecodeCase {
    const char* name;
    Text bytes;
    bool final;
    std::size_t used;
    bool counts;
    bool extended;
    uint8_t code;      // plain code, or the scan code of an extended key
};

TEST(KeyDecoding, TerminalByteSequences)
{
    // A hex escape in a C++ literal runs on over every hex digit after it, so Esc before a or 1 is
    // written as two joined literals; in one piece \x1ba would be a single escape.
    const DecodeCase cases[] = {
        {"lower-case letter", "a", false, 1, true, false, 97},
        {"shifted letter", "A", false, 1, true, false, 65},
        {"digit", "5", false, 1, true, false, '5'},
        {"space", " ", false, 1, true, false, 32},
        {"Enter", "\r", false, 1, true, false, 13},
        {"Ctrl-A", "\x01", false, 1, true, false, 1},
        {"Ctrl-R", "\x12", false, 1, true, false, 18},
        {"Backspace (DEL byte)", "\x7f", false, 1, true, false, 8},
        {"Tab", "\t", false, 1, true, false, 9},
        {"Esc waits for a following byte", "\x1b", false, 0, false, false, 0},
        {"Esc alone once the wait is over", "\x1b", true, 1, true, false, 27},
        {"Esc Esc is two Escs", "\x1b\x1b", false, 1, true, false, 27},
        {"Alt-X", "\x1bx", false, 2, true, true, 45},
        {"Alt-Q", "\x1bq", false, 2, true, true, 16},
        {"Alt-P", "\x1bp", false, 2, true, true, 25},
        {"Alt-A", "\x1b" "a", false, 2, true, true, 30},
        {"Alt-L", "\x1bl", false, 2, true, true, 38},
        {"Alt-Z", "\x1bz", false, 2, true, true, 44},
        {"Alt-M", "\x1bm", false, 2, true, true, 50},
        {"Alt-Shift-X", "\x1bX", false, 2, true, true, 45},
        {"Alt-1", "\x1b" "1", false, 2, true, true, 2},
        {"Alt-O may start a function key", "\x1bO", false, 0, false, false, 0},
        {"Alt-O once the wait is over", "\x1bO", true, 2, true, true, 24},
        {"Up", "\x1b[A", false, 3, true, false, 38},
        {"Down in application mode", "\x1bOB", false, 3, true, false, 40},
        {"F1", "\x1bOP", false, 3, true, false, 112},
        {"F5", "\x1b[15~", false, 5, true, false, 116},
        {"F12", "\x1b[24~", false, 5, true, false, 123},
        {"Delete", "\x1b[3~", false, 4, true, false, 46},
        {"Ctrl-Right (modifiers ignored)", "\x1b[1;5C", false, 6, true, false, 39},
        {"unfinished sequence waits", "\x1b[1", false, 0, false, false, 0},
        {"unknown sequence is dropped", "\x1b[200~", false, 6, false, false, 0},
        {"mouse report is dropped", "\x1b[<0;10;5M", false, 10, false, false, 0},
        {"Esc then punctuation is Esc first", "\x1b.", false, 1, true, false, 27},
        {"UTF-8 character is dropped whole", "\xc3\xa9x", false, 2, false, false, 0},
        {"unfinished UTF-8 waits", "\xe2\x82", false, 0, false, false, 0},
        {"NUL makes no key", Text(1, '\0'), false, 1, false, false, 0},
        {"only the first key is taken", "ab", false, 1, true, false, 97},
    };
    for (const DecodeCase& c : cases) {
        KeyEvent key;
        // Bytes past the first key stay with the caller: ab gives used 1 and code 97, and the b is
        // left for the next call.
        std::size_t used = DecodeKeyBytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.final, key);
        EXPECT_EQ(used, c.used) << c.name;
        EXPECT_EQ(key.Counts, c.counts) << c.name;
        if (!c.counts) continue;
        EXPECT_EQ(key.Extended, c.extended) << c.name;
        EXPECT_EQ(key.Extended ? key.ScanCode : key.Code, c.code) << c.name;
        if (key.Extended) {
            // This zero is what readkey hands out first for an Alt key, ahead of the scan code.
            EXPECT_EQ(key.Code, 0) << c.name;
        }
    }
}

// Scan codes run on without a gap along a keyboard row, so each expected value is the row's first
// code plus the letter's place: e is 16 + 2 = 18, m is 44 + 6 = 50. The letters must be lower case
// here, since Esc with a capital O and final false uses 0 bytes.
TEST(KeyDecoding, AltScanCodesOfAllLetters)
{
    const char* rows[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    const int first[3] = {16, 30, 44};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; rows[r][i] != 0; ++i) {
            uint8_t bytes[2] = {0x1B, static_cast<uint8_t>(rows[r][i])};
            KeyEvent key;
            ASSERT_EQ(DecodeKeyBytes(bytes, 2, false, key), 2u);
            EXPECT_EQ(key.ScanCode, first[r] + i) << rows[r][i];
        }
    }
}

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override { ConsoleResetForTest(); }
    void TearDown() override { ConsoleResetForTest(); }
};

TEST_F(KeyboardTest, AltKeyReadsAsZeroThenScanCode)
{
    EXPECT_FALSE(keypressed());
    // Four keys but five reads: Alt-X gives 0 and 45, then A, Ctrl-A and Enter give one code each.
    ConsoleFeedKeyBytes("\x1bx" "A\x01\r");
    ASSERT_TRUE(keypressed());
    EXPECT_EQ(readkey(), 0);
    EXPECT_TRUE(keypressed());   // the second half is pending
    EXPECT_EQ(readkey(), 45);
    EXPECT_EQ(readkey(), 65);
    EXPECT_EQ(readkey(), 1);
    EXPECT_EQ(readkey(), 13);
    EXPECT_FALSE(keypressed());
}

TEST_F(KeyboardTest, LoneEscIsReportedAfterTheWait)
{
    ConsoleFeedKeyBytes("\x1b");
    EXPECT_FALSE(keypressed());   // it may still become an Alt key
    // The pause must outlast the console's Esc wait, or the lone byte would still count as the
    // possible start of an Alt key.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_TRUE(keypressed());
    EXPECT_EQ(readkey(), 27);
    // readkey waits by itself through the Esc delay.
    ConsoleFeedKeyBytes("\x1b");
    EXPECT_EQ(readkey(), 27);
}

TEST_F(KeyboardTest, BytesThatMakeNoKeyAreDropped)
{
    // Each poll gets past one piece that makes no key, 6 bytes and then 2, and returns false
    // although q is already queued; false does not mean that the input is empty.
    ConsoleFeedKeyBytes("\x1b[200~" "\xc3\xa9" "q");
    EXPECT_FALSE(keypressed());   // the unknown sequence
    EXPECT_FALSE(keypressed());   // the UTF-8 character
    ASSERT_TRUE(keypressed());
    EXPECT_EQ(readkey(), 'q');
}

// Only an Alt key reads as 0 (the host loop takes a 0 for an Alt key and
// greys the screen): cursor and function keys are one code each.
TEST_F(KeyboardTest, CursorAndFunctionKeysReadAsOneCode)
{
    // F1 arrives here in its other form, Esc [11~, and must give the same 112 as Esc O P in the
    // table.
    ConsoleFeedKeyBytes("\x1b[11~\x1b[A");
    EXPECT_EQ(readkey(), 112);
    EXPECT_EQ(readkey(), 38);
    EXPECT_FALSE(keypressed());
}

}  // namespace

namespace {

TEST(TerminationSignals, ActAsEscOutsideFaxSessions)
{
    // Without the handlers the first raise would end the test process by the signal's default
    // action.
    InstallTerminationHandlers();
    ConsoleResetForTest();
    EXPECT_FALSE(keypressed());
    // raise returns only after the handler has run, so the flag can be tested at once.
    std::raise(SIGTERM);
    EXPECT_TRUE(StopRequested());
    ASSERT_TRUE(keypressed());
    EXPECT_EQ(readkey(), 27);
    EXPECT_FALSE(keypressed());   // one Esc per signal

    // Inside a fax session the engine tests StopRequested; no key appears.
    SetFaxSessionSignals(true);
    std::raise(SIGHUP);
    EXPECT_FALSE(keypressed());
    SetFaxSessionSignals(false);
    ConsoleResetForTest();
}

}  // namespace
