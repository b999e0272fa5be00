// The sample node script docs/examples/board.sh with the real program on
// the scripted modem: a data caller is handed to the board through
// ZUDAD.BAT with the line kept, the next run ends on an exit semaphore.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host_fixture.h"

namespace {

int Count(const SimRun& run, SimEventKind kind, const std::string& text)
{
    int n = 0;
    for (const SimEvent& e : run.Events) n += e.Kind == kind && e.Text == text ? 1 : 0;
    return n;
}

TEST(BoardScript, DataCallerGoesToTheBoardThenASemaphoreStopsTheLoop)
{
    SimRunOptions o = HostRun("IN=ATZ\n", {});
    o.Program = "/bin/sh";
    o.Args = {std::string(ORLIX_SOURCE_DIR) + "/docs/examples/board.sh"};
    o.Env["ORLIX_BIN"] = ORLIX_BINARY;
    o.TimeLimitMs = 60000;
    // The board: records its arguments and asks the node to stop afterwards.
    WriteHomeFile(o.HomeDir, "EXEBBS.BAT",
                  "#!/bin/sh\nprintf '%s|' \"$@\" > \"$ORLIX/board-args\"\n: > \"$ORLIX/EXIT99.SEM\"\n");
    chmod((o.HomeDir + "/EXEBBS.BAT").c_str(), 0755);

    ModemScript s = HostScript();
    s.ReplyOkAfterDtrDrop = false;
    s.Pause(1000).Line("RING").Expect("ATA", 15000).Reply("CONNECT 2400");
    s.ExpectRaw("Loading the bulletin board.  Please wait.\r\n", 15000);
    // The second run: initialised again, then the semaphore the board left.
    s.ExpectDtrDrop(20000).ExpectDtrRaise().Expect("ATZ").Reply("OK");
    s.ExpectExit(0, 20000);
    SimRun run = RunModemSim(s, o);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.HomeFile("board-args"), "2400|1|1440|N/A|N/A|");
    EXPECT_TRUE(Has(run.Stdout, "board.sh[]: stop requested")) << run.Stdout;
    // DTR went down only for the two runs' own init, never at the hand-off.
    EXPECT_EQ(Count(run, SimEventKind::Line, "DTR low"), 2) << run.Transcript;
    EXPECT_EQ(run.HomeFile("EXIT99.SEM"), "");
    // The second run ended on the semaphore: its line hangs up on close again.
    EXPECT_TRUE(run.HangUpOnClose);
    EXPECT_EQ(WordAt(ReadStatFile(o.HomeDir), 8), 1) << "one data call counted";
}

}  // namespace
