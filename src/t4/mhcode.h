// The one-dimensional T.4 line coder (Modified Huffman) of the banner
// renderer: the code tables and the bit writer that packs codes into bytes in
// line order (the first bit of the code stream is bit 0 of its byte) and
// writes them to a file in pieces of 8192 bytes.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>

constexpr int LinePixels = 1728;          // a scan line of an A4 page
constexpr int MhBufferBytes = 8192;

// One code of a T.4 code table: the run length it stands for and its bits,
// written first bit first.
struct MhCode {
    uint16_t RunLength;
    const char* Bits;
};

extern const MhCode WhiteTerminatingCodes[64];   // runs 0..63
extern const MhCode BlackTerminatingCodes[64];
extern const MhCode WhiteMakeUpCodes[27];        // runs 64..1728, steps of 64
extern const MhCode BlackMakeUpCodes[27];
extern const MhCode ExtendedMakeUpCodes[13];     // runs 1792..2560, both colours
constexpr const char* EolCode = "000000000001";

enum RunColour : uint8_t { RunWhite = 0, RunBlack = 1 };

struct MhWriterRecord {
    std::array<uint8_t, MhBufferBytes> Buffer{};
    int Count = 0;                // bytes of Buffer in use
    int Position = 8;             // bit position 1..8 of the last bit in Buffer[Count - 1]
    bool TwoDimensional = false;  // every EOL is followed by the tag bit 1
    std::FILE* File = nullptr;    // where full buffers go
    bool WriteFailed = false;     // a write to File was refused
};

void MhStart(MhWriterRecord& w, std::FILE* file, bool twoDimensional);
void MhWriteBit(MhWriterRecord& w, bool one);
// A whole byte at a byte boundary (the record header).
void MhWriteByte(MhWriterRecord& w, uint8_t b);
void MhWriteCode(MhWriterRecord& w, const char* bits);
// A run of one colour: make-up code(s) for the multiples of 64, then the
// terminating code for the rest.
void MhWriteRun(MhWriterRecord& w, RunColour colour, int length);
// Zero fill to bit position 4 (3 with the tag bit), then the EOL and, for a
// two-dimensional page, the tag bit 1: every line ends at a byte boundary.
void MhWriteEol(MhWriterRecord& w);
// Writes the pending bytes to the file; false when the write was refused.
bool MhFlush(MhWriterRecord& w);
