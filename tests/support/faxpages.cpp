/*
 * Makes and reads fax test pages with libtiff. Bitmaps are packed rows with the leftmost pixel in
 * the top bit and 1 for black. Both writers go through WritePages; EncodeWithLibtiff writes a file
 * and takes its strip back undecoded, while DecodeWithLibtiff wraps coded bytes in a file and
 * reads them as rows. SetPageTags serves both directions, so the same options describe the data
 * when coding and decoding. ReferenceZfaxScan works without libtiff and finds page bounds with the
 * bitwise EOL scanner.
 */
#include "faxpages.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "eolreference.h"

namespace {

// The handlers carry no user pointer, so messages gather here. The text goes back to the latest
// QuietLibtiff, and as handlers and text are shared by the process, two threads must not use these
// functions at once.
std::string LibtiffMessages;

void CollectMessage(const char* module, const char* fmt, va_list ap) {
    char line[512];
    vsnprintf(line, sizeof line, fmt, ap);
    LibtiffMessages += (module ? std::string(module) + ": " : std::string()) + line + "\n";
}

// Collects libtiff's messages for the life of the object and puts the former handlers back, also
// when an exception leaves the scope.
struct QuietLibtiff {
    TIFFErrorHandler oldError, oldWarning;
    QuietLibtiff() {
        LibtiffMessages.clear();
        oldError = TIFFSetErrorHandler(CollectMessage);
        oldWarning = TIFFSetWarningHandler(CollectMessage);
    }
    ~QuietLibtiff() {
        TIFFSetErrorHandler(oldError);
        TIFFSetWarningHandler(oldWarning);
    }
};

void SetPageTags(TIFF* tif, int width, int height, const CodingOptions& o, const PageResolution& r,
                 int rowsPerStrip) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Must come before the Group 3 options and the fax mode: those tags belong to the codec, which
    // this call brings in.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, o.FillOrder == 2 ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    uint32_t options = (o.TwoDimensional ? GROUP3OPT_2DENCODING : 0) |
                       (o.FillBits ? GROUP3OPT_FILLBITS : 0);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, options);
    // With 0 the whole page becomes one strip, however high it is.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip > 0 ? rowsPerStrip : height);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, r.X);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, r.Y);
    if (r.Unit != 0) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, r.Unit);
    // The fax mode steers the codec and is not stored in the file. Classic mode ends the data with
    // RTC, Class F leaves it out.
    TIFFSetField(tif, TIFFTAG_FAXMODE, o.Rtc ? FAXMODE_CLASSIC : FAXMODE_CLASSF);
}

}  // namespace

Bitmap DrawPage(int seed, int height, int textEvery) {
    Bitmap p;
    p.Height = height;
    const int stride = p.Width / 8;
    p.Bits.assign(static_cast<std::size_t>(stride) * height, 0);
    // Ignores points outside the page and in the last 16 rows, which therefore stay white, so the
    // strokes below need no clipping. For x = 10 it sets 0x20 in the second byte of the row.
    auto set = [&](int x, int y) {
        if (x >= 0 && x < p.Width && y >= 0 && y < height - 16)
            p.Bits[static_cast<std::size_t>(y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    };
    // The standard fixes the numbers this generator yields for a seed. The order of the calls is
    // part of the picture: one more or one fewer changes every stroke after it.
    std::mt19937 rng(static_cast<unsigned>(seed));
    // a frame and some rules
    for (int x = 40; x < p.Width - 40; ++x) {
        set(x, 20);
        set(x, 21);
        set(x, height - 30);
    }
    for (int y = 20; y < height - 30; ++y) {
        set(40, y);
        set(p.Width - 41, y);
    }
    // a diagonal
    for (int y = 30; y < height - 40; ++y) set(100 + (y * 3 + seed) % (p.Width - 200), y);
    // "text": glyph cells with random strokes
    for (int line = 0; 40 + line * 24 < height - 60; ++line) {
        int y0 = 40 + line * 24;
        if (line % textEvery != 0) continue;
        for (int cell = 0; cell < 60 + (seed % 20); ++cell) {
            int x0 = 80 + cell * 26;
            if (rng() % 7 == 0) continue;  // a space
            for (int s = 0; s < 5; ++s) {
                int len = 4 + static_cast<int>(rng() % 14);
                bool vertical = rng() & 1;
                int sx = x0 + static_cast<int>(rng() % 16), sy = y0 + static_cast<int>(rng() % 16);
                for (int k = 0; k < len; ++k) set(vertical ? sx : sx + k, vertical ? sy + k : sy);
            }
        }
    }
    // a solid black block: long black runs
    for (int y = height / 2; y < height / 2 + 12 && y < height - 40; ++y)
        for (int x = 300; x < 1500; ++x) set(x, y);
    return p;
}

std::vector<uint8_t> EncodeWithLibtiff(const Bitmap& page, const CodingOptions& options) {
    const std::string dir = MakeFaxTempDir();
    const std::string path = dir + "/encode.tif";
    WriteTiffWithLibtiff(path, {page}, options, 196, 1);
    QuietLibtiff quiet;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) throw std::runtime_error("libtiff cannot reopen " + path);
    const uint64_t* counts = nullptr;
    // The pointer leads into libtiff's own data and is valid only until the file is closed. Only
    // strip 0 is read, so the page must lie in one strip.
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    std::vector<uint8_t> raw(counts[0]);
    // Raw reading neither decodes nor turns the bits, so the bytes keep the fill order asked for
    // in the options.
    tmsize_t got = TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    // File and directory go before the length check, so a short strip leaves nothing behind.
    std::remove(path.c_str());
    std::remove(dir.c_str());
    if (got != static_cast<tmsize_t>(raw.size())) throw std::runtime_error("short raw strip");
    return raw;
}

namespace {

PageResolution InchResolution(uint32_t yres, uint32_t ydiv) {
    PageResolution r;
    // The cast comes first, as 3 / 2 in integers would give 1 instead of 1.5.
    r.Y = static_cast<double>(yres) / ydiv;
    return r;
}

void WritePages(const std::string& path, const std::vector<Bitmap>& pages, const CodingOptions& options,
                const std::vector<PageResolution>& resolutions, int rowsPerStrip) {
    QuietLibtiff quiet;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("libtiff cannot create " + path);
    for (std::size_t n = 0; n < pages.size(); ++n) {
        const Bitmap& page = pages[n];
        // The tags are set anew for each page because a new directory starts empty. at() throws
        // when there are fewer resolutions than pages.
        SetPageTags(tif, page.Width, page.Height, options, resolutions.at(n), rowsPerStrip);
        if (pages.size() > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(n),
                         static_cast<uint16_t>(pages.size()));
        }
        // libtiff asks for a writable buffer and the page is const, so each row is copied first.
        std::vector<uint8_t> row(page.Width / 8);
        for (int y = 0; y < page.Height; ++y) {
            std::memcpy(row.data(), &page.Bits[static_cast<std::size_t>(y) * row.size()], row.size());
            if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0)
                throw std::runtime_error("libtiff write failed: " + LibtiffMessages);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

}  // namespace

void WriteTiffWithLibtiff(const std::string& path, const std::vector<Bitmap>& pages,
                          const CodingOptions& options, uint32_t yres, uint32_t ydiv,
                          int rowsPerStrip) {
    WritePages(path, pages, options, std::vector<PageResolution>(pages.size(), InchResolution(yres, ydiv)),
               rowsPerStrip);
}

void WriteTiffWithLibtiff(const std::string& path, const std::vector<Bitmap>& pages,
                          const CodingOptions& options, const std::vector<PageResolution>& resolutions) {
    WritePages(path, pages, options, resolutions, 0);
}

Bitmap ReadTiffPage(const std::string& path, int directory) {
    QuietLibtiff quiet;
    Bitmap p;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) throw std::runtime_error("libtiff cannot open " + path + ": " + LibtiffMessages);
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(directory))) {
        TIFFClose(tif);
        throw std::runtime_error("no such directory");
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    p.Width = static_cast<int>(w);
    p.Height = static_cast<int>(h);
    // Rows are whole bytes, so the width must be a multiple of 8. Rows that cannot be read stay
    // white, while Height keeps the value of the tag.
    p.Bits.assign(static_cast<std::size_t>(w / 8) * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        if (TIFFReadScanline(tif, &p.Bits[static_cast<std::size_t>(y) * (w / 8)], y, 0) < 0) break;
    TIFFClose(tif);
    return p;
}

// Decodes bare coded data. options must describe how it was coded, since nothing in the bytes is
// checked against them here. rowsDecoded, when given, receives the number of rows before the first
// failure; the page always has the full height.
Bitmap DecodeWithLibtiff(const std::vector<uint8_t>& data, int height, const CodingOptions& options,
                         int* rowsDecoded) {
    const std::string dir = MakeFaxTempDir();
    const std::string path = dir + "/wrap.tif";
    Bitmap p;
    p.Height = height;
    {
        QuietLibtiff quiet;
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        SetPageTags(tif, p.Width, height, options, InchResolution(196, 1), 0);
        // The bytes go into the file as they are; the tags set before tell the reader how to
        // decode them.
        TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(data.data()), static_cast<tmsize_t>(data.size()));
        TIFFWriteDirectory(tif);
        TIFFClose(tif);
    }
    QuietLibtiff quiet;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    const int stride = p.Width / 8;
    p.Bits.assign(static_cast<std::size_t>(stride) * height, 0);
    int rows = 0;
    for (int y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, &p.Bits[static_cast<std::size_t>(y) * stride], static_cast<uint32_t>(y), 0) < 0)
            break;
        ++rows;
    }
    TIFFClose(tif);
    std::remove(path.c_str());
    std::remove(dir.c_str());
    if (rowsDecoded) *rowsDecoded = rows;
    return p;
}

// The caller removes the directory. An empty TMPDIR counts as unset.
std::string MakeFaxTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orlix-faxfile-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable copy with its closing
    // zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Returns the exit code, or -1 when the command could not be started or was ended by a signal.
// Only standard output is caught, and it is read to its end before pclose so that the command
// cannot block on a full pipe.
int RunCommand(const std::string& command, std::string* output) {
    FILE* f = popen(command.c_str(), "r");
    if (!f) return -1;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    int status = pclose(f);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ReferenceZfaxPages ReferenceZfaxScan(const std::vector<uint8_t>& file) {
    ReferenceZfaxPages r;
    r.Start.assign(2, 0);
    r.End.assign(2, 0);
    // Without a full 16-byte header there are no pages, and entry 1 stays 0.
    if (file.size() < 16) return r;
    // Low byte first: the bytes 2 and 1 make 258.
    r.DeclaredPages = file[12] | (file[13] << 8);
    const int flags = file[14] | (file[15] << 8);
    ReferenceEolScanner s;
    s.TwoDimensional = (flags & 2) != 0;
    int page = 1;
    r.Start[1] = 16;
    int64_t runOpenedAt = 0;   // bit index in the file of the final 1 of the run's first EOL
    for (std::size_t o = 16; o < file.size(); ++o) {
        s.Scan(file[o]);
        // Kept across bytes, as the run's first EOL usually lies several bytes before the one that
        // completes the sequence.
        if (s.RunOpenedAtBit >= 0) runOpenedAt = static_cast<int64_t>(o) * 8 + s.RunOpenedAtBit;
        if (s.RtcSeen) {
            // The end is exclusive. With the final 1 at bit 3 of byte 100 the index is 803; twelve
            // places back is 791, which lies in byte 98, so the page ends at 99.
            r.End[page] = (runOpenedAt - 12) / 8 + 1;
            ++page;
            // Room for the next page is made at once, so both tables hold one entry more than the
            // pages counted. Data after the last closing sequence has a start there, but an end of
            // 0.
            r.Start.resize(page + 1, 0);
            r.End.resize(page + 1, 0);
            r.Start[page] = static_cast<int64_t>(o) + 1;
            s.LineCount = 0;
            // Left set, it would close another page at the very next byte.
            s.RtcSeen = false;
        }
    }
    r.CountedPages = page - 1;
    // a page that would end before it starts is an empty page
    for (int p = 1; p <= r.CountedPages; ++p) r.End[p] = std::max(r.End[p], r.Start[p]);
    return r;
}

std::vector<uint8_t> ReferencePageData(bool twoDimensional) {
    CodingOptions o;
    o.TwoDimensional = twoDimensional;
    return EncodeWithLibtiff(DrawPage(7, 400), o);
}
