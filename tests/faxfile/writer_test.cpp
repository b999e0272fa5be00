// Fax files written by the program: headers byte for byte, the after-page
// updates, TIFF page numbering, and the pages decoded again by libtiff (by
// libtiff's tools, and the numbering that ends the run:
// tests/faxfile-program/writer_test.cpp).
#include <gtest/gtest.h>

#include <cstring>

#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "fixture.h"
#include "writer_fixture.h"
#include "console/log.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/eolscan.h"

namespace {

uint16_t U16(const std::vector<uint8_t>& f, std::size_t at) { return static_cast<uint16_t>(f.at(at) | f.at(at + 1) << 8); }
// The top byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as an int
// would reach the sign bit. The bytes 00 06 00 00 read as 1536. at() throws past the end, so a
// file that is too short fails the test.
uint32_t U32(const std::vector<uint8_t>& f, std::size_t at) {
    return static_cast<uint32_t>(f.at(at) | f.at(at + 1) << 8 | f.at(at + 2) << 16) | static_cast<uint32_t>(f.at(at + 3)) << 24;
}

using FaxWriterTest = FaxFileTest;

TEST_F(FaxWriterTest, QfxHeaderAfterOneAndTwoPages) {
    Session.ResolutionCode = 1;
    const std::string name = Path("FX000001.QFX");
    CreateFaxFile('Q', name);
    std::vector<uint8_t> f = ReadAll(name);
    ASSERT_EQ(f.size(), 1536u);
    EXPECT_EQ(std::memcmp(f.data(), "QLIIFAX ", 8), 0);
    EXPECT_EQ(U16(f, 8), 1);
    EXPECT_EQ(U16(f, 10), 0);
    EXPECT_EQ(U32(f, 12), 0u);
    EXPECT_EQ(U16(f, 16), 1);
    EXPECT_EQ(U16(f, 18), 1);
    // The page table starts at offset 32 with 4 bytes an entry. Entry n is where page n starts and
    // also where page n - 1 ends, so a new file has page 1 at 1536, right after the header, and
    // zeros in the entries behind it.
    EXPECT_EQ(U32(f, 32), 1536u);
    EXPECT_EQ(Pages.PageStart[1], 1536);
    for (std::size_t i = 36; i < 1536; ++i) ASSERT_EQ(f[i], 0) << i;

    const SourcePages src = MakeSources(2, 300);
    StorePage(src.Coded[0], false);
    // Taken before the next StorePage, which starts the page counters again.
    const uint16_t lines1 = EolScanner.LineCount;
    ASSERT_TRUE(FinishPage(1, Session.PageFlags));
    f = ReadAll(name);
    EXPECT_EQ(U16(f, 8), 1);
    EXPECT_EQ(U16(f, 10), lines1);
    EXPECT_EQ(lines1, 301) << "300 rows and the closing RTC";
    EXPECT_EQ(U32(f, 32), 1536u);
    EXPECT_EQ(U32(f, 36), f.size());
    EXPECT_EQ(U32(f, 40), 0u);

    StorePage(src.Coded[1], false);
    ASSERT_TRUE(FinishPage(2, Session.PageFlags));
    f = ReadAll(name);
    EXPECT_EQ(U16(f, 8), 2);
    EXPECT_EQ(U16(f, 10), EolScanner.LineCount);
    EXPECT_EQ(U32(f, 12), static_cast<uint32_t>(EolScanner.TotalLineCount));
    // MakeSources makes the second page 37 rows taller: 337 rows and the closing RTC give 338, and
    // 639 for both pages.
    EXPECT_EQ(EolScanner.TotalLineCount, 301 + 338);
    EXPECT_EQ(U32(f, 36), 1536u + src.Coded[0].size());
    EXPECT_EQ(U32(f, 40), f.size());
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 1536, f.begin() + 1536 + src.Coded[0].size()), src.Coded[0]);
}

TEST_F(FaxWriterTest, ZfaxHeaderCarriesWidthFlagsAndPageCount) {
    Session.PageFlags = 3;
    // 2048 is 0x0800, stored low byte first as 00 08 at offset 10.
    FaxFile.PageWidth = WidthFromText("2048 pixels");
    const std::string name = Path("FX000002.FAX");
    CreateFaxFile('Z', name);
    const std::vector<uint8_t> expected = {'Z', 'y', 'X', 'E', 'L', 0, 2, 0, 0, 0, 0x00, 0x08, 1, 0, 3, 0};
    EXPECT_EQ(ReadAll(name), expected);
    EXPECT_EQ(Pages.PageStart[1], 16);
    // Five EOLs, with the bits read from the low end of each byte: 00 80 is fifteen zeros and a 1,
    // then each 00 08 80 holds two more of eleven zeros and a 1.
    const std::vector<uint8_t> page = {0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
    StorePage(page, false);
    FinishPage(1, Session.PageFlags);
    StorePage(page, false);
    FinishPage(2, Session.PageFlags);
    const std::vector<uint8_t> f = ReadAll(name);
    EXPECT_EQ(U16(f, 12), 2);
    // Two pages of 8 bytes after the 16 header bytes give 32, so finishing them must add nothing.
    EXPECT_EQ(f.size(), 16u + 2 * page.size());
}

TEST(FaxWidthText, NumberAtStartOrTheStandardWidth) {
    EXPECT_EQ(WidthFromText("1728 pixels"), 1728);
    EXPECT_EQ(WidthFromText("2432 pixels"), 2432);
    EXPECT_EQ(WidthFromText(""), 1728);
    EXPECT_EQ(WidthFromText("pixels"), 1728);
}

TEST_F(TiffWriterTest, HeaderDirectoriesAndPageNumbersByteForByte) {
    WriteThreePages();
    const std::vector<uint8_t> f = ReadAll(name);
    EXPECT_EQ(f[0], 'I');
    EXPECT_EQ(f[1], 'I');
    EXPECT_EQ(U16(f, 2), 42);
    // The zero byte is added by hand because the TIFF count of a text includes it. The header's
    // blocks follow each other without gaps: date at 8 (20 bytes), remote ID at 28 (33), program
    // name at 61 (11), three rationals at 72 (24), page data at 96.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[8]), 20), std::string("2025:03:07 12:34:56") + '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[28]), 33),
              std::string("Remote ID [+49 30 1234567      ]") + '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[61]), 11), std::string("ORLIX 60ph") + '\0');
    const uint32_t rationals[6] = {204, 1, 98, 1, 196, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(U32(f, 72 + 4 * i), rationals[i]) << "rational word " << i;

    uint32_t dir = U32(f, 4);
    uint32_t dataStart = 96;
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        ASSERT_EQ(dir, dataStart + src.Coded[page].size()) << "directory right after the page data";
        ASSERT_EQ(U16(f, dir), 19);
        // every entry whole: tag, type, count and the 4-byte value field (a
        // SHORT in its first two bytes, the other two zero)
        const uint32_t rows = static_cast<uint32_t>(src.Bitmaps[page].Height);
        const uint32_t bytes = static_cast<uint32_t>(src.Coded[page].size());
        // The text and rational entries hold offsets into the header, shared by the three
        // directories. Only the second page is fine, so its tag 283 points at 88 (196/1) and the
        // others at 80 (98/1). Tag 297 packs two SHORTs: for the second page 1 | 3 << 16, in the
        // file 01 00 03 00.
        const struct { uint16_t Tag, Type; uint32_t Count, Value; } entries[19] = {
            {254, 3, 1, 2},  {256, 3, 1, 1728}, {257, 3, 1, rows},      {258, 3, 1, 1},
            {259, 3, 1, 3},  {262, 3, 1, 0},    {266, 3, 1, 1},         {269, 2, 33, 28},
            {273, 4, 1, dataStart}, {277, 3, 1, 1}, {278, 4, 1, rows},  {279, 4, 1, bytes},
            {282, 5, 1, 72}, {283, 5, 1, page == 1 ? 88u : 80u},        {292, 4, 1, 4},
            {296, 3, 1, 2},  {297, 3, 2, static_cast<uint32_t>(page) | 3u << 16},
            {305, 2, 11, 61}, {306, 2, 20, 8},
        };
        for (int k = 0; k < 19; ++k) {
            SCOPED_TRACE(entries[k].Tag);
            const uint32_t e = dir + 2 + 12 * static_cast<uint32_t>(k);
            EXPECT_EQ(U16(f, e), entries[k].Tag);
            EXPECT_EQ(U16(f, e + 2), entries[k].Type);
            EXPECT_EQ(U32(f, e + 4), entries[k].Count);
            EXPECT_EQ(U32(f, e + 8), entries[k].Value);
        }
        // Tag 297 is entry 16 counted from 0, so its value is at 2 + 12 * 16 + 8 = 202: the page
        // number there and the total at 204, which is known only once the last page is finished.
        EXPECT_EQ(U16(f, dir + 202), page);
        EXPECT_EQ(U16(f, dir + 204), 3);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + dataStart, f.begin() + dir), ReverseAll(src.Coded[page]));
        // A directory takes 2 + 19 * 12 = 230 bytes and a 4-byte link, so the next page's data
        // starts at 234. This must be worked out before dir moves on to the next directory.
        dataStart = dir + 234;
        dir = U32(f, dir + 230);
    }
    EXPECT_EQ(dir, 0u);
    EXPECT_EQ(dataStart, f.size());
}

// A page that brought no coded line (only its RTC, as the receiver repairs
// a page of noise) is one white row: a directory of zero rows would make
// libtiff refuse the whole file, the good pages with it.
TEST_F(TiffWriterTest, PageWithoutALineStillOpensInLibtiff) {
    const SourcePages s = MakeSources(1, 120);
    const std::string n = Path("FX000009.FAX");
    CreateFaxFile('F', n);
    std::vector<uint8_t> rtcOnly;
    // Six times fifteen zeros and a 1: six EOLs in a row with no line between them.
    for (int i = 0; i < 6; ++i) rtcOnly.insert(rtcOnly.end(), {0x00, 0x80});
    StorePage(rtcOnly, true);
    ASSERT_TRUE(FinishPage(1, 0));
    StorePage(s.Coded[0], true);
    ASSERT_TRUE(FinishPage(2, 0));
    NumberTiffPages();
    CloseFaxFile();
    EXPECT_EQ(ReadTiffPage(n, 0).Height, 1);
    EXPECT_TRUE(ReadTiffPage(n, 1) == s.Bitmaps[0]);
}

TEST_F(TiffWriterTest, FileCutShortNamesOnlyFinishedPages) {
    const SourcePages s = MakeSources(2, 200);
    for (char format : {'F', 'Q', 'Z'}) {
        SCOPED_TRACE(format);
        const std::string n = Path(std::string("cut") + format);
        CreateFaxFile(format, n);
        StorePage(s.Coded[0], format == 'F');
        FinishPage(1, Session.PageFlags);
        // page 2 arrives half way, then the session dies
        std::vector<uint8_t> half(s.Coded[1].begin(), s.Coded[1].begin() + s.Coded[1].size() / 2);
        // No FinishPage follows, so the half page's bytes are in the file but the header, table
        // and links must not count them.
        StorePage(half, format == 'F');
        CloseFaxFile();
        const std::vector<uint8_t> f = ReadAll(n);
        if (format == 'F') {
            const uint32_t dir = U32(f, 4);
            EXPECT_EQ(dir, 96 + s.Coded[0].size());
            EXPECT_EQ(U32(f, dir + 230), 0u);
            EXPECT_TRUE(ReadTiffPage(n, 0) == s.Bitmaps[0]);
        } else if (format == 'Q') {
            EXPECT_EQ(U16(f, 8), 1);
            EXPECT_EQ(U32(f, 36), 1536 + s.Coded[0].size());
        } else {
            EXPECT_EQ(U16(f, 12), 1);
        }
    }
}

TEST_F(FaxWriterTest, PageBeyondTheTableIsCutOffAgain) {
    const std::string name = Path("many.qfx");
    CreateFaxFile('Q', name);
    const std::vector<uint8_t> page = {0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
    // The table is filled to its last entry: the end of page 375 goes to 32 + 4 * 375 = 1532, the
    // last 4 of the 1536 header bytes. The end of one more page would land in the first page's
    // data.
    for (int i = 1; i <= MaxFaxPages; ++i) {
        StorePage(page, false);
        ASSERT_TRUE(FinishPage(static_cast<uint16_t>(i), Session.PageFlags));
    }
    const std::size_t full = ReadAll(name).size();
    StorePage(page, false);
    // The bytes of page 376 are already in the file when FinishPage refuses it, so the size has to
    // be back at its former value after closing.
    EXPECT_FALSE(FinishPage(MaxFaxPages + 1, Session.PageFlags));
    CloseFaxFile();
    const std::vector<uint8_t> f = ReadAll(name);
    EXPECT_EQ(f.size(), full);
    EXPECT_EQ(U16(f, 8), MaxFaxPages);
    EXPECT_EQ(U32(f, 32 + 4 * MaxFaxPages), full);
    EXPECT_NE(LogText().find("Page [376] dropped: a fax file holds 375 pages"), std::string::npos);
}

}  // namespace
