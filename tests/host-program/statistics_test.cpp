// ORLIX.DAT through the real program: rebuilt when missing, empty or short,
// kept as read otherwise and written back at the end of the run, refused
// when it cannot be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/hostloop.h"
#include "host_fixture.h"

namespace {

// Each value up to the pending time has a different low and high byte, so a swapped pair or a
// misplaced word changes the hex text. DataCalls 0x0102 must come out as 02 01 at offset 8,
// VoiceCalls as fe ff at offset 18.
TEST(StatisticsRecord, WordsLittleEndianAtTheirOffsets)
{
    StatisticsRecord r;
    r.DataCalls = 0x0102;
    r.ReceivedFaxes = 0x0304;
    r.AbortedFaxes = 0x0506;
    r.MailCrashCalls = 0x0708;
    r.PendingEventTime = 0x090A;
    r.VoiceCalls = 0xFFFE;
    uint8_t bytes[StatisticsRecordSize];
    StatisticsToBytes(r, bytes);
    // The length is passed because the second byte is already zero; a plain C string would end
    // after 1a.
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(bytes), sizeof bytes)),
              "1a 00 00 00 00 00 00 00 02 01 04 03 06 05 08 07 0a 09 fe ff");
    StatisticsRecord back = StatisticsFromBytes(bytes);
    EXPECT_EQ(back.VoiceCalls, 0xFFFE);
    EXPECT_EQ(back.PendingEventTime, 0x090A);
}

// A run that ends at its first idle check: the semaphore is there from the start.
SimRun RunUntilSemaphore(SimRunOptions& o, const std::string& semaphore = "EXIT9.SEM")
{
    WriteHomeFile(o.HomeDir, semaphore, "");
    ModemScript s = HostScript();
    // The script accepts whatever exit code comes, as -1 names none; the caller compares
    // run.ExitCode itself.
    s.ExpectExit(-1, 20000);
    return RunModemSim(s, o);
}

TEST(StatisticsFile, MissingEmptyOrShortFileIsRebuilt)
{
    // The explicit length 3 keeps the two zero bytes of the short content, which stays well below
    // the 20 bytes of a record.
    const struct {
        const char* what;
        bool present;
        std::string content;
    } cases[] = {{"missing", false, ""}, {"empty", true, ""}, {"shorter than a record", true, std::string("\x1a\0\0", 3)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimRunOptions o = HostRun("IN=ATZ\n", {"/HOST"});
        if (c.present) WriteHomeFile(o.HomeDir, "ORLIX.DAT", c.content);
        SimRun run = RunUntilSemaphore(o);
        EXPECT_TRUE(run.ScriptOk) << run.Transcript;
        EXPECT_EQ(run.ExitCode, 9) << run.Transcript;
        EXPECT_NE(run.Stdout.find("Rebuilding ORLIX.DAT."), std::string::npos) << run.Stdout;
        // A rebuilt record has zero counters, but 65535 as its pending event time, the value that
        // means no event.
        EXPECT_EQ(Hex(ReadStatFile(o.HomeDir)), Hex(StatRecord(0, 0, 0, 0, 65535, 0)));
    }
}

TEST(StatisticsFile, CountersAreKeptAndThePendingEventStored)
{
    // An event at 18:00 seen at 12:00: word 16 becomes 1080, all else stays.
    SimRunOptions o = HostRun("IN=ATZ\nEV=18:00,30\n", {"/HOST"}, "2026-12-20 12:00:00 x4");
    // The counters all differ, so a mix-up would show, and 300 needs both bytes of its word.
    WriteStatFile(o.HomeDir, StatRecord(5, 300, 2, 1, 65535, 7));
    WriteHomeFile(o.HomeDir, "EXIT9.SEM", "");
    ModemScript s = HostScript();
    s.ExpectExit(9, 20000);
    SimRun run = RunModemSim(s, o);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.Stdout.find("Rebuilding"), std::string::npos) << run.Stdout;
    // The semaphore is found before the events are looked at: nothing pending yet.
    EXPECT_EQ(Hex(ReadStatFile(o.HomeDir)), Hex(StatRecord(5, 300, 2, 1, 65535, 7)));

    // The same options keep the home directory, so this run starts from the record the first one
    // left. The semaphore now comes late enough for the events to be looked at, and 18 * 60 = 1080
    // is stored.
    SimRun second = RunWithFileAfter(s, o, 2500, "EXIT9.SEM");
    EXPECT_TRUE(second.ScriptOk) << second.Transcript;
    EXPECT_EQ(Hex(ReadStatFile(o.HomeDir)), Hex(StatRecord(5, 300, 2, 1, 18 * 60, 7)));
}

TEST(StatisticsFile, DataCallIsCountedInTheFileAtTheEnd)
{
    SimRunOptions o = HostRun("IN=ATZ\n", {"/HOST"});
    WriteStatFile(o.HomeDir, StatRecord(5, 300, 2, 1, 65535, 7));
    ModemScript s = HostScript();
    // A CONNECT with a speed is taken as a data call: the run ends with 2 and only the first
    // counter moves, from 5 to 6.
    s.Pause(500).Line("RING").Expect("ATA", 15000).Reply("CONNECT 9600").ExpectExit(2, 20000);
    SimRun run = RunModemSim(s, o);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(Hex(ReadStatFile(o.HomeDir)), Hex(StatRecord(6, 300, 2, 1, 65535, 7)));
}

TEST(StatisticsFile, UnopenableFileEndsWithTheErrorLineAndErrorlevel0)
{
    SimRunOptions o = HostRun("IN=ATZ\n", {"/HOST"});
    // A directory under the file's name cannot be opened for writing, whatever the user's rights.
    ASSERT_EQ(mkdir((o.HomeDir + "/ORLIX.DAT").c_str(), 0755), 0);
    ModemScript s;
    s.ExpectExit(0, 20000);
    SimRun run = RunModemSim(s, o);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    const std::string line = "Error [21] opening [" + o.HomeDir + "/ORLIX.DAT]";
    EXPECT_NE(run.Stdout.find(line), std::string::npos) << run.Stdout;
    EXPECT_NE(run.Log().find(line), std::string::npos) << run.Log();
    EXPECT_TRUE(run.Commands.empty()) << run.Transcript;   // the modem is never touched
}

TEST(StatisticsFile, InitialiseOnlyRunLeavesItAlone)
{
    SimRunOptions o = HostRun("IN=ATZ\n", {"/INIT"});
    ModemScript s = HostScript();
    s.ExpectExit(0, 20000);
    SimRun run = RunModemSim(s, o);
    EXPECT_TRUE(run.ScriptOk) << run.Transcript;
    EXPECT_EQ(run.HomeFile("ORLIX.DAT"), "");
    // Empty text would also fit a file created with no content, so stat has to show that none
    // exists.
    struct stat st;
    EXPECT_NE(stat((o.HomeDir + "/ORLIX.DAT").c_str(), &st), 0);
}

}  // namespace
