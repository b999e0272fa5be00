// How a call ends: the response time-out, the frame-wait limit, the live
// abort, the voice exit, every abort reason with its log line, send-log note
// and errorlevels, the hangup reports and the partial-fax step.
#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "filetext.h"
#include "harness.h"
#include "host/voice.h"
#include "modem/modem.h"
#include "send/sendlog.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/hdlc.h"
#include "t30/outcome.h"

namespace {

// A modem that answers every command with OK, so a hang-up goes quickly.
DialogueHarness Answering()
{
    // The single rule keyed on AT serves both ATH0 and ATH0Z, the commands that an abort sends
    // while it hangs up.
    DialogueHarness h;
    h.Rules = {{"AT", "\r\nOK\r\n"}};
    return h;
}

// No line is scripted, so the wait can end just by its limit. Returned being false shows that the
// time-out ends the program inside readresponse and control does not come back to the caller.
TEST(ResponseTimeout, AbortsWithReasonZero)
{
    for (bool extended : {false, true}) {
        DialogueHarness h = Answering();
        // The lambda is stored now and called later, so it takes the loop variable by value.
        h.Setup = [extended]() {
            Settings.ExtendedResults = extended;
            Modem.ResponseTimeout = 2;
        };
        DialogueRun r = h.Run([]() { readresponse(); });
        EXPECT_FALSE(r.Returned);
        EXPECT_EQ(r.ExitCode, extended ? 14 : 1);
        // The number is the ResponseTimeout from Setup, printed with a singular "second" even for
        // 2; the two blanks and the newline pin the indent and the end of the log line.
        EXPECT_NE(r.Log.find("  2 second timeout\n"), std::string::npos) << r.Log;
        EXPECT_NE(r.Screen.find(" <<< Timeout >>>\n"), std::string::npos) << r.Screen;
        // The hang-up: a blank to stop the modem, ATH0, the reset after the DTR drop.
        EXPECT_EQ(r.Sent.rfind(" ATH0\r", 0), 0u) << r.Sent;
        EXPECT_NE(r.Sent.find("ATH0Z\r"), std::string::npos) << r.Sent;
    }
}

// Screen mode 2 takes away the banner alone: the log line and the errorlevel must stay as they are
// in the normal mode.
TEST(ResponseTimeout, QuietScreenHidesTheTimeoutBanner)
{
    DialogueHarness h = Answering();
    h.Setup = []() {
        Settings.ScreenMode = 2;
        Modem.ResponseTimeout = 1;
    };
    DialogueRun r = h.Run([]() { readresponse(); });
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Screen.find("<<< Timeout >>>"), std::string::npos) << r.Screen;
    EXPECT_NE(r.Log.find("1 second timeout"), std::string::npos) << r.Log;
}

TEST(FrameWait, SilenceReturnsQuietlyWithoutFrame)
{
    DialogueHarness h;
    DialogueRun r = h.Run([]() {
        Modem.FrameWait = true;
        Modem.ConnectWaitSeconds = 2;
        // Far above the two seconds of ConnectWaitSeconds, so a return after two to three seconds
        // can't come from the ordinary response limit.
        Modem.ResponseTimeout = 40;
        // Preset to true so that "not arrived" proves that readresponse cleared the flag, not that
        // it was false from the start.
        Modem.FrameArrived = true;
        // A steady clock keeps the measurement right when the system time is set during the wait.
        const auto started = std::chrono::steady_clock::now();
        readresponse();
        const auto waited = std::chrono::steady_clock::now() - started;
        Record(Modem.FrameArrived ? "arrived" : "not arrived");
        Record(Modem.LastResponse);
        Record(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
    });
    ASSERT_TRUE(r.Returned) << r.Screen;
    // An ASSERT, since Responses[2] is read and converted below and a shorter list would be
    // indexed past its end.
    ASSERT_EQ(r.Responses.size(), 3u);
    EXPECT_EQ(r.Responses[0], "not arrived");
    EXPECT_EQ(r.Responses[1], "");
    // The limit is exceeded once a third whole second has begun: more than
    // two seconds, at most about three.
    const long ms = std::stol(r.Responses[2]);
    // The bounds leave 50 ms under two seconds and 600 ms over three for timer steps and a loaded
    // machine.
    EXPECT_GE(ms, 1950);
    EXPECT_LE(ms, 3600);
    // This text belongs to abort reason 0. Its absence, together with nothing sent, shows that no
    // abort and no hang-up took place.
    EXPECT_EQ(r.Log.find("second timeout"), std::string::npos) << r.Log;
    EXPECT_TRUE(r.Sent.empty()) << r.Sent;
}

TEST(FrameWait, LineBeforeTheLimitArrives)
{
    DialogueHarness h;
    h.Timed = {{500, "CONNECT\r\n"}};
    DialogueRun r = h.Run([]() {
        Modem.FrameWait = true;
        Modem.ConnectWaitSeconds = 2;
        // Preset as in the silent case, but here it must survive: the flag is how a caller tells a
        // line that came from a wait that ran out.
        Modem.FrameArrived = true;
        readresponse();
        Record(Modem.FrameArrived ? "arrived" : "not arrived");
        Record(Modem.LastResponse);
    });
    ASSERT_TRUE(r.Returned);
    EXPECT_EQ(r.Responses, (std::vector<std::string>{"arrived", "CONNECT"}));
}

// One line from the modem during a call. With Aborts false, Line is also the text that must be
// left in LastResponse; with Aborts true it must appear in the banner, unless Shown replaces it.
struct LiveCase {
    const char* Name;
    std::string Line;
    bool Aborts;
    std::string Shown = "";  // the normalised line, when it differs
};

// Readable parameter in test names and failure messages.
void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.Name; }

// The fixture is empty and just carries the row; the expectations live in the test body and the
// table below it.
class LiveAbortLines : public testing::TestWithParam<LiveCase> {};

TEST_P(LiveAbortLines, WhileCallActive)
{
    const LiveCase& c = GetParam();
    DialogueHarness h = Answering();
    h.Unsolicited = "\r\n" + c.Line + "\r\n";
    h.Setup = []() {
        Modem.CallActive = true;
        Settings.ExtendedResults = true;  // a live abort gives 1 all the same
    };
    // If the line aborts, the program ends inside readresponse and the Record after it is not
    // reached.
    DialogueRun r = h.Run([]() {
        readresponse();
        Record(Modem.LastResponse);
    });
    if (!c.Aborts) {
        EXPECT_TRUE(r.Returned);
        ASSERT_EQ(r.Responses.size(), 1u);
        EXPECT_EQ(r.Responses[0], c.Line);
        // The checks below describe an abort, so an ordinary line leaves here.
        return;
    }
    EXPECT_FALSE(r.Returned);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Screen.find(" <<< Live abort " + (c.Shown.empty() ? c.Line : c.Shown) + " >>>\n"), std::string::npos) << r.Screen;
    EXPECT_NE(r.Log.find("live abort <ring/error>"), std::string::npos) << r.Log;
    EXPECT_NE(r.Log.find("debug []"), std::string::npos) << r.Log;
}

// RING counts with text after it, ERROR just as the whole line: "RING 5551234" aborts while "ERROR
// 3" is passed on. The numeric code 4 is turned into ERROR first, hence its Shown value. The Name
// of a row becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Outcome, LiveAbortLines,
    testing::Values(LiveCase{"Ring", "RING", true}, LiveCase{"RingWithCallerId", "RING 5551234", true},
                    LiveCase{"Error", "ERROR", true}, LiveCase{"NumericError", "4", true, "ERROR"},
                    LiveCase{"ErrorWithText", "ERROR 3", false}, LiveCase{"NoCarrier", "NO CARRIER", false}),
    [](const testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.Name); });

TEST(LiveAbort, RingWithoutActiveCallIsAnOrdinaryLine)
{
    DialogueHarness h;
    // Both lines come in one burst, so this also checks that the first readresponse leaves the
    // second line for the next call.
    h.Unsolicited = "RING\r\nERROR\r\n";
    DialogueRun r = h.Run([]() {
        readresponse();
        Record(Modem.LastResponse);
        readresponse();
        Record(Modem.LastResponse);
    });
    EXPECT_TRUE(r.Returned);
    EXPECT_EQ(r.Responses, (std::vector<std::string>{"RING", "ERROR"}));
}

TEST(VoiceCall, VoiceResponseWritesTheHandOffFileAndEndsWithEight)
{
    DialogueHarness h;
    h.Unsolicited = "\r\nCONNECT VOICE\r\n";
    h.Setup = []() {
        // The node number becomes part of the file name, DOVOI2.BAT; the next test sets none and
        // finds DOVOI.BAT.
        Settings.NodeNumber = "2";
        Settings.DteSpeed = 38400;
        ::Run.FaxPath = ::Run.HomeDir + "/faxes";
    };
    DialogueRun r = h.Run([]() { readresponse(); });
    EXPECT_FALSE(r.Returned);
    EXPECT_EQ(r.ExitCode, 8);
    // The words after EXEVOI.BAT are the port, the DTE speed and the fax directory. The port word
    // is 1 here; with PassPortHandle set, as in the next test, the serial handle stands in its
    // place.
    EXPECT_EQ(ReadFileText(r.Home + "/DOVOI2.BAT"), r.Home + "/EXEVOI.BAT 1 38400 " + r.Home + "/faxes\n");
    EXPECT_NE(r.Log.find("Voicemail exit!"), std::string::npos) << r.Log;
    // The modem keeps the call: nothing is sent to it.
    EXPECT_TRUE(r.Sent.empty()) << r.Sent;
}

TEST(VoiceCall, OwnVoiceResponseAndPassedHandle)
{
    DialogueHarness h;
    h.Unsolicited = "VCON\r\n";
    h.Setup = []() {
        Settings.VoiceResponse = "VCON";
        Settings.PassPortHandle = true;
        // An old hand-off file is replaced.
        std::ofstream(::Run.HomeDir + "/DOVOI.BAT") << "old line\nsecond\n";
    };
    DialogueRun r = h.Run([]() {
        // Recorded before readresponse because the voice exit ends the run there; the handle is
        // needed afterwards to build the expected line.
        Record(std::to_string(Serial.Handle));
        readresponse();
    });
    EXPECT_EQ(r.ExitCode, 8);
    ASSERT_EQ(r.Responses.size(), 1u);
    // The whole file is compared, so a leftover of the two old lines would fail the test. Speed
    // and directory are the values in force when Setup leaves them alone.
    EXPECT_EQ(ReadFileText(r.Home + "/DOVOI.BAT"),
              r.Home + "/EXEVOI.BAT " + r.Responses[0] + " 19200 " + r.Home + "\n");
}

TEST(VoiceCall, EmptyVoiceResponseNeverMatches)
{
    DialogueHarness h;
    // The BEL does not reach LastResponse, so the response and the setting are both empty. A plain
    // comparison would find them equal and end the call as a voice call.
    h.Unsolicited = "\x07\r\n";
    h.Setup = []() { Settings.VoiceResponse = ""; };
    DialogueRun r = h.Run([]() {
        readresponse();
        Record(Modem.LastResponse);
    });
    EXPECT_TRUE(r.Returned);
    EXPECT_EQ(r.Responses, (std::vector<std::string>{""}));
}

// Expected results of one abort reason in a send run. An empty LogLine skips the log check, while
// an empty Note demands that the send log stay empty.
struct AbortCase {
    uint8_t Reason;
    std::string LogLine;   // empty: no line of its own
    std::string Note;      // empty: no send-log line
    int Extended;          // errorlevel with /ER
};

// Readable parameter in test names and failure messages.
void PrintTo(const AbortCase& c, std::ostream* os) { *os << "reason " << int(c.Reason); }

class AbortReasons : public testing::TestWithParam<AbortCase> {};

// Every reason in a send run with /ER: the log line, the FAXOUT.LOG note and
// the errorlevel.
TEST_P(AbortReasons, SendRunWithExtendedResults)
{
    const AbortCase& c = GetParam();
    DialogueHarness h = Answering();
    h.Setup = []() {
        ::Run.RunMode = 9;
        Settings.ExtendedResults = true;
        // The log line of reason 0 prints this value, so it must agree with "40 second timeout" in
        // the table.
        Modem.ResponseTimeout = 40;
        // Reasons from 50 up show this text as their banner; the time-outs below 50 show their own
        // and leave it aside.
        Outcome.AbortText = "<<< RING >>>";
    };
    const uint8_t reason = c.Reason;
    DialogueRun r = h.Run([reason]() { AbortSession(reason); });
    EXPECT_FALSE(r.Returned);
    EXPECT_EQ(r.ExitCode, c.Extended);
    if (!c.LogLine.empty()) {
        EXPECT_NE(r.Log.find("  " + c.LogLine + "\n"), std::string::npos) << r.Log;
    }
    const std::string sendLog = ReadFileText(r.Home + "/FAXOUT.LOG");
    if (c.Note.empty()) {
        EXPECT_TRUE(sendLog.empty()) << sendLog;
    } else {
        ASSERT_FALSE(sendLog.empty());
        // Cuts out the last line. The search starts at size - 2 to step over the final newline: in
        // "ab\ncd\n" it starts at 4, finds the newline at 2 and keeps "cd\n". With a single line
        // rfind gives npos, and adding 1 wraps to 0, which keeps the whole text.
        const std::string last = sendLog.substr(sendLog.rfind('\n', sendLog.size() - 2) + 1);
        // The note starts at column 71, behind the fixed-width columns, and ends the line. A line
        // shorter than that makes substr throw, which fails the test too.
        EXPECT_EQ(last.substr(71), c.Note + "\n");
    }
    if (reason < 50) {
        EXPECT_NE(r.Screen.find(" <<< Timeout >>>\n"), std::string::npos) << r.Screen;
    } else {
        // The response line is shown, then dropped before the modem is stopped.
        EXPECT_NE(r.Screen.find(" <<< RING >>>\n"), std::string::npos) << r.Screen;
        EXPECT_NE(r.Log.find("debug []"), std::string::npos) << r.Log;
    }
}

// With extended results the time-outs share 14 and the two EOP failures 15, while 52, 53, 56 and
// 57 have a code of their own. Reasons 54 and 58 stay at 1 and leave no note in the send log.
INSTANTIATE_TEST_SUITE_P(Outcome, AbortReasons,
                         testing::Values(AbortCase{0, "40 second timeout", "Timeout", 14},
                                         AbortCase{1, "hdlc frame timeout", "No HDLC", 14},
                                         AbortCase{2, "zyxel sync timeout", "No Sync", 14},
                                         AbortCase{50, "eop: never got mcf", "No MCF", 15},
                                         AbortCase{51, "eop: got dcn", "Got DCN", 15},
                                         AbortCase{52, "", "HR kill", 16},
                                         AbortCase{53, "", "2D kill", 17},
                                         AbortCase{54, "never got dcs from remote", "", 1},
                                         AbortCase{56, "Unsecure transmission", "Not sec", 18},
                                         AbortCase{57, "", "Retrain", 19},
                                         AbortCase{58, "live abort <ring/error>", "", 1}));

TEST(AbortSession, WithoutExtendedResultsEveryReasonGivesOne)
{
    // These reasons give 14, 15 and 19 with extended results, so a result of 1 for each shows that
    // the setting decides.
    for (uint8_t reason : {0, 51, 57}) {
        DialogueHarness h = Answering();
        DialogueRun r = h.Run([reason]() { AbortSession(reason); });
        // The cast prints the reason as a number; a uint8_t would go to the stream as a character.
        EXPECT_EQ(r.ExitCode, 1) << int(reason);
        // Not a send run: no send log.
        EXPECT_FALSE(std::filesystem::exists(r.Home + "/FAXOUT.LOG"));
    }
}

TEST(AbortSession, FrameTimeoutShowsTheFrameSoFarZyxelSyncShowsNothing)
{
    DialogueHarness h = Answering();
    DialogueRun r = h.Run([]() {
        // Trace and response are both filled, with different texts, so the debug line shows which
        // one reason 1 takes: the trace.
        Frame.FrameTrace = "255.3.64";
        Modem.LastResponse = "CONNECT";
        AbortSession(1);
    });
    EXPECT_NE(r.Log.find("debug [255.3.64]"), std::string::npos) << r.Log;

    DialogueHarness z = Answering();
    r = z.Run([]() {
        // Reason 2 must leave the debug brackets empty although a response is present.
        Modem.LastResponse = "CONNECT";
        AbortSession(2);
    });
    EXPECT_NE(r.Log.find("debug []"), std::string::npos) << r.Log;
}

TEST(AbortSession, EndOfFileMarkInTheResponseIsShownAsBang)
{
    DialogueHarness h = Answering();
    DialogueRun r = h.Run([]() {
        // The literal is split because a hex escape takes in all hex digits that follow, and c and
        // d are hex digits.
        Modem.LastResponse = "ab\x1A" "cd";
        AbortSession(0);
    });
    EXPECT_NE(r.Log.find("debug [ab!cd]"), std::string::npos) << r.Log;
}

// The partial-fax step with the receive side's hooks standing in: the pages
// the closed file holds decide, whatever its size and the format in use.
struct PartialCase {
    const char* Name;
    char Format;        // FaxFormat when the session ends
    std::size_t Size;   // bytes of the file
    uint16_t Pages;     // pages the receive side's close step reports
    bool Kept;
};

// Readable parameter in test names and failure messages.
void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.Name; }

class PartialFaxStep : public testing::TestWithParam<PartialCase> {};

// The CloseFaxFile lambda captures nothing, so the page count reaches it through this variable,
// which must be set before h.Run.
uint16_t ClosedPages = 0;

TEST_P(PartialFaxStep, KeepsAFileWithAPageDropsOneWithout)
{
    const PartialCase& c = GetParam();
    DialogueHarness h = Answering();
    const char format = c.Format;
    const std::size_t size = c.Size;
    ClosedPages = c.Pages;
    DialogueRun r = h.Run([format, size]() {
        Settings.FaxFormat = format;
        PartialFax.FaxFileName = ::Run.HomeDir + "/FAX.TMP";
        // The temporary stream closes at the end of the statement, so all bytes are on disk before
        // AbortSession looks at the file.
        std::ofstream(PartialFax.FaxFileName, std::ios::binary) << std::string(size, '\0');
        PartialFax.FaxFileOpen = true;
        PartialFax.CloseFaxFile = []() {
            Record("closed");
            return ClosedPages;
        };
        // The test does not set SessionBytes itself. The recorded number shows that the abort has
        // filled in the file's size by the time it calls this hook.
        PartialFax.CompleteReception = []() { Record("completed " + std::to_string(PartialFax.SessionBytes)); };
        AbortSession(0);
    });
    EXPECT_EQ(r.ExitCode, 1);
    ASSERT_GE(r.Responses.size(), 1u);
    // Closing comes first in both outcomes, since the page count it returns decides between
    // completing the reception and deleting the file.
    EXPECT_EQ(r.Responses[0], "closed");
    if (c.Kept) {
        ASSERT_EQ(r.Responses.size(), 2u);
        EXPECT_EQ(r.Responses[1], "completed " + std::to_string(c.Size));
        EXPECT_NE(r.Log.find("partial fax, could be corrupted"), std::string::npos) << r.Log;
        EXPECT_TRUE(std::filesystem::exists(r.Home + "/FAX.TMP"));
    } else {
        EXPECT_EQ(r.Responses.size(), 1u);
        EXPECT_EQ(r.Log.find("partial fax"), std::string::npos) << r.Log;
        EXPECT_FALSE(std::filesystem::exists(r.Home + "/FAX.TMP"));
    }
}

// Size and pages are set against each other: 5000 bytes without a finished page are dropped, 4000
// bytes with one page are kept.
INSTANTIATE_TEST_SUITE_P(
    Outcome, PartialFaxStep,
    testing::Values(PartialCase{"ZfaxBare", 'Z', 16, 0, false}, PartialCase{"ZfaxPage", 'Z', 17, 1, true},
                    PartialCase{"QfxBare", 'Q', 1536, 0, false}, PartialCase{"QfxPage", 'Q', 4000, 1, true},
                    PartialCase{"TiffBare", 'F', 96, 0, false}, PartialCase{"Empty", 'F', 0, 0, false},
                    // A 2-D session switched to ZFAX after a TIFF-F or QFX header was written.
                    PartialCase{"TiffHeaderAfterSwitch", 'Z', 96, 0, false},
                    PartialCase{"QfxHeaderAfterSwitch", 'Z', 1536, 0, false},
                    // Bytes of a first page that never finished.
                    PartialCase{"UnfinishedPage", 'Q', 5000, 0, false}),
    [](const testing::TestParamInfo<PartialCase>& info) { return std::string(info.param.Name); });

TEST(AbortSession, SendRunLeavesTheFaxFileAlone)
{
    DialogueHarness h = Answering();
    DialogueRun r = h.Run([]() {
        ::Run.RunMode = 9;
        PartialFax.FaxFileName = ::Run.HomeDir + "/FAX.TMP";
        std::ofstream(PartialFax.FaxFileName) << "x";
        // The file is marked open and its hook would report a page, so just the send run mode
        // keeps the partial-fax step from running.
        PartialFax.FaxFileOpen = true;
        PartialFax.CloseFaxFile = []() {
            Record("closed");
            // The cast makes the lambda return uint16_t, as the hook in the test above does; a
            // bare 1 would make it int.
            return uint16_t(1);
        };
        AbortSession(0);
    });
    EXPECT_TRUE(r.Responses.empty());
    EXPECT_TRUE(std::filesystem::exists(r.Home + "/FAX.TMP"));
}

// One response line and what IsHangupReport must make of it. A Code of 77 means that the value set
// before the call was not touched.
struct HangupCase {
    const char* Name;
    std::string Line;
    bool Class1;
    bool IsReport;
    std::string Status;   // HangupStatus afterwards ("kept": not touched)
    int Code;
    std::string LogLine;
};

// Readable parameter in test names and failure messages.
void PrintTo(const HangupCase& c, std::ostream* os) { *os << c.Name; }

class HangupReports : public testing::TestWithParam<HangupCase> {};

TEST_P(HangupReports, Recognised)
{
    const HangupCase& c = GetParam();
    DialogueHarness h;
    const std::string line = c.Line;
    const bool class1 = c.Class1;
    DialogueRun r = h.Run([line, class1]() {
        ::Run.Dialect = class1 ? FaxDialect::Class1 : FaxDialect::Class2;
        // Marks that no recognised report in the table leaves in HangupCode, so an untouched field
        // can be told from one set to 0.
        Outcome.HangupCode = 77;
        Outcome.HangupStatus = "kept";
        Modem.LastResponse = line;
        // This call must come first: besides its answer it changes the Outcome fields recorded
        // next.
        Record(IsHangupReport() ? "report" : "no report");
        Record(Outcome.HangupStatus);
        Record(std::to_string(Outcome.HangupCode));
        Record(Modem.LastResponse);
    });
    ASSERT_TRUE(r.Returned);
    ASSERT_EQ(r.Responses.size(), 4u);
    EXPECT_EQ(r.Responses[0], c.IsReport ? "report" : "no report");
    EXPECT_EQ(r.Responses[1], c.Status);
    EXPECT_EQ(r.Responses[2], std::to_string(c.Code));
    // The modem's line stays as it came: it is no scratch space.
    EXPECT_EQ(r.Responses[3], c.Line);
    if (!c.LogLine.empty()) {
        EXPECT_NE(r.Log.find(c.LogLine), std::string::npos) << r.Log;
    }
}

// The code is not the status itself: 4A and 1 both give 1, while 00 and the unreadable ZZ give 0.
// NO CARRIER gives 255 and leaves the status alone, but is no report in Class 1, whereas +FHNG is
// one there too.
INSTANTIATE_TEST_SUITE_P(
    Outcome, HangupReports,
    testing::Values(
        HangupCase{"FhngZero", "+FHNG:00", false, true, "00", 0, "call termination status code [00]"},
        HangupCase{"FhsHex", "+FHS:4A", false, true, "4A", 1, "call termination status code [4A]"},
        HangupCase{"FhngBlank", "+FHNG: 1", false, true, "1", 1, "call termination status code [1]"},
        HangupCase{"FhsNotNumber", "+FHS:ZZ", false, true, "ZZ", 0, "call termination status code [ZZ]"},
        HangupCase{"NoCarrierClass2", "NO CARRIER", false, true, "kept", 255, "call termination by \"no carrier\""},
        HangupCase{"NoCarrierClass1", "NO CARRIER", true, false, "kept", 77, ""},
        HangupCase{"FhngInClass1", "+FHNG:0", true, true, "0", 0, "call termination status code [0]"},
        HangupCase{"Ok", "OK", false, false, "kept", 77, ""}),
    [](const testing::TestParamInfo<HangupCase>& info) { return std::string(info.param.Name); });

TEST(RemoteIdentity, Class1TsiIsReadLastOctetFirst)
{
    DialogueHarness h;
    DialogueRun r = h.Run([]() {
        ::Run.Dialect = FaxDialect::Class1;
        // Address, control, TSI, 20 FIF octets, two check octets, DLE ETX.
        const uint8_t frame[27] = {0xFF, 0x03, 0x43, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '4',
                                   '3',  '2',  '1',  ' ', 'X', 'A', 'F', 0x5A, 0xA5, 0x10, 0x03};
        std::copy(frame, frame + 27, Frame.FrameBuffer);
        // The count takes in the whole buffer: 3 octets of header, 20 of FIF, 2 check octets and
        // DLE ETX make 27.
        Frame.FrameLength = 27;
        Modem.LastResponse = "ignored in Class 1";
        TakeRemoteId(6);
        Record(Outcome.RemoteId);
    });
    ASSERT_EQ(r.Responses.size(), 1u);
    // The FIF fills octets 3 to 22. Read from 22 down it gives F, A, X, a blank, 1 to 4 and then
    // the 12 blanks of octets 14 to 3, 20 characters in all. The log shows the same identity
    // without the padding.
    EXPECT_EQ(r.Responses[0], "FAX 1234            ");
    EXPECT_NE(r.Log.find("Remote Identity [FAX 1234]"), std::string::npos) << r.Log;
}

TEST(RemoteIdentity, RequiredIdIgnoresCase)
{
    DialogueHarness h;
    DialogueRun r = h.Run([]() {
        Settings.RequiredRemoteId = "acme";
        // The blanks around the text are removed before it is padded to 20 characters, and the
        // required "acme" needs to match just a part of it.
        TakeRemoteIdText("  Acme Fax ");
        Record(Outcome.RemoteId);
    });
    ASSERT_TRUE(r.Returned);
    EXPECT_EQ(r.Responses[0], "Acme Fax            ");
    EXPECT_NE(r.Log.find("ID secure!"), std::string::npos) << r.Log;
}

// Blanks inside an identity count: "12 34" does not contain "1234". The session ends with the log
// line of reason 56, and with errorlevel 1 instead of 18 because extended results are not set.
TEST(RemoteIdentity, BlankBetweenRequiredDigitsIsRejected)
{
    DialogueHarness h = Answering();
    DialogueRun r = h.Run([]() {
        Settings.RequiredRemoteId = "1234";
        TakeRemoteIdText("12 34");
    });
    EXPECT_FALSE(r.Returned);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Log.find("Unsecure transmission"), std::string::npos) << r.Log;
}

} // namespace
