// Response lines as the dialogue reads them from a real pseudo-terminal:
// normalisation, the debug forms, over-long lines, split reads, the reports
// inside lines and the speed-mismatch warning.
#include <gtest/gtest.h>

#include <ostream>

#include "harness.h"
#include "modem/modem.h"
#include "base/settings.h"
#include "t30/outcome.h"

namespace {

// Reads `count` response lines and records each one.
std::function<void()> ReadLines(int count)
{
    // The count is captured by value because the returned function runs after ReadLines has ended.
    return [count]() {
        for (int i = 0; i < count; ++i) {
            readresponse();
            Record(Modem.LastResponse);
        }
    };
}

// The log has two forms. A line taken as it came is "f=[5]"; one that was translated or stripped
// shows the result first and the raw bytes after it, as in "f={{OK}} [0]".
struct NormaliseCase {
    const char* Name;
    std::string Raw;       // bytes from the modem
    std::string Line;      // LastResponse
    std::string DebugLine; // the "f=" line in the log, control bytes in caret notation
};

// Readable parameter in test names and failure messages.
void PrintTo(const NormaliseCase& c, std::ostream* os) { *os << c.Name; }

class Normalise : public testing::TestWithParam<NormaliseCase> {};

TEST_P(Normalise, LineAndDebugForm)
{
    const NormaliseCase& c = GetParam();
    DialogueHarness h;
    h.Unsolicited = c.Raw;
    DialogueRun r = h.Run(ReadLines(1));
    ASSERT_TRUE(r.Returned) << r.Screen;
    ASSERT_EQ(r.Responses.size(), 1u);
    EXPECT_EQ(r.Responses[0], c.Line);
    // The appended newline pins the end of the log line, so extra text after the expected form
    // fails the test.
    EXPECT_NE(r.Log.find(c.DebugLine + "\n"), std::string::npos) << r.Log;
}

// For "\x11" "4\r" the XON is dropped, the remaining 4 becomes ERROR, and the log keeps the raw
// bytes as ^Q4. Such literals are split because a digit right after \x11 would be taken into the
// hex escape.
INSTANTIATE_TEST_SUITE_P(
    Responses, Normalise,
    testing::Values(
        NormaliseCase{"NumericOk", "0\r", "OK", "f={{OK}} [0]"},
        NormaliseCase{"NumericNoCarrier", "3\r", "NO CARRIER", "f={{NO CARRIER}} [3]"},
        NormaliseCase{"NumericNoAnswer", "8\r", "NO ANSWER", "f={{NO ANSWER}} [8]"},
        NormaliseCase{"FiveUnchanged", "5\r", "5", "f=[5]"},
        NormaliseCase{"NineUnchanged", "9\r", "9", "f=[9]"},
        NormaliseCase{"VerboseWithLineEnds", "\r\nCONNECT 9600\r\n", "CONNECT 9600", "f=[CONNECT 9600]"},
        NormaliseCase{"LeadingXonDropped", "\x11OK\r", "OK", "f={{OK}} [^QOK]"},
        NormaliseCase{"XonBeforeNumeric", "\x11" "4\r", "ERROR", "f={{ERROR}} [^Q4]"},
        // Removing the XON leaves one character that the table keeps: not changed.
        NormaliseCase{"XonBeforeFive", "\x11" "5\r", "5", "f=[5]"},
        NormaliseCase{"SeveralControls", "\x13\x11\x07+FCON\r", "+FCON", "f={{+FCON}} [^S^Q^G+FCON]"},
        NormaliseCase{"ControlsOnly", "\x07\x13\r", "", "f={{}} [^G^S]"},
        // XON and XOFF alone before a CR are flow control, no line: the next
        // line is the response.
        NormaliseCase{"FlowControlAloneIsNoLine", "\x11\r\n\x13\x11\r\nOK\r", "OK", "f=[OK]"}),
    [](const testing::TestParamInfo<NormaliseCase>& info) { return std::string(info.param.Name); });

// A line longer than the field keeps its first 255 characters; the rest up
// to its CR is dropped and the next line arrives whole.
class LongLine : public testing::TestWithParam<std::size_t> {};

TEST_P(LongLine, KeepsFirst255ThenNextLineWhole)
{
    const std::size_t length = GetParam();
    std::string text;
    // The running alphabet makes a lost or shifted character visible, which a single repeated
    // letter would not. The last character kept is index 254, and 254 % 26 = 20 gives 'U'.
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('A' + i % 26));
    DialogueHarness h;
    h.Timed = {{0, text + "\r"}, {0, "OK\r"}};
    DialogueRun r = h.Run(ReadLines(2));
    ASSERT_TRUE(r.Returned) << r.Screen;
    ASSERT_EQ(r.Responses.size(), 2u);
    // The minimum covers both sides of the limit: a line of 254 comes back whole, while one of 300
    // loses its last 45 characters.
    EXPECT_EQ(r.Responses[0], text.substr(0, std::min<std::size_t>(length, 255)));
    EXPECT_EQ(r.Responses[1], "OK");
}

// The lengths sit around the limit: 254 and 255 fit, 256 is the first that loses a character, and
// 300 overflows by more than one.
INSTANTIATE_TEST_SUITE_P(Responses, LongLine, testing::Values(254, 255, 256, 300));

TEST(ResponseLines, SixtyFourKilobytesWithoutCarriageReturnStayOneLine)
{
    DialogueHarness h;
    std::string flood(65536, 'x');
    // The CR that ends the flood comes in a later chunk, so readresponse must go on discarding the
    // 65281 bytes beyond the first 255 until then. If any of them were kept as a new line, the
    // second response would not be CONNECT.
    h.Timed = {{0, flood}, {200, "\rCONNECT\r"}};
    DialogueRun r = h.Run(ReadLines(2));
    ASSERT_TRUE(r.Returned) << r.Screen;
    ASSERT_EQ(r.Responses.size(), 2u);
    EXPECT_EQ(r.Responses[0], std::string(255, 'x'));
    EXPECT_EQ(r.Responses[1], "CONNECT");
}

TEST(ResponseLines, SixtyFourKilobytesWithoutAnyEndReturnAtTheFrameWaitLimit)
{
    DialogueHarness h;
    h.Timed = {{0, std::string(65536, 'y')}};
    DialogueRun r = h.Run([]() {
        // With no CR ever sent, only the frame wait can end the call, and one second keeps the
        // test short. The text collected so far is still returned as the response.
        Modem.FrameWait = true;
        Modem.ConnectWaitSeconds = 1;
        // Set beforehand so that "not arrived" shows that readresponse cleared the flag, not that
        // it was never set.
        Modem.FrameArrived = true;
        readresponse();
        Record(Modem.LastResponse);
        Record(Modem.FrameArrived ? "arrived" : "not arrived");
    });
    ASSERT_TRUE(r.Returned) << r.Screen;
    ASSERT_EQ(r.Responses.size(), 2u);
    EXPECT_EQ(r.Responses[0], std::string(255, 'y'));
    EXPECT_EQ(r.Responses[1], "not arrived");
}

TEST(ResponseLines, ResultCodeSplitAcrossReadsIsOneLine)
{
    DialogueHarness h;
    // The breaks fall inside a word, before the line end and inside OK. A pause must not end a
    // line, only the CR does, and the LF left over from the first line must not turn into an empty
    // response before OK.
    h.Timed = {{0, "\r\nCONN"}, {300, "ECT 14400"}, {300, "\r\n"}, {0, "O"}, {300, "K\r"}};
    DialogueRun r = h.Run(ReadLines(2));
    ASSERT_TRUE(r.Returned) << r.Screen;
    ASSERT_EQ(r.Responses.size(), 2u);
    EXPECT_EQ(r.Responses[0], "CONNECT 14400");
    EXPECT_EQ(r.Responses[1], "OK");
}

TEST(ResponseLines, HighBytesWarnOncePerLine)
{
    DialogueHarness h;
    // 14 high bytes: no warning; then a line of 40: one warning.
    h.Unsolicited = std::string(14, '\xF0') + "\r" + std::string(40, '\xE5') + "\r";
    DialogueRun r = h.Run(ReadLines(2));
    ASSERT_TRUE(r.Returned) << r.Screen;
    ASSERT_EQ(r.Responses.size(), 2u);
    // The warning goes to the log only; the high bytes themselves are returned unaltered.
    EXPECT_EQ(r.Responses[1], std::string(40, '\xE5'));
    // A total of one shows both that 14 bytes stay below the threshold and that 40 bytes in one
    // line do not repeat the warning.
    EXPECT_EQ(CountOf(r.Log, "Modem/ORLIX DTE speed mismatch"), 1) << r.Log;
}

TEST(ResponseLines, FifteenHighBytesWarnInTheirCall)
{
    DialogueHarness h;
    // Fifteen is the smallest count that warns, and \xFF and \x80 are the two ends of the
    // high-byte range. Two warnings for two lines show that the first one does not silence the
    // next call.
    h.Unsolicited = std::string(15, '\xFF') + "\r" + std::string(15, '\x80') + "\r";
    DialogueRun r = h.Run(ReadLines(2));
    ASSERT_TRUE(r.Returned) << r.Screen;
    EXPECT_EQ(CountOf(r.Log, "Modem/ORLIX DTE speed mismatch"), 2) << r.Log;
}

// RemoteId has a fixed width: shorter ids are padded with blanks and longer ones cut. "+49 1234
// 5678" has 13 characters and gets 7 blanks, while the log shows it without the padding.
struct IdentityCase {
    const char* Name;
    std::string Line;
    std::string RemoteId;  // exactly 20 characters
    std::string LogLine;
};

// Readable parameter in test names and failure messages.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.Name; }

class Identity : public testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, ReportSetsRemoteId)
{
    const IdentityCase& c = GetParam();
    DialogueHarness h;
    h.Unsolicited = c.Line + "\r\n";
    // ReadLines does not fit here because the value under test is the id stored in Outcome, not
    // the response line.
    DialogueRun r = h.Run([]() {
        readresponse();
        Record(Outcome.RemoteId);
    });
    ASSERT_TRUE(r.Returned) << r.Screen;
    ASSERT_EQ(r.Responses.size(), 1u);
    EXPECT_EQ(r.Responses[0], c.RemoteId);
    EXPECT_NE(r.Log.find(c.LogLine), std::string::npos) << r.Log;
}

// The cases cover ids with and without quotes, blanks around the id, and 24 digits cut to 20. An
// id of blanks only is replaced by the text "Null Fax ID", padded like the others, and logged
// differently.
INSTANTIATE_TEST_SUITE_P(
    Responses, Identity,
    testing::Values(
        IdentityCase{"Ftsi", "+FTSI: \"  +49 1234 5678 \"", "+49 1234 5678       ", "Remote Identity [+49 1234 5678]"},
        IdentityCase{"Fcsi", "+FCSI:\"FAX 1\"", "FAX 1               ", "Remote Identity [FAX 1]"},
        IdentityCase{"Fti", "+FTI:\"ACME\"", "ACME                ", "Remote Identity [ACME]"},
        IdentityCase{"Fci", "+FCI: 555 1212", "555 1212            ", "Remote Identity [555 1212]"},
        IdentityCase{"LongIdCut", "+FTSI:\"123456789012345678901234\"", "12345678901234567890",
                     "Remote Identity [12345678901234567890]"},
        IdentityCase{"EmptyId", "+FTSI:\"    \"", "Null Fax ID         ", "null id received"}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.Name); });

// Both spellings of the report are recognised, and the log repeats the whole line, including any
// values after the first.
TEST(ResponseLines, PageTransferStatusIsLogged)
{
    DialogueHarness h;
    h.Unsolicited = "+FPTS:1,2200\r\n+FPS:2\r\n";
    DialogueRun r = h.Run(ReadLines(2));
    ASSERT_TRUE(r.Returned) << r.Screen;
    EXPECT_NE(r.Log.find("Page transfer status [+FPTS:1,2200]"), std::string::npos) << r.Log;
    EXPECT_NE(r.Log.find("Page transfer status [+FPS:2]"), std::string::npos) << r.Log;
}

TEST(ResponseLines, RequiredIdMissingEndsTheCallUnsecure)
{
    DialogueHarness h;
    // The digits are the required ones but a blank splits them, so "1234" is not found: blanks
    // inside the received id count in the comparison.
    h.Unsolicited = "+FTSI:\"12 34\"\r\n";
    // The commands sent while the call is being ended get their OK from this rule.
    h.Rules = {{"AT", "\r\nOK\r\n"}};
    h.Setup = []() {
        Settings.RequiredRemoteId = "1234";
        Settings.ExtendedResults = true;
    };
    DialogueRun r = h.Run(ReadLines(1));
    EXPECT_FALSE(r.Returned);
    // The specific code 18 is expected with ExtendedResults switched on in the setup above.
    EXPECT_EQ(r.ExitCode, 18);
    EXPECT_NE(r.Screen.find("BAD ID!"), std::string::npos) << r.Screen;
    EXPECT_NE(r.Log.find("Unsecure transmission"), std::string::npos) << r.Log;
}

TEST(ResponseLines, RequiredIdFoundIsSecure)
{
    // The required digits may stand at the end, at the start or in the middle of the received id;
    // a match anywhere is enough. Each id gets its own harness, so the "ID secure!" found in the
    // log belongs to that id.
    for (const char* id : {"+49 1234", "12345", "x1234x"}) {
        DialogueHarness h;
        h.Unsolicited = std::string("+FTSI:\"") + id + "\"\r\n";
        h.Setup = []() { Settings.RequiredRemoteId = "1234"; };
        DialogueRun r = h.Run(ReadLines(1));
        EXPECT_TRUE(r.Returned) << id;
        EXPECT_NE(r.Log.find("ID secure!"), std::string::npos) << r.Log;
    }
}

} // namespace
