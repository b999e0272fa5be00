// The code tables of the row codec. The run-length codes of T.4 (terminating,
// make-up and extended make-up codes for white and black) are those of the
// one-dimensional line coder (t4/mhcode.h); the mode codes of the
// two-dimensional codings (T.4 2-D and T.6) are ModeCodes below. From them the
// lookup tables of the decoders and encoders are built once (CodecTables).
#pragma once
#include <cstdint>

enum T4Mode : uint8_t {
    ModePass = 0,
    ModeHorizontal,
    ModeVertical0,
    ModeVerticalR1,
    ModeVerticalR2,
    ModeVerticalR3,
    ModeVerticalL1,
    ModeVerticalL2,
    ModeVerticalL3,
    ModeExtension,
    ModeNone,          // no mode code begins with these bits
};

struct T4ModeCode {
    T4Mode Mode;
    const char* Bits;     // first bit first
    const char* Name;
    int8_t Offset;        // vertical modes: a1 - b1
    const char* Meaning;
};

constexpr int T4ModeCount = 10;
extern const T4ModeCode ModeCodes[T4ModeCount];

constexpr const char* EofbBits = "000000000001000000000001";

// One code as the encoders write it: the bits with the first in bit 0.
struct T4CodeBits {
    uint16_t Bits;
    uint8_t Length;
};

// Lookup tables. A decoding entry of the run tables is (length << 12) | run,
// indexed by the next 12 (white) or 13 (black) bits of the data with the first
// in bit 0; length 0 marks bits no code begins with. A run below 64 is a
// terminating code, one of 64 and more a make-up code. A mode entry is
// (length << 4) | mode, indexed by the next 7 bits.
constexpr int WhiteLookupBits = 12;
constexpr int BlackLookupBits = 13;
constexpr int ModeLookupBits = 7;
constexpr int MakeUpSteps = 40;   // make-up codes 64 .. 2560

struct T4CodecTables {
    uint16_t White[1 << WhiteLookupBits];
    uint16_t Black[1 << BlackLookupBits];
    uint8_t Mode[1 << ModeLookupBits];
    T4CodeBits Terminating[2][64];             // [colour][run]
    T4CodeBits MakeUp[2][MakeUpSteps + 1];     // [colour][run / 64], from 1
    T4CodeBits ModeBits[T4ModeCount];
    int8_t VerticalOffset[ModeNone + 1];       // [mode]: a1 - b1 of the vertical modes
};

const T4CodecTables& CodecTables();
