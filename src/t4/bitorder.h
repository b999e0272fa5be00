// Bit order of fax data. Page data and frame octets are held with the bit
// first on the line in the least significant place; Class 2 modems and TIFF
// files with FillOrder 1 hold them the other way round. ReversedBits[b] is b
// with its bit order reversed.
#pragma once
#include <array>
#include <cstdint>

extern const std::array<uint8_t, 256> ReversedBits;
