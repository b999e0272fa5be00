// The row codec's own rules on data made to show them: what makes a row bad
// and what stands in for it, the page's end, data before the first EOL, T.6's
// end and its damage, and what the encoders put around the rows.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecpeers.h"
#include "t4receiver.h"

namespace {

// Bits in line order, first bit first; blanks are ignored.
Bytes FromBits(const std::string& text)
{
    Bytes out;
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= uint8_t(1u << (n % 8));
        ++n;
    }
    return out;
}

const std::string Eol = "000000000001 ";
const std::string WhiteRow = "010011011 00110101 ";     // white 1728: make-up 1728, terminating 0
const std::string BlackRow = "00110101 0000001100101 0000110111 ";  // white 0, black 1728, black 0
const std::string Rtc = Eol + Eol + Eol + Eol + Eol + Eol;

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

bool RowIsBlack(const Bitmap& page, int y)
{
    for (int x = 0; x < page.Width / 8; ++x)
        if (page.Bits[size_t(y) * (page.Width / 8) + x] != 0xFF) return false;
    return true;
}

bool RowIsWhite(const Bitmap& page, int y)
{
    for (int x = 0; x < page.Width / 8; ++x)
        if (page.Bits[size_t(y) * (page.Width / 8) + x] != 0) return false;
    return true;
}

std::string BadList(const CodecResult& r)
{
    std::string s;
    for (size_t y = 0; y < r.Bad.size(); ++y)
        if (r.Bad[y]) s += (s.empty() ? "" : " ") + std::to_string(y);
    return s;
}

TEST(RowCodecRows, ConvertsPackedRowsBothWays)
{
    std::mt19937 random(3);
    for (int width : {1, 7, 63, 64, 65, 864, 1728, 4864}) {
        for (int density : {0, 1, 2, 50, 98, 100}) {
            std::vector<uint8_t> bits(size_t(Stride(width)), 0);
            for (int x = 0; x < width; ++x)
                if (int(random() % 100) < density) bits[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            T4RowRecord row;
            T4RowFromBits(row, bits.data(), width);
            int32_t last = -1;
            for (int32_t i = 0; i < row.Count; ++i) {
                EXPECT_GT(int32_t(row.Changes[i]), last) << width;
                last = row.Changes[i];
            }
            EXPECT_LT(last, width);
            for (int i = 0; i < T4RowSentinels; ++i) EXPECT_EQ(row.Changes[row.Count + i], width);
            // The colour changes where the changes say, and nowhere else.
            bool black = false;
            int32_t next = 0;
            for (int x = 0; x < width; ++x) {
                if (next < row.Count && row.Changes[next] == x) {
                    black = !black;
                    ++next;
                }
                ASSERT_EQ(((bits[size_t(x / 8)] >> (7 - x % 8)) & 1) != 0, black) << width << " x " << x;
            }
            std::vector<uint8_t> back(bits.size(), 0xA5);
            T4RowToBits(row, back.data());
            // Pixels past the width of the last byte come back white.
            EXPECT_EQ(back, bits) << width << " density " << density;
        }
    }
}

// One row between EOLs, and what follows its last code before the next EOL:
// fill, codes of empty runs and one stray 1 bit leave it good, more is damage.
TEST(RowCodecRows, TellsFillFromDamageAfterTheLastCode)
{
    struct Case {
        const char* After;
        bool Good;
    };
    const Case cases[] = {
        {"", true},
        {"0000000000", true},
        {"0000110111", true},             // black 0
        {"0000110111 00110101", true},    // black 0, white 0
        {"0001000000", true},             // a fill bit turned 1
        {"1000", true},                   // white 3: one 1 bit, as a damaged fill bit
        {"10011", false},                 // white 8
        {"000100100000", false},          // two fill bits turned 1
        {"11", false},                    // black 2
    };
    for (const Case& c : cases) {
        const Bytes data = FromBits(Eol + BlackRow + Eol + WhiteRow + c.After + Eol + BlackRow + Rtc);
        const CodecResult r = CodecDecode(data, CodingMh, 1728);
        ASSERT_EQ(r.Page.Height, 3) << c.After;
        EXPECT_EQ(r.BadRows, c.Good ? 0 : 1) << c.After;
        EXPECT_EQ(r.Bad[1], !c.Good) << c.After;
        // A bad row is the row above again.
        EXPECT_TRUE(c.Good ? RowIsWhite(r.Page, 1) : RowIsBlack(r.Page, 1)) << c.After;
        EXPECT_TRUE(RowIsBlack(r.Page, 2)) << c.After;
    }
}

TEST(RowCodecRows, RowsThatDoNotGiveTheWidthAreBad)
{
    struct Case {
        const char* Name;
        std::string Row;
    };
    const Case cases[] = {
        {"too short", "010011010 00110101 "},            // white 1664
        {"too long", "011000 00110100 11 "},             // white 1664 + 63, black 2
        {"no code", "010011011 000000001 "},             // white 1728, then 0000000 0 1
        {"make-up without terminating code", "010011011 "},
        {"cut off by the EOL", "0100110"},
    };
    for (const Case& c : cases) {
        const Bytes data = FromBits(Eol + c.Row + Eol + BlackRow + Eol + c.Row + Eol + WhiteRow + Rtc);
        const CodecResult r = CodecDecode(data, CodingMh, 1728);
        ASSERT_EQ(r.Page.Height, 4) << c.Name;
        EXPECT_EQ(BadList(r), "0 2") << c.Name;
        EXPECT_TRUE(RowIsWhite(r.Page, 0)) << c.Name << ": the first row stands in as white";
        EXPECT_TRUE(RowIsBlack(r.Page, 2)) << c.Name << ": a bad row is the row above again";
        EXPECT_TRUE(RowIsWhite(r.Page, 3)) << c.Name;
        EXPECT_TRUE(r.PageEnded) << c.Name;
    }
}

TEST(RowCodecRows, CountsTheLongestRunOfBadRows)
{
    const std::string bad = "0100110 ";
    const Bytes data = FromBits(Eol + WhiteRow + Eol + bad + Eol + bad + Eol + bad + Eol + WhiteRow + Eol + bad +
                                Eol + WhiteRow + Eol + bad + Eol + bad + Rtc);
    for (int chunk : {1, 100}) {
        const CodecResult r = CodecDecode(data, CodingMh, 1728, chunk);
        EXPECT_EQ(r.Page.Height, 9);
        EXPECT_EQ(BadList(r), "1 2 3 5 7 8");
        EXPECT_EQ(r.BadRows, 6);
        EXPECT_EQ(r.LongestBadRun, 3);
    }
}

// RTC: six EOLs with no row between them; the first may close the last row,
// and in two-dimensional data each carries a tag bit. Bytes after the RTC are
// left for whoever reads on (the next page, in a ZFAX file).
TEST(RowCodecRows, EndsThePageAtSixEols)
{
    struct Case {
        const char* Name;
        T4Coding Coding;
        std::string Data;
        int Rows;
        bool Ends;
        int64_t EndBit;
    };
    const std::string eol2 = Eol + "1 ";
    const std::string rtc2 = Repeat(eol2, 6);
    const Case cases[] = {
        {"MH", CodingMh, Eol + WhiteRow + Eol + BlackRow + Rtc, 2, true, 12 + 17 + 12 + 31 + 72},
        {"MH, fill before every EOL", CodingMh,
         "00000" + Eol + WhiteRow + "000" + Eol + BlackRow + Repeat("0000000" + Eol, 6), 2, true,
         5 + 12 + 17 + 3 + 12 + 31 + 6 * 19},
        {"MH, five EOLs", CodingMh, Eol + WhiteRow + Repeat(Eol, 5), 1, false, -1},
        {"MH, a row between", CodingMh, Eol + WhiteRow + Repeat(Eol, 3) + WhiteRow + Repeat(Eol, 3), 2, false, -1},
        {"MH, only the RTC", CodingMh, Rtc, 0, true, 72},
        {"MR", CodingMr, eol2 + WhiteRow + rtc2, 1, true, 13 + 17 + 78},
        {"MR, tag bits 0", CodingMr, eol2 + WhiteRow + Repeat(Eol + "0 ", 6), 1, true, 13 + 17 + 78},
    };
    for (const Case& c : cases) {
        Bytes data = FromBits(c.Data);
        const size_t pageBytes = data.size();
        if (c.Ends) data.insert(data.end(), {0x12, 0x34, 0x00, 0x80});   // what comes after the page
        T4DecoderRecord& d = *new T4DecoderRecord;
        T4StartDecoder(d, c.Coding, 1728);
        int32_t taken = 0;
        int rows = 0;
        for (;;) {
            taken += T4Decode(d, data.data() + taken, int32_t(data.size()) - taken);
            if (!d.RowReady) break;
            ++rows;
            EXPECT_FALSE(d.RowBad) << c.Name;
        }
        EXPECT_EQ(rows, c.Rows) << c.Name;
        EXPECT_EQ(d.PageEnded, c.Ends) << c.Name;
        EXPECT_EQ(d.EndBit, c.EndBit) << c.Name;
        if (c.Ends) {
            // Taken up to the byte with the last EOL's final 1 (a tag bit in
            // the next byte is the RTC's too, but that byte is not taken).
            EXPECT_EQ(size_t(taken), size_t((c.EndBit - (c.Coding == CodingMr ? 1 : 0) + 7) / 8)) << c.Name;
            EXPECT_LE(size_t(taken), pageBytes) << c.Name;
            EXPECT_EQ(T4Decode(d, data.data() + taken, int32_t(data.size()) - taken), 0) << c.Name;
            EXPECT_FALSE(T4DecodeEnd(d)) << c.Name;
        }
        delete &d;
    }
}

// Line data begin with whatever the modem made of the training and the
// preamble: everything before the first EOL is skipped. A stored page may
// begin straight with its first row, without an EOL.
TEST(RowCodecRows, DataBeforeTheFirstEol)
{
    const Bitmap page = TextPage(1728, 40, 9);
    for (T4Coding coding : {CodingMh, CodingMr}) {
        const Bytes coded = CodecEncode(page, coding);
        Bytes withJunk = {0xFF, 0x3C, 0x81, 0x7E, 0x00, 0x55};
        withJunk.insert(withJunk.end(), coded.begin(), coded.end());
        const CodecResult skipped = CodecDecode(withJunk, coding, 1728, 5, true);
        EXPECT_EQ(skipped.BadRows, 0);
        EXPECT_TRUE(skipped.Page == page) << DifferentRows(skipped.Page, page);
        // Without the page's first EOL (and tag bit): the first row comes first.
        const int skip = coding == CodingMr ? 13 : 12;
        Bytes noEol((coded.size() * 8 - skip + 7) / 8, 0);
        for (size_t b = skip; b < coded.size() * 8; ++b)
            if ((coded[b / 8] >> (b % 8)) & 1) noEol[(b - skip) / 8] |= uint8_t(1u << ((b - skip) % 8));
        const CodecResult stored = CodecDecode(noEol, coding, 1728, 64, false);
        EXPECT_EQ(stored.BadRows, 0);
        EXPECT_TRUE(stored.Page == page) << DifferentRows(stored.Page, page);
        // Line data lose that row: it might be the preamble.
        const CodecResult line = CodecDecode(noEol, coding, 1728, 64, true);
        EXPECT_EQ(line.Page.Height, page.Height - 1);
    }
}

// The row above stands in for a bad row, and a two-dimensional row after it
// is decoded against that row: on a page whose rows 29 and 30 are the same,
// damage to row 30 (one-dimensional: with K = 2 the even rows are) leaves
// row 31, coded against row 30, as drawn.
TEST(RowCodecRows, TwoDimensionalRowAfterABadRowIsDecodedAgainstTheRowAbove)
{
    Bitmap page = TextPage(1728, 60, 4);
    const size_t stride = size_t(Stride(page.Width));
    std::memcpy(&page.Bits[30 * stride], &page.Bits[29 * stride], stride);
    ASSERT_NE(std::memcmp(&page.Bits[31 * stride], &page.Bits[30 * stride], stride), 0);
    const Bytes data = CodecEncode(page, CodingMr, {2, 0, false});
    const std::vector<int64_t> eols = EolBitOffsets(data);
    // Row 30 (1-D: tag 1 after EOL 30) lies between EOL 30 and EOL 31.
    ASSERT_EQ(BitText(data, eols[30] + 1, 1), "1");
    const Bytes damaged = FlipBits(data, {(eols[30] + eols[31]) / 2});
    const CodecResult r = CodecDecode(damaged, CodingMr, 1728);
    EXPECT_EQ(BadList(r), "30");
    EXPECT_TRUE(r.Page == page) << DifferentRows(r.Page, page);
}

TEST(RowCodecRows, T6PageEndsAtEofbAndBreaksAtDamage)
{
    const Bitmap page = TextPage(1728, 60, 2);
    const Bytes data = CodecEncode(page, CodingMmr);
    // EOFB closes the data, the last byte filled with 0 bits.
    const std::string tail = BitText(data, int64_t(data.size()) * 8 - 32, 32);
    EXPECT_NE(tail.find("000000000001000000000001"), std::string::npos) << tail;
    for (int chunk : {1, 3, 1 << 20}) {
        const CodecResult whole = CodecDecode(data, CodingMmr, 1728, chunk);
        EXPECT_TRUE(whole.PageEnded);
        EXPECT_FALSE(whole.Broken);
        EXPECT_TRUE(whole.Page == page) << DifferentRows(whole.Page, page);
        EXPECT_LE(whole.EndBit, int64_t(data.size()) * 8);
        EXPECT_GT(whole.EndBit, int64_t(data.size()) * 8 - 8);
    }
    // Cut short: the rows before the cut are there, the one cut off breaks the page.
    const Bytes cut(data.begin(), data.begin() + long(data.size() / 2));
    const CodecResult half = CodecDecode(cut, CodingMmr, 1728, 16);
    EXPECT_TRUE(half.Broken);
    EXPECT_FALSE(half.PageEnded);
    EXPECT_GT(half.Page.Height, 10);
    EXPECT_LT(half.Page.Height, page.Height);
    Bitmap top = page;
    top.Height = half.Page.Height;
    top.Bits.resize(size_t(top.Height) * size_t(Stride(top.Width)));
    EXPECT_TRUE(half.Page == top) << DifferentRows(half.Page, top);
    // A code that is none (seven 0 bits where a mode code begins) breaks it too.
    const CodecResult damaged = CodecDecode(FromBits("1 1 1 0000000 1"), CodingMmr, 1728);
    EXPECT_TRUE(damaged.Broken);
    EXPECT_EQ(damaged.Page.Height, 3);
    EXPECT_EQ(damaged.BadRows, 1);
}

TEST(RowCodecRows, T4PageCutShortKeepsItsLastWholeRow)
{
    for (T4Coding coding : {CodingMh, CodingMr}) {
        const Bitmap page = CheckerPage(1728, 6);
        const Bytes data = CodecEncode(page, coding);
        const std::vector<int64_t> eols = EolBitOffsets(data);
        // Up to the RTC's first EOL, not all of its 0 bits: the last row still comes, whole.
        const Bytes noRtc(data.begin(), data.begin() + long((eols[size_t(page.Height)] - 11 + 7) / 8));
        const CodecResult r = CodecDecode(noRtc, coding, 1728, 9);
        EXPECT_FALSE(r.PageEnded);
        EXPECT_EQ(r.BadRows, 0);
        EXPECT_TRUE(r.Page == page) << DifferentRows(r.Page, page);
        // Cut inside the last row: it is bad.
        const Bytes inside(data.begin(), data.begin() + long((eols[size_t(page.Height) - 1] + 30) / 8));
        const CodecResult cut = CodecDecode(inside, coding, 1728, 9);
        EXPECT_EQ(cut.Page.Height, page.Height);
        EXPECT_EQ(BadList(cut), std::to_string(page.Height - 1));
    }
}

// A row longer than the decoder's buffer: 20,000 bytes of fill after a good
// row leave it good, 20,000 bytes of noise make one bad row, and the rows
// after either decode.
TEST(RowCodecRows, RowsLongerThanTheBuffer)
{
    for (uint8_t noise : {0x00, 0xB6}) {
        Bytes data = FromBits(Eol + BlackRow);
        data.insert(data.end(), 20000, noise);
        const Bytes rest = FromBits("0000" + Eol + WhiteRow + Eol + BlackRow + Rtc);
        data.insert(data.end(), rest.begin(), rest.end());
        const CodecResult r = CodecDecode(data, CodingMh, 1728, 1000);
        ASSERT_EQ(r.Page.Height, 3) << int(noise);
        EXPECT_EQ(BadList(r), noise == 0 ? "" : "0") << int(noise);
        EXPECT_TRUE(RowIsWhite(r.Page, 1));
        EXPECT_TRUE(RowIsBlack(r.Page, 2));
        EXPECT_TRUE(r.PageEnded);
    }
}

// The encoders: every row has the bits the scan-line time asks for, counted
// from the final 1 of one EOL to the final 1 of the next (the last row's next
// EOL is the RTC's first), no more than needed; with AlignEol every EOL ends
// a byte; RTC closes the page (EOL + 1 six times two-dimensionally).
TEST(RowCodecRows, EncoderFillsRowsToTheirMinimumAndAlignsEols)
{
    const Bitmap white = BlankPage(1728, 12, false);
    const Bitmap text = TextPage(1728, 120, 8);
    for (T4Coding coding : {CodingMh, CodingMr})
        for (int minimum : {0, 60, 288, 1000})
            for (bool align : {false, true}) {
                const std::string where = std::string(coding == CodingMh ? "MH" : "MR") + " minimum " +
                                          std::to_string(minimum) + (align ? " aligned" : "");
                for (const Bitmap* page : {&white, &text}) {
                    const Bytes data = CodecEncode(*page, coding, {2, minimum, align});
                    const std::vector<int64_t> eols = EolBitOffsets(data);
                    ASSERT_EQ(eols.size(), size_t(page->Height) + 6) << where;
                    for (int y = 0; y < page->Height; ++y)
                        EXPECT_GE(eols[size_t(y) + 1] - eols[size_t(y)], minimum) << where << " row " << y;
                    if (align) {
                        for (int64_t e : eols) EXPECT_EQ(e % 8, 7) << where;
                    } else if (page == &white && minimum > 0) {
                        // A white row takes 17 bits coded one-dimensionally (and the
                        // tag bit), 1 bit (V0) against a white row: the fill makes
                        // up the rest exactly.
                        for (int y = 0; y < page->Height; ++y) {
                            const int64_t natural = coding == CodingMh ? 17 + 12 : y % 2 == 0 ? 1 + 17 + 12 : 1 + 1 + 12;
                            EXPECT_EQ(eols[size_t(y) + 1] - eols[size_t(y)], std::max<int64_t>(natural, minimum))
                                << where << " row " << y;
                        }
                    }
                    if (!align) {
                        const std::string rtc = coding == CodingMr ? "0000000000011" : "000000000001";
                        const int64_t at = eols.back() + (coding == CodingMr ? 2 : 1) - 6 * int64_t(rtc.size());
                        EXPECT_EQ(BitText(data, at, 6 * int64_t(rtc.size())), Repeat(rtc, 6)) << where;
                    }
                    const CodecResult back = CodecDecode(data, coding, 1728, 13);
                    EXPECT_TRUE(back.Page == *page) << where << ": " << DifferentRows(back.Page, *page);
                    // spandsp's receiver sees the same shortest row.
                    if (page == &text && coding != CodingMmr) {
                        // (with the zero bytes a line brings after the page: t4_rx
                        // looks at a code with 13 bits after its start in hand)
                        Bytes line = data;
                        line.insert(line.end(), 4, 0);
                        const T4ReceiverResult rx = ReceiveT4Page(line, coding == CodingMr);
                        EXPECT_TRUE(rx.PageEnded) << where;
                        EXPECT_GE(rx.MinRowBits, minimum) << where;
                    }
                }
            }
}

TEST(RowCodecRows, KFactorSetsTheOneDimensionalRows)
{
    const Bitmap page = TextPage(1728, 24, 1);
    struct Case {
        T4Coding Coding;
        int K;
        int Every;   // one row in Every is 1-D; 0: none
    };
    const Case cases[] = {{CodingMh, 4, 1}, {CodingMr, 1, 1}, {CodingMr, 2, 2}, {CodingMr, 4, 4},
                          {CodingMr, 9, 9}, {CodingMmr, 4, 0}};
    for (const Case& c : cases) {
        const Bytes data = CodecEncode(page, c.Coding, {c.K, 0, false});
        T4DecoderRecord& d = *new T4DecoderRecord;
        T4StartDecoder(d, c.Coding, 1728);
        int32_t taken = 0;
        int y = 0;
        for (;;) {
            taken += T4Decode(d, data.data() + taken, int32_t(data.size()) - taken);
            if (!d.RowReady) break;
            const bool oneDimensional = c.Every > 0 && y % c.Every == 0;
            EXPECT_EQ(d.RowTwoDimensional, !oneDimensional) << "K " << c.K << " row " << y;
            ++y;
        }
        while (T4DecodeEnd(d)) ++y;
        EXPECT_EQ(y, page.Height) << "K " << c.K;
        delete &d;
    }
}

}  // namespace
