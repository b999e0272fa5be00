// Page data as a fax receiver reads it: spandsp's T.4 receiver (t4_rx, the
// decoder of the spandsp fax terminal) fed a whole stream byte by byte, and a
// plain bit-by-bit EOL finder for line lengths. Both share nothing with the
// program's own EOL scanner.
#pragma once
#include <cstdint>
#include <vector>

struct T4ReceiverResult {
    bool PageEnded = false;   // the receiver took the stream as ended (RTC)
    long EndByte = -1;        // index of the byte in which it did
    int Rows = 0;             // rows of the page it stored
    int BadRows = 0;          // rows it had to repair
    int MinRowBits = 0;       // its shortest row, EOL to EOL, in bits (0: none)
    // The rows, 216 bytes each for 1728 pixels: leftmost pixel in bit 7, 1 black.
    std::vector<std::vector<uint8_t>> Pixels;
};

// Decodes a stream in line order (first bit on the line = bit 0 of a byte)
// as one page of 1728 pixels, one- or two-dimensionally coded. The bytes are
// given one at a time until the receiver reports the page end, then the page
// is finished; without an end the page is finished after the last byte.
T4ReceiverResult ReceiveT4Page(const std::vector<uint8_t>& stream, bool twoDimensional);

// The bit offsets (from bit 0 of the first byte, in line order) of the final
// 1 bit of every EOL (eleven or more 0 bits, then a 1) in the stream. The
// difference of two neighbours is the length of one coded line in bits.
std::vector<int64_t> EolBitOffsets(const std::vector<uint8_t>& stream);
