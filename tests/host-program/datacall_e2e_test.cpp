// Data callers through the real program against the scripted modem: the
// CONNECT forms, rejection, the banner and the Esc wait, the mail-crash
// string, carrier loss and the hand-over with /SB and /WC.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "calls.h"

namespace {

// Only the start of the banner line is matched, so whatever follows it on that line does not
// matter to the tests.
const std::string Greeting = "\x0c" "ORLIX32 60ph";
const std::string Loading = "Loading the bulletin board.  Please wait.\r\n";

struct ConnectCase {
    const char* Name;
    const char* Connect;
    // Added after the lines the test itself writes into ORLIX.CNF, so each entry needs its own
    // line end.
    std::string Config;
    // Each entry must end a line on the screen; an empty list checks nothing there.
    std::vector<std::string> Screen;
    std::string Handoff;   // ZUDAD.BAT fields after EXEBBS.BAT
};

// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of a dump of the bytes.
void PrintTo(const ConnectCase& c, std::ostream* out)
{
    *out << c.Name;
}

class ConnectForms : public testing::TestWithParam<ConnectCase> {};

// Runs one CONNECT reply through the whole path: answer, greeting, loading text, exit 2 and the
// batch file for the board. The same facts are then checked on the screen, in the log and in the
// hand-off line.
TEST_P(ConnectForms, SpeedAndErrorCorrectionReachTheHandOffLine)
{
    const ConnectCase& c = GetParam();
    ModemScript modem;
    modem.Expect("ATA").Reply(c.Connect);
    // The greeting: a form feed, the program banner and three line ends.
    modem.ExpectRaw(Greeting).ExpectRaw("\r\n\r\n\r\n").ExpectRaw(Loading);
    modem.ExpectExit(2);
    // SL is the lowest speed let in: SL=9600 turns a 2400 caller away in the rejection cases. With
    // 300 the callers at 1200 get through to the hand-off.
    SimRun run = RunModemSim(modem, CallRun("SL=300\n" + c.Config));
    // An ASSERT, because the checks below mean little when the script stopped half way; the
    // transcript shows where it did.
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 2) << run.Transcript;
    for (const std::string& s : c.Screen) EXPECT_TRUE(Contains(run.Stdout, s + "\n")) << s << "\n" << run.Stdout;
    EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), ExebbsLine(run, c.Handoff));
    // The modem keeps the call: it is not reset or hung up, and closing the
    // port does not drop DTR.
    EXPECT_EQ(run.Commands, std::vector<std::string>{"ATA"});
    // Exit 2 leaves the call to the board, which needs the line still up after this program has
    // closed the port.
    EXPECT_FALSE(run.HangUpOnClose);
    // Both texts must be there or both missing, which also covers the cases with an empty Screen.
    // The capital E matters: "Non error correcting modem." does not contain "Error correcting
    // modem.", so the two screen lines cannot be confused.
    EXPECT_EQ(Contains(run.Log(), "  reliable connection\n"), Contains(run.Stdout, "Error correcting modem."));
}

// In the split-speed cases 1200 is taken whether it stands first (1200/75) or second
// (75TX/1200RX). The EC text replaces the modem's own marker only where there is one: with EC=MNP,
// "CONNECT 2400/ARQ" hands over MNP, while a plain "CONNECT 2400" still hands over N/A.
INSTANTIATE_TEST_SUITE_P(
    Calls, ConnectForms,
    testing::Values(
        ConnectCase{"ArqV42bis", "CONNECT 2400/ARQ/V42BIS", "", {"DCE link speed 2400.", "Error correcting modem."},
                    "2400 1 1440 /ARQ/V42BIS N/A"},
        ConnectCase{"SplitSpeed", "CONNECT 1200/75", "", {"DCE link speed 1200.", "Non error correcting modem."},
                    "1200 1 1440 N/A N/A"},
        ConnectCase{"SplitSpeedTxRx", "CONNECT 75TX/1200RX/REL", "", {"DCE link speed 1200."}, "1200 1 1440 /REL N/A"},
        ConnectCase{"NoMarker", "CONNECT 9600", "", {"Non error correcting modem."}, "9600 1 1440 N/A N/A"},
        // The first blank stands for "/"; "M" of LAPM marks error correction.
        ConnectCase{"BlankAfterSpeed", "CONNECT 14400 LAPM", "", {"Error correcting modem."}, "14400 1 1440 /LAPM N/A"},
        ConnectCase{"V42", "CONNECT 28800/V42", "", {"Error correcting modem."}, "28800 1 1440 /V42 N/A"},
        ConnectCase{"OwnTextKept", "CONNECT 2400/ARQ", "EC=MNP\n", {}, "2400 1 1440 MNP N/A"},
        ConnectCase{"OwnTextWithoutCorrection", "CONNECT 2400", "EC=MNP\n", {}, "2400 1 1440 N/A N/A"},
        // A DTE at 2400 follows the caller's speed.
        ConnectCase{"Autobaud", "CONNECT 9600/ARQ", "SP=2400\n",
                    {"Link speed changed to 9600 for data DCE-DTE (autobaud) lock."}, "9600 1 1440 /ARQ N/A"}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.Name); });

TEST(DataCall, AutobaudSetsTheLineToTheCallersSpeed)
{
    ModemScript modem;
    // The order of the steps is the point: the port is at 2400 for the answer command and has to
    // reach 9600 before the loading text is awaited.
    modem.ExpectSpeed(2400).Expect("ATA").Reply("CONNECT 9600").ExpectSpeed(9600).ExpectRaw(Loading);
    modem.ExpectExit(2);
    SimRun run = RunModemSim(modem, CallRun("SP=2400\n"));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_TRUE(Contains(run.Log(), "  DTE speed 9600\n")) << run.Log();
}

struct RejectCase {
    const char* Name;
    std::string Config;
    std::vector<std::string> Switches;
    const char* Connect;
    // Without a line end: the test adds CR LF for the caller's side and LF for the screen.
    std::string Message;
    std::string Logged;
};

void PrintTo(const RejectCase& c, std::ostream* out)
{
    *out << c.Name;
}

class Rejection : public testing::TestWithParam<RejectCase> {};

// A rejected caller gets the greeting and the message three times, then the line is dropped.
// Unlike a hand-off, the run ends with 1, leaves no batch file and closes the port with hang-up.
TEST_P(Rejection, MessageThreeTimesThenHangUpWithOne)
{
    const RejectCase& c = GetParam();
    ModemScript modem;
    modem.Expect("ATA").Reply(c.Connect).ExpectRaw(Greeting);
    for (int i = 0; i < 3; ++i) modem.ExpectRaw(c.Message + "\r\n");
    modem.ExpectDtrDrop(8000);
    modem.ExpectExit(1, 20000);
    AnswerCallReset(modem);
    SimRunOptions options = CallRun(c.Config);
    // CallRun puts the mode first and the configuration file last, so inserting at position 1
    // gives for example /RING /ND $ORLIX.CNF. An empty list leaves the arguments as they were.
    options.Args.insert(options.Args.begin() + 1, c.Switches.begin(), c.Switches.end());
    SimRun run = RunModemSim(modem, options);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1) << run.Transcript;
    // Exactly three on the screen too; a fourth message would fail here even if the script had let
    // it pass.
    EXPECT_EQ(Count(run.Stdout, c.Message + "\n"), 3) << run.Stdout;
    EXPECT_TRUE(Contains(run.Log(), "  " + c.Logged + "\n")) << run.Log();
    // About two seconds between the messages.
    EXPECT_GE(SentAt(run, c.Message, 2) - SentAt(run, c.Message, 0), 3.5) << run.Transcript;
    EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), "");
    EXPECT_FALSE(Contains(run.Transcript, "Loading the bulletin board"));
    EXPECT_TRUE(run.HangUpOnClose);
}

// The message for a slow caller appears with no text of its own in the configuration, while the
// /ND message is the one set with ND=.
INSTANTIATE_TEST_SUITE_P(
    Calls, Rejection,
    testing::Values(RejectCase{"TooSlow", "SL=9600\n", {}, "CONNECT 2400", "Please buy a faster modem.  Click.",
                               "Caller DCE too slow"},
                    RejectCase{"NoDataCallers", "ND=No humans today.\n", {"/ND"}, "CONNECT 14400/ARQ",
                               "No humans today.", "Rejecting caller, /ND mode"}),
    [](const testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.Name); });

// The caller's Esc cuts the wait short; the two asterisks typed before it must neither end the
// wait nor be taken for a mail call, as no CM is configured.
TEST(DataCall, BannerTextThenEscEndsTheWaitAtOnce)
{
    ModemScript modem;
    modem.Expect("ATA").Reply("CONNECT 2400").ExpectRaw("Press Esc for the board\r\n");
    // Without a crash string, "**" is only typing.
    modem.Pause(500).Raw("**").Pause(300).Raw("\x1b").ExpectRaw(Loading);
    modem.ExpectExit(2);
    SimRun run = RunModemSim(modem, CallRun("DO=Press Esc for the board\n"));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE(Contains(run.Stdout, "Waiting for remote <Esc>...\n")) << run.Stdout;
    // The loading message follows the Esc, well before the ten seconds.
    EXPECT_LT(SentAt(run, "Loading") - SentAt(run, "Press Esc"), 8.0) << run.Transcript;
    EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), ExebbsLine(run, "2400 1 1440 N/A N/A"));
}

TEST(DataCall, CarriageReturnResendsTheBannerAndRestartsTheWait)
{
    ModemScript modem;
    modem.Expect("ATA").Reply("CONNECT 2400").ExpectRaw("Hello caller\r\n");
    // The second banner has 3 seconds to appear after the CR. The loading text gets 15, since a
    // full new wait of ten seconds comes before it.
    modem.Pause(2000).Raw("\r").ExpectRaw("Hello caller\r\n", 3000).ExpectRaw(Loading, 15000);
    modem.ExpectExit(2);
    SimRun run = RunModemSim(modem, CallRun("DO=Hello caller\n"));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    // The orlix> prefix keeps the count to what the program sent. Two means one CR brings one
    // resend, and the end of the wait brings none.
    EXPECT_EQ(Count(run.Transcript, "orlix> Hello caller"), 2) << run.Transcript;
    // Ten seconds from the second banner, not from the first.
    EXPECT_GE(SentAt(run, "Loading") - SentAt(run, "Hello caller", 1), 9.5) << run.Transcript;
    // Two seconds of pause and ten of waiting make about 12 from the first banner. If the CR did
    // not restart the wait, the loading text would come after about 10 and fail this bound.
    EXPECT_GE(SentAt(run, "Loading") - SentAt(run, "Hello caller", 0), 11.5) << run.Transcript;
}

// With /ME, a wait that runs out ends the call. Without it, as in the test above, the same silence
// leads to the loading text and the board.
TEST(DataCall, HumanWhoDoesNotEscapeIsDisconnected)
{
    ModemScript modem;
    modem.Expect("ATA").Reply("CONNECT 2400").ExpectRaw("Press Esc now\r\n");
    // The limit has to outlast the ten-second wait for Esc, as nothing is typed here.
    modem.ExpectRaw("Disconnecting... Human did not follow instructions.\r\n", 15000);
    modem.ExpectExit(1, 15000);
    AnswerCallReset(modem);
    SimRunOptions options = CallRun("DO=Press Esc now\n");
    options.Args.insert(options.Args.begin() + 1, "/ME");
    SimRun run = RunModemSim(modem, options);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(Contains(run.Log(), "  human did not escape\n")) << run.Log();
    EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), "");
}

TEST(DataCall, BannerFileLinesArePacedAtTheCallersSpeed)
{
    const std::string home = MakeTempDir("orlix-banner");
    const std::string line(78, '=');
    const std::string longLine(300, 'L');
    // The file mixes line ends on purpose: CR LF, bare LF and a last line with none. The script
    // expects CR LF after each line, whatever the file had.
    WriteHomeFile(home, "banner.txt", "Welcome\r\n" + line + "\n" + line + "\n" + longLine + "\nlast line without end");
    ModemScript modem;
    modem.Expect("ATA").Reply("CONNECT 2400");
    modem.ExpectRaw("Welcome\r\n").ExpectRaw(line + "\r\n" + line + "\r\n");
    // Of the 300 characters 255 arrive, and the other 45 are dropped rather than carried over to a
    // line of their own. The Esc comes after the last line, so it ends only the wait behind the
    // banner.
    modem.ExpectRaw(std::string(255, 'L') + "\r\nlast line without end\r\n").Raw("\x1b").ExpectRaw(Loading);
    modem.ExpectExit(2);
    // DO= holds the banner text itself in the other tests; here it holds a path, and the content
    // of the file is sent instead.
    SimRunOptions options = CallRun("DO=" + home + "/banner.txt\n");
    SimRun run = RunModemSim(modem, options);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_TRUE(Contains(run.Stdout, "Sending banner [" + home + "/banner.txt].....\n")) << run.Stdout;
    // At 2400 bit/s a line of 78 characters waits 80 / 3 ms, so the two
    // after it come at least 2 x 266 ms later; the 300-character line is cut.
    EXPECT_FALSE(Contains(run.Transcript, std::string(256, 'L')));
    EXPECT_GE(SentAt(run, "LLLL") - SentAt(run, "Welcome"), 0.5) << run.Transcript;
    // At the same pace the cut line, 255 characters with CR LF, takes 257 x 10 / 3 = 856 ms before
    // the last line may follow.
    EXPECT_GE(SentAt(run, "last line") - SentAt(run, "LLLL"), 0.8) << run.Transcript;
}

TEST(DataCall, MissingBannerFileIsReportedAndTheCallGoesOn)
{
    ModemScript modem;
    modem.Expect("ATA").Reply("CONNECT 2400");
    // The literal is split because B and a are hex digits: written in one piece, the escape would
    // run on into "Banner" instead of ending at 07.
    modem.ExpectRaw("\x07" "Banner not found, please report to sysop!\r\n").Raw("\x1b").ExpectRaw(Loading);
    modem.ExpectExit(2);
    SimRun run = RunModemSim(modem, CallRun("DO=/nonexistent/banner.txt\n"));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 2);
    // 2 is ENOENT, the system's error number for a file that does not exist. The failure is only
    // reported: the caller still gets the Esc wait and the board.
    EXPECT_TRUE(Contains(run.Log(), "  Banner [/nonexistent/banner.txt] Error [2]\n")) << run.Log();
    EXPECT_TRUE(Contains(run.Stdout, "Error [2] opening [/nonexistent/banner.txt]\n")) << run.Stdout;
}

struct CrashCase {
    const char* Name;
    std::string Typed;
};

void PrintTo(const CrashCase& c, std::ostream* out)
{
    *out << c.Name;
}

class CrashString : public testing::TestWithParam<CrashCase> {};

// The typed string is recognised while the program waits after the banner. The run then ends with
// the number given behind the comma in CM=, here 20, and writes no hand-off file for the board.
TEST_P(CrashString, EndsWithItsErrorlevelWithoutResettingTheModem)
{
    ModemScript modem;
    modem.Expect("ATA").Reply("CONNECT 9600/ARQ").ExpectRaw("Mailer or human?\r\n");
    modem.Raw(GetParam().Typed);
    modem.ExpectExit(20);
    SimRun run = RunModemSim(modem, CallRun("DO=Mailer or human?\nCM=EM,20\n"));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 20);
    // The answer command is the only one sent: a reset or hang-up command would end the call the
    // mailer is about to take over.
    EXPECT_EQ(run.Commands, std::vector<std::string>{"ATA"});
    EXPECT_FALSE(run.HangUpOnClose);
    EXPECT_TRUE(Contains(run.Log(), "  incoming mail crash call\n")) << run.Log();
    EXPECT_TRUE(Contains(run.Stdout, "Inbound identified as mail crash call.\n")) << run.Stdout;
    EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), "");
}

// The leading x in the first case shows that the string may come after other characters. In the
// second, m is no hex digit, so the escape ends at e5, which is "e" (65) plus 80.
INSTANTIATE_TEST_SUITE_P(Calls, CrashString,
                         testing::Values(CrashCase{"AsConfigured", "xEM"},
                                         // Seven bits and upper case: "e" with its top bit set, then "m".
                                         CrashCase{"ParityAndLowerCase", "\xe5m"}),
                         [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.Name); });

TEST(DataCall, CarrierLostWhileWaitingForEsc)
{
    ModemScript modem;
    // Carrier goes away one second into the ten-second wait, so the loss has to be noticed during
    // the wait.
    modem.Expect("ATA").Reply("CONNECT 2400").ExpectRaw("Hello caller\r\n").Pause(1000).Carrier(false);
    modem.ExpectExit(1, 20000);
    AnswerCallReset(modem);
    SimRun run = RunModemSim(modem, CallRun("DO=Hello caller\n"));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(Contains(run.Stdout, "The user has dropped carrier.\n")) << run.Stdout;
    EXPECT_TRUE(Contains(run.Log(), "  carrier loss\n")) << run.Log();
    // The modem is reset on the way out.
    EXPECT_TRUE(run.SawCommand("ATH0")) << run.Transcript;
    // With nobody left on the line, the board must not be given a call.
    EXPECT_EQ(run.HomeFile("ZUDAD.BAT"), "");
}

// With /SB the second field of the hand-off line is a handle instead of the 1 seen in the other
// tests. Its value differs from run to run, so the line is checked in three parts: the text before
// it, the handle as a number, and the text after it.
TEST(DataCall, PassedHandleGoesIntoTheHandOffLine)
{
    ModemScript modem;
    modem.Expect("ATA").Reply("CONNECT 14400/ARQ").ExpectRaw(Loading);
    modem.ExpectExit(1);
    SimRunOptions options = CallRun("PI=3\n");
    options.Args.insert(options.Args.begin() + 1, "/SB");
    WriteHomeFile(options.HomeDir, "ZUDAD.CMD", "board.sh -handle\n");
    SimRun run = RunModemSim(modem, options);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(Contains(run.Stdout, "Spawning [board.sh -handle]...\n")) << run.Stdout;
    // PI=3 puts the node number into the file name; without PI it is plain ZUDAD.BAT.
    const std::string line = run.HomeFile("ZUDAD3.BAT");
    const std::string prefix = run.HomeDir + "/EXEBBS.BAT 14400 ";
    // Must stop the test on a mismatch: on a line shorter than the prefix, the substr below would
    // throw.
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    const std::string handle = line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
    // Needed before the digit check, which an empty string would pass, as it holds no character
    // that is not a digit.
    ASSERT_FALSE(handle.empty());
    EXPECT_EQ(handle.find_first_not_of("0123456789"), std::string::npos) << line;
    EXPECT_EQ(line.substr(prefix.size() + handle.size()), " 1440 /ARQ N/A\n");
}

// With /WC the call goes to a host library as a binary record as well as into the batch file. The
// library from the build tree writes what it receives to a text file, where the test reads the
// record back as hex digits.
TEST(DataCall, HostLibraryGetsTheCallerInItsRecord)
{
    ModemScript modem;
    modem.Line("RING").Pause(300).Line("NMBR = 5551234").Pause(1500).Line("RING");
    modem.Expect("ATA").Reply("CONNECT 14400/ARQ").ExpectRaw(Loading);
    modem.ExpectExit(1);
    SimRunOptions options = CallRun("PI=4\nRI=2\n", {"/HOST"});
    options.Args.insert(options.Args.begin() + 1, "/WC");
    // Lets the dynamic loader find the library in the build tree; WCFRONT_RECORD below names the
    // file in the run's home directory that is read afterwards.
    options.Env["LD_LIBRARY_PATH"] = std::string(ORLIX_BINARY_DIR) + "/tools/wcfront";
    options.Env["WCFRONT_RECORD"] = options.HomeDir + "/wcfront.txt";
    SimRun run = RunModemSim(modem, options);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(Contains(run.Stdout, "wcOnline/Server Running!\n")) << run.Stdout;
    EXPECT_FALSE(run.HangUpOnClose);
    const std::string calls = run.HomeFile("wcfront.txt");
    const std::size_t at = calls.find("FeConnect node=4 record=");
    ASSERT_NE(at, std::string::npos) << calls;
    // The text searched for is 24 characters long, so the record starts right behind it. 208 hex
    // digits are 104 bytes, and each position below is twice the byte offset: 24 is byte 12.
    const std::string hex = calls.substr(at + 24, 208);
    // Bit rate 14400 (0x3840), error correction 1, no event (1440 = 0x5a0), the caller.
    EXPECT_EQ(hex.substr(24, 8), "40380000");
    EXPECT_EQ(hex.substr(32, 8), "01000000");
    // Numbers are stored low byte first: 0x5a0 as four bytes is a0 05 00 00.
    EXPECT_EQ(hex.substr(40, 8), "a0050000");
    // The caller's number as ASCII, 35 for "5" up to 34 for "4", with its closing zero byte: 8
    // bytes, 16 digits.
    EXPECT_EQ(hex.substr(48, 16), "3535353132333400");
    EXPECT_EQ(run.HomeFile("ZUDAD4.BAT"), ExebbsLine(run, "14400 1 1440 /ARQ 5551234"));
}

} // namespace

namespace {

// The faster test's pace, 80 characters in 266 ms at 2400 bit/s, comes to 8 bits a character. At
// 300 bit/s that would be 0.8 seconds for 30 characters, which the bound of 0.95 rejects: slow
// callers need the full 10 bits.
TEST(DataCall, BelowEightHundredBitsEachBannerLineWaitsItsTimeOnTheWire)
{
    const std::string home = MakeTempDir("orlix-banner");
    WriteHomeFile(home, "slow.txt", std::string(28, 'A') + "\n" + std::string(28, 'B') + "\n");
    ModemScript modem;
    modem.Expect("ATA").Reply("CONNECT 300").ExpectRaw(std::string(28, 'B') + "\r\n").Raw("\x1b").ExpectRaw(Loading);
    modem.ExpectExit(2);
    SimRun run = RunModemSim(modem, CallRun("SL=300\nDO=" + home + "/slow.txt\n"));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    // 30 characters of 10 bits at 300 bit/s: one second.
    EXPECT_GE(SentAt(run, "BBBB") - SentAt(run, "AAAA"), 0.95) << run.Transcript;
}

TEST(DataCall, HandOffFileThatCannotBeWrittenIsARuntimeError)
{
    ModemScript modem;
    // The caller has already been told that the board is loading when the write fails, so the run
    // ends with 1 instead of the usual 2.
    modem.Expect("ATA").Reply("CONNECT 2400").ExpectRaw(Loading);
    modem.ExpectExit(1);
    SimRunOptions options = CallRun("");
    // A directory where the batch file belongs.
    ASSERT_EQ(mkdir((options.HomeDir + "/ZUDAD.BAT").c_str(), 0755), 0);
    // With a file inside, a plain delete of the directory fails too, so the name cannot be freed
    // for the batch file.
    WriteHomeFile(options.HomeDir + "/ZUDAD.BAT", "keep", "x");
    SimRun run = RunModemSim(modem, options);
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, 1);
    // 21 is EISDIR, the Linux error number for opening a directory for writing.
    EXPECT_TRUE(Contains(run.Stdout, "Runtime error: I/O error [21] on [" + options.HomeDir + "/ZUDAD.BAT]"))
        << run.Stdout;
}

} // namespace

namespace {

struct CounterCase {
    const char* Name;
    std::string Config;
    std::vector<std::string> Replies;   // after ATA
    std::string Typed;                  // by the caller after the banner
    int Exit;
    int Offset;                         // of the counter in ORLIX.DAT
};

void PrintTo(const CounterCase& c, std::ostream* out)
{
    *out << c.Name;
}

class CallCounters : public testing::TestWithParam<CounterCase> {};

// Each case ends the call in another way and expects its own counter at 1 and the two others at 0,
// so a call counted twice or under the wrong kind fails.
TEST_P(CallCounters, CountedInTheStatisticsFile)
{
    const CounterCase& c = GetParam();
    ModemScript modem;
    modem.Line("RING").Expect("ATA");
    for (const std::string& line : c.Replies) modem.Reply(line);
    // The voice case types nothing and expects no banner, since its call ends before one is sent.
    if (!c.Typed.empty()) modem.ExpectRaw("Hello caller\r\n").Raw(c.Typed);
    modem.ExpectExit(c.Exit);
    SimRun run = RunModemSim(modem, CallRun("DO=Hello caller\nCM=**,33\n" + c.Config, {"/HOST"}));
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(run.ExitCode, c.Exit);
    const std::string dat = run.HomeFile("ORLIX.DAT");
    // Has to stop the test, because the loop below reads up to byte 19.
    ASSERT_EQ(dat.size(), 20u);
    for (int offset : {8, 14, 18}) {
        // Two bytes, low byte first. The casts keep a byte of 80 hex or more from turning negative
        // where char is signed.
        const int value = static_cast<uint8_t>(dat[offset]) | static_cast<uint8_t>(dat[offset + 1]) << 8;
        EXPECT_EQ(value, offset == c.Offset ? 1 : 0) << "offset " << offset;
    }
}

// The first two cases get the same CONNECT and differ only in what is typed: Esc leads to the
// board with 2, "**" matches CM and ends with 33. The voice reply decides the call by itself, with
// 8.
INSTANTIATE_TEST_SUITE_P(
    Calls, CallCounters,
    testing::Values(CounterCase{"DataCall", "", {"CONNECT 2400"}, "\x1b", 2, 8},
                    CounterCase{"MailCrash", "", {"CONNECT 2400"}, "**", 33, 14},
                    CounterCase{"VoiceCall", "", {"CONNECT VOICE"}, "", 8, 18}),
    [](const testing::TestParamInfo<CounterCase>& info) { return std::string(info.param.Name); });

} // namespace
