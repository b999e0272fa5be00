// Every way out of a run takes the same cleanup, in order: a fax being
// received is kept as a partial fax, the send status file, the log complete
// on disk, the port's lock gone, the terminal given back. Each case ends a
// run on a pretend modem line while a fax file with page data is open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include "console/console.h"
#include "console/log.h"
#include "filetext.h"
#include "harness.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "platform/serialport.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/outcome.h"

namespace {

const std::string PageData = "QL" + std::string(1534, '\0') + std::string(3000, '\x5A');   // a QFX header and page data
constexpr const char* LastLine = "last line before the end";

// The receive session's side of the partial-fax record: the temporary file
// is renamed to its final name and logged, as a completed reception is.
void OpenFaxFile()
{
    Settings.FaxFormat = 'Q';
    PartialFax.FaxFileName = ::Run.FaxPath + "/FAXTEMP.$$$";
    std::ofstream(PartialFax.FaxFileName, std::ios::binary) << PageData;
    PartialFax.FaxFileOpen = true;
    PartialFax.CloseFaxFile = [] {
        Record("closed");
        return uint16_t(1);
    };
    PartialFax.CompleteReception = [] {
        std::rename(PartialFax.FaxFileName.c_str(), (::Run.FaxPath + "/FX000001.QFX").c_str());
        logwrite("Fax kept as FX000001.QFX");
    };
    Record(PortLockPath());
    logwrite(LastLine);
}

struct WayOut {
    const char* Name;
    void (*End)();
    int Errorlevel;
    const char* Shown;   // on the screen (standard output), or "" when it is not
    const char* Why;     // the log line that says why the run ends ("" for an orderly end)
};

void PrintTo(const WayOut& w, std::ostream* os) { *os << w.Name; }

const WayOut WaysOut[] = {
    {"ExitProgram", [] { ExitProgram(4); }, 4, "Exit Errorlevel [4]", ""},
    {"terminate", [] { terminate(1); }, 1, "Exit Errorlevel [1]", ""},
    {"UserEscape", [] {
         ConsoleFeedKeyBytes("\x1b");
         readresponse();
     }, 0, "<<< Escape >>>", "user escape"},
    {"PortFailure", [] {
         // The modem is unplugged: the port reads end of file.
         int null = open("/dev/null", O_RDONLY);
         dup2(null, Serial.Handle);
         readresponse();
     }, 1, "WIN32/ORLIX/UART32: rready/readfile [GetLastError=5]",
     "failed reading from the modem: Input/output error (the modem unplugged or the line gone)"},
    {"FatalError", [] { FatalError("cannot open font file [x]"); }, 1, "Fatal Error: cannot open font file [x]",
     "Fatal Error: cannot open font file [x]"},
    {"RuntimeIoError", [] { RuntimeIoError(5, "/nowhere/ZUDAD.CMD"); }, 1,
     "Runtime error: I/O error [5] on [/nowhere/ZUDAD.CMD]", "Runtime error: I/O error [5] on [/nowhere/ZUDAD.CMD]"},
    {"ConsoleFailure", [] {
         // Standard output is a pipe nobody reads any more.
         int ends[2];
         if (pipe(ends) != 0) _exit(90);
         close(ends[0]);
         dup2(ends[1], 1);
         writeln("Waiting for a call");
         delay(1);   // plain output leaves before the program waits
     }, 1, "", "Standard output cannot be written: Broken pipe"},
    {"EmergencyAbort", [] {
         ConsoleFeedKeyBytes("\x1b\x1b");
         sendcommand("ATZ");   // the modem never answers; the first Esc asks, the second ends
     }, 0, "Emergency Abort... You might want to power-cycle the modem!", "emergency abort"},
    {"SignalWhileWaitingForOk", [] {
         raise(SIGTERM);
         sendcommand("ATZ");
     }, 0, "Emergency Abort... You might want to power-cycle the modem!",
     "Signal SIGTERM (a stop was asked for): the run ends"},
    // The hang-up signal: the terminal went away, and the run has failed.
    {"SignalWhileWaitingForALine", [] {
         raise(SIGHUP);
         readresponse();
     }, 1, "<<< Escape >>>", "Signal SIGHUP (the terminal went away: the run has failed): the run ends"},
    {"SignalInAFaxSession", [] {
         SetFaxSessionSignals(true);
         raise(SIGTERM);
         readresponse();
     }, 1, "<<< Timeout >>>", "Signal SIGTERM (a stop was asked for): the run ends"},
};

class WaysOutOfTheRun : public testing::TestWithParam<WayOut> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orlix-wayout-XXXXXX";
        LockDir = mkdtemp(pattern);
        setenv("ORLIX_LOCKDIR", LockDir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ORLIX_LOCKDIR");
        std::filesystem::remove_all(LockDir);
    }
    std::string LockDir;
};

TEST_P(WaysOutOfTheRun, KeepThePartialFaxRemoveTheLockCompleteTheLog)
{
    const WayOut& w = GetParam();
    DialogueHarness h;
    h.Rules = {{"ATH0", "\r\nOK\r\n"}, {"AT", "\r\nOK\r\n", 0}};
    h.TimeoutSeconds = 40;
    void (*end)() = w.End;
    DialogueRun r = h.Run([end] {
        OpenFaxFile();
        end();
    });
    EXPECT_EQ(r.ExitCode, w.Errorlevel) << r.Screen << r.Log;
    EXPECT_FALSE(r.Returned);

    // The partial fax: closed, kept under its final name with all its bytes.
    ASSERT_GE(r.Responses.size(), 2u);
    EXPECT_EQ(r.Responses[1], "closed");
    EXPECT_FALSE(std::filesystem::exists(r.Home + "/FAXTEMP.$$$"));
    EXPECT_EQ(ReadFileText(r.Home + "/FX000001.QFX"), PageData);

    // The lock of the port is gone.
    const std::string lock = r.Responses[0];
    EXPECT_EQ(lock.rfind(LockDir + "/LCK..", 0), 0u) << lock;
    EXPECT_FALSE(std::filesystem::exists(lock)) << "lock left behind";

    // The log holds every line up to the end, the partial fax's after them.
    const std::size_t last = r.Log.find(LastLine);
    const std::size_t partial = r.Log.find("partial fax, could be corrupted");
    const std::size_t kept = r.Log.find("Fax kept as FX000001.QFX");
    ASSERT_NE(last, std::string::npos) << r.Log;
    EXPECT_NE(partial, std::string::npos) << r.Log;
    EXPECT_LT(last, partial) << r.Log;
    EXPECT_LT(partial, kept) << r.Log;
    // Every end says why before the log's last line, "Shutdown", which
    // comes after the fax is logged.
    const std::size_t shutdown = r.Log.find("  Shutdown\n");
    ASSERT_NE(shutdown, std::string::npos) << r.Log;
    EXPECT_EQ(shutdown + 11, r.Log.size()) << r.Log;
    EXPECT_GT(shutdown, kept) << "the fax is logged before the log closes\n" << r.Log;
    EXPECT_LT(r.Log.find(w.Why), shutdown) << w.Why << "\n" << r.Log;
    EXPECT_NE(r.Screen.find(w.Shown), std::string::npos) << r.Screen;
}

INSTANTIATE_TEST_SUITE_P(Cleanup, WaysOutOfTheRun, testing::ValuesIn(WaysOut),
                         [](const testing::TestParamInfo<WayOut>& info) { return std::string(info.param.Name); });

// A send run writes its status file on every way out, a port failure too.
TEST(WaysOutOfASendRun, WriteTheSendStatusFile)
{
    DialogueHarness h;
    DialogueRun r = h.Run([] {
        ::Run.RunMode = RunModeSend;
        ::Run.Parameters = {"/usr/bin/orlix", "/SEND", "Out.qfx", "5551234"};
        ::Run.LastPageSuccessfullySent = 1;
        portfail("sendsbytes/writefile", 5);
    });
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(ReadFileText(r.Home + "/SEND.DAT"), "FaxFilename Out.qfx\n"
                                                  "FaxTelephoneNumber 5551234\n"
                                                  "LastPageSuccessfullySent 1\n"
                                                  "TotalNumberOfPages 0\n");
}

}  // namespace
