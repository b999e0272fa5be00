/*
 * Draws test pages as packed bitmaps and takes them through the codec, libtiff and spandsp, so
 * that tests can set one coder's result beside another's. The codec is driven row by row in
 * memory; libtiff and tiffcp work through TIFF files in a temporary directory; spandsp gets and
 * gives its rows through ReadRow and KeepRow. Coded bytes come out in line order, so what one
 * coder wrote can be fed to another. The codec records and the message string are static and
 * shared, so these functions must not run at the same time.
 */
#include "codecpeers.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include <spandsp.h>

namespace {

std::string Messages;

void Collect(const char* module, const char* fmt, va_list ap)
{
    // A longer message is cut to 511 characters; vsnprintf still ends it with a zero.
    char line[512];
    vsnprintf(line, sizeof line, fmt, ap);
    Messages += (module ? std::string(module) + ": " : std::string()) + line + "\n";
}

// libtiff's messages go to Messages while it lives.
struct LibtiffMessages {
    TIFFErrorHandler Error, Warning;
    LibtiffMessages()
    {
        // Cleared at the start and not at the end, so the text can still be read after the guard
        // is gone, until the next guard is made. A guard made inside another would wipe the outer
        // one's messages.
        Messages.clear();
        Error = TIFFSetErrorHandler(Collect);
        Warning = TIFFSetWarningHandler(Collect);
    }
    ~LibtiffMessages()
    {
        TIFFSetErrorHandler(Error);
        TIFFSetWarningHandler(Warning);
    }
};

// A file name in a fresh directory, removed with the directory at the end.
struct TempFile {
    std::string Dir = MakeFaxTempDir();
    std::string Path = Dir + "/page.tif";
    ~TempFile()
    {
        // rmdir takes only an empty directory, so the page goes first, and any other file put in
        // Dir must be removed before this runs.
        std::remove(Path.c_str());
        rmdir(Dir.c_str());
    }
};

void SetTags(TIFF* tif, int width, int height, const LibtiffCoding& c, bool fine)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // Raw strips are read and written as stored, so with this fill order they are already in line
    // order. Rows of pixels still pass to and from libtiff with the leftmost pixel in the top bit.
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    // The whole page is one strip, which lets LibtiffEncode and LibtiffDecode deal with strip 0
    // alone.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0);
    // libtiff picks K for two-dimensional Group 3 from this: 4 above 150 lines per inch, otherwise
    // 2. At 98 it is 2, the default in EncodeOptions.
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, fine ? 196.0 : 98.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (c.Compression == 4) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    } else if (c.Compression == 3) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        // This tag belongs to libtiff's Group 3 codec and is known only once the compression is
        // set, so the order of the two calls matters.
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS,
                     (c.TwoDimensional ? GROUP3OPT_2DENCODING : 0) | (c.FillBits ? GROUP3OPT_FILLBITS : 0));
    } else {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    }
}

void WritePage(const std::string& path, const Bitmap& page, const LibtiffCoding& c, bool fine)
{
    LibtiffMessages quiet;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("libtiff cannot create " + path);
    SetTags(tif, page.Width, page.Height, c, fine);
    std::vector<uint8_t> row(Stride(page.Width));
    for (int y = 0; y < page.Height; ++y) {
        // TIFFWriteScanline takes a buffer it may change, and the page is const, so each row goes
        // through a copy.
        std::memcpy(row.data(), &page.Bits[size_t(y) * row.size()], row.size());
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0)
            throw std::runtime_error("libtiff write failed: " + Messages);
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
}

uint8_t& Pixel(Bitmap& p, int x, int y)
{
    return p.Bits[size_t(y) * Stride(p.Width) + x / 8];
}

void Set(Bitmap& p, int x, int y)
{
    // Pixels off the page are dropped, so the drawing code need not clip its strokes. Pixel 10 is
    // byte 1, mask 0x80 >> 2 = 0x20.
    if (x >= 0 && x < p.Width && y >= 0 && y < p.Height) Pixel(p, x, y) |= uint8_t(0x80 >> (x % 8));
}

}  // namespace

// Black is drawn through Set and not by filling bytes with 0xFF, so the bits past the width stay
// 0: a black row 12 wide is FF F0. Pages are compared by whole bytes, so those bits count.
Bitmap BlankPage(int width, int height, bool black)
{
    Bitmap p;
    p.Width = width;
    p.Height = height;
    p.Bits.assign(size_t(Stride(width)) * height, 0);
    if (black)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) Set(p, x, y);
    return p;
}

// At width 8 the even rows are 0x55 (pixels 1, 3, 5, 7) and the odd rows 0x2A (pixels 2, 4, 6).
Bitmap CheckerPage(int width, int height)
{
    Bitmap p = BlankPage(width, height, false);
    // Rows begin white: libtiff's one-dimensional decoder takes no row of
    // more runs than the width (a row that begins black has one more).
    for (int y = 0; y < height; ++y)
        for (int x = (y & 1) ? 2 : 1; x < width; x += 2) Set(p, x, y);
    return p;
}

Bitmap TextPage(int width, int height, int seed)
{
    Bitmap p = BlankPage(width, height, false);
    // The generator's sequence is fixed by the C++ standard, and the draws are reduced with % and
    // not with a library distribution, so a seed gives the same page everywhere. Adding, dropping
    // or reordering a draw changes the pages drawn.
    std::mt19937 rng(static_cast<unsigned>(seed));
    for (int x = 30; x < width - 30; ++x) {
        Set(p, x, 10);
        Set(p, x, 11);
        Set(p, x, height - 12);
    }
    for (int y = 10; y < height - 12; ++y) {
        Set(p, 30, y);
        Set(p, width - 31, y);
    }
    // The diagonal moves 5 pixels a row and wraps, so neighbouring rows differ even where there
    // are no strokes. With width 1728, seed 4 and row 20 it is at 60 + 104 = 164.
    for (int y = 14; y < height - 14; ++y) Set(p, 60 + (y * 5 + seed) % (width - 120), y);
    // Strokes need a height above 56: a page of 40 rows has none, as 20 + 16 is not below 20.
    for (int y0 = 20; y0 + 16 < height - 20; y0 += 22) {
        for (int x0 = 50; x0 + 20 < width - 40; x0 += 24) {
            // About one cell in six stays empty, like a space between words.
            if (rng() % 6 == 0) continue;
            for (int s = 0; s < 5; ++s) {
                const int len = 3 + int(rng() % 14);
                const bool vertical = rng() & 1;
                // A stroke may start up to 15 pixels into its cell and be 16 long, so it can run
                // into the next cell, 24 further on.
                const int sx = x0 + int(rng() % 16), sy = y0 + int(rng() % 14);
                for (int k = 0; k < len; ++k) Set(p, vertical ? sx : sx + k, vertical ? sy + k : sy);
            }
        }
    }
    // A solid block: long black runs, and the make-up codes above 1728 on
    // the wider pages.
    for (int y = height / 2; y < height / 2 + 6 && y < height; ++y)
        for (int x = 5; x < width - 5; ++x) Set(p, x, y);
    return p;
}

Bytes CodecEncode(const Bitmap& page, T4Coding coding, const EncodeOptions& options)
{
    static T4EncoderRecord e;
    static T4RowRecord row;
    T4StartEncoder(e, coding, page.Width);
    // The options are set after the start and before the first row, so they hold for the whole
    // page.
    e.K = options.K;
    e.MinRowBits = options.MinRowBits;
    e.AlignEol = options.AlignEol;
    Bytes out;
    std::vector<uint8_t> buffer(T4MaxRowBytes);
    for (int y = 0; y < page.Height; ++y) {
        T4RowFromBits(row, &page.Bits[size_t(y) * Stride(page.Width)], page.Width);
        const int32_t n = T4EncodeRow(e, row, buffer.data());
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    // The page's closing codes come from here (the RTC, or EOFB for T.6), so this output belongs
    // to the page as much as the rows do.
    const int32_t n = T4EndEncoder(e, buffer.data());
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    return out;
}

CodecResult CodecDecode(const Bytes& data, T4Coding coding, int width, int chunk, bool skipToFirstEol)
{
    static T4DecoderRecord d;
    T4StartDecoder(d, coding, width);
    d.SkipToFirstEol = skipToFirstEol;
    CodecResult r;
    r.Page.Width = width;
    std::vector<uint8_t> bits(Stride(width));
    // Run straight after a call that reports a row, while the record still describes that row; Bad
    // thus keeps one entry for each row in Page.
    auto take = [&] {
        T4RowToBits(T4DecodedRow(d), bits.data());
        r.Page.Bits.insert(r.Page.Bits.end(), bits.begin(), bits.end());
        ++r.Page.Height;
        r.Bad.push_back(d.RowBad);
    };
    for (size_t at = 0; at < data.size();) {
        // chunk must be above 0, or `at` would not advance. Ten bytes with chunk 4 go in as 4, 4
        // and 2.
        const int32_t count = int32_t(std::min<size_t>(size_t(chunk), data.size() - at));
        int32_t taken = 0;
        for (;;) {
            // A call stops at a finished row, possibly in the middle of the chunk, so it is
            // repeated from the first byte not taken until no row is ready. One chunk may give
            // several rows.
            taken += T4Decode(d, data.data() + at + taken, count - taken);
            if (!d.RowReady) break;
            take();
        }
        // Without a row ready, bytes may be left over only after the page's end or a break;
        // otherwise they would be lost when `at` moves on by the full count.
        if (taken < count && !d.PageEnded && !d.Broken)
            throw std::runtime_error("the decoder left bytes untaken before the end of the page");
        at += size_t(count);
        if (d.PageEnded || d.Broken) break;
    }
    while (T4DecodeEnd(d)) take();
    // Copied only after the T4DecodeEnd loop, since a row delivered there counts too.
    r.BadRows = d.BadRows;
    r.LongestBadRun = d.LongestBadRun;
    r.PageEnded = d.PageEnded;
    r.Broken = d.Broken;
    r.EndBit = d.EndBit;
    if (d.Rows != r.Page.Height) throw std::runtime_error("the decoder's row count is not the rows it delivered");
    return r;
}

Bytes LibtiffEncode(const Bitmap& page, const LibtiffCoding& coding)
{
    TempFile file;
    WritePage(file.Path, page, coding, false);
    LibtiffMessages quiet;
    TIFF* tif = TIFFOpen(file.Path.c_str(), "r");
    if (!tif) throw std::runtime_error("libtiff cannot reopen " + file.Path);
    // The array belongs to libtiff and is gone after TIFFClose, so it is used before that.
    const uint64_t* counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    Bytes raw(counts[0]);
    const tmsize_t got = TIFFReadRawStrip(tif, 0, raw.data(), tmsize_t(raw.size()));
    TIFFClose(tif);
    if (got != tmsize_t(raw.size())) throw std::runtime_error("short raw strip");
    return raw;
}

Bitmap LibtiffDecode(const Bytes& data, int width, int height, const LibtiffCoding& coding, std::string& messages)
{
    TempFile file;
    // Starts white, so rows from the first one libtiff fails to read stay white, apart from
    // whatever it wrote into the failing row.
    Bitmap p = BlankPage(width, height, false);
    LibtiffMessages quiet;
    TIFF* tif = TIFFOpen(file.Path.c_str(), "w");
    if (!tif) throw std::runtime_error("libtiff cannot create " + file.Path);
    SetTags(tif, width, height, coding, false);
    // The raw call stores the bytes without coding them, so damaged data reach the decoder as
    // given.
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(data.data()), tmsize_t(data.size()));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    tif = TIFFOpen(file.Path.c_str(), "r");
    if (!tif) throw std::runtime_error("libtiff cannot reopen " + file.Path);
    for (int y = 0; y < height; ++y)
        if (TIFFReadScanline(tif, &p.Bits[size_t(y) * Stride(width)], uint32_t(y), 0) < 0) break;
    TIFFClose(tif);
    // Taken after TIFFClose, so complaints from writing, reading and closing are all in it.
    messages = Messages;
    return p;
}

std::vector<Bytes> TiffcpStrips(const Bitmap& page, const std::string& options)
{
    TempFile in;
    const std::string out = in.Dir + "/tiffcp.tif";
    WritePage(in.Path, page, LibtiffCoding{1, false, false}, false);
    std::string messages;
    if (RunCommand("tiffcp " + options + " " + in.Path + " " + out + " 2>&1", &messages) != 0)
        throw std::runtime_error("tiffcp " + options + ": " + messages);
    LibtiffMessages quiet;
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    if (!tif) throw std::runtime_error("libtiff cannot open what tiffcp wrote");
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    // The defaulted call gives FillOrder 1 when the file has no such tag; strips in that order are
    // reversed below.
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    const uint64_t* counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    std::vector<Bytes> strips;
    // The options may split the page: "-r 50" on 120 rows gives strips of 50, 50 and 20 rows.
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        Bytes raw(counts[s]);
        TIFFReadRawStrip(tif, s, raw.data(), tmsize_t(raw.size()));
        // FillOrder 1 holds the first bit in bit 7.
        if (fillOrder == FILLORDER_MSB2LSB) TIFFReverseBits(raw.data(), tmsize_t(raw.size()));
        strips.push_back(raw);
    }
    TIFFClose(tif);
    // Must go before `in` is destroyed, whose rmdir needs an empty directory.
    std::remove(out.c_str());
    return strips;
}

int SpandspEncoding(T4Coding coding)
{
    return coding == CodingMmr ? T4_COMPRESSION_ITU_T6
                               : coding == CodingMr ? T4_COMPRESSION_ITU_T4_2D : T4_COMPRESSION_ITU_T4_1D;
}

namespace {

// The read position handed to ReadRow. It does not own the page, which must outlive the
// transmitter's use of it.
struct RowSource {
    const Bitmap* Page;
    int Next = 0;
};

int ReadRow(void* user, uint8_t* buffer, size_t length)
{
    auto* source = static_cast<RowSource*>(user);
    // Returning 0 tells t4_tx that the page has no more rows.
    if (source->Next >= source->Page->Height) return 0;
    const size_t stride = size_t(Stride(source->Page->Width));
    std::memcpy(buffer, &source->Page->Bits[size_t(source->Next++) * stride], std::min(length, stride));
    return int(std::min(length, stride));
}

int KeepRow(void* user, const uint8_t* row, size_t length)
{
    auto* result = static_cast<SpandspResult*>(user);
    // A call without data brings no row, and counting it would make Height larger than the rows
    // held in Bits.
    if (length == 0) return 0;
    result->Page.Bits.insert(result->Page.Bits.end(), row, row + length);
    ++result->Page.Height;
    return 0;
}

}  // namespace

Bytes SpandspEncode(const Bitmap& page, T4Coding coding, int minRowBits, bool fine)
{
    TempFile file;
    // t4_tx takes the page's width and resolution from the file; its rows
    // come from the handler.
    WritePage(file.Path, page, LibtiffCoding{1, false, false}, fine);
    // With a null state spandsp allocates one itself, which t4_tx_free releases; -1, -1 sets no
    // limits on the pages.
    t4_tx_state_t* tx = t4_tx_init(nullptr, file.Path.c_str(), -1, -1);
    if (tx == nullptr) throw std::runtime_error("t4_tx_init refused the page");
    RowSource source{&page};
    // Handler, coding and minimum row length are all in place before t4_tx_start_page, which
    // begins the coding.
    t4_tx_set_row_read_handler(tx, ReadRow, &source);
    t4_tx_set_tx_encoding(tx, SpandspEncoding(coding));
    t4_tx_set_min_bits_per_row(tx, minRowBits);
    if (t4_tx_start_page(tx) != 0) throw std::runtime_error("t4_tx_start_page failed");
    Bytes out;
    uint8_t buffer[4096];
    for (;;) {
        const int n = t4_tx_get_chunk(tx, buffer, sizeof buffer);
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    t4_tx_end_page(tx);
    t4_tx_free(tx);
    return out;
}

SpandspResult SpandspDecode(const Bytes& data, T4Coding coding, int width)
{
    SpandspResult r;
    r.Page.Width = width;
    TempFile file;
    t4_rx_state_t* rx = t4_rx_init(nullptr, file.Path.c_str(), T4_COMPRESSION_ITU_T4_1D);
    if (rx == nullptr) throw std::runtime_error("t4_rx_init failed");
    // The coding of the incoming data is set here, apart from the compression passed to
    // t4_rx_init.
    t4_rx_set_rx_encoding(rx, SpandspEncoding(coding));
    t4_rx_set_image_width(rx, width);
    t4_rx_set_row_write_handler(rx, KeepRow, &r);
    t4_rx_start_page(rx);
    // t4_rx looks at a code only with 13 bits after its start in hand: the
    // zero bytes after the data (a line brings them) let it see the last one.
    Bytes stream = data;
    // Four bytes are 32 zero bits, more than the 13 needed.
    stream.insert(stream.end(), 4, 0);
    for (uint8_t b : stream)
        if (t4_rx_put_byte(rx, b)) {
            r.PageEnded = true;
            break;
        }
    t4_rx_end_page(rx);
    t4_stats_t stats;
    // Read after the page is closed and before the state is freed.
    t4_rx_get_transfer_statistics(rx, &stats);
    r.BadRows = stats.bad_rows;
    r.LongestBadRun = stats.longest_bad_row_run;
    t4_rx_free(rx);
    return r;
}

Bytes FlipBits(const Bytes& data, const std::vector<int64_t>& bits)
{
    Bytes out = data;
    // Bit 19 is byte 2, mask 0x08. A bit listed twice is flipped back, and each must lie within
    // the data.
    for (int64_t b : bits) out[size_t(b / 8)] ^= uint8_t(1u << (b % 8));
    return out;
}

std::string BitText(const Bytes& data, int64_t from, int64_t count)
{
    std::string s;
    // Stops at the end of the data, so the text may be shorter than count. Byte 0x02 reads "0100"
    // for its first four bits.
    for (int64_t b = from; b < from + count && b / 8 < int64_t(data.size()); ++b)
        s += (data[size_t(b / 8)] >> (b % 8)) & 1 ? '1' : '0';
    return s;
}

std::string DifferentRows(const Bitmap& a, const Bitmap& b, int most)
{
    std::string s;
    if (a.Width != b.Width) return "widths " + std::to_string(a.Width) + " and " + std::to_string(b.Width);
    const size_t stride = size_t(Stride(a.Width));
    int found = 0;
    // Only rows both pages have are compared, and the search ends after `most` differences, so the
    // list may be incomplete. Equal pages give an empty string.
    for (int y = 0; y < std::min(a.Height, b.Height) && found < most; ++y)
        if (std::memcmp(&a.Bits[y * stride], &b.Bits[y * stride], stride) != 0) {
            s += (found++ ? ", row " : "row ") + std::to_string(y);
        }
    if (a.Height != b.Height) s += (s.empty() ? "" : ", ") + std::string("heights ") + std::to_string(a.Height) +
                                   " and " + std::to_string(b.Height);
    return s;
}
