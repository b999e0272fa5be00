// The scripted modem itself: its framing of results, echo, data blocks, the
// DTR watch, its failure reports and the script-file reader, first against a
// small shell program on the line, then against the real orlix.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modemsim.h"

namespace {

// The sim against a shell that opens the line as a raw port and runs body.
SimRun RunShell(const ModemScript& script, const std::string& body, long limitMs = 15000)
{
    // The opening commands and body run in one shell, so fd 3 stays open for body to use and
    // body's exit code becomes the program's exit code. Raw mode without echo lets CR, DLE and
    // 0xff pass unchanged, and -ixon keeps 0x13 from being taken as flow control.
    SimRunOptions options;
    options.Program = "/bin/sh";
    options.Args = {"-c", "exec 3<>\"$ORLIX_COM1\"; stty -F \"$ORLIX_COM1\" raw -echo -ixon; " + body};
    options.TimeLimitMs = limitMs;
    return RunModemSim(script, options);
}

// Bytes as a DLE-framed block goes over the line.
std::string Stuffed(const std::string& data)
{
    // A data byte 0x10 goes out twice, which leaves a single DLE followed by 0x03 free to mark the
    // end of the block. For example ff 10 becomes ff 10 10 10 03.
    std::string out;
    for (char c : data) {
        out += c;
        if (c == 0x10) out += c;
    }
    return out + "\x10\x03";
}

// Joins, in event order, the bytes that went to the program. Echoed commands are part of them, so
// the tests can compare the exact stream, framing included.
std::string SentToProgram(const SimRun& run)
{
    std::string all;
    for (const SimEvent& e : run.Events) {
        if (e.Kind == SimEventKind::ToProgram) all += e.Text;
    }
    return all;
}

// Numeric and Echo are steps like the others and take effect where they stand in the script: ATV1
// is answered in words between CR LF pairs, ATV0 in digits with a bare CR, and ATE1 in words again
// after its echo.
TEST(ModemSim, ResultFramingVerboseNumericAndEcho)
{
    ModemScript s;
    s.Expect("ATV1").Reply("OK", "+FCON")
        .Numeric(true)
        .Expect("ATV0").Reply("CONNECT", "RING", "+FCON", "OK")
        .Numeric(false)
        .Echo(true)
        .Expect("ATE1").Reply("OK")
        .ExpectExit(0);
    // The pauses let the modem answer and get through its mode steps before the next bytes arrive;
    // otherwise the echo might not be on yet for ATE1. The line feed before ATE1 is echoed but is
    // not part of the recorded command.
    SimRun run = RunShell(s, "printf 'ATV1\\r' >&3; sleep 0.2; printf 'ATV0\\r' >&3; sleep 0.2; "
                             "printf '\\nATE1\\r' >&3; sleep 0.3; exit 0");
    ASSERT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(SentToProgram(run), "\r\nOK\r\n\r\n+FCON\r\n"
                                  "1\r2\r+FCON\r\n0\r"        // digits for the basic words only
                                  "\nATE1\r\r\nOK\r\n");      // the command echoed before its result
    EXPECT_EQ(run.Commands, (std::vector<std::string>{"ATV1", "ATV0", "ATE1"}));
}

TEST(ModemSim, UnexpectedCommandFailsUnlessItHasAnAnswer)
{
    // With no standing answer to fall back on, a command other than the awaited one fails the step
    // at once, and the failure names both commands.
    ModemScript strict;
    strict.Expect("ATZ").Reply("OK");
    SimRun run = RunShell(strict, "printf 'ATX3\\r' >&3; sleep 1");
    EXPECT_FALSE(run.ScriptOk);
    EXPECT_EQ(run.Failure, "expect ATZ: the program sent ATX3");
    EXPECT_NE(run.Transcript.find("FAILED expect ATZ"), std::string::npos) << run.Transcript;

    // The copy keeps the same Expect and Reply steps. ATX3 matches the prefix ATX and gets its two
    // results, each framed on its own, without using up the step that waits for ATZ.
    ModemScript lenient = strict;
    lenient.Answer("ATX", {"0,1,2", "OK"}, SimMatch::Prefix);
    run = RunShell(lenient, "printf 'ATX3\\r' >&3; sleep 0.2; printf 'ATZ\\r' >&3; sleep 0.2");
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(SentToProgram(run), "\r\n0,1,2\r\n\r\nOK\r\n\r\nOK\r\n");
}

TEST(ModemSim, AnswersComeWhileTheScriptWaitsForTheLineOrTheEnd)
{
    // The program reads its answer before it goes on: without one the
    // reads time out and the script fails.
    ModemScript s;
    // ATI3 arrives while the script waits for the speed change, and AT&F1 while it waits for the
    // exit, so both kinds of wait have to serve answers.
    s.Answer("ATI3", {"SIM 1"}).Answer("^AT&F[0-9]?$", {"OK"}, SimMatch::Regex)
        .ExpectSpeed(38400)
        .ExpectExit(0, 8000);
    // The byte counts are the framed answers: CR LF, five characters and CR LF make 9, and OK
    // framed the same way makes 6. Exit code 7 or 8 tells which read got too little.
    SimRun run = RunShell(s, "printf 'ATI3\\r' >&3; timeout --foreground 3 head -c 9 <&3 >one.bin || exit 7; "
                             "stty -F \"$ORLIX_COM1\" 38400; "
                             "printf 'AT&F1\\r' >&3; timeout --foreground 3 head -c 6 <&3 >two.bin || exit 8; exit 0");
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.ExitCode, 0) << run.Transcript;
    EXPECT_EQ(SentToProgram(run), "\r\nSIM 1\r\n\r\nOK\r\n");
}

TEST(ModemSim, TemporaryDirectoriesGoWithAPassedTest)
{
    // The current test's info pointer is the key under which directories made during this test are
    // removed, so the clean-up can be called here by hand, in the middle of the test.
    const void* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ModemScript good;
    good.ExpectExit(0);
    SimRun run = RunShell(good, "exit 0");
    ASSERT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_NE(run.Transcript.find("--- home ---\n" + run.HomeDir + "\n"), std::string::npos) << run.Transcript;
    std::string plain = MakeTempDir("orlix-modemsim-plain");
    std::string kept = MakeTempDir("orlix-modemsim-plain");
    // A directory marked this way is left out of the clean-up even when the test passed, which is
    // why the test deletes it itself further down.
    SimKeepTempDir(kept);
    // All three must exist first, or their absence after the clean-up would prove nothing.
    for (const std::string& dir : {run.HomeDir, plain, kept}) ASSERT_EQ(access(dir.c_str(), F_OK), 0) << dir;
    SimRemoveTempDirs(test, false);
    EXPECT_NE(access(run.HomeDir.c_str(), F_OK), 0) << "the run's own home is gone";
    EXPECT_NE(access(plain.c_str(), F_OK), 0);
    EXPECT_EQ(access(kept.c_str(), F_OK), 0);
    std::filesystem::remove_all(kept);

    std::string ofFailedTest = MakeTempDir("orlix-modemsim-plain");
    // The second argument says that the test failed. The directory then has to survive, and the
    // test removes it by hand.
    SimRemoveTempDirs(test, true);
    EXPECT_EQ(access(ofFailedTest.c_str(), F_OK), 0) << "a failed test keeps its directories";
    std::filesystem::remove_all(ofFailedTest);
}

TEST(ModemSim, CommandRemovesItsHomeAfterAGoodRunOnly)
{
    const std::string tool = ORLIX_BINARY_DIR "/tools/modemsim/modemsim";
    // The tool is a separate binary, so a build without it skips the test instead of failing it.
    if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "modemsim is not built";
    std::string dir = MakeTempDir("orlix-modemsim-cmd");
    WriteHomeFile(dir, "good.scr", "expect-exit 0\n");
    WriteHomeFile(dir, "bad.scr", "expect ATZ within 200\n");
    struct Case {
        const char* Script;
        const char* Program;
        int Status;
        bool HomeRemains;
    };
    // /bin/true ends without sending anything: that satisfies expect-exit 0 but leaves the wait
    // for ATZ unfulfilled, which gives status 1 and a home that stays for inspection.
    const Case cases[] = {{"good.scr", "/bin/true", 0, false}, {"bad.scr", "/bin/true", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Script);
        std::string out = dir + "/out.txt";
        // TMPDIR puts the tool's home below this test's directory, so the path it reports can be
        // checked against a known prefix and a home left behind stays inside dir.
        std::string command = "TMPDIR='" + dir + "' '" + tool + "' '" + dir + "/" + c.Script + "' -- " + c.Program + " >'" + out + "' 2>&1";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.Status);
        // This SimRun never ran; it serves as a file reader, since HomeFile looks up names below
        // HomeDir.
        SimRun files;
        files.HomeDir = dir;
        std::string text = files.HomeFile("out.txt");
        std::size_t at = text.find("home: ");
        ASSERT_NE(at, std::string::npos) << text;
        // The path starts after the six characters of "home: " and stops at the next space or
        // newline.
        std::string home = text.substr(at + 6, text.find_first_of(" \n", at + 6) - at - 6);
        EXPECT_EQ(home.rfind(dir + "/orlix-sim-", 0), 0u) << text;
        EXPECT_EQ(access(home.c_str(), F_OK) == 0, c.HomeRemains) << text;
    }
}

TEST(ModemSim, StepsThatWaitInVain)
{
    // Body is the shell program that makes the script's single step fail, and Failure is the whole
    // message expected: the step as a script file would write it, then the reason.
    struct Case {
        const char* Name;
        ModemScript Script;
        const char* Body;
        const char* Failure;
    };
    std::vector<Case> cases;
    cases.push_back({"time-out", ModemScript().Expect("ATZ", 300), "sleep 2", "expect ATZ: nothing after 300 ms"});
    // The end of the program cuts the wait short; the step does not sit out its time limit when
    // nothing more can come.
    cases.push_back({"program ends", ModemScript().Expect("ATZ"), "exit 3", "expect ATZ: the program ended first"});
    cases.push_back({"silence broken", ModemScript().Silence(1000), "sleep 0.2; printf 'AT\\r' >&3; sleep 1",
                     "silence 1000: the program sent AT<CR>"});
    cases.push_back({"exit code", ModemScript().ExpectExit(0), "exit 4", "expect-exit 0: the program ended with exit code 4"});
    // The octal bytes are ff 13 10 10 10 03. The first DLE pair is one data byte and the last DLE
    // with 03 ends the block, so ff 13 10 arrives where ff 13 was expected.
    cases.push_back({"wrong data", ModemScript().ExpectData("ff 13"), "printf '\\377\\023\\020\\020\\020\\003' >&3; sleep 1",
                     "expect-data: data \\xff<XOFF><DLE> where \\xff<XOFF> was expected"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SimRun run = RunShell(c.Script, c.Body);
        EXPECT_FALSE(run.ScriptOk);
        EXPECT_EQ(run.Failure, c.Failure) << run.Transcript;
    }
}

TEST(ModemSim, DataBlocksFramesAndRawBytes)
{
    ModemScript s;
    // ExpectData takes the bytes as they are after unstuffing, while ExpectRaw waits for bytes
    // that have neither a closing CR nor DLE framing, such as +++.
    s.Expect("AT+FTH=3").Reply("CONNECT")
        .ExpectData("ff 03 10 fe")   // a DLE in the frame arrives doubled
        .Reply("OK")
        .ExpectRaw("+++")
        .Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 10", true).Reply("OK")
        .Hex("41 42").Data(std::string("\x10\x00", 2))
        .ExpectExit(0);
    // The block on the line is ff 03 10 10 fe 10 03, which unstuffs to the four bytes ff 03 10 fe.
    SimRun run = RunShell(s, "printf 'AT+FTH=3\\r' >&3; sleep 0.2; printf '\\377\\003\\020\\020\\376\\020\\003' >&3; "
                             "sleep 0.2; printf '+++' >&3; sleep 0.2; printf 'AT+FRH=3\\r' >&3; sleep 0.4");
    ASSERT_TRUE(run.ScriptOk) << run.Transcript;
    ASSERT_EQ(run.DataBlocks.size(), 1u);
    EXPECT_EQ(run.DataBlocks[0], std::string("\xff\x03\x10\xfe"));
    std::string frame = std::string("\xff\x13\x10", 3);
    // Frame with true appends the check sequence before stuffing, so a 0x10 within it would be
    // doubled too. Hex sends its bytes bare, here AB, and Data stuffs and ends its block without a
    // check sequence: 10 00 goes out as 10 10 00 10 03.
    EXPECT_EQ(SentToProgram(run), "\r\nCONNECT\r\n\r\nOK\r\n\r\nCONNECT\r\n" + Stuffed(frame + SimFcs(frame)) + "\r\nOK\r\nAB" +
                                      std::string("\x10\x10\x00\x10\x03", 5));
    // CRC-16/X.25 check value of "123456789" is 0x906E, sent low byte first.
    EXPECT_EQ(SimFcs("123456789"), "\x6e\x90");
}

TEST(ModemSim, LongDataBlockArrivesInManyReads)
{
    // 200 KB with many DLEs: the block spans many reads of the line, some
    // of which end between a DLE and its partner.
    std::string page;
    // A fixed seed gives the same page on every run, and the unsigned arithmetic may wrap without
    // harm.
    unsigned seed = 12345;
    for (int i = 0; i < 200000; i++) {
        seed = seed * 1103515245 + 12345;
        // About one byte in seven is forced to DLE, which makes it likely that a read ends in the
        // middle of a pair.
        page += static_cast<char>((seed >> 16) % 7 == 0 ? 0x10 : (seed >> 8) & 0xFF);
    }
    std::string dir = MakeTempDir("orlix-modemsim-data");
    // The command follows the block's end directly, so the test also shows that the reader stops
    // exactly at DLE 03 and takes the next bytes as a command.
    WriteHomeFile(dir, "page.bin", Stuffed(page) + "AT\r");
    ModemScript s;
    // The last argument names a file for the received block. It is written without the stuffing,
    // as the comparison with page at the end shows.
    s.ExpectData("", 10000, dir + "/copy.bin").Expect("AT").Reply("OK").ExpectExit(0);
    SimRun run = RunShell(s, "cat '" + dir + "/page.bin' >&3; sleep 0.3");
    ASSERT_TRUE(run.ScriptOk) << run.Failure;
    ASSERT_EQ(run.DataBlocks.size(), 1u);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 200 KB strings; the size is
    // reported instead.
    EXPECT_TRUE(run.DataBlocks[0] == page) << "block of " << run.DataBlocks[0].size() << " bytes differs";
    SimRun saved;
    saved.HomeDir = dir;
    EXPECT_TRUE(saved.HomeFile("copy.bin") == page);
}

TEST(ModemSim, DtrDropIsSeenAndEndsAConnection)
{
    ModemScript s;
    // The CONNECT reply turns the carrier on, and the DTR drop turns it off again and makes the
    // modem send OK, though the script has no step for that OK.
    s.Expect("ATA").Reply("CONNECT 14400")
        .ExpectDtrDrop().ExpectDtrRaise().ExpectSpeed(38400)
        .ExpectExit(0);
    // Speed 0 is the terminal interface's way to hang up, which the modem sees as DTR dropping.
    // Going back to 38400 satisfies both the raise and the speed step.
    SimRun run = RunShell(s, "printf 'ATA\\r' >&3; sleep 0.2; stty -F \"$ORLIX_COM1\" 0; sleep 0.2; "
                             "stty -F \"$ORLIX_COM1\" 38400; sleep 0.3");
    ASSERT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_TRUE(run.SawLine("carrier on"));
    EXPECT_TRUE(run.SawLine("carrier off"));
    // The modem hangs up and says so.
    EXPECT_EQ(SentToProgram(run), "\r\nCONNECT 14400\r\n\r\nOK\r\n");
}

TEST(ModemSim, ScriptFiles)
{
    const std::string text =
        "# a session\n"
        "timeout 2500\n"
        "echo on\n"
        "expect ATZ within 700\n"
        "reply OK\n"
        "expect-prefix AT+FCLASS=\n"
        "line RING\n"
        "send \"A\\r\\n\\x10\\x03\"\n"
        "frame-fcs ff 13\n"
        "expect-data ff 03 > /tmp/x.bin\n"
        "answer AT+FCLASS=? => 0,1,2 | OK\n"
        "pause 100\n"
        "expect-exit\n";
    ModemScript s;
    std::string error;
    ASSERT_TRUE(ParseModemScript(text, s, error)) << error;
    // The timeout line sets the script's default and adds no step; a "within" on a single step
    // overrides it, as the 700 below shows.
    EXPECT_EQ(s.DefaultTimeoutMs, 2500);
    // The comment, timeout and answer lines add no steps, which leaves ten of the thirteen lines.
    ASSERT_EQ(s.Steps.size(), 10u);
    EXPECT_EQ(s.Steps[0].Kind, SimStepKind::Echo);
    EXPECT_EQ(s.Steps[1].Text, "ATZ");
    EXPECT_EQ(s.Steps[1].TimeoutMs, 700);
    // Line numbers start at 1 and count comment lines as well, so error messages point at the
    // right place in the file.
    EXPECT_EQ(s.Steps[1].Line, 4);
    EXPECT_EQ(s.Steps[3].Match, SimMatch::Prefix);
    EXPECT_EQ(s.Steps[5].Text, "A\r\n\x10\x03");
    // The parser stores the frame ready to send, with its check sequence added and the result
    // stuffed and terminated.
    EXPECT_EQ(s.Steps[6].Text, Stuffed("\xff\x13" + SimFcs("\xff\x13")));
    EXPECT_EQ(s.Steps[7].Text, "\xff\x03");
    EXPECT_EQ(s.Steps[7].SaveAs, "/tmp/x.bin");
    EXPECT_EQ(s.Steps[9].Kind, SimStepKind::ExpectExit);
    // An expect-exit without a number is stored as -1, which no exit code from 0 to 255 can equal.
    EXPECT_EQ(s.Steps[9].Number, -1);
    ASSERT_EQ(s.Answers.size(), 1u);
    EXPECT_EQ(s.Answers[0].Results, (std::vector<std::string>{"0,1,2", "OK"}));

    struct Bad {
        const char* Text;
        const char* Error;
    };
    // The first case has a good line before the bad one, to show that the number in the message is
    // that of the faulty line.
    const Bad bad[] = {
        {"reply OK\nexpct ATZ\n", "line 2: unknown step expct"},
        {"hex 1g\n", "line 1: bad hex"},
        {"echo maybe\n", "line 1: on or off expected"},
        {"send \"open\n", "line 1: bad quoted text"},
        {"answer ATZ OK\n", "line 1: answer COMMAND => RESULT | RESULT ..."},
        {"expect-regex AT(\n", "line 1: bad pattern"},
        {"answer-regex AT[ => OK\n", "line 1: bad pattern"},
    };
    for (const Bad& b : bad) {
        ModemScript t;
        EXPECT_FALSE(ParseModemScript(b.Text, t, error)) << b.Text;
        EXPECT_EQ(error, b.Error);
    }
}

// ------------------------------------------------------------- the real orlix

SimRunOptions InitRun(const std::string& config)
{
    // The home is made here rather than by the run, so that the configuration is in place before
    // the program starts. Tests that need a shell around orlix replace Program and Args
    // afterwards.
    SimRunOptions options;
    options.HomeDir = MakeTempDir("orlix-modemsim");
    WriteHomeFile(options.HomeDir, "ORLIX.CNF", config);
    // The dollar sign is part of the argument. No shell sees it here; the tests that do go through
    // a shell put it in single quotes to keep it from being expanded.
    options.Args = {"/INIT", "$ORLIX.CNF"};
    return options;
}

TEST(ModemSimOrlix, InitRunTranscriptAndLockFile)
{
    ModemScript s;
    // The line is expected to drop DTR, raise it and reach 38400 before the first command, so
    // these steps have to stand ahead of ATZ.
    s.ExpectDtrDrop().ExpectDtrRaise().ExpectSpeed(38400)   // SP=38400
        .Echo(true)
        .Expect("ATZ").Reply("OK")
        .ExpectExit(0);
    SimRun run = RunModemSim(s, InitRun("PO=1\nSP=38400\nIN=ATZ\n"));
    ASSERT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.ExitCode, 0) << run.Transcript;
    EXPECT_EQ(run.Commands, std::vector<std::string>{"ATZ"});
    // The echoed command reaches the program as a line before the OK.
    EXPECT_NE(run.Log().find("i=[ATZ]"), std::string::npos) << run.Log();
    // The lock file is named after the last part of the device path. Without a slash, rfind
    // returns npos, and adding 1 wraps to 0, which keeps the whole name.
    std::string device = run.Device.substr(run.Device.rfind('/') + 1);
    EXPECT_NE(access((run.HomeDir + "/LCK.." + device).c_str(), F_OK), 0) << "lock file left behind";
}

// PO names the device itself (a USB modem's /dev/serial/by-id link, say):
// the log carries the path whole, and the lock is the device's.
TEST(ModemSimOrlix, PortGivenAsADevicePath)
{
    // The configuration starts empty because the device path is known only once the run is under
    // way; the shell then writes the real one over it.
    SimRunOptions options = InitRun("");
    options.Program = "/bin/sh";
    // The link lies in the home directory, and PO gives its full path followed by an exclamation
    // mark that the log line does not show. Removing ORLIX_COM1 from the environment leaves PO as
    // the way to find the line.
    options.Args = {"-c", "ln -s \"$ORLIX_COM1\" Fax-Modem_If00 && printf 'PO=%s/Fax-Modem_If00!\\nIN=ATZ\\n' \"$PWD\" >ORLIX.CNF && "
                          "env -u ORLIX_COM1 \"$ORLIX_BIN\" /INIT '$ORLIX.CNF'"};
    options.Env["ORLIX_BIN"] = ORLIX_BINARY;
    ModemScript s;
    s.Expect("ATZ").Reply("OK").ExpectExit(0);
    SimRun run = RunModemSim(s, options);
    ASSERT_TRUE(run.ScriptOk) << run.Transcript << run.Stdout;
    EXPECT_NE(run.Log().find("  Port " + run.HomeDir + "/Fax-Modem_If00, Initial DTE "), std::string::npos) << run.Log();
    // run.Device is the line itself and not the link, so the check looks for a lock under the
    // device's own name.
    std::string device = run.Device.substr(run.Device.rfind('/') + 1);
    EXPECT_NE(access((run.HomeDir + "/LCK.." + device).c_str(), F_OK), 0) << "lock file left behind";
}

TEST(ModemSimOrlix, StaleLockOfAGoneProcessIsCleared)
{
    // The lock of a process that no longer exists (a killed orlix) is
    // written just before orlix starts on the line.
    pid_t gone = 4000000;
    while (kill(gone, 0) == 0 || errno != ESRCH) gone--;
    SimRunOptions options = InitRun("PO=1\nSP=19200\nIN=ATZ\n");
    options.Program = "/bin/sh";
    // The copy in stale.lck is the evidence that the lock was there, since orlix is to clear the
    // original. With exec orlix takes the shell's place, so its exit code is the one ExpectExit
    // checks.
    options.Args = {"-c", "printf '%10d\\n' " + std::to_string(gone) + " >\"LCK..${ORLIX_COM1##*/}\"; "
                          "cp \"LCK..${ORLIX_COM1##*/}\" stale.lck; exec \"$ORLIX_BIN\" /INIT '$ORLIX.CNF'"};
    options.Env["ORLIX_BIN"] = ORLIX_BINARY;
    ModemScript s;
    s.Expect("ATZ").Reply("OK").ExpectExit(0);
    SimRun run = RunModemSim(s, options);
    ASSERT_TRUE(run.ScriptOk) << run.Transcript;
    // A process number padded to ten characters plus a newline makes 11 bytes; an empty or missing
    // copy would fail here.
    EXPECT_EQ(run.HomeFile("stale.lck").size(), 11u) << "the stale lock was in place";
    // A port error would print this prefix, so its absence shows that the stale lock did not block
    // the opening.
    EXPECT_EQ(run.Stdout.find("WIN32/ORLIX/UART32"), std::string::npos) << run.Stdout;
    std::string device = run.Device.substr(run.Device.rfind('/') + 1);
    EXPECT_NE(access((run.HomeDir + "/LCK.." + device).c_str(), F_OK), 0) << "orlix's own lock went at its end";
}

// The modem unplugged while it is given a command: the port's line, then
// the line a sysop reads (device, what failed, the system's words), both on
// the screen and in the log, and the log ends with "Shutdown".
TEST(ModemSimOrlix, UnpluggedModemEndsTheRunWithThePortLine)
{
    ModemScript s;
    // The line is closed right after ATZ arrives and without a reply, so orlix is waiting to read
    // when it goes. The run must then end with exit code 1.
    s.Expect("ATZ").Close().ExpectExit(1);
    SimRun run = RunModemSim(s, InitRun("PO=1\nIN=ATZ\n"));
    ASSERT_TRUE(run.ScriptOk) << run.Transcript;
    // The text stops at "Handle=" because the value after it is not fixed.
    EXPECT_NE(run.Stdout.find("WIN32/ORLIX/UART32: rready/readfile [GetLastError=5] Handle="), std::string::npos)
        << run.Transcript;
    const std::string plain = "Serial port " + run.Device +
                              " failed reading from the modem: Input/output error (the modem unplugged or the line gone)";
    EXPECT_NE(run.Stdout.find(plain + "\n"), std::string::npos) << run.Stdout;
    const std::string log = run.Log();
    const std::size_t failure = log.find("  WIN32/ORLIX/UART32: rready/readfile [GetLastError=5] Handle=");
    ASSERT_NE(failure, std::string::npos) << log;
    // Searching from the first message onward also checks the order: the readable line has to come
    // after the port line.
    const std::size_t why = log.find("  " + plain + "\n", failure);
    ASSERT_NE(why, std::string::npos) << log;
    // Two spaces, "Shutdown" and a newline are 11 characters. The assertions above ensure that the
    // log is longer than that, so the subtraction cannot wrap.
    EXPECT_EQ(log.substr(log.size() - 11), "  Shutdown\n") << log;
    std::string device = run.Device.substr(run.Device.rfind('/') + 1);
    EXPECT_NE(access((run.HomeDir + "/LCK.." + device).c_str(), F_OK), 0) << "lock file left behind";
}

TEST(ModemSimOrlix, SecondOrlixOnAHeldPortIsRefused)
{
    // The first orlix waits for an answer that never comes while a second
    // one is started on the same line with the same lock directory, once
    // the first one's lock is there.
    SimRunOptions first = InitRun("PO=1\nIN=ATZ\n");
    ModemScript s;
    // There is no Reply on purpose: the first orlix stays waiting, and so keeps the port and its
    // lock while the second one tries.
    s.Expect("ATZ");
    std::string home = first.HomeDir;
    // The second run is started by the first script's program: a shell that
    // runs orlix in the background, then the second orlix in front.
    first.Program = "/bin/sh";
    // The loop waits for a lock file for up to 200 times 0.05 s, about ten seconds. The second
    // orlix then runs to its end in front, and $! still names the first. The lock is copied before
    // the kill, so the copy shows what the running process held.
    first.Args = {"-c",
                  "\"$ORLIX_BIN\" /INIT '$ORLIX.CNF' >first.out 2>&1 & "
                  "i=0; while ! ls LCK.* >/dev/null 2>&1 && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; sleep 0.2; "
                  "\"$ORLIX_BIN\" /INIT '$ORLIX.CNF' >second.out 2>&1; echo $? >second.rc; "
                  "sleep 1.5; cat LCK.* >held.lck; printf '%10d\\n' $! >first.pid; kill -9 $!; wait"};   // the first has sent its ATZ
    first.Env["ORLIX_BIN"] = ORLIX_BINARY;
    // The limit has to cover the wait of up to ten seconds for the lock, the fixed pauses and the
    // second run.
    first.TimeLimitMs = 20000;
    SimRun run = RunModemSim(s, first);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.HomeFile("second.rc"), "1\n") << "a port failure is no success";
    EXPECT_NE(run.HomeFile("second.out").find("WIN32/ORLIX/UART32: openport/createfile [GetLastError=16] Handle=0"),
              std::string::npos)
        << run.HomeFile("second.out");
    EXPECT_EQ(run.HomeFile("held.lck").size(), 11u) << "ten digits and a newline";
    // Both files are written as ten padded digits and a newline, so comparing their bytes compares
    // the process numbers.
    EXPECT_EQ(run.HomeFile("held.lck"), run.HomeFile("first.pid")) << "the first orlix holds the lock";
    // A second ATZ would mean that the refused orlix had still got through to the modem.
    EXPECT_EQ(std::count(run.Commands.begin(), run.Commands.end(), "ATZ"), 1) << run.Transcript;
}

}  // namespace
