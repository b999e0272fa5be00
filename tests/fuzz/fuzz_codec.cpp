// The row decoders on any data: the first byte picks the case, the rest is
// the page data in line order.
//   bits 0-1  coding: MH, MR, MMR, MR
//   bits 2-3  page width: 1728, 2048, 2432, 96
//   bit 4     everything before the first EOL skipped (line data)
//   bits 5-7  the size of the pieces the data arrive in
// Whatever comes, every row delivered has the page's width and rising
// changes inside it, a bad row is the row before it again (white for the
// first), the counts agree with the rows delivered, the decoder takes every
// byte until the page ends, the pieces do not change the result, and the rows
// coded again by the encoder of the same coding decode to the same rows with
// no bad one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "t4/codec.h"

namespace {

constexpr T4Coding Codings[] = {CodingMh, CodingMr, CodingMmr, CodingMr};
constexpr int32_t Widths[] = {1728, 2048, 2432, 96};
constexpr int32_t Pieces[] = {1, 2, 3, 7, 16, 64, 500, 1 << 30};

struct Page {
    std::vector<std::vector<uint16_t>> Rows;   // the changes of each row
    std::vector<bool> Bad;
    int32_t BadRows = 0;
    int32_t LongestBadRun = 0;
    bool Ended = false;
    bool Broken = false;
    int64_t EndBit = -1;
};

T4DecoderRecord Decoder;
T4EncoderRecord Encoder;
T4RowRecord Row;

void CheckRow(const T4RowRecord& row, int32_t width)
{
    FUZZ_CHECK(row.Width == width, "a row of another width");
    FUZZ_CHECK(row.Count >= 0 && row.Count <= width, "changes beyond the width");
    int32_t last = -1;
    for (int32_t i = 0; i < row.Count; ++i) {
        FUZZ_CHECK(row.Changes[i] > last, "changes not rising");
        last = row.Changes[i];
    }
    FUZZ_CHECK(last < width, "a change at or past the width");
    for (int i = 0; i < T4RowSentinels; ++i) FUZZ_CHECK(row.Changes[row.Count + i] == width, "sentinels");
}

void TakeRow(Page& page, int32_t width)
{
    const T4RowRecord& row = T4DecodedRow(Decoder);
    CheckRow(row, width);
    std::vector<uint16_t> changes(row.Changes, row.Changes + row.Count);
    if (Decoder.RowBad) {
        const std::vector<uint16_t> above = page.Rows.empty() ? std::vector<uint16_t>() : page.Rows.back();
        FUZZ_CHECK(changes == above, "a bad row that is not the row above");
    }
    page.Rows.push_back(changes);
    page.Bad.push_back(Decoder.RowBad);
    FUZZ_CHECK(Decoder.Rows == int32_t(page.Rows.size()), "row count");
}

Page Decode(T4Coding coding, int32_t width, bool skip, const uint8_t* data, int32_t size, int32_t piece)
{
    Page page;
    T4StartDecoder(Decoder, coding, width);
    Decoder.SkipToFirstEol = skip;
    for (int32_t at = 0; at < size && !Decoder.PageEnded && !Decoder.Broken;) {
        const int32_t count = std::min(piece, size - at);
        int32_t taken = 0;
        for (;;) {
            const int32_t n = T4Decode(Decoder, data + at + taken, count - taken);
            FUZZ_CHECK(n >= 0 && n <= count - taken, "bytes taken");
            taken += n;
            if (!Decoder.RowReady) break;
            TakeRow(page, width);
        }
        FUZZ_CHECK(taken == count || Decoder.PageEnded || Decoder.Broken, "bytes left before the end of the page");
        at += count;
    }
    if (Decoder.PageEnded || Decoder.Broken) {
        FUZZ_CHECK(T4Decode(Decoder, data, size) == 0 && !Decoder.RowReady, "bytes taken after the end");
    }
    while (T4DecodeEnd(Decoder)) TakeRow(page, width);
    int32_t bad = 0, run = 0, longest = 0;
    for (bool b : page.Bad) {
        bad += b;
        run = b ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    if (Decoder.Broken) {
        FUZZ_CHECK(coding == CodingMmr, "a T.4 page broken");
        FUZZ_CHECK(Decoder.BadRows == bad + 1, "bad rows of a broken page");
        FUZZ_CHECK(Decoder.LongestBadRun == std::max(longest, run + 1), "bad run of a broken page");
    } else {
        FUZZ_CHECK(Decoder.BadRows == bad, "bad rows");
        FUZZ_CHECK(Decoder.LongestBadRun == longest, "longest bad run");
    }
    if (coding == CodingMmr) FUZZ_CHECK(bad == 0, "a bad T.6 row delivered");
    // (a tag bit after the RTC's last EOL may be missing from the data)
    if (Decoder.PageEnded)
        FUZZ_CHECK(Decoder.EndBit > 0 && Decoder.EndBit <= int64_t(size) * 8 + (coding == CodingMr), "page end");
    page.BadRows = Decoder.BadRows;
    page.LongestBadRun = Decoder.LongestBadRun;
    page.Ended = Decoder.PageEnded;
    page.Broken = Decoder.Broken;
    page.EndBit = Decoder.EndBit;
    return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0 || size > (1 << 20)) return 0;
    const T4Coding coding = Codings[data[0] & 3];
    const int32_t width = Widths[(data[0] >> 2) & 3];
    const bool skip = (data[0] & 0x10) != 0;
    const int32_t piece = Pieces[data[0] >> 5];
    const int32_t n = int32_t(size - 1);
    const Page whole = Decode(coding, width, skip, data + 1, n, 1 << 30);
    const Page pieces = Decode(coding, width, skip, data + 1, n, piece);
    FUZZ_CHECK(pieces.Rows == whole.Rows && pieces.Bad == whole.Bad, "the pieces changed the rows");
    FUZZ_CHECK(pieces.BadRows == whole.BadRows && pieces.Ended == whole.Ended && pieces.Broken == whole.Broken &&
                   pieces.EndBit == whole.EndBit,
               "the pieces changed the counts");

    // The rows coded again decode to themselves.
    std::vector<uint8_t> coded;
    std::vector<uint8_t> out(T4MaxRowBytes);
    T4StartEncoder(Encoder, coding, width);
    Encoder.K = 1 + data[0] % 5;
    Encoder.MinRowBits = (data[0] & 0x10) ? 300 : 0;
    Encoder.AlignEol = (data[0] & 0x20) != 0;
    for (const std::vector<uint16_t>& changes : whole.Rows) {
        Row.Width = width;
        Row.Count = int32_t(changes.size());
        std::copy(changes.begin(), changes.end(), Row.Changes);
        for (int i = 0; i < T4RowSentinels; ++i) Row.Changes[Row.Count + i] = uint16_t(width);
        const int32_t bytes = T4EncodeRow(Encoder, Row, out.data());
        FUZZ_CHECK(bytes >= 0 && bytes <= T4MaxRowBytes, "row bytes");
        coded.insert(coded.end(), out.begin(), out.begin() + bytes);
    }
    coded.insert(coded.end(), out.begin(), out.begin() + T4EndEncoder(Encoder, out.data()));
    const Page again = Decode(coding, width, true, coded.data(), int32_t(coded.size()), 1 << 30);
    FUZZ_CHECK(again.Rows == whole.Rows, "coded again, the rows changed");
    FUZZ_CHECK(again.BadRows == 0 && again.Ended && !again.Broken, "coded again, the page is not clean");
    return 0;
}
