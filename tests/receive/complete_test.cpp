// Completion of a received fax: the final name by search and FAX.IDX, a name
// that is never taken twice, the print hook's line, and the exact columns of
// FAXIN.LOG and FAX.LOG (the hook as the shell runs it:
// tests/receive-program/complete_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "complete_fixture.h"
#include "console/console.h"
#include "console/log.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "filetext.h"
#include "modem/modem.h"
#include "receive/complete.h"
#include "receive/receive.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/bitorder.h"
#include "t4/eolscan.h"

namespace {

// The expected line with its HH:MM placeholder filled in.
std::string WithTime(std::string line, const std::string& hhmm)
{
    // The time is as long as its placeholder, five characters, so the columns after it stay where
    // they are. A line without the placeholder comes back unchanged.
    const std::size_t at = line.find("HH:MM");
    if (at != std::string::npos) line.replace(at, 5, hhmm);
    return line;
}

// ---- numbering ----

struct NumberingCase {
    const char* Title;
    char Format;
    std::vector<std::string> Existing;  // files in the fax directory
    const char* Index;                  // FAX.IDX content, nullptr: none
    const char* Expected;               // the final name
    const char* IndexAfter;             // FAX.IDX afterwards, nullptr: none
};

// The files propose one more than their highest number, the index proposes its own number, and the
// larger wins. With file 12 and index 120 the candidates are 13 and 120, so the fax gets 120 and
// the index moves to 121. With file 200 it is 201 against 120, and the index jumps to 202. The
// index is written back as the number and four spaces.
TEST_F(CompleteTest, NumberingBySearchAndIndex)
{
    const NumberingCase cases[] = {
        {"QFX and ZFAX share one range", 'Q', {"FAX0007.QFX", "FAX0012.FAX"}, nullptr, "FAX0013.QFX", nullptr},
        {"the index wins when higher", 'Z', {"FAX0012.FAX"}, "120    ", "FAX0120.FAX", "121    "},
        {"a higher file wins over the index", 'Z', {"FAX0200.QFX"}, "120    ", "FAX0201.FAX", "202    "},
        {"empty directory, TIFF-F", 'F', {}, nullptr, "FX000001.FAX", nullptr},
        {"TIFF-F ignores the FAX range", 'F', {"FAX0050.QFX", "FX000009.FAX"}, nullptr, "FX000010.FAX", nullptr},
        {"names match without regard to case", 'Q', {"fax0030.qfx"}, nullptr, "FAX0031.QFX", nullptr},
        {"an index that is no number counts as 0", 'Q', {"FAX0002.QFX"}, "abc", "FAX0003.QFX", "4    "},
        {"an index with a line end", 'Q', {}, "41\r\n", "FAX0041.QFX", "42    "},
        {"an empty index", 'Q', {}, "", "FAX0001.QFX", "2    "},
        {"other extensions do not count", 'Q', {"FAX0090.TXT", "FAX0091.QFY"}, nullptr, "FAX0001.QFX", nullptr},
    };
    for (const NumberingCase& c : cases) {
        SCOPED_TRACE(c.Title);
        // SetUp runs once for the whole table, so each row has to clear the files and the index of
        // the row before.
        fs::remove_all(FaxDir);
        fs::create_directory(FaxDir);
        // The content repeats the name, so the check after naming shows whether a stored fax was
        // overwritten, not just whether a file is there.
        for (const std::string& name : c.Existing) WriteText(Fax(name), "stored " + name);
        // An empty string still creates an index file, of zero length; only nullptr means there is
        // none.
        if (c.Index) WriteText(Fax("FAX.IDX"), c.Index);
        MakeReceivedFile(c.Format, 1);
        NameReceivedFile(c.Format == 'F' ? "FX" : "FAX");
        EXPECT_EQ(Receive.ReceivedFileName, Fax(c.Expected));
        EXPECT_TRUE(fs::exists(Fax(c.Expected)));
        // The temporary file has to be gone: the fax is moved to its final name, not copied.
        EXPECT_FALSE(fs::exists(Fax("ORLIX.$$$")));
        for (const std::string& name : c.Existing) EXPECT_EQ(ReadFileText(Fax(name)), "stored " + name);
        if (c.IndexAfter) EXPECT_EQ(ReadFileText(Fax("FAX.IDX")), c.IndexAfter);
        else EXPECT_FALSE(fs::exists(Fax("FAX.IDX"))) << "the index is never created";
    }
}

// A name the search cannot see (not an ordinary file, or beyond the digits
// of the pattern) is still never replaced: the next free number is taken.
TEST_F(CompleteTest, ExistingNameIsNeverReplaced)
{
    WriteText(Fax("FAX0012.FAX"), "page data of fax 12");
    // The link's target does not exist, so a check that follows links would call the name free.
    // The search sees only fax 12 and proposes 13; the link holds that name, so the fax becomes
    // 14.
    fs::create_symlink(Dir + "/elsewhere/FAX0013.QFX", Fax("FAX0013.QFX"));  // another node's, not there yet
    MakeReceivedFile('Q', 1);
    NameReceivedFile("FAX");
    EXPECT_EQ(Receive.ReceivedFileName, Fax("FAX0014.QFX"));
    // Looks at the link itself, since fs::exists would follow it to the missing target and report
    // false.
    EXPECT_TRUE(fs::is_symlink(Fax("FAX0013.QFX")));

    // Beyond four digits the pattern finds nothing; the taken names are skipped.
    fs::remove_all(FaxDir);
    fs::create_directory(FaxDir);
    WriteText(Fax("FAX9999.QFX"), "9999");
    // One more than 9999 is 10000, which this file already holds, so the fax has to go on to
    // 10001.
    WriteText(Fax("FAX10000.QFX"), "10000");
    MakeReceivedFile('Q', 1);
    NameReceivedFile("FAX");
    EXPECT_EQ(Receive.ReceivedFileName, Fax("FAX10001.QFX"));
    EXPECT_EQ(ReadFileText(Fax("FAX10000.QFX")), "10000");
}

// ---- the logs ----

TEST_F(CompleteTest, FaxInLogAndFaxLogColumns)
{
    struct Case {
        const char* Title;
        char Format;
        // Decides the mark between bit rate and name: 0 gives a space, 1 an asterisk, 2 a percent
        // sign and 3 a number sign.
        uint16_t PageFlags;
        bool Eop;
        // Swaps only the date text. StartMonth and StartDay keep 3 and 9 from SetUp, which is why
        // FAX.LOG shows 09-Mar in either order.
        bool DayFirst;
        // Control bytes appear in caret form in both logs, so ESC becomes ^[ and the entry stays
        // on one line. A comma becomes a semicolon in FAX.LOG only, where commas separate the
        // fields. The ten bytes of the hostile-looking row grow to 14 characters, yet its page
        // count stays in the same column.
        const char* RemoteId;
        // Right-aligned in eight columns. The nine digits of 123456789 are not cut but touch the
        // elapsed time and shift the rest by one.
        int32_t SessionBytes;
        const char* FaxIn;   // the entry line
        const char* FaxLog;  // nullptr: no FAX.LOG
    };
    const Case cases[] = {
        {"TIFF-F fine, finished", 'F', 1, true, false, "49 30 1234567", 45678,
         "03-09 HH:MM 01:12   45678 14400*FX000001.FAX 49 30 1234567          3  Finished",
         "1,09-Mar-96,HH:MM,3,Rcvd  ,01:12,0,0,0,,49 30 1234567,,,,,,,,,ORLIX 60ph,,,"},
        {"TIFF-F normal, not done", 'F', 0, false, false, "49 30 1234567", 45678,
         "03-09 HH:MM 01:12   45678 14400 FX000001.FAX 49 30 1234567          3  Not Done",
         "1,09-Mar-96,HH:MM,3,Rcvd  ,01:12,0,0,0,,49 30 1234567,,,,,,,,,ORLIX 60ph,,,"},
        {"day-month order keeps the true month in FAX.LOG", 'F', 0, true, true, "FAX 1234", 960,
         "09-03 HH:MM 01:12     960 14400 FX000001.FAX FAX 1234               3  Finished",
         "1,09-Mar-96,HH:MM,3,Rcvd  ,01:12,0,0,0,,FAX 1234,,,,,,,,,ORLIX 60ph,,,"},
        {"a wide number pushes the rest right", 'F', 0, true, false, "X", 123456789,
         "03-09 HH:MM 01:12123456789 14400 FX000001.FAX X                      3  Finished",
         "1,09-Mar-96,HH:MM,3,Rcvd  ,01:12,0,0,0,,X,,,,,,,,,ORLIX 60ph,,,"},
        {"control bytes and commas from outside", 'F', 0, true, false, "A\x1b[2J,B\r\n\x07", 100,
         "03-09 HH:MM 01:12     100 14400 FX000001.FAX A^[[2J,B^M^J^G         3  Finished",
         "1,09-Mar-96,HH:MM,3,Rcvd  ,01:12,0,0,0,,A^[[2J;B^M^J^G,,,,,,,,,ORLIX 60ph,,,"},
        {"QFX fine 2-D mark, no FAX.LOG", 'Q', 3, true, false, "49 30 1234567", 45678,
         "03-09 HH:MM 01:12   45678 14400#FAX0001.QFX  49 30 1234567          3  Finished", nullptr},
        {"ZFAX 2-D mark", 'Z', 2, true, false, "49 30 1234567", 45678,
         "03-09 HH:MM 01:12   45678 14400%FAX0001.FAX  49 30 1234567          3  Finished", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        fs::remove_all(FaxDir);
        fs::create_directory(FaxDir);
        fs::remove(HomeDir + "/DOPRINT.BAT");
        ::Run.DateText = c.DayFirst ? "09-03-96" : "03-09-96";
        MakeReceivedFile(c.Format, 3);
        Session.PageFlags = c.PageFlags;
        Receive.EopReceived = c.Eop;
        // Has to follow MakeReceivedFile, which sets this to the real file size; the expected
        // lines need the row's fixed number.
        Receive.SessionBytes = c.SessionBytes;
        Outcome.RemoteId = FitText(c.RemoteId, 20);
        CompleteReception();
        const std::vector<std::string> faxIn = Lines(ReadFileText(Fax("FAXIN.LOG")));
        // Header, rule and one entry. This stops the test before the indexing below could run past
        // the end.
        ASSERT_EQ(faxIn.size(), 3u);
        EXPECT_EQ(faxIn[0], FaxInLogHeader);
        EXPECT_EQ(faxIn[1], std::string(79, '-'));
        // The time is that of the latest activity-log line, written on the way.
        const std::string hhmm = Log.LastLogTime.substr(0, 5);
        EXPECT_EQ(faxIn[2], WithTime(c.FaxIn, hhmm));
        if (c.FaxLog) {
            EXPECT_EQ(ReadFileText(Fax("FAX.LOG")), WithTime(c.FaxLog, hhmm) + "\n");
        } else {
            EXPECT_FALSE(fs::exists(Fax("FAX.LOG")));
        }
        // Afterwards the session's file name is the marked name without its directory.
        EXPECT_NE(faxIn[2].find(FitText(Receive.ReceivedFileName, 13) + " "), std::string::npos)
            << Receive.ReceivedFileName;
        EXPECT_EQ(Receive.ReceivedFileName.find('/'), std::string::npos);
    }
}

TEST_F(CompleteTest, SecondFaxAppendsWithoutAnotherHeader)
{
    for (int i = 0; i < 2; ++i) {
        MakeReceivedFile('F', 1);
        Receive.EopReceived = true;
        CompleteReception();
    }
    const std::vector<std::string> faxIn = Lines(ReadFileText(Fax("FAXIN.LOG")));
    // Header and rule once, then one entry for each fax.
    ASSERT_EQ(faxIn.size(), 4u);
    EXPECT_NE(faxIn[2].find(" FX000001.FAX "), std::string::npos);
    EXPECT_NE(faxIn[3].find(" FX000002.FAX "), std::string::npos);
    const std::vector<std::string> faxLog = Lines(ReadFileText(Fax("FAX.LOG")));
    // FAX.LOG has no header, so two faxes make exactly two lines.
    ASSERT_EQ(faxLog.size(), 2u);
    EXPECT_EQ(faxLog[1].substr(0, 2), "2,");
    EXPECT_EQ(std::count(faxLog[1].begin(), faxLog[1].end(), ','), 22) << "23 fields";
}

// The stored TIFF-F file carries its page numbers and decodes with libtiff.
TEST_F(CompleteTest, TiffPagesAreNumberedBeforeTheName)
{
    MakeReceivedFile('F', 3);
    Receive.EopReceived = true;
    CompleteReception();
    TIFF* tif = TIFFOpen(Fax("FX000001.FAX").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    int directory = 0;
    do {
        // 99 matches neither a page index nor the total here, so values left unset would fail the
        // checks below.
        uint16_t index = 99, total = 99;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &index, &total), 1);
        // The page number tag counts from 0, so the three pages carry 0, 1 and 2, each with the
        // total 3.
        EXPECT_EQ(index, directory);
        EXPECT_EQ(total, 3);
        ++directory;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    // The loop also ends early if the chain of directories breaks off, so the number of pages is
    // checked separately.
    EXPECT_EQ(directory, 3);
    // DrawPage numbers the fixture's pages from 1, the TIFF directories count from 0.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(ReadTiffPage(Fax("FX000001.FAX"), p), DrawPage(p + 1, 40)) << "page " << p;
}

// Each completed fax adds one to the received count and takes one from the aborted count, if there
// is one to take: 4 and 1 become 5 and 0, then 6 and 0.
TEST_F(CompleteTest, CountersTakeTheAbortBack)
{
    uint16_t received = 4, aborted = 1;
    // The record holds pointers, so completion changes these two locals directly.
    FaxCounters.ReceivedFaxes = &received;
    FaxCounters.AbortedFaxes = &aborted;
    MakeReceivedFile('Q', 1);
    CompleteReception();
    EXPECT_EQ(received, 5);
    EXPECT_EQ(aborted, 0);
    // The first completion moved the temporary file away, so the second needs a new one.
    MakeReceivedFile('Q', 1);
    CompleteReception();
    EXPECT_EQ(received, 6);
    // The counter is unsigned 16-bit, so one more subtraction would wrap it to 65535.
    EXPECT_EQ(aborted, 0) << "never below 0";
}

} // namespace
