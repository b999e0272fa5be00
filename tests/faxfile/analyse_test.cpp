// The send-file analysis on files written by the program and by libtiff's
// tools: page tables, flags and counts, the page data decoded again by
// libtiff, the panel and the refusals of files that cannot be sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "console/console.h"
#include "console/status.h"
#include "bigzfax.h"
#include "eolreference.h"
#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "fixture.h"
#include "shell/settings.h"
#include "t30/capability.h"
#include "t4/eolscan.h"

namespace {

void Put16(std::vector<uint8_t>& f, std::size_t at, uint32_t v) {
    f.at(at) = static_cast<uint8_t>(v);
    f.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& f, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t U32(const std::vector<uint8_t>& f, std::size_t at) {
    return static_cast<uint32_t>(f.at(at) | f.at(at + 1) << 8 | f.at(at + 2) << 16) | static_cast<uint32_t>(f.at(at + 3)) << 24;
}

// Offset of entry k (0-based, in the writer's order) of the directory at d.
constexpr uint32_t Entry(uint32_t d, int k) { return d + 2 + 12 * static_cast<uint32_t>(k); }

// A fax file written by the program's writer from libtiff-coded pages.
struct WrittenFax {
    std::string Path;
    std::vector<Bitmap> Bitmaps;
    std::vector<std::vector<uint8_t>> Coded;  // line order
    std::vector<int32_t> Start;               // where the writer put each page
};

// Zero bytes a modem delivers before the first EOL of a page; the receiver
// stores them in QFX and ZFAX files (no alignment there).
const std::vector<uint8_t> LeadingFill = {0x00, 0x00, 0x00};

WrittenFax WriteFax(const std::string& path, char format, int pages, bool twoD = false, int height = 240) {
    WrittenFax w;
    w.Path = path;
    Session.PageFlags = twoD ? 2 : 0;
    CreateFaxFile(format, path);
    for (int i = 0; i < pages; ++i) {
        w.Bitmaps.push_back(DrawPage(30 + i, height + 17 * i));
        CodingOptions o;
        o.TwoDimensional = twoD;
        o.FillBits = format == 'F';
        w.Coded.push_back(EncodeWithLibtiff(w.Bitmaps.back(), o));
        std::vector<uint8_t> stored = w.Coded.back();
        if (format != 'F') stored.insert(stored.begin(), LeadingFill.begin(), LeadingFill.end());
        w.Start.push_back(static_cast<int32_t>(FaxFileSize()));
        StorePage(stored, format == 'F');
        FinishPage(static_cast<uint16_t>(i + 1), Session.PageFlags);
    }
    if (format == 'F') NumberTiffPages();
    CloseFaxFile();
    return w;
}

std::vector<uint8_t> PageBytes(const std::vector<uint8_t>& file, int page) {
    return std::vector<uint8_t>(file.begin() + Pages.PageStart[page], file.begin() + Pages.PageEnd[page]);
}

class AnalyseTest : public FaxFileTest {
protected:
    void Analyse(const std::string& path) {
        ::Run.FaxFilename = path;
        AnalyseSendFile();
    }
};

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

// Files that end the run with errorlevel 1 and a message on the screen.
struct RefusedFile {
    const char* Name;
    std::vector<uint8_t> (*Make)(const std::string& dir);
    const char* Message;
};

std::vector<uint8_t> ZfaxWithPages(int header, int sequences) {
    std::vector<uint8_t> f = {'Z', 'y', 'X', 'E', 'L', 0, 2, 0, 0, 0, 0xC0, 0x06, 0, 0, 0, 0};
    Put16(f, 12, static_cast<uint32_t>(header));
    for (int i = 0; i < sequences; ++i)
        for (uint8_t b : {0x00, 0x00, 0x80, 0xB2, 0x59, 0x01, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00})
            f.push_back(b);
    return f;
}

std::vector<uint8_t> QfxWithTable(std::initializer_list<uint32_t> entries, std::size_t size) {
    std::vector<uint8_t> f(size, 0);
    std::memcpy(f.data(), "QLIIFAX ", 8);
    Put16(f, 8, static_cast<uint32_t>(entries.size() - 1));
    std::size_t at = 32;
    for (uint32_t e : entries) {
        Put32(f, at, e);
        at += 4;
    }
    return f;
}

// A one-page TIFF-F file from the writer, patched by `edit`.
std::vector<uint8_t> PatchedTiff(const std::string& dir, void (*edit)(std::vector<uint8_t>&, uint32_t)) {
    const std::string path = dir + "/base.tif";
    WriteFax(path, 'F', 1, false, 60);
    std::vector<uint8_t> f = ReadAll(path);
    edit(f, U32(f, 4));
    return f;
}


const RefusedFile RefusedFiles[] = {
    {"empty", [](const std::string&) { return std::vector<uint8_t>{}; }, "Unable to identify fax format!"},
    {"big-endian TIFF", [](const std::string&) { return std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8}; },
     "Unable to identify fax format!"},
    {"zip archive", [](const std::string&) { return std::vector<uint8_t>{'P', 'K', 3, 4, 20, 0}; },
     "Unable to identify fax format!"},
    {"one byte", [](const std::string&) { return std::vector<uint8_t>{'Z'}; }, "Unable to identify fax format!"},
    {"ZFAX of only its header", [](const std::string&) { return ZfaxWithPages(1, 0); },
     "Page count does not match count in header."},
    {"ZFAX header 3, two pages", [](const std::string&) { return ZfaxWithPages(3, 2); },
     "Page count does not match count in header."},
    {"ZFAX header 2, three pages", [](const std::string&) { return ZfaxWithPages(2, 3); },
     "Page count does not match count in header."},
    {"ZFAX of 376 pages", [](const std::string&) { return ZfaxWithPages(376, 376); }, MessageTooManyPages},
    {"ZFAX header cut short", [](const std::string&) { return std::vector<uint8_t>{'Z', 'y', 'X', 'E', 'L', 0, 2}; },
     MessageHeaderShort},
    {"QFX header cut short", [](const std::string&) { return QfxWithTable({1536, 1600}, 1000); }, MessageHeaderShort},
    {"QFX offsets backwards", [](const std::string&) { return QfxWithTable({1536, 1700, 1600}, 1800); }, MessageQfxTable},
    {"QFX offsets past the file", [](const std::string&) { return QfxWithTable({1536, 1700, 1900}, 1800); }, MessageQfxTable},
    {"QFX page inside the header", [](const std::string&) { return QfxWithTable({32, 1700}, 1800); }, MessageQfxTable},
    {"QFX of 376 pages", [](const std::string&) {
         std::vector<uint8_t> f = QfxWithTable({1536, 1600}, 1800);
         Put16(f, 8, 376);
         return f;
     }, MessageTooManyPages},
    {"TIFF header cut short", [](const std::string&) { return std::vector<uint8_t>{'I', 'I', 42, 0}; }, MessageHeaderShort},
    {"TIFF directory past the end", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t) { Put32(f, 4, static_cast<uint32_t>(f.size()) + 10); });
     }, MessageTiffChain},
    {"TIFF directory running past the end", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { f.resize(dir + 100); });
     }, MessageTiffChain},
    {"TIFF chain looping back", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, dir + 230, dir); });
     }, MessageTiffChain},
    {"TIFF entry count 0", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put16(f, dir, 0); });
     }, MessageTiffChain},
    {"TIFF entry count 65535", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put16(f, dir, 65535); });
     }, MessageTiffChain},
    {"TIFF strip past the end", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, Entry(dir, 8) + 8, static_cast<uint32_t>(f.size())); });
     }, MessageTiffStrips},
    {"TIFF strip inside the file header", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, Entry(dir, 8) + 8, 4); });
     }, MessageTiffStrips},
    {"TIFF strip longer than the file", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, Entry(dir, 11) + 8, static_cast<uint32_t>(f.size())); });
     }, MessageTiffStrips},
    {"TIFF strip summing past 32 bits", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, Entry(dir, 11) + 8, 0xFFFFFFF0u); });
     }, MessageTiffStrips},
    {"TIFF SHORT strip array of 2^31 values", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) {
             Put16(f, Entry(dir, 11) + 2, 3);
             Put32(f, Entry(dir, 11) + 4, 0x80000000u);
         });
     }, MessageTiffStrips},
    {"TIFF without StripByteCounts", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put16(f, Entry(dir, 11), 65000); });
     }, MessageTiffStrips},
    {"TIFF YResolution past the end", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, Entry(dir, 13) + 8, 0xFFFFFFF8u); });
     }, MessageTiffChain},
    {"TIFF strips with a gap", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) {
             // two strips: offsets and counts as LONG arrays at the end of the file
             const uint32_t start = U32(f, Entry(dir, 8) + 8), bytes = U32(f, Entry(dir, 11) + 8);
             const uint32_t arrays = static_cast<uint32_t>(f.size());
             f.resize(f.size() + 16);
             Put32(f, arrays, start);
             Put32(f, arrays + 4, start + bytes / 2 + 1);
             Put32(f, arrays + 8, bytes / 2);
             Put32(f, arrays + 12, bytes / 2 - 1);
             Put32(f, Entry(dir, 8) + 4, 2);
             Put32(f, Entry(dir, 8) + 8, arrays);
             Put32(f, Entry(dir, 11) + 4, 2);
             Put32(f, Entry(dir, 11) + 8, arrays + 8);
         });
     }, MessageTiffScattered},
    {"TIFF of 376 directories", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) {
             const std::vector<uint8_t> one(f.begin() + dir, f.begin() + dir + 234);
             uint32_t last = dir;
             for (int i = 1; i < 376; ++i) {
                 const uint32_t at = static_cast<uint32_t>(f.size());
                 f.insert(f.end(), one.begin(), one.end());
                 Put32(f, last + 230, at);
                 last = at;
             }
         });
     }, MessageTooManyPages},
};

TEST_F(AnalyseTest, FilesThatCannotBeSentEndTheRunWithErrorlevelOne) {
    for (const RefusedFile& c : RefusedFiles) {
        SCOPED_TRACE(c.Name);
        const std::string path = Path("bad.fax");
        WriteAll(path, c.Make(Dir));
        // an old send status file goes: no page of this run was accepted
        WriteAll(Path("SEND.DAT"), {'x', '\n'});
        EXPECT_EXIT(
            {
                SCREEN_TO_STDERR();
                Analyse(path);
            },
            ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.Message));
        EXPECT_NE(access(Path("SEND.DAT").c_str(), F_OK), 0);
    }
}

TEST_F(AnalyseTest, RefusedTiffTagsEndAtOnceWithErrorlevelZero) {
    struct Case { int Entry; uint32_t Value; const char* Message; } cases[] = {
        {1, 2048, "TIFF.Tag[256] <> 1728"},
        {3, 2, "TIFF.Tag[258] <> 1"},
        {9, 3, "TIFF.Tag[277] <> 1"},
        {4, 4, "TIFF.Tag[259] <> 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        const std::string path = Path("tag.tif");
        WriteFax(path, 'F', 1, false, 60);
        std::vector<uint8_t> f = ReadAll(path);
        Put32(f, Entry(U32(f, 4), c.Entry) + 8, c.Value);
        WriteAll(path, f);
        WriteAll(Path("SEND.DAT"), {'x', '\n'});
        EXPECT_EXIT(
            {
                SCREEN_TO_STDERR();
                Analyse(path);
            },
            ::testing::ExitedWithCode(0), ::testing::HasSubstr(c.Message));
        EXPECT_EQ(access(Path("SEND.DAT").c_str(), F_OK), 0) << "no exit step: the status file stays";
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("TIFF.Tag[256] <> 1728"), std::string::npos);
    EXPECT_NE(log.find("Shutdown"), std::string::npos);
}

TEST_F(AnalyseTest, MissingFileIsAnIoErrorWithErrorlevelZero) {
    const std::string path = Path("nowhere/FAX0001.FAX");
    EXPECT_EXIT(
        {
            SCREEN_TO_STDERR();
            Analyse(path);
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr("Error [2] opening fax [" + path + "]"));
}

// A FIFO would block open() until some writer came; a device the same.
TEST_F(AnalyseTest, FifoIsRefusedWithoutWaiting) {
    const std::string path = Path("pipe.fax");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            SCREEN_TO_STDERR();
            alarm(20);  // a blocked open() dies of SIGALRM instead of passing
            Analyse(path);
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr("Error [22] opening fax [" + path + "]"));
}

// Offsets past 2 GiB would wrap in the 32-bit page table and a page would
// silently come out empty; such a file is refused. The file is sparse.
TEST_F(AnalyseTest, FilesOverTwoGibibytesAreRefused) {
    const WrittenFax w = WriteFax(Path("big.qfx"), 'Q', 1);
    ASSERT_EQ(truncate(w.Path.c_str(), 0x80000000LL + 4096), 0);
    EXPECT_EXIT(
        {
            SCREEN_TO_STDERR();
            Analyse(w.Path);
        },
        ::testing::ExitedWithCode(1), ::testing::HasSubstr("Fax file is larger than 2 GiB!"));
}

TEST_F(AnalyseTest, StartPageAgainstThePageCount) {
    const WrittenFax w = WriteFax(Path("two.fax"), 'Z', 2);
    ::Run.StartPage = 3;
    EXPECT_EXIT(
        {
            SCREEN_TO_STDERR();
            Analyse(w.Path);
        },
        ::testing::ExitedWithCode(1), ::testing::HasSubstr("Cannot start on page 3"));
    ::Run.StartPage = 2;
    Analyse(w.Path);
    EXPECT_EQ(::Run.LastPageSuccessfullySent, 1);
    EXPECT_NE(LogText().find("first page [2]  last page [2]"), std::string::npos);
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
