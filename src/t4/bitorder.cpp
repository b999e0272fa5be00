/*
 * Computes the table that lets callers reverse a byte's bits by lookup.
 */
#include "t4/bitorder.h"

namespace {

constexpr std::array<uint8_t, 256> MakeReversedBits()
{
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        uint8_t r = 0;
        // Bit i lands at 7 - i, so 0x03 becomes 0xC0.
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
        t[b] = r;
    }
    return t;
}

}  // namespace

const std::array<uint8_t, 256> ReversedBits = MakeReversedBits();
