// The send-file analysis on files written by the program and by libtiff's
// tools: page tables, flags and counts, the page data decoded again by
// libtiff and the panel (the refusals of files that cannot be sent, which end
// the run: tests/faxfile-program/analyse_test.cpp).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <fstream>

#include "console/console.h"
#include "console/status.h"
#include "bigzfax.h"
#include "eolreference.h"
#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "analyse_fixture.h"
#include "faxpages.h"
#include "fixture.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t4/eolscan.h"

namespace {

std::vector<uint8_t> PageBytes(const std::vector<uint8_t>& file, int page) {
    return std::vector<uint8_t>(file.begin() + Pages.PageStart[page], file.begin() + Pages.PageEnd[page]);
}

TEST_F(AnalyseTest, QfxPagesComeFromTheHeaderAndDecodeToTheSource) {
    const WrittenFax w = WriteFax(Path("FX000010.QFX"), 'Q', 3);
    Analyse(w.Path);
    const std::vector<uint8_t> f = ReadAll(w.Path);
    EXPECT_EQ(Settings.FaxFormat, 'Q');
    EXPECT_EQ(Pages.TotalNumberOfPages, 3);
    EXPECT_EQ(Pages.CountedPages, 3);
    EXPECT_TRUE(Pages.StoredLsbFirst);
    for (int p = 1; p <= 3; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(Pages.PageStart[p], w.Start[p - 1]);
        const int32_t next = p < 3 ? w.Start[p] : static_cast<int32_t>(f.size());
        EXPECT_EQ(Pages.PageEnd[p], next - 1) << "the byte before the next page is not sent";
        CodingOptions o;
        o.FillBits = false;
        int rows = 0;
        const Bitmap decoded = DecodeWithLibtiff(PageBytes(f, p), w.Bitmaps[p - 1].Height, o, &rows);
        EXPECT_EQ(rows, w.Bitmaps[p - 1].Height);
        EXPECT_TRUE(decoded == w.Bitmaps[p - 1]);
    }
    EXPECT_EQ(Pages.FileBytes, static_cast<int32_t>(f.size()) - 1);
    EXPECT_EQ(::Run.LastPageSuccessfullySent, 0);
    EXPECT_NE(LogText().find("first page [1]  last page [3]"), std::string::npos);
}

TEST_F(AnalyseTest, QfxResolutionWord) {
    const WrittenFax w = WriteFax(Path("res.qfx"), 'Q', 1);
    struct Case { uint16_t Word; uint16_t Before; uint16_t After; } cases[] = {
        {0, 1, 1}, {0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {7, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Word);
        std::vector<uint8_t> f = ReadAll(w.Path);
        Put16(f, 16, c.Word);
        WriteAll(w.Path, f);
        Session.PageFlags = c.Before;
        Analyse(w.Path);
        EXPECT_EQ(Session.PageFlags, c.After);
        CloseFaxFile();
    }
}

// The ZFAX scan against the bit-by-bit page-finding rules, and the pages it
// finds decoded by libtiff.
TEST_F(AnalyseTest, ZfaxScanFollowsTheRulesAndFindsEveryPage) {
    for (bool twoD : {false, true}) {
        SCOPED_TRACE(twoD);
        const WrittenFax w = WriteFax(Path(twoD ? "2d.fax" : "1d.fax"), 'Z', 3, twoD);
        const std::vector<uint8_t> f = ReadAll(w.Path);
        const ReferenceZfaxPages ref = ReferenceZfaxScan(f);
        Analyse(w.Path);
        EXPECT_EQ(Settings.FaxFormat, 'Z');
        EXPECT_EQ(Session.PageFlags, twoD ? 2 : 0);
        ASSERT_EQ(ref.CountedPages, 3);
        EXPECT_EQ(Pages.CountedPages, 3);
        EXPECT_EQ(Pages.TotalNumberOfPages, 3);
        EXPECT_EQ(Pages.PageStart[1], 16);
        for (int p = 1; p <= 3; ++p) {
            SCOPED_TRACE(p);
            EXPECT_EQ(Pages.PageStart[p], ref.Start[p]);
            EXPECT_EQ(Pages.PageEnd[p], ref.End[p]);
            // a later page starts right after the byte that completed the
            // closing sequence: never after the writer's start (nothing of
            // the page is lost), at most the coder's padding byte before it
            if (p > 1) {
                EXPECT_LE(Pages.PageStart[p], w.Start[p - 1]);
                EXPECT_GE(Pages.PageStart[p], w.Start[p - 1] - 1);
            }
            // What goes out is the page up to where its RTC begins, then the
            // sender's own RTC.
            std::vector<uint8_t> sent = PageBytes(f, p);
            for (uint8_t b : {0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80}) sent.push_back(b);
            CodingOptions o;
            o.TwoDimensional = twoD;
            o.FillBits = false;
            const Bitmap& source = w.Bitmaps[p - 1];
            int rows = 0;
            const Bitmap decoded = DecodeWithLibtiff(sent, source.Height, o, &rows);
            EXPECT_EQ(rows, source.Height);
            EXPECT_TRUE(decoded == source);
        }
        EXPECT_EQ(Pages.FileBytes, Pages.PageEnd[3]);
        EXPECT_EQ(FaxFile.Handle, -1) << "closed after the scan";
    }
}

// A hand-made bit stream: one coded line, then six EOLs each followed by tag
// bit 0, which one- and two-dimensional reading both see as six EOLs.
std::vector<uint8_t> BitStream(const std::string& bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] = static_cast<uint8_t>(out[i / 8] | (1 << (i % 8)));
    return out;
}

// The same bits read one- and two-dimensionally end the page at the same
// byte, after the white line's last bit (bit 29 of the page data): the tag
// bits follow the EOLs, they do not move where the closing sequence begins.
TEST_F(AnalyseTest, ZfaxPageEndsAfterItsLastLineInBothCodings) {
    std::string bits = "0000000000010" "010011011" "00110101" "0";  // EOL, tag, white line
    for (int i = 0; i < 6; ++i) bits += "0000000000010";
    bits += "00000000";
    std::vector<uint8_t> file = {'Z', 'y', 'X', 'E', 'L', 0, 2, 0, 0, 0, 0xC0, 0x06, 1, 0, 0, 0};
    const std::vector<uint8_t> data = BitStream(bits);
    file.insert(file.end(), data.begin(), data.end());
    for (uint16_t flags : {0, 2}) {
        SCOPED_TRACE(flags);
        file[14] = static_cast<uint8_t>(flags);
        WriteAll(Path("t.fax"), file);
        Analyse(Path("t.fax"));
        ASSERT_EQ(Pages.CountedPages, 1);
        EXPECT_EQ(Pages.PageEnd[1], ReferenceZfaxScan(file).End[1]);
        EXPECT_EQ(Pages.PageEnd[1], 16 + 29 / 8 + 1);
    }
}

// A later page that holds nothing but its closing sequence (what the
// receiver stores, aligned, for a page without scan lines): its end comes out
// before its start by the byte arithmetic, and it goes out as an empty page.
TEST_F(AnalyseTest, ZfaxEmptyLaterPageEndsWhereItStarts) {
    std::vector<uint8_t> file = {'Z', 'y', 'X', 'E', 'L', 0, 2, 0, 0, 0, 0xC0, 0x06, 2, 0, 0, 0};
    for (uint8_t b : {0x00, 0x00, 0x80, 0xB2, 0x59, 0x01, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80})
        file.push_back(b);
    for (int i = 0; i < 6; ++i) {
        file.push_back(0x00);
        file.push_back(0x80);
    }
    WriteAll(Path("empty2.fax"), file);
    Analyse(Path("empty2.fax"));
    ASSERT_EQ(Pages.CountedPages, 2);
    const ReferenceZfaxPages ref = ReferenceZfaxScan(file);
    for (int p = 1; p <= 2; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(Pages.PageStart[p], ref.Start[p]);
        EXPECT_EQ(Pages.PageEnd[p], ref.End[p]);
        EXPECT_GE(Pages.PageEnd[p], Pages.PageStart[p]);
    }
    EXPECT_GT(Pages.PageEnd[1], Pages.PageStart[1]);
    EXPECT_EQ(Pages.PageEnd[2], Pages.PageStart[2]);
    EXPECT_EQ(Pages.FileBytes, Pages.PageEnd[2]);
}

// Fill order and vertical resolution as a TIFF file's tags give them, on
// the writer's one-page file with the tag patched.
TEST_F(AnalyseTest, TiffFillOrderAndResolutionFromTheTags) {
    struct Case {
        const char* Name;
        void (*Edit)(std::vector<uint8_t>& f, uint32_t dir);
        bool StoredLsbFirst;
        uint16_t PageFlags;
    } cases[] = {
        {"as written: FillOrder 1, 98/1", [](std::vector<uint8_t>&, uint32_t) {}, false, 0},
        {"FillOrder 2", [](std::vector<uint8_t>& f, uint32_t dir) { Put16(f, Entry(dir, 6) + 8, 2); }, true, 0},
        {"no FillOrder tag", [](std::vector<uint8_t>& f, uint32_t dir) { Put16(f, Entry(dir, 6), 267); }, true, 0},
        {"YResolution 196/1", [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, Entry(dir, 13) + 8, 88); }, false, 1},
        {"YResolution 392/2", [](std::vector<uint8_t>& f, uint32_t dir) {
             Put32(f, 80, 392);
             Put32(f, 84, 2);
             (void)dir;
         }, false, 1},
        {"YResolution 200/1", [](std::vector<uint8_t>& f, uint32_t) { Put32(f, 80, 200); }, false, 0},
        {"YResolution 196/0", [](std::vector<uint8_t>& f, uint32_t) {
             Put32(f, 80, 196);
             Put32(f, 84, 0);
         }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Path("tags.tif");
        WriteFax(path, 'F', 1, false, 60);
        std::vector<uint8_t> f = ReadAll(path);
        c.Edit(f, U32(f, 4));
        WriteAll(path, f);
        Session.PageFlags = 1 - c.PageFlags;
        Analyse(path);
        CloseFaxFile();
        EXPECT_EQ(Pages.StoredLsbFirst, c.StoredLsbFirst);
        EXPECT_EQ(Session.PageFlags, c.PageFlags);
    }
}

// Two strips whose byte counts are SHORTs held in the value field itself,
// their offsets a LONG array elsewhere: the page is both strips together.
TEST_F(AnalyseTest, TiffStripCountsInTheValueField) {
    const WrittenFax w = WriteFax(Path("strips.tif"), 'F', 1, false, 60);
    std::vector<uint8_t> f = ReadAll(w.Path);
    const uint32_t dir = U32(f, 4);
    const uint32_t start = U32(f, Entry(dir, 8) + 8), bytes = U32(f, Entry(dir, 11) + 8);
    ASSERT_LT(bytes, 65536u);
    const uint32_t first = bytes / 3;
    const uint32_t arrays = static_cast<uint32_t>(f.size());
    f.resize(f.size() + 8);
    Put32(f, arrays, start);
    Put32(f, arrays + 4, start + first);
    Put32(f, Entry(dir, 8) + 4, 2);
    Put32(f, Entry(dir, 8) + 8, arrays);
    Put16(f, Entry(dir, 11) + 2, 3);  // SHORT
    Put32(f, Entry(dir, 11) + 4, 2);
    Put16(f, Entry(dir, 11) + 8, first);
    Put16(f, Entry(dir, 11) + 10, bytes - first);
    WriteAll(w.Path, f);
    Analyse(w.Path);
    EXPECT_EQ(Pages.PageStart[1], static_cast<int32_t>(start));
    EXPECT_EQ(Pages.PageEnd[1], static_cast<int32_t>(start + bytes));
    CodingOptions o;
    o.FillOrder = 1;
    EXPECT_TRUE(DecodeWithLibtiff(PageBytes(f, 1), w.Bitmaps[0].Height, o) == w.Bitmaps[0]);
}

// A directory may name its strips up to 65,535 times; each copy that was read
// would read its whole array again. The first copy is the page, and the
// analysis reads no more than a few times the file's own size.
TEST_F(AnalyseTest, RepeatedStripTagsAreReadOnce) {
    const WrittenFax w = WriteFax(Path("repeat.tif"), 'F', 1, false, 60);
    std::vector<uint8_t> f = ReadAll(w.Path);
    const uint32_t dir = U32(f, 4);
    const uint32_t count = U32(f, dir) & 0xFFFF;
    const uint32_t start = U32(f, Entry(dir, 8) + 8), bytes = U32(f, Entry(dir, 11) + 8);
    constexpr uint32_t ArrayLongs = 4096, Copies = 4000;
    // An array of 4,096 offsets, and a new directory: the old entries, then
    // 4,000 more StripOffsets entries that each point at that array.
    const uint32_t array = static_cast<uint32_t>(f.size());
    f.resize(f.size() + ArrayLongs * 4, 0);
    const uint32_t newDir = static_cast<uint32_t>(f.size());
    f.resize(f.size() + 2 + 12 * (count + Copies) + 4, 0);
    Put16(f, newDir, count + Copies);
    std::memcpy(&f[newDir + 2], &f[dir + 2], 12 * count);
    for (uint32_t k = 0; k < Copies; ++k) {
        const uint32_t e = newDir + 2 + 12 * (count + k);
        Put16(f, e, 273);
        Put16(f, e + 2, 4);  // LONG
        Put32(f, e + 4, ArrayLongs);
        Put32(f, e + 8, array);
    }
    Put32(f, newDir + 2 + 12 * (count + Copies), 0);
    Put32(f, 4, newDir);
    WriteAll(w.Path, f);
    const int64_t before = FaxFile.BytesRead;
    Analyse(w.Path);
    EXPECT_EQ(Pages.PageStart[1], static_cast<int32_t>(start));
    EXPECT_EQ(Pages.PageEnd[1], static_cast<int32_t>(start + bytes));
    EXPECT_LT(FaxFile.BytesRead - before, 4 * static_cast<int64_t>(f.size()));
}


}  // namespace

namespace {

// The scan of a full-size file (375 pages, as the speed benchmark scans it)
// against the bit-by-bit page rules.
TEST_F(AnalyseTest, FullSizeZfaxScanMatchesTheBitRules) {
    for (bool twoD : {false, true}) {
        SCOPED_TRACE(twoD);
        const std::vector<uint8_t> file = MakeBigZfax(MaxFaxPages, twoD);
        WriteAll(Path("big.fax"), file);
        const ReferenceZfaxPages ref = ReferenceZfaxScan(file);
        ASSERT_EQ(ref.CountedPages, MaxFaxPages);
        Analyse(Path("big.fax"));
        ASSERT_EQ(Pages.CountedPages, MaxFaxPages);
        for (int p = 1; p <= MaxFaxPages + 1; ++p) {
            ASSERT_EQ(Pages.PageStart[p], ref.Start[p]) << p;
            ASSERT_EQ(Pages.PageEnd[p], ref.End[p]) << p;
        }
    }
}

}  // namespace
