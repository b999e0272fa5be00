// The row codec of fax page data: decoders and encoders for the three codings
// of T.4 and T.6, one row of pixels at a time.
//
//   CodingMh   T.4 one-dimensional (Modified Huffman): an EOL before every row,
//              the page closed by six EOLs (RTC).
//   CodingMr   T.4 two-dimensional (Modified READ): every EOL followed by a tag
//              bit, 1 when the next row is coded one-dimensionally, 0 when it is
//              coded against the row above; at most K - 1 two-dimensional rows
//              follow a one-dimensional one (K = 2 at normal resolution, 4 at
//              fine); RTC is six EOLs each with the tag bit 1.
//   CodingMmr  T.6 (Modified Modified READ, with error correction only): every
//              row coded against the row above, the first against a white row,
//              no EOLs, the page closed by EOFB (two EOLs).
//
// Bytes are in line order: the first bit on the telephone line is bit 0 of its
// byte (the order of Class 1 page data and of FillOrder 2 TIFF strips).
//
// A row is held as its changing elements: the pixel positions, left to right,
// where the colour changes, counted from an imaginary white pixel before the
// first; Changes[0] is where the first black run begins, Changes[1] where it
// ends, and so on. After the Count positions come T4RowSentinels copies of the
// width, which the two-dimensional coders read as the end of the row.
//
// Decoding (streaming): T4StartDecoder, then T4Decode with the bytes as they
// arrive; each call delivers at most one row, so a caller loops
//
//     int32_t taken = 0;
//     for (;;) {
//         taken += T4Decode(decoder, data + taken, count - taken);
//         if (!decoder.RowReady) break;      // everything given is taken
//         UseRow(T4DecodedRow(decoder), decoder.RowBad);
//     }
//
// and when the data end (the carrier dropped, the file's strip ended) calls
// T4DecodeEnd until it returns false, for rows still held back.
//
// T.4 rows are told apart by their EOLs, found bit by bit wherever they are
// (eleven or more 0 bits and a 1: no sequence of codes holds eleven 0 bits in a
// row, so an EOL cannot be mistaken and damage costs the row it hits, and
// two-dimensionally the rows coded against it that no longer decode). A
// row is good when its codes give exactly the page width and only fill follows
// them up to the EOL: 0 bits, codes of runs of no pixels, at most one stray 1
// bit (a damaged fill bit). A row is bad when a code is none, its runs pass
// the width, it has too few pixels before its EOL, or more than fill follows
// its last code (a code misread, or the EOL before the next row lost). The
// row above is delivered in place of a bad row (a white row for the first),
// and it is also the reference row of a two-dimensional row that follows.
// Six EOLs with no row between them (the first may end the last row) end the
// page, whatever their tag bits. T.6 rows follow each other without EOLs: a
// code error leaves the rest of the page undecodable (Broken); EOFB ends the
// page.
//
// Encoding: T4StartEncoder, the options in the record, T4EncodeRow per row and
// T4EndEncoder; each writes its bytes to the caller's buffer and returns how
// many (the bits of a byte not yet full wait in the record).
//
// The records are large (a decoder holds two rows and a row buffer, about
// 36 KB; an encoder two rows, about 20 KB): keep them run-wide or static,
// one for each page being decoded or coded at the same time.
#pragma once
#include <cstdint>

enum T4Coding : uint8_t {
    CodingMh = 0,
    CodingMr = 1,
    CodingMmr = 2,
};

constexpr int32_t T4MaxWidth = 4864;      // A3 at 16 pixels a millimetre; 1728, 2048, 2432 at 8
constexpr int32_t T4RowSentinels = 4;

struct T4RowRecord {
    int32_t Width = 1728;
    int32_t Count = 0;                               // changing elements
    uint16_t Changes[T4MaxWidth + T4RowSentinels]{};  // positions, then the sentinels
};

// A white row of `width` pixels (clamped to 1..T4MaxWidth).
void T4SetWhiteRow(T4RowRecord& row, int32_t width);
// From and to a packed row: (width + 7) / 8 bytes, the leftmost pixel in the
// most significant bit, 1 black (as libtiff and spandsp hand rows over).
void T4RowFromBits(T4RowRecord& row, const uint8_t* bits, int32_t width);
void T4RowToBits(const T4RowRecord& row, uint8_t* bits);

// The longest row a decoder holds: a longer T.4 row (fill, or damage) is
// decoded from its first T4DecodeBufferBytes bytes; a longer T.6 row breaks
// the page (the widest row takes under 5,000 bytes).
constexpr int32_t T4DecodeBufferBytes = 16384;

struct T4DecoderRecord {
    // Set by T4StartDecoder; SkipToFirstEol may be changed before the first
    // bytes. Line data (reception) begin with a preamble that is no row, so
    // everything before the first EOL is skipped; a stored page may start
    // with its first row (false). T.6 data have no EOL to wait for.
    T4Coding Coding = CodingMh;
    int32_t Width = 1728;
    bool SkipToFirstEol = true;

    // The row the last call delivered (T4DecodedRow) and what it was.
    bool RowReady = false;
    bool RowBad = false;             // it did not decode: the row above stands in for it
    bool RowTwoDimensional = false;  // it was coded against the row above

    // The page so far.
    int32_t Rows = 0;             // rows delivered, bad ones included
    int32_t BadRows = 0;
    int32_t BadRun = 0;           // bad rows delivered one after the other up to now
    int32_t LongestBadRun = 0;
    bool PageEnded = false;       // RTC or EOFB came: no more rows, no more bytes taken
    bool Broken = false;          // T.6: a code error; the rest of the page is lost
    int64_t EndBit = -1;          // with PageEnded: bits of the data up to the end of RTC or EOFB

    // The decoder's own state.
    T4RowRecord Store[2];         // the row delivered last (also the reference) and the next one
    uint8_t Delivered = 0;        // which of Store holds the row delivered last
    uint8_t Buffer[T4DecodeBufferBytes + 8]{};   // the bytes of the row being gathered
    int32_t Filled = 0;           // bytes in Buffer
    int64_t RowStart = 0;         // bit of Buffer where that row begins
    int64_t BufferBit = 0;        // bit of the data that Buffer[0] bit 0 is
    int64_t BytesIn = 0;          // bytes taken since the start of the page
    bool Overflow = false;        // the row has run past the end of Buffer
    uint8_t ScanState = 0;        // the EOL finder's 0-bit run and tag bit
    bool EolSeen = false;         // the page's first EOL has come
    bool NextTwoDimensional = false;  // the tag bit of the last EOL said 2-D
    uint8_t EolRun = 0;           // EOLs with no row between them
    int64_t NeedBits = 0;         // T.6: bits after RowStart to wait for before trying again
    bool InputEnded = false;
};

// Starts a page: the coding, the page width (clamped to 1..T4MaxWidth), the
// counts at zero, the reference row white, SkipToFirstEol on.
void T4StartDecoder(T4DecoderRecord& d, T4Coding coding, int32_t width);
// Takes bytes of the page (see the file comment); returns how many it took.
// RowReady tells whether a row was delivered. Nothing is taken after the page
// ended.
int32_t T4Decode(T4DecoderRecord& d, const uint8_t* data, int32_t count);
// The data have ended: delivers the rows still held back, one a call (a T.4
// row cut off by the end is bad, unless it has its pixels already); false
// when there is none left.
bool T4DecodeEnd(T4DecoderRecord& d);
const T4RowRecord& T4DecodedRow(const T4DecoderRecord& d);

// Room the caller's buffer needs for one call of T4EncodeRow or T4EndEncoder.
constexpr int32_t T4MaxFillBits = 32768;   // the most MinRowBits may ask
constexpr int32_t T4MaxRowBytes = (T4MaxWidth * 8 + T4MaxFillBits + 32 * 8) / 8 + 16;

struct T4EncoderRecord {
    // Set by T4StartEncoder to the values shown; the caller may change them
    // before the first row.
    T4Coding Coding = CodingMh;
    int32_t Width = 1728;
    int32_t K = 2;               // CodingMr: one row in K is coded one-dimensionally
    int32_t MinRowBits = 0;      // T.4: the fewest bits from the final 1 of one EOL to the
                                 // final 1 of the next; zero bits before the EOL make up the rest
    bool AlignEol = false;       // T.4: zero bits before every EOL so that it ends a byte (TIFF fill bits)

    int32_t Rows = 0;            // rows coded

    // The encoder's own state.
    T4RowRecord Store[2];        // the row coded last (the reference) and the one being coded
    uint8_t Reference = 0;       // which of Store is the reference
    uint64_t Pending = 0;        // bits not yet written, the next one in bit 0
    int32_t PendingBits = 0;
    int64_t TotalBits = 0;       // bits coded on this page
    int32_t LineBits = 0;        // bits since the final 1 of the last EOL
    int32_t TwoDimensionalLeft = 0;   // CodingMr: rows that may still be coded against the row above
};

// Starts a page: the coding, the width (clamped to 1..T4MaxWidth), the options
// at their defaults, the reference row white.
void T4StartEncoder(T4EncoderRecord& e, T4Coding coding, int32_t width);
// Codes one row (T.4: with the EOL before it, the fill that the row before
// needs first); writes the finished bytes to `out` (T4MaxRowBytes of room) and
// returns their number.
int32_t T4EncodeRow(T4EncoderRecord& e, const T4RowRecord& row, uint8_t* out);
// Closes the page: RTC (T.4) or EOFB (T.6), the last byte filled with 0 bits.
int32_t T4EndEncoder(T4EncoderRecord& e, uint8_t* out);
