// The row codec beside its peers: pages drawn here, coded and decoded by the
// codec, by libtiff (through TIFF files with Compression 3 or 4) and by
// spandsp (t4_tx and t4_rx, the coders of the spandsp fax terminal). Page data
// are in line order (first bit on the line = bit 0) everywhere.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "faxpages.h"   // Bitmap: packed rows, leftmost pixel in the top bit, 1 black
#include "t4/codec.h"

using Bytes = std::vector<uint8_t>;

inline int Stride(int width) { return (width + 7) / 8; }

// Test pages of any width.
Bitmap BlankPage(int width, int height, bool black);
// Every other pixel black, shifted by one on every row: the longest codes.
// Every row begins white.
Bitmap CheckerPage(int width, int height);
// Boxes, rules, a diagonal and text-like strokes across the width, from a seed.
Bitmap TextPage(int width, int height, int seed);

struct EncodeOptions {
    int K = 2;
    int MinRowBits = 0;
    bool AlignEol = false;
};

// The page coded by the codec: every row through T4EncodeRow, then T4EndEncoder.
Bytes CodecEncode(const Bitmap& page, T4Coding coding, const EncodeOptions& options = {});

struct CodecResult {
    Bitmap Page;                      // the rows delivered, in order
    std::vector<bool> Bad;            // per row
    int BadRows = 0;
    int LongestBadRun = 0;
    bool PageEnded = false;
    bool Broken = false;
    int64_t EndBit = -1;
};
// The data fed to a decoder `chunk` bytes at a time (the last call may take
// fewer), then T4DecodeEnd until it has nothing more.
CodecResult CodecDecode(const Bytes& data, T4Coding coding, int width, int chunk = 1 << 20,
                        bool skipToFirstEol = true);

// libtiff. Compression 3 (T4Options bit 0 for 2-D, bit 2 for fill bits) or 4.
struct LibtiffCoding {
    int Compression = 3;
    bool TwoDimensional = false;
    bool FillBits = false;
};
// The strip libtiff writes for the page (FillOrder 2: line order).
Bytes LibtiffEncode(const Bitmap& page, const LibtiffCoding& coding);
// The data written as the strip of a TIFF with these tags and read back with
// libtiff row by row; `messages` gets libtiff's complaints, empty when none.
Bitmap LibtiffDecode(const Bytes& data, int width, int height, const LibtiffCoding& coding,
                     std::string& messages);

// The page written uncompressed, converted by the tiffcp program with these
// options ("-c g3:2d:fill", "-c g4", "-r 50" ...), and the strips of what it
// wrote, in line order.
std::vector<Bytes> TiffcpStrips(const Bitmap& page, const std::string& options);

// spandsp.
struct SpandspResult {
    Bitmap Page;
    int BadRows = 0;
    int LongestBadRun = 0;
    bool PageEnded = false;
};
int SpandspEncoding(T4Coding coding);
// t4_tx codes the page (rows from a row handler; the TIFF file it opens for
// the page's width and resolution is written first). Fine resolution gives
// K = 4, normal K = 2.
Bytes SpandspEncode(const Bitmap& page, T4Coding coding, int minRowBits = 0, bool fine = false);
// t4_rx decodes the data, fed one byte at a time until it reports the page's end.
SpandspResult SpandspDecode(const Bytes& data, T4Coding coding, int width);

// A copy of the data with the given bits inverted (bit n = bit n % 8 of byte n / 8).
Bytes FlipBits(const Bytes& data, const std::vector<int64_t>& bits);
// The bits of the data in line order as '0'/'1', for messages.
std::string BitText(const Bytes& data, int64_t from, int64_t count);
// Rows that differ between two pages of the same size, as "row 12, row 40".
std::string DifferentRows(const Bitmap& a, const Bitmap& b, int most = 5);
