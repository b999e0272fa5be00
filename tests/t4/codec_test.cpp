// The row codec against libtiff and spandsp: pages it codes decode pixel for
// pixel in both, pages they code decode pixel for pixel in it, and damaged
// T.4 data give the bad-row counts spandsp's receiver reports (what libtiff's
// tiffcp program writes: tests/t4-program/codec_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecpeers.h"
#include "t4receiver.h"

namespace {

const char* CodingName(T4Coding c)
{
    return c == CodingMh ? "MH" : c == CodingMr ? "MR" : "MMR";
}

struct Sample {
    std::string Name;
    Bitmap Page;
};

// The pages every coder is tried on: text, the worst case and the trivial
// ones, at the widths of A4, B4 and A3 at 8 pixels a millimetre and of A3 at 16.
const std::vector<Sample>& Samples()
{
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> s;
        for (int width : {1728, 2048, 2432, 4864}) {
            const std::string w = std::to_string(width);
            s.push_back({"text " + w, TextPage(width, 300, width)});
            s.push_back({"checker " + w, CheckerPage(width, 24)});
            s.push_back({"white " + w, BlankPage(width, 20, false)});
            s.push_back({"black " + w, BlankPage(width, 20, true)});
        }
        return s;
    }();
    return samples;
}

std::string Where(const Sample& s, T4Coding c)
{
    return s.Name + ", " + CodingName(c);
}

TEST(RowCodec, PagesItCodesDecodeInLibtiffAsDrawn)
{
    struct Case {
        T4Coding Coding;
        LibtiffCoding Tags;
        EncodeOptions Options;
    };
    const Case cases[] = {
        {CodingMh, {3, false, true}, {2, 0, true}},
        {CodingMh, {3, false, false}, {2, 0, false}},
        {CodingMr, {3, true, true}, {2, 0, true}},
        {CodingMr, {3, true, false}, {4, 0, false}},
        {CodingMr, {3, true, false}, {1, 300, false}},
        {CodingMmr, {4, false, false}, {}},
    };
    for (const Sample& s : Samples())
        for (const Case& c : cases) {
            const Bytes data = CodecEncode(s.Page, c.Coding, c.Options);
            std::string messages;
            const Bitmap back = LibtiffDecode(data, s.Page.Width, s.Page.Height, c.Tags, messages);
            EXPECT_EQ(messages, "") << Where(s, c.Coding);
            EXPECT_TRUE(back == s.Page) << Where(s, c.Coding) << ": " << DifferentRows(back, s.Page);
        }
}

TEST(RowCodec, PagesItCodesDecodeInSpandspAsDrawn)
{
    for (const Sample& s : Samples())
        for (T4Coding coding : {CodingMh, CodingMr, CodingMmr}) {
            const Bytes data = CodecEncode(s.Page, coding, {4, coding == CodingMmr ? 0 : 200, false});
            const SpandspResult r = SpandspDecode(data, coding, s.Page.Width);
            EXPECT_TRUE(r.PageEnded) << Where(s, coding);
            EXPECT_EQ(r.BadRows, 0) << Where(s, coding);
            EXPECT_TRUE(r.Page == s.Page) << Where(s, coding) << ": " << DifferentRows(r.Page, s.Page);
        }
}

TEST(RowCodec, DecodesWhatLibtiffCodes)
{
    const LibtiffCoding codings[] = {{3, false, false}, {3, false, true}, {3, true, false}, {3, true, true},
                                     {4, false, false}};
    for (const Sample& s : Samples())
        for (const LibtiffCoding& tags : codings) {
            const T4Coding coding = tags.Compression == 4 ? CodingMmr : tags.TwoDimensional ? CodingMr : CodingMh;
            const Bytes data = LibtiffEncode(s.Page, tags);
            for (int chunk : {1, 7, 4096}) {
                const CodecResult r = CodecDecode(data, coding, s.Page.Width, chunk, false);
                EXPECT_EQ(r.BadRows, 0) << Where(s, coding) << " fill " << tags.FillBits << " chunk " << chunk;
                EXPECT_TRUE(r.Page == s.Page) << Where(s, coding) << " fill " << tags.FillBits << " chunk "
                                              << chunk << ": " << DifferentRows(r.Page, s.Page);
            }
        }
}

TEST(RowCodec, DecodesWhatSpandspCodes)
{
    for (const Sample& s : Samples())
        for (T4Coding coding : {CodingMh, CodingMr, CodingMmr})
            for (bool fine : {false, true}) {
                const Bytes data = SpandspEncode(s.Page, coding, coding == CodingMmr ? 0 : 144, fine);
                const CodecResult r = CodecDecode(data, coding, s.Page.Width, 3);
                EXPECT_TRUE(r.PageEnded) << Where(s, coding);
                EXPECT_EQ(r.BadRows, 0) << Where(s, coding);
                EXPECT_TRUE(r.Page == s.Page) << Where(s, coding) << ": " << DifferentRows(r.Page, s.Page);
            }
}

// Rows of `page` that differ from the drawn ones; -1 when the heights differ.
int WrongRows(const Bitmap& page, const Bitmap& drawn)
{
    if (page.Height != drawn.Height) return -1;
    const size_t stride = size_t(Stride(page.Width));
    int wrong = 0;
    for (int y = 0; y < page.Height; ++y)
        if (std::memcmp(&page.Bits[y * stride], &drawn.Bits[y * stride], stride) != 0) ++wrong;
    return wrong;
}

// Damage where the two receivers can be compared: bits flipped anywhere and
// bytes dropped in one-dimensional data, bits flipped in two-dimensional rows
// that a one-dimensional row follows (spandsp decodes a two-dimensional row
// after a bad one against what it made of the bad row, this decoder against
// the row above it, so their counts part there). Each damaged page is
// decoded by both: the bad-row counts are the same, or this decoder's is
// higher by no more than the rows that spandsp delivered wrong and counted
// good; and every row this decoder delivers as good is the drawn one
// whenever spandsp's page has no wrong row it counted good.
TEST(RowCodec, CountsTheBadRowsSpandspCountsOnDamagedData)
{
    const Bitmap page = TextPage(1728, 400, 5);
    struct Case {
        T4Coding Coding;
        int MinRowBits;
        bool DropByte;
    };
    const Case cases[] = {{CodingMh, 0, false}, {CodingMh, 400, false}, {CodingMh, 0, true},
                          {CodingMh, 400, true}, {CodingMr, 0, false}, {CodingMr, 400, false}};
    for (const Case& c : cases) {
        const Bytes data = CodecEncode(page, c.Coding, {2, c.MinRowBits, false});
        const std::vector<int64_t> eols = EolBitOffsets(data);
        ASSERT_EQ(eols.size(), size_t(page.Height) + 6);
        std::mt19937 random(7);
        int damaged = 0;
        for (int n = 0; n < 100; ++n) {
            Bytes bad = data;
            std::string what;
            if (c.DropByte) {
                const size_t at = 4 + random() % (data.size() - 40);
                bad.erase(bad.begin() + long(at));
                what = "byte " + std::to_string(at) + " dropped";
            } else {
                int64_t bit = 16 + int64_t(random() % (data.size() * 8 - 200));
                if (c.Coding == CodingMr) {
                    // Row 2r + 1 (2-D, K = 2) lies between EOL 2r + 1 and its tag bit and the next EOL.
                    const size_t row = 1 + 2 * (random() % 199);
                    bit = eols[row] + 2 + int64_t(random() % uint64_t(eols[row + 1] - 11 - eols[row] - 2));
                }
                bad = FlipBits(data, {bit});
                what = "bit " + std::to_string(bit) + " flipped";
            }
            const CodecResult ours = CodecDecode(bad, c.Coding, page.Width);
            const SpandspResult theirs = SpandspDecode(bad, c.Coding, page.Width);
            const std::string where = std::string(CodingName(c.Coding)) + " fill " + std::to_string(c.MinRowBits) +
                                      ", " + what;
            ASSERT_TRUE(ours.PageEnded && theirs.PageEnded) << where;
            if (ours.BadRows > 0 || theirs.BadRows > 0) ++damaged;
            const int silent = WrongRows(theirs.Page, page) - theirs.BadRows;
            if (ours.BadRows != theirs.BadRows) {
                EXPECT_GT(ours.BadRows, theirs.BadRows) << where;
                EXPECT_LE(ours.BadRows - theirs.BadRows, silent) << where;
            }
            if (silent == 0 && ours.Page.Height == page.Height) {
                const size_t stride = size_t(Stride(page.Width));
                for (int y = 0; y < page.Height; ++y) {
                    if (ours.Bad[y]) continue;
                    EXPECT_EQ(std::memcmp(&ours.Page.Bits[y * stride], &page.Bits[y * stride], stride), 0)
                        << where << ": row " << y << " delivered as good and wrong";
                }
            }
        }
        // Most of the damage hit rows that could tell.
        EXPECT_GT(damaged, 50) << CodingName(c.Coding);
    }
}

}  // namespace
