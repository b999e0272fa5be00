// The row encoders: codes go into a 64-bit word, the first bit in bit 0, and
// leave it four bytes at a time.
#include <algorithm>
#include <bit>
#include <cstring>

#include "t4/codec.h"
#include "t4/codetable.h"

static_assert(std::endian::native == std::endian::little, "the bit writer stores little-endian words");

namespace {

constexpr uint32_t EolBits = 0x800;   // eleven 0 bits, then a 1
constexpr int EolLength = 12;

// The caller's buffer and the bytes written to it in this call.
struct Output {
    uint8_t* Bytes;
    int32_t Count;
};

inline void Put(T4EncoderRecord& e, Output& out, uint32_t bits, int length)
{
    e.Pending |= uint64_t(bits) << e.PendingBits;
    e.PendingBits += length;
    e.TotalBits += length;
    e.LineBits += length;
    if (e.PendingBits >= 32) {
        const uint32_t word = uint32_t(e.Pending);
        std::memcpy(out.Bytes + out.Count, &word, sizeof word);
        out.Count += 4;
        e.Pending >>= 32;
        e.PendingBits -= 32;
    }
}

inline void Put(T4EncoderRecord& e, Output& out, T4CodeBits code)
{
    Put(e, out, code.Bits, code.Length);
}

void Zeros(T4EncoderRecord& e, Output& out, int64_t n)
{
    for (; n > 0; n -= 32) Put(e, out, 0, int(std::min<int64_t>(n, 32)));
}

// The finished bytes of the word go out; fewer than 8 bits stay.
int32_t Finish(T4EncoderRecord& e, Output& out)
{
    for (; e.PendingBits >= 8; e.PendingBits -= 8) {
        out.Bytes[out.Count++] = uint8_t(e.Pending);
        e.Pending >>= 8;
    }
    return out.Count;
}

void PutRun(T4EncoderRecord& e, Output& out, int colour, int32_t run, const T4CodecTables& t)
{
    for (; run >= 2560 + 64; run -= 2560) Put(e, out, t.MakeUp[colour][MakeUpSteps]);
    if (run >= 64) {
        Put(e, out, t.MakeUp[colour][run / 64]);
        run %= 64;
    }
    Put(e, out, t.Terminating[colour][run]);
}

// An EOL, with the fill before it: for the row it ends (fillRow) the zeros
// its minimum asks, then with AlignEol those that make the EOL end a byte;
// tag < 0 for none.
void PutEol(T4EncoderRecord& e, Output& out, int tag, bool fillRow)
{
    if (fillRow) Zeros(e, out, int64_t(e.MinRowBits) - (e.LineBits + EolLength));
    if (e.AlignEol) Zeros(e, out, (8 - (e.TotalBits + EolLength) % 8) % 8);
    Put(e, out, EolBits, EolLength);
    e.LineBits = 0;
    if (tag >= 0) Put(e, out, uint32_t(tag), 1);
}

void EncodeOneDimensional(T4EncoderRecord& e, Output& out, const T4RowRecord& row, const T4CodecTables& t)
{
    int32_t previous = 0;
    int colour = 0;
    for (int32_t i = 0; i < row.Count; ++i) {
        PutRun(e, out, colour, row.Changes[i] - previous, t);
        previous = row.Changes[i];
        colour ^= 1;
    }
    PutRun(e, out, colour, row.Width - previous, t);
}

// The coding rules of T.4 two-dimensional coding: pass mode when b2 lies left
// of a1, vertical mode when a1 is within three pixels of b1, else horizontal
// mode. a0, b1 and b2 as the decoder has them.
void EncodeTwoDimensional(T4EncoderRecord& e, Output& out, const T4RowRecord& reference, const T4RowRecord& row,
                          const T4CodecTables& t)
{
    static constexpr T4Mode Vertical[7] = {ModeVerticalL3, ModeVerticalL2, ModeVerticalL1, ModeVertical0,
                                           ModeVerticalR1, ModeVerticalR2, ModeVerticalR3};
    const int32_t width = row.Width;
    const uint16_t* ref = reference.Changes;
    const uint16_t* cur = row.Changes;
    int32_t a0 = -1;
    int colour = 0;
    int32_t ai = 0;
    int32_t bi = 0;
    while (a0 < width) {
        while (ref[bi] <= a0) bi += 2;
        const int32_t b1 = ref[bi];
        const int32_t b2 = ref[bi + 1];
        const int32_t a1 = cur[ai];
        if (b2 < a1) {
            Put(e, out, t.ModeBits[ModePass]);
            a0 = b2;
            bi += 2;
            continue;
        }
        const int32_t offset = a1 - b1;
        if (offset >= -3 && offset <= 3) {
            Put(e, out, t.ModeBits[Vertical[offset + 3]]);
            a0 = a1;
            ++ai;
            colour ^= 1;
            bi = bi > 0 ? bi - 1 : bi + 1;
            continue;
        }
        const int32_t a2 = cur[ai + 1];
        Put(e, out, t.ModeBits[ModeHorizontal]);
        PutRun(e, out, colour, a1 - std::max(a0, 0), t);
        PutRun(e, out, colour ^ 1, a2 - a1, t);
        a0 = a2;
        ai += 2;
    }
}

// The row as the encoder codes it: the changes inside the width, rising,
// then the sentinels.
void TakeRow(T4RowRecord& into, const T4RowRecord& row, int32_t width)
{
    into.Width = width;
    into.Count = 0;
    int32_t last = -1;
    for (int32_t i = 0; i < row.Count; ++i) {
        const int32_t x = row.Changes[i];
        if (x >= width || x <= last) break;
        into.Changes[into.Count++] = uint16_t(x);
        last = x;
    }
    for (int i = 0; i < T4RowSentinels; ++i) into.Changes[into.Count + i] = uint16_t(width);
}

}  // namespace

void T4StartEncoder(T4EncoderRecord& e, T4Coding coding, int32_t width)
{
    e.Coding = coding;
    e.Width = std::clamp<int32_t>(width, 1, T4MaxWidth);
    e.K = 2;
    e.MinRowBits = 0;
    e.AlignEol = false;
    e.Rows = 0;
    e.Reference = 0;
    T4SetWhiteRow(e.Store[0], e.Width);
    T4SetWhiteRow(e.Store[1], e.Width);
    e.Pending = 0;
    e.PendingBits = 0;
    e.TotalBits = 0;
    e.LineBits = 0;
    e.TwoDimensionalLeft = 0;
}

int32_t T4EncodeRow(T4EncoderRecord& e, const T4RowRecord& row, uint8_t* out)
{
    const T4CodecTables& t = CodecTables();
    Output o{out, 0};
    e.MinRowBits = std::clamp<int32_t>(e.MinRowBits, 0, T4MaxFillBits);
    e.K = std::max<int32_t>(e.K, 1);
    // The row goes into a copy of its own first: it is the next row's
    // reference once coded.
    T4RowRecord& current = e.Store[e.Reference ^ 1];
    TakeRow(current, row, e.Width);
    const bool twoDimensional = e.Coding == CodingMmr || (e.Coding == CodingMr && e.TwoDimensionalLeft > 0);
    if (e.Coding != CodingMmr) PutEol(e, o, e.Coding == CodingMr ? (twoDimensional ? 0 : 1) : -1, e.Rows > 0);
    if (twoDimensional)
        EncodeTwoDimensional(e, o, e.Store[e.Reference], current, t);
    else
        EncodeOneDimensional(e, o, current, t);
    if (e.Coding == CodingMr) e.TwoDimensionalLeft = twoDimensional ? e.TwoDimensionalLeft - 1 : e.K - 1;
    e.Reference ^= 1;
    ++e.Rows;
    return Finish(e, o);
}

int32_t T4EndEncoder(T4EncoderRecord& e, uint8_t* out)
{
    Output o{out, 0};
    if (e.Coding == CodingMmr) {
        Put(e, o, EolBits, EolLength);
        Put(e, o, EolBits, EolLength);
    } else {
        for (int i = 0; i < 6; ++i) PutEol(e, o, e.Coding == CodingMr ? 1 : -1, i == 0 && e.Rows > 0);
    }
    if (e.PendingBits % 8 != 0) Zeros(e, o, 8 - e.PendingBits % 8);
    return Finish(e, o);
}
