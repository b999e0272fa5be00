// Faults from outside during a Class 1 reception on the virtual fax line:
// the modem vanishing (its pseudo-terminal closed, as a USB modem pulled
// out), the fax directory filling up or being read-only, and a second
// program wanting the port of a node that is receiving.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "faxcall.h"
#include "filetext.h"
#include "hardening.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds(const rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class FaultTest : public ::testing::Test {
protected:
    std::string Dir;
    std::vector<std::string> Mounts;
    void SetUp() override { Dir = MakeFaxTempDir(); }
    void TearDown() override
    {
        for (const std::string& m : Mounts) umount2(m.c_str(), MNT_DETACH);
        if (!HasFailure()) std::filesystem::remove_all(Dir);
        else std::printf("kept %s\n", Dir.c_str());
    }
    std::string Context(const std::string& name = "orlix")
    {
        return "--- output\n" + ReadFileText(Dir + "/" + name + ".out") + "\n--- log\n" +
               ReadFileText(Dir + "/ORLIX.LOG");
    }
};

// The modem's line disappears during a page: the run ends at once, without
// spinning on the dead descriptor, keeping the pages that were finished.
TEST_F(FaultTest, ModemVanishingMidPageEndsTheRunAndKeepsTheFinishedPages)
{
    struct Case {
        const char* Marker;
        int Occurrence;
        int DelayMs;
        int PagesKept;   // at least
    };
    const Case cases[] = {
        {"Receive Train Okay", 2, 1200, 1},   // in page 2's data
        {"Receive Train Okay", 3, 600, 2},    // in page 3's data
    };
    for (const Case& c : cases) {
        const std::string where = std::string(c.Marker) + " #" + std::to_string(c.Occurrence) + ": ";
        const std::string dir = Dir + "/" + std::to_string(c.Occurrence);
        std::filesystem::create_directory(dir);
        const std::vector<Bitmap> pages = {DrawPage(31, 300, 8), DrawPage(32, 300, 8), DrawPage(33, 600, 4)};
        WriteSenderDocument(dir + "/doc.tif", pages);
        const FaxCallLine call = StartFaxCall(dir, "modem", dir + "/doc.tif");
        WriteText(dir + "/ORLIX.CNF", HostNodeConfig(call.Link, dir, ""));
        const pid_t orlix = StartHostNode(dir, "orlix", dir + "/ORLIX.CNF", dir);
        ASSERT_TRUE(AwaitLog(dir + "/ORLIX.LOG", orlix, c.Marker, c.Occurrence, c.DelayMs)) << where;
        const auto pulled = Clock::now();
        kill(-call.Line, SIGKILL);   // the modem and its pseudo-terminal are gone
        WaitExit(call.Line, 10);
        rusage usage {};
        const int level = WaitExit(orlix, 30, &usage);
        const double seconds = std::chrono::duration<double>(Clock::now() - pulled).count();
        const std::string log = ReadFileText(dir + "/ORLIX.LOG");
        std::printf("%smodem gone: run ended after %.2f s, errorlevel %d, CPU %.3f s for the whole run\n",
                    where.c_str(), seconds, level, CpuSeconds(usage));
        EXPECT_EQ(level, 1) << where << log;
        // Ending within 2 s is the aim; a loaded machine gets slack, but a
        // run that spun on the dead line would have burnt CPU all along.
        EXPECT_LT(seconds, 10.0) << where;
        EXPECT_LT(CpuSeconds(usage), 1.5) << where;
        const std::vector<FaxInEntry> named = ReadFaxIn(dir + "/FAXIN.LOG");
        ASSERT_EQ(named.size(), 1u) << where << log;
        EXPECT_FALSE(named[0].Finished) << named[0].Line;
        EXPECT_GE(named[0].Pages, c.PagesKept) << named[0].Line;
        EXPECT_EQ(TiffPageCount(dir + "/" + named[0].Name), named[0].Pages) << where;
        ExpectPagesAre(dir + "/" + named[0].Name, std::vector<Bitmap>(pages.begin(), pages.begin() + c.PagesKept),
                       where);
        EXPECT_TRUE(FilesMatching(dir + "/LCK..*").empty()) << where;
        ExpectWholeLines(dir, where);
    }
}

// FaxPath on a small file system that fills up during page 2.
TEST_F(FaultTest, FullDiskDuringAPageKeepsTheFinishedPagesAndFails)
{
    const std::string faxPath = Dir + "/fax";
    std::filesystem::create_directory(faxPath);
    const std::vector<Bitmap> pages = {DrawPage(41, 300, 8), DrawPage(42, 1800)};
    CodingOptions o;
    o.FillOrder = 1;
    const long firstPage = long(EncodeWithLibtiff(pages[0], o).size());
    const long secondPage = long(EncodeWithLibtiff(pages[1], o).size());
    ASSERT_GT(secondPage, firstPage + 40000);
    long limit = 0;
    const std::string size = "size=" + std::to_string(((firstPage + 24 * 1024) / 4096 + 1) * 4096 * 2);
    if (mount("tmpfs", faxPath.c_str(), "tmpfs", 0, size.c_str()) == 0) {
        Mounts.push_back(faxPath);
        // Half of it taken: page 1, the logs and 16 KiB of page 2 fit.
        WriteAll(faxPath + "/filler", std::vector<uint8_t>(std::size_t((firstPage + 24 * 1024) / 4096 + 1) * 4096));
    } else {
        limit = firstPage + 16 * 1024;   // no mounting here: a file size limit instead
        std::printf("tmpfs refused (%s): RLIMIT_FSIZE %ld\n", std::strerror(errno), limit);
    }
    WriteSenderDocument(Dir + "/doc.tif", pages);
    const FaxCallLine call = StartFaxCall(Dir, "modem", Dir + "/doc.tif");
    WriteText(Dir + "/ORLIX.CNF", HostNodeConfig(call.Link, faxPath, ""));
    const pid_t orlix = StartHostNode(Dir, "orlix", Dir + "/ORLIX.CNF", Dir, limit);
    const int level = WaitExit(orlix, 150);
    const int line = WaitExit(call.Line, 60);
    const std::string out = ReadFileText(Dir + "/orlix.out");
    const std::string log = ReadFileText(Dir + "/ORLIX.LOG");
    EXPECT_EQ(level, 1) << Context();
    EXPECT_NE(line, -1) << "the call was not ended";
    EXPECT_NE(out.find("Disk Write Error??"), std::string::npos) << out;
    EXPECT_NE(log.find("Disk Write Error??"), std::string::npos) << log;
    EXPECT_NE(log.find("fax kept with 1 page(s) before the disk filled"), std::string::npos) << log;
    const std::vector<FaxInEntry> named = ReadFaxIn(faxPath + "/FAXIN.LOG");
    ASSERT_EQ(named.size(), 1u) << Context();
    EXPECT_EQ(named[0].Pages, 1) << named[0].Line;
    EXPECT_FALSE(named[0].Finished) << named[0].Line;
    EXPECT_EQ(TiffPageCount(faxPath + "/" + named[0].Name), 1);
    ExpectPagesAre(faxPath + "/" + named[0].Name, {pages[0]}, "");
    EXPECT_FALSE(std::filesystem::exists(faxPath + "/ORLIX.$$$"));
    ExpectWholeLines(faxPath, "");
    ExpectWholeLines(Dir, "");
}

// A caller whose DCS asks for 2-D coding (our DIS offers it: /DI::238)
// switches a TIFF-F or QFX node's session to ZFAX after the file was made.
// The call is lost before its first page: its training checks all spoilt on
// the line (we answer FTT until the retrain limit ends the call), or the
// line gone right after our CFR. Nothing that looks like a fax is left: no
// numbered file, no temporary file, no FAXIN.LOG or DOPRINT.BAT line, no
// received fax in ORLIX.DAT, errorlevel 1.
TEST_F(FaultTest, TwoDimensionalCallLostBeforeItsFirstPageLeavesNoFax)
{
    struct Case {
        const char* Title;
        char Format;
        bool SpoilTraining;   // else the line goes after our CFR
    };
    const Case cases[] = {
        {"TIFF-F, every training spoilt", 'F', true},
        {"QFX, line gone after CFR", 'Q', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        const std::string dir = Dir + "/" + c.Format;
        const std::string faxPath = dir + "/fax";
        std::filesystem::create_directories(faxPath);
        WriteSenderDocument(dir + "/doc.tif", {DrawPage(71, 300, 8)});
        std::vector<std::string> lineOptions;
        if (c.SpoilTraining) lineOptions = {"--spoil-tcf", "20"};
        const FaxCallLine call = StartFaxCall(dir, "modem", dir + "/doc.tif", lineOptions);
        WriteText(dir + "/ORLIX.CNF", std::string("PO=") + call.Link + "\nRI=2\nFT=" + c.Format +
                                          "\nIN=AT+FCLASS=1\nRP=" + faxPath + "\n");
        const pid_t orlix = StartIn(dir, "orlix", {ORLIX_BINARY, "/HOST", "/DI::238", "$" + dir + "/ORLIX.CNF"},
                                    {"ORLIX=" + dir, "ORLIX_LOCKDIR=" + dir});
        if (!c.SpoilTraining && AwaitLog(dir + "/ORLIX.LOG", orlix, "hs=CFR", 1, 0)) kill(-call.Line, SIGKILL);
        const int level = WaitExit(orlix, 150);
        WaitExit(call.Line, 60);
        const std::string log = ReadFileText(dir + "/ORLIX.LOG");
        EXPECT_EQ(level, 1) << log;
        EXPECT_NE(log.find("2D-MR! Switching to ZFAX format!"), std::string::npos) << log;
        if (c.SpoilTraining) {
            EXPECT_GE(Occurrences(log, "ORLIX requests RETRAIN(FTT)"), 2) << log;
        }
        EXPECT_EQ(log.find("Fax saved"), std::string::npos) << log;
        EXPECT_TRUE(FilesMatching(faxPath + "/*").empty()) << ::testing::PrintToString(FilesMatching(faxPath + "/*"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/DOPRINT.BAT"));
        const std::vector<uint8_t> statistics = ReadAll(dir + "/ORLIX.DAT");
        ASSERT_EQ(statistics.size(), 20u);
        EXPECT_EQ(statistics[10] | statistics[11] << 8, 0) << "received faxes";
        // An orderly end stores the statistics with the call counted as aborted.
        if (c.SpoilTraining) {
            EXPECT_EQ(statistics[12] | statistics[13] << 8, 1) << "aborted faxes";
        }
    }
}

// A fax directory that fails after the start-up check passed, made so that
// root fails too: removed while the call rings (the temporary file cannot
// be made: the call is hung up, nothing is taken that could not be kept),
// or put aside with a plain file in its place during page 1 (the page stays
// in the temporary file, which cannot be given its name). Either way the
// file error is reported with its file, FAXIN.LOG and DOPRINT.BAT get no
// line, no fax counts as received, and the run fails: errorlevel 1, so the
// board goes on instead of stopping the node.
TEST_F(FaultTest, FaxDirectoryFailingDuringTheRunFails)
{
    struct Case {
        const char* Title;
        bool DuringPage;   // else while the call rings
    };
    const Case cases[] = {{"removed while ringing", false}, {"replaced by a file during page 1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        const std::string dir = Dir + "/" + (c.DuringPage ? "page" : "ring");
        const std::string faxPath = dir + "/fax";
        const std::string aside = dir + "/fax.aside";
        std::filesystem::create_directories(faxPath);
        const Bitmap page = DrawPage(51, 300, 8);
        WriteSenderDocument(dir + "/doc.tif", {page});
        const FaxCallLine call = StartFaxCall(dir, "modem", dir + "/doc.tif");
        WriteText(dir + "/ORLIX.CNF", "PO=" + call.Link + "\nRI=2\nFT=Q\nIN=AT+FCLASS=1\nRP=" + faxPath + "\n");
        const pid_t orlix = StartHostNode(dir, "orlix", dir + "/ORLIX.CNF", dir);
        if (c.DuringPage) {
            ASSERT_TRUE(AwaitLog(dir + "/ORLIX.LOG", orlix, "Receive Train Okay", 1, 300)) << Context();
            std::filesystem::rename(faxPath, aside);
            WriteText(faxPath, "not a directory\n");
        } else {
            ASSERT_TRUE(AwaitLog(dir + "/orlix.out", orlix, "-> Ring 1 out of 2", 1, 0)) << Context();
            std::filesystem::remove(faxPath);
        }
        const int level = WaitExit(orlix, 150);
        const int line = WaitExit(call.Line, 60);
        const std::string log = ReadFileText(dir + "/ORLIX.LOG");
        EXPECT_EQ(level, 1) << log;
        EXPECT_NE(line, -1) << "the call was not ended";
        if (c.DuringPage) {
            EXPECT_NE(log.find("Error [" + std::to_string(ENOTDIR) + "] renaming [" + faxPath + "/FAX0001.QFX]"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("temporary fax file kept [" + faxPath + "/ORLIX.$$$]"), std::string::npos) << log;
            // The page, whole, in the file that went aside with its directory.
            const std::vector<uint8_t> kept = ReadAll(aside + "/ORLIX.$$$");
            ASSERT_GT(kept.size(), 1536u);
            EXPECT_EQ(kept[8] | kept[9] << 8, 1) << "pages in the QFX header";
            CodingOptions o;
            o.FillBits = false;
            int rows = 0;
            const Bitmap got = DecodeWithLibtiff(std::vector<uint8_t>(kept.begin() + 1536, kept.end()), page.Height, o,
                                                 &rows);
            EXPECT_EQ(rows, page.Height);
            EXPECT_TRUE(got == page) << "the kept page differs";
            EXPECT_FALSE(std::filesystem::exists(aside + "/FAXIN.LOG"));
        } else {
            EXPECT_NE(log.find("Error [" + std::to_string(ENOENT) + "] making temp file [" + faxPath + "/ORLIX.$$$]"),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("Receive Train Okay"), std::string::npos) << "pages taken that could not be kept\n" << log;
        }
        EXPECT_FALSE(std::filesystem::exists(dir + "/DOPRINT.BAT"));
        const std::vector<uint8_t> statistics = ReadAll(dir + "/ORLIX.DAT");
        ASSERT_EQ(statistics.size(), 20u);
        EXPECT_EQ(statistics[10] | statistics[11] << 8, 0) << "received faxes";
        EXPECT_TRUE(FilesMatching(dir + "/LCK..*").empty());
        ExpectWholeLines(dir, "");
    }
}

// A second program asks for the port of a node that is receiving: it is
// refused with the holder's process named, and the reception goes on.
TEST_F(FaultTest, SecondProgramOnTheSamePortIsRefusedAndTheFirstCompletes)
{
    const std::vector<Bitmap> pages = {DrawPage(61, 300, 8), DrawPage(62, 300, 8)};
    WriteSenderDocument(Dir + "/doc.tif", pages);
    const FaxCallLine call = StartFaxCall(Dir, "modem", Dir + "/doc.tif");
    WriteText(Dir + "/ORLIX.CNF", HostNodeConfig(call.Link, Dir, "1"));
    WriteText(Dir + "/NODE2.CNF", HostNodeConfig(call.Link, Dir, "2"));
    const pid_t first = StartHostNode(Dir, "orlix", Dir + "/ORLIX.CNF", Dir);
    ASSERT_TRUE(AwaitLog(Dir + "/ORLIX1.LOG", first, "Receive Train Okay", 1, 500)) << Context();
    const pid_t second = StartHostNode(Dir, "second", Dir + "/NODE2.CNF", Dir);
    const int refused = WaitExit(second, 30);
    const std::string secondOut = ReadFileText(Dir + "/second.out") + ReadFileText(Dir + "/second.err");
    EXPECT_EQ(refused, 1) << secondOut;
    EXPECT_NE(secondOut.find("locked by process " + std::to_string(first)), std::string::npos) << secondOut;

    const int level = WaitExit(first, 150);
    WaitExit(call.Line, 30);
    EXPECT_EQ(level, 4) << ReadFileText(Dir + "/ORLIX1.LOG");
    const std::vector<FaxInEntry> named = ReadFaxIn(Dir + "/FAXIN.LOG");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_TRUE(named[0].Finished) << named[0].Line;
    EXPECT_EQ(named[0].Pages, 2);
    ExpectPagesAre(Dir + "/" + named[0].Name, pages, "");
    EXPECT_NE(ReadFileText(call.Link + "-line.out").find("\"completion\":0"), std::string::npos);
    EXPECT_TRUE(FilesMatching(Dir + "/LCK..*").empty());
}

} // namespace
