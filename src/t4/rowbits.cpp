// Rows of the codec as changing elements, and as packed pixels.
#include <algorithm>
#include <cstring>

#include "t4/codec.h"

namespace {

int32_t ClampWidth(int32_t width)
{
    return std::clamp<int32_t>(width, 1, T4MaxWidth);
}

void SetSentinels(T4RowRecord& row)
{
    for (int i = 0; i < T4RowSentinels; ++i) row.Changes[row.Count + i] = uint16_t(row.Width);
}

// Up to 64 pixels from `x` on, the leftmost in bit 63; pixels past the row
// (and past `width`) are 0.
uint64_t PixelWord(const uint8_t* bits, int32_t x, int32_t width)
{
    const int32_t byte = x / 8;
    const int32_t bytes = (width + 7) / 8;
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | (byte + i < bytes ? bits[byte + i] : 0);
    return w;
}

}  // namespace

void T4SetWhiteRow(T4RowRecord& row, int32_t width)
{
    row.Width = ClampWidth(width);
    row.Count = 0;
    SetSentinels(row);
}

void T4RowFromBits(T4RowRecord& row, const uint8_t* bits, int32_t width)
{
    row.Width = ClampWidth(width);
    row.Count = 0;
    bool black = false;
    // 64 pixels a step; the set bits of `differ` are the pixels whose colour
    // is not the one of the run going on.
    for (int32_t x = 0; x < row.Width; x += 64) {
        const uint64_t word = PixelWord(bits, x, row.Width);
        const int32_t inWord = std::min<int32_t>(64, row.Width - x);
        const uint64_t valid = inWord == 64 ? ~0ULL : ~(~0ULL >> inWord);
        uint64_t differ = (black ? ~word : word) & valid;
        while (differ != 0) {
            const int k = __builtin_clzll(differ);
            row.Changes[row.Count++] = uint16_t(x + k);
            black = !black;
            const uint64_t after = k == 63 ? 0 : ~0ULL >> (k + 1);
            differ = ~differ & after & valid;
        }
    }
    SetSentinels(row);
}

void T4RowToBits(const T4RowRecord& row, uint8_t* bits)
{
    const int32_t bytes = (row.Width + 7) / 8;
    std::memset(bits, 0, size_t(bytes));
    for (int32_t i = 0; i < row.Count; i += 2) {
        const int32_t from = row.Changes[i];
        const int32_t to = i + 1 < row.Count ? row.Changes[i + 1] : row.Width;
        int32_t x = from;
        // The partial byte at the start, whole bytes, the partial byte at the end.
        while (x < to && (x & 7) != 0) {
            bits[x / 8] |= uint8_t(0x80 >> (x & 7));
            ++x;
        }
        const int32_t whole = (to - x) / 8;
        if (whole > 0) {
            std::memset(bits + x / 8, 0xFF, size_t(whole));
            x += whole * 8;
        }
        for (; x < to; ++x) bits[x / 8] |= uint8_t(0x80 >> (x & 7));
    }
}
