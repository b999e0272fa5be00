// The row decoders. T.4 data are gathered a row at a time: each byte goes into
// the row buffer and through the EOL finder (a table of what a byte does to
// the count of 0 bits before it and to a pending tag bit); at an EOL the row's
// bits, from after the EOL before (and its tag bit) to where the EOL's eleven
// 0 bits begin, are decoded in one go. T.6 rows have no EOL: the decoder tries
// a row as soon as enough bits are there, and when the row runs past them it
// waits for at least as many again before the next try.
#include <algorithm>
#include <bit>
#include <cstring>

#include "t4/codec.h"
#include "t4/codetable.h"

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

namespace {

// The EOL finder. A state is the run of 0 bits before the byte (0..10, or 11
// for eleven and more) and, two-dimensionally, whether the byte's first bit is
// the tag bit of an EOL in the byte before. An entry: the state after the
// byte, whether an EOL ends in it (and at which bit), and whether a tag bit
// was read in it (and its value). A byte holds at most one EOL and one tag.
constexpr int ZeroClasses = 12;
constexpr int ScanStates = 2 * ZeroClasses;
constexpr uint16_t ScanNext = 0x1F;
constexpr uint16_t ScanEol = 0x20;
constexpr int ScanEolBitShift = 6;
constexpr uint16_t ScanTag = 0x200;
constexpr uint16_t ScanTagOne = 0x400;

struct ScanTables {
    uint16_t Entry[2][ScanStates][256];   // [two-dimensional][state][byte]
};

uint16_t ScanEffect(bool twoDimensional, int state, int b)
{
    bool tagPending = state >= ZeroClasses;
    int zeros = state % ZeroClasses;
    uint16_t e = 0;
    for (int i = 0; i < 8; ++i) {
        const bool one = (b >> i) & 1;
        if (tagPending) {
            e |= ScanTag | (one ? ScanTagOne : 0);
            tagPending = false;
            zeros = 0;
        } else if (!one) {
            zeros = std::min(zeros + 1, ZeroClasses - 1);
        } else {
            if (zeros >= 11) {
                e |= uint16_t(ScanEol | i << ScanEolBitShift);
                tagPending = twoDimensional;
            }
            zeros = 0;
        }
    }
    return uint16_t(e | ((tagPending ? ZeroClasses : 0) + zeros));
}

const ScanTables& Scan()
{
    static const ScanTables* tables = [] {
        static ScanTables t{};
        for (int d = 0; d < 2; ++d)
            for (int s = 0; s < ScanStates; ++s)
                for (int b = 0; b < 256; ++b) t.Entry[d][s][b] = ScanEffect(d != 0, s, b);
        return &t;
    }();
    return *tables;
}

// The bits from `pos` on, the next one in bit 0 (at least 57 of them).
inline uint64_t Peek(const uint8_t* buffer, int64_t pos)
{
    uint64_t w;
    std::memcpy(&w, buffer + (pos >> 3), sizeof w);
    return w >> (pos & 7);
}

// Where a row's bits are: Pos moves on, End is the first bit not of the row.
struct Cursor {
    const uint8_t* Buffer;
    int64_t Pos;
    int64_t End;
};

enum RowResult : uint8_t { RowGood, RowBad, RowShort, RowEofb };

constexpr int RunBad = -1;
constexpr int RunShort = -2;

// One run of a colour: make-up codes, then the terminating code.
[[gnu::always_inline]] inline int ReadRun(Cursor& c, int colour, const T4CodecTables& t)
{
    const uint16_t* table = colour ? t.Black : t.White;
    const uint32_t mask = colour ? (1u << BlackLookupBits) - 1 : (1u << WhiteLookupBits) - 1;
    const int longest = colour ? BlackLookupBits : WhiteLookupBits;
    int total = 0;
    for (;;) {
        const uint16_t e = table[Peek(c.Buffer, c.Pos) & mask];
        const int length = e >> 12;
        if (length == 0) return c.Pos + longest > c.End ? RunShort : RunBad;
        if (c.Pos + length > c.End) return RunShort;
        c.Pos += length;
        const int run = e & 0xFFF;
        total += run;
        if (run < 64) return total;
        if (total > T4MaxWidth) return RunBad;
    }
}

// A colour change at x: one at the same place as the last cancels it (a run
// of no pixels between them).
inline void AddChange(T4RowRecord& row, int32_t x)
{
    if (row.Count > 0 && row.Changes[row.Count - 1] == x)
        --row.Count;
    else
        row.Changes[row.Count++] = uint16_t(x);
}

void SetSentinels(T4RowRecord& row)
{
    for (int i = 0; i < T4RowSentinels; ++i) row.Changes[row.Count + i] = uint16_t(row.Width);
}

RowResult DecodeOneDimensional(Cursor& c, T4RowRecord& row, const T4CodecTables& t)
{
    const int32_t width = row.Width;
    row.Count = 0;
    int32_t a = 0;
    int colour = 0;
    for (;;) {
        const int run = ReadRun(c, colour, t);
        if (run < 0) return run == RunShort ? RowShort : RowBad;
        a += run;
        if (a > width) return RowBad;
        if (a == width) break;
        AddChange(row, a);
        colour ^= 1;
    }
    SetSentinels(row);
    return RowGood;
}

// a0 starts on an imaginary white pixel before the row (-1); b1 is the first
// changing element of the reference row right of a0 whose colour is the
// opposite of a0's: an even index in Changes when a0 is white, odd when black.
RowResult DecodeTwoDimensional(Cursor& c, const T4RowRecord& reference, T4RowRecord& row, const T4CodecTables& t)
{
    const int32_t width = row.Width;
    const uint16_t* ref = reference.Changes;
    row.Count = 0;
    int32_t a0 = -1;
    int colour = 0;
    int32_t bi = 0;
    while (a0 < width) {
        while (ref[bi] <= a0) bi += 2;   // the sentinels (the width) stop it
        const int32_t b1 = ref[bi];
        const int32_t b2 = ref[bi + 1];
        const uint8_t e = t.Mode[Peek(c.Buffer, c.Pos) & ((1u << ModeLookupBits) - 1)];
        const int length = e >> 4;
        if (length == 0) {
            // Seven 0 bits: at the start of a row, the EOL that begins T.6's
            // EOFB (eleven or more 0 bits and a 1; Pos is then after it) or
            // the 0 bits after the page's last row; else damage.
            if (a0 >= 0) return c.Pos + ModeLookupBits > c.End ? RowShort : RowBad;
            int64_t one = c.Pos;
            for (;;) {
                if (one >= c.End) return RowShort;
                const int64_t n = std::min<int64_t>(56, c.End - one);
                const uint64_t w = Peek(c.Buffer, one) & ((1ULL << n) - 1);
                if (w != 0) {
                    one += std::countr_zero(w);
                    break;
                }
                one += n;
            }
            if (one - c.Pos < 11) return RowBad;
            c.Pos = one + 1;
            return RowEofb;
        }
        if (c.Pos + length > c.End) return RowShort;
        c.Pos += length;
        const T4Mode mode = T4Mode(e & 0x0F);
        if (mode == ModePass) {
            if (b2 >= width) return RowBad;
            a0 = b2;
            bi += 2;
        } else if (mode == ModeHorizontal) {
            const int r1 = ReadRun(c, colour, t);
            if (r1 < 0) return r1 == RunShort ? RowShort : RowBad;
            const int r2 = ReadRun(c, colour ^ 1, t);
            if (r2 < 0) return r2 == RunShort ? RowShort : RowBad;
            const int32_t a1 = std::max(a0, 0) + r1;
            const int32_t a2 = a1 + r2;
            if (a2 > width) return RowBad;
            if (a1 < width) AddChange(row, a1);
            if (a2 < width) AddChange(row, a2);
            a0 = a2;
        } else if (mode <= ModeVerticalL3) {
            const int32_t a1 = b1 + t.VerticalOffset[mode];
            if (a1 <= a0 || a1 > width) return RowBad;
            if (a1 < width) AddChange(row, a1);
            a0 = a1;
            colour ^= 1;
            // The next b1 has the other colour: it is the element before
            // this b1 when that lies right of the new a0, else the one after.
            bi = bi > 0 ? bi - 1 : bi + 1;
        } else {
            return RowBad;   // an extension: not decoded
        }
    }
    SetSentinels(row);
    return RowGood;
}

bool AnyOne(const uint8_t* buffer, int64_t from, int64_t to)
{
    for (int64_t pos = from; pos < to; pos += 56) {
        const int64_t n = std::min<int64_t>(56, to - pos);
        if (Peek(buffer, pos) & ((1ULL << n) - 1)) return true;
    }
    return false;
}

T4RowRecord& Target(T4DecoderRecord& d)
{
    return d.Store[d.Delivered ^ 1];
}

// Decodes the row at [from, to) of the buffer into the spare row.
RowResult DecodeRow(T4DecoderRecord& d, int64_t from, int64_t to, bool twoDimensional, int64_t* end = nullptr)
{
    const T4CodecTables& t = CodecTables();
    Cursor c{d.Buffer, from, to};
    T4RowRecord& row = Target(d);
    row.Width = d.Width;
    const RowResult r = twoDimensional ? DecodeTwoDimensional(c, d.Store[d.Delivered], row, t)
                                       : DecodeOneDimensional(c, row, t);
    if (end != nullptr) *end = c.Pos;
    return r;
}

void Deliver(T4DecoderRecord& d, bool good, bool twoDimensional)
{
    if (good) d.Delivered ^= 1;
    d.RowReady = true;
    d.RowBad = !good;
    d.RowTwoDimensional = twoDimensional;
    ++d.Rows;
    if (good) {
        d.BadRun = 0;
    } else {
        ++d.BadRows;
        ++d.BadRun;
        d.LongestBadRun = std::max(d.LongestBadRun, d.BadRun);
    }
}

// Bits after a row's last code up to its EOL should be fill (0 bits). Codes
// of runs of no pixels there change nothing (a coder that writes runs in
// pairs may end a row with one) and are passed over; one stray 1 bit is a
// damaged fill bit. More than that is damage: a code of the row misread that
// brought it to the width too early, or an EOL lost between it and the next
// row; either way the row is bad.
bool OnlyFill(const uint8_t* buffer, int64_t from, int64_t to, const T4CodecTables& t)
{
    const T4CodeBits white = t.Terminating[0][0];
    const T4CodeBits black = t.Terminating[1][0];
    int64_t pos = from;
    for (;;) {
        const uint64_t w = Peek(buffer, pos);
        if (pos + white.Length <= to && (w & ((1u << white.Length) - 1)) == white.Bits)
            pos += white.Length;
        else if (pos + black.Length <= to && (w & ((1u << black.Length) - 1)) == black.Bits)
            pos += black.Length;
        else
            break;
    }
    int ones = 0;
    for (; pos < to && ones <= 1; pos += 56) {
        const int64_t n = std::min<int64_t>(56, to - pos);
        ones += std::popcount(Peek(buffer, pos) & ((1ULL << n) - 1));
    }
    return ones <= 1;
}

// Decodes the T.4 row at [from, to) of the buffer and delivers it.
void DeliverSpan(T4DecoderRecord& d, int64_t from, int64_t to)
{
    const bool twoDimensional = d.NextTwoDimensional;
    int64_t codesEnd = 0;
    const bool good = DecodeRow(d, from, to, twoDimensional, &codesEnd) == RowGood &&
                      OnlyFill(d.Buffer, codesEnd, to, CodecTables());
    Deliver(d, good, twoDimensional);
}

void Break(T4DecoderRecord& d)
{
    d.Broken = true;
    ++d.BadRows;
    ++d.BadRun;
    d.LongestBadRun = std::max(d.LongestBadRun, d.BadRun);
}

// An EOL whose final 1 is bit `q` of the buffer, in the byte b taken as byte
// number `at` of the data.
void OnEol(T4DecoderRecord& d, int64_t q, uint8_t b, int64_t at)
{
    const int64_t stored = int64_t(d.Filled) * 8;
    const int64_t end = std::min(q - 11, stored);
    // Bits between two EOLs that overflowed the buffer count as a row, even
    // when the part kept is all 0 bits (no sender fills a row that far).
    const bool hasRow = d.Overflow || (end > d.RowStart && AnyOne(d.Buffer, d.RowStart, end));
    if (hasRow) {
        if (d.EolSeen || !d.SkipToFirstEol) DeliverSpan(d, d.RowStart, end);
        d.EolRun = 1;
    } else {
        ++d.EolRun;
    }
    d.EolSeen = true;
    const int eolBit = int(q & 7);
    const int64_t rowStart = eolBit + 1 + (d.Coding == CodingMr ? 1 : 0);
    if (d.EolRun >= 6) {
        d.PageEnded = true;
        d.EndBit = at * 8 + rowStart;
    }
    // The next row starts after the EOL (and its tag bit): the buffer begins
    // again with the EOL's byte.
    d.Buffer[0] = b;
    d.Filled = 1;
    d.BufferBit = at * 8;
    d.RowStart = rowStart;
    d.Overflow = false;
}

// Bytes into the row buffer, as far as it has room.
void Append(T4DecoderRecord& d, const uint8_t* data, int32_t n)
{
    const int64_t index = d.BytesIn - d.BufferBit / 8;
    const int64_t room = std::max<int64_t>(0, T4DecodeBufferBytes - index);
    const int32_t stored = int32_t(std::min<int64_t>(n, room));
    if (stored > 0) {
        std::memcpy(d.Buffer + index, data, size_t(stored));
        d.Filled = int32_t(index + stored);
    }
    if (stored < n) d.Overflow = true;
    d.BytesIn += n;
}

// The bytes up to the next one with an EOL or a tag bit go through the EOL
// finder in one run, then into the buffer in one piece.
int32_t DecodeT4(T4DecoderRecord& d, const uint8_t* data, int32_t count)
{
    const uint16_t(*table)[256] = Scan().Entry[d.Coding == CodingMr ? 1 : 0];
    uint8_t state = d.ScanState;
    int32_t i = 0;
    while (i < count) {
        int32_t j = i;
        uint16_t e = 0;
        for (; j < count; ++j) {
            e = table[state][data[j]];
            state = uint8_t(e & ScanNext);
            if (e & (ScanEol | ScanTag)) break;
        }
        const int32_t end = j < count ? j + 1 : count;
        Append(d, data + i, end - i);
        i = end;
        if (j == count) break;
        const int64_t at = d.BytesIn - 1;
        if (e & ScanEol) OnEol(d, (at - d.BufferBit / 8) * 8 + ((e >> ScanEolBitShift) & 7), data[j], at);
        if (e & ScanTag) d.NextTwoDimensional = (e & ScanTagOne) == 0;
        if (d.RowReady || d.PageEnded) break;
    }
    d.ScanState = state;
    return i;
}

// Moves the row being gathered to the front of the buffer.
void Compact(T4DecoderRecord& d)
{
    const int32_t skip = int32_t(d.RowStart / 8);
    if (skip == 0) return;
    std::memmove(d.Buffer, d.Buffer + skip, size_t(d.Filled - skip));
    d.Filled -= skip;
    d.RowStart -= int64_t(skip) * 8;
    d.BufferBit += int64_t(skip) * 8;
}

// One try at the next T.6 row with the bits there are.
void TryT6Row(T4DecoderRecord& d)
{
    const int64_t available = int64_t(d.Filled) * 8 - d.RowStart;
    int64_t end = 0;
    const RowResult r = DecodeRow(d, d.RowStart, int64_t(d.Filled) * 8, true, &end);
    if (r == RowGood) {
        d.RowStart = end;
        d.NeedBits = 0;
        Deliver(d, true, true);
    } else if (r == RowEofb) {
        // EOFB: the first EOL is there; the second ends the page too, or it
        // ends after the first when the data stop there.
        const int64_t second = end;
        const int64_t stored = int64_t(d.Filled) * 8;
        if (second + 12 > stored && !d.InputEnded) {
            d.NeedBits = 24;
            return;
        }
        const bool both = second + 12 <= stored && (Peek(d.Buffer, second) & 0xFFF) == 0x800;
        d.PageEnded = true;
        d.EndBit = d.BufferBit + second + (both ? 12 : 0);
    } else if (r == RowBad || d.InputEnded) {
        Break(d);
    } else {
        d.NeedBits = available + std::max<int64_t>(available, 256);
    }
}

int32_t DecodeT6(T4DecoderRecord& d, const uint8_t* data, int32_t count)
{
    int32_t taken = 0;
    for (;;) {
        const int64_t available = int64_t(d.Filled) * 8 - d.RowStart;
        if (available > 0 && available >= d.NeedBits) {
            TryT6Row(d);
            if (d.RowReady || d.PageEnded) return taken;
            if (d.Broken) return count;
        }
        if (taken == count) return taken;
        if (d.RowStart >= 8 * (T4DecodeBufferBytes / 2) || d.Filled == T4DecodeBufferBytes) Compact(d);
        const int32_t room = T4DecodeBufferBytes - d.Filled;
        if (room == 0) {
            // A row longer than any the widest page can have.
            Break(d);
            return count;
        }
        const int32_t n = std::min(room, count - taken);
        std::memcpy(d.Buffer + d.Filled, data + taken, size_t(n));
        d.Filled += n;
        d.BytesIn += n;
        taken += n;
    }
}

}  // namespace

void T4StartDecoder(T4DecoderRecord& d, T4Coding coding, int32_t width)
{
    d.Coding = coding;
    d.Width = std::clamp<int32_t>(width, 1, T4MaxWidth);
    d.SkipToFirstEol = true;
    d.RowReady = d.RowBad = d.RowTwoDimensional = false;
    d.Rows = d.BadRows = d.BadRun = d.LongestBadRun = 0;
    d.PageEnded = d.Broken = false;
    d.EndBit = -1;
    d.Delivered = 0;
    T4SetWhiteRow(d.Store[0], d.Width);
    T4SetWhiteRow(d.Store[1], d.Width);
    d.Filled = 0;
    d.RowStart = 0;
    d.BufferBit = 0;
    d.BytesIn = 0;
    d.Overflow = false;
    d.ScanState = 0;
    d.EolSeen = false;
    d.NextTwoDimensional = coding == CodingMmr;
    d.EolRun = 0;
    d.NeedBits = 0;
    d.InputEnded = false;
}

int32_t T4Decode(T4DecoderRecord& d, const uint8_t* data, int32_t count)
{
    d.RowReady = false;
    if (d.PageEnded || d.Broken || d.InputEnded || count < 0) return 0;
    return d.Coding == CodingMmr ? DecodeT6(d, data, count) : DecodeT4(d, data, count);
}

bool T4DecodeEnd(T4DecoderRecord& d)
{
    d.RowReady = false;
    if (d.PageEnded || d.Broken) return false;
    const int64_t stored = int64_t(d.Filled) * 8;
    if (d.Coding == CodingMmr) {
        d.InputEnded = true;
        // What follows the last row is fill, or a row cut off.
        if (stored <= d.RowStart || !AnyOne(d.Buffer, d.RowStart, stored)) return false;
        TryT6Row(d);
        return d.RowReady;
    }
    if (d.InputEnded) return false;
    d.InputEnded = true;
    if (!d.EolSeen && d.SkipToFirstEol) return false;
    if (!d.Overflow && (stored <= d.RowStart || !AnyOne(d.Buffer, d.RowStart, stored))) return false;
    DeliverSpan(d, d.RowStart, stored);
    return true;
}

const T4RowRecord& T4DecodedRow(const T4DecoderRecord& d)
{
    return d.Store[d.Delivered];
}
