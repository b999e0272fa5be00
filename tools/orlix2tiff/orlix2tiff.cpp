// orlix2tiff: writes a stored fax (QFX, ZFAX or TIFF-F, as orlix keeps them)
// as an ordinary multi-page TIFF with Group 3 coding that viewers, tiff2pdf
// and other fax programs open: one-dimensional lines with fill bits before
// each EOL, first bit in bit 7, 204 pixels per inch across and 98 or 196 rows
// per inch down, one directory per page with its page number.
//
//   orlix2tiff [-p PAGE] FAXFILE OUTPUT.tif
//   orlix2tiff --help | -h        the usage
//   orlix2tiff --version | -V     the version
//
// The pages are decoded by libtiff and coded again, so whatever the modem
// put around the lines (fill before the first EOL, the closing EOLs, odd
// alignment) does not reach the output. Exit status 0 when every page was
// written, 1 when the fax file cannot be read or a page is not there, 2 for
// a wrong command line.
#include <getopt.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/settings.h"
#include "t30/capability.h"
#include "t4/eolscan.h"

namespace {

constexpr uint32_t DefaultWidth = 1728;
constexpr float CrossResolution = 204;  // pixels per inch across
constexpr float NormalRows = 98;        // rows per inch, normal resolution
constexpr float FineRows = 196;         // rows per inch, fine resolution

const char* Usage =
    "usage: orlix2tiff [-p PAGE] FAXFILE OUTPUT.tif\n"
    "Writes the pages of a QFX, ZFAX or TIFF-F fax file (all, or only page PAGE,\n"
    "counted from 1) as a Group 3 TIFF file.\n"
    "  orlix2tiff --help, -h     this text\n"
    "  orlix2tiff --version, -V  the version\n";

// One page as it is found in a QFX or ZFAX file.
struct StoredPage {
    std::vector<uint8_t> Data;  // coded page data, first bit in bit 0
    bool TwoDimensional = false;
    bool Fine = false;
    uint32_t Width = DefaultWidth;
    uint32_t Rows = 0;          // coded lines
};

// A page decoded to rows of Width/8 bytes, 1 = black.
struct Bitmap {
    uint32_t Width = DefaultWidth;
    float YResolution = NormalRows;
    float XResolution = CrossResolution;
    uint16_t Unit = RESUNIT_INCH;
    std::vector<std::vector<uint8_t>> Rows;
};

std::string Problems;  // libtiff's messages while decoding

void CollectMessage(const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    Problems += std::string(module ? module : "libtiff") + ": " + text + "\n";
}

uint16_t Get16(const std::vector<uint8_t>& f, std::size_t at)
{
    return at + 2 <= f.size() ? uint16_t(f[at] | f[at + 1] << 8) : 0;
}

uint32_t Get32(const std::vector<uint8_t>& f, std::size_t at)
{
    return at + 4 <= f.size() ? uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
                                    uint32_t(f[at + 3]) << 24
                              : 0;
}

// Coded lines of a page held in line order: the EOL runs the scanner counts,
// less the closing one. Scans up to the page's RTC, or all of it.
uint32_t CodedRows(const uint8_t* data, std::size_t size, bool twoDimensional, std::size_t* end = nullptr)
{
    Session.PageFlags = twoDimensional ? PageTwoDim : 0;
    ResetEolScanner();
    std::size_t at = 0;
    while (at < size && !EolScanner.RtcSeen) ScanEolByte(data[at++]);
    if (end) *end = at;
    uint32_t rows = EolScanner.LineCount;
    if (rows > 0 && (EolScanner.RtcSeen || EolScanner.EolRun > 0)) --rows;
    return rows;
}

// QFX: the page table in the header; line order; the resolution of the session.
bool QfxPages(const std::vector<uint8_t>& file, std::vector<StoredPage>& pages)
{
    if (file.size() < 1536) return false;
    const uint16_t count = Get16(file, 8);
    const bool fine = Get16(file, 16) == 1;
    for (uint16_t i = 1; i <= count; ++i) {
        const uint32_t start = Get32(file, 32 + 4 * (i - 1u));
        const uint32_t end = Get32(file, 32 + 4 * i);
        if (start < 1536 || end < start || end > file.size()) return false;
        StoredPage p;
        p.Data.assign(file.begin() + start, file.begin() + end);
        p.Fine = fine;
        p.Rows = CodedRows(p.Data.data(), p.Data.size(), false);
        pages.push_back(std::move(p));
    }
    return true;
}

// ZFAX: pages back to back, each closed by its RTC; flags and width in the header.
bool ZfaxPages(const std::vector<uint8_t>& file, std::vector<StoredPage>& pages)
{
    if (file.size() < 16) return false;
    const uint16_t width = Get16(file, 10);
    const uint16_t flags = Get16(file, 14);
    std::size_t at = 16;
    while (at < file.size()) {
        StoredPage p;
        p.TwoDimensional = (flags & PageTwoDim) != 0;
        p.Fine = (flags & PageFine) != 0;
        p.Width = width ? width : DefaultWidth;
        std::size_t used = 0;
        p.Rows = CodedRows(file.data() + at, file.size() - at, p.TwoDimensional, &used);
        if (p.Rows == 0) break;  // what follows the last page is no page
        p.Data.assign(file.begin() + long(at), file.begin() + long(at + used));
        pages.push_back(std::move(p));
        at += used;
    }
    return true;
}

// Decodes coded page data with libtiff: the data as the single strip of a
// scratch TIFF, read back row by row.
bool DecodePage(const StoredPage& p, Bitmap& out)
{
    char scratch[] = "/tmp/orlix2tiff-XXXXXX";
    const int fd = mkstemp(scratch);
    if (fd < 0) return false;
    TIFF* w = TIFFFdOpen(fd, scratch, "w");
    if (w == nullptr) {
        close(fd);
        unlink(scratch);
        return false;
    }
    TIFFSetField(w, TIFFTAG_IMAGEWIDTH, p.Width);
    TIFFSetField(w, TIFFTAG_IMAGELENGTH, p.Rows);
    TIFFSetField(w, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(w, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(w, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(w, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(w, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(w, TIFFTAG_GROUP3OPTIONS, p.TwoDimensional ? GROUP3OPT_2DENCODING : 0);
    TIFFSetField(w, TIFFTAG_ROWSPERSTRIP, p.Rows);
    TIFFWriteRawStrip(w, 0, const_cast<uint8_t*>(p.Data.data()), tmsize_t(p.Data.size()));
    TIFFClose(w);

    TIFF* r = TIFFOpen(scratch, "r");
    unlink(scratch);
    if (r == nullptr) return false;
    out.Width = p.Width;
    out.YResolution = p.Fine ? FineRows : NormalRows;
    std::vector<uint8_t> row((p.Width + 7) / 8);
    for (uint32_t y = 0; y < p.Rows; ++y) {
        std::fill(row.begin(), row.end(), 0);
        TIFFReadScanline(r, row.data(), y, 0);  // a damaged line comes back as far as it decoded
        out.Rows.push_back(row);
    }
    TIFFClose(r);
    return true;
}

// TIFF-F (or any TIFF fax): libtiff reads it as it is.
bool DecodeTiff(const std::string& path, std::vector<Bitmap>& pages)
{
    TIFF* r = TIFFOpen(path.c_str(), "r");
    if (r == nullptr) return false;
    do {
        Bitmap b;
        uint32_t width = 0, length = 0;
        uint16_t bits = 1;
        TIFFGetField(r, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(r, TIFFTAG_IMAGELENGTH, &length);
        TIFFGetFieldDefaulted(r, TIFFTAG_BITSPERSAMPLE, &bits);
        if (width == 0 || bits != 1) {
            TIFFClose(r);
            return false;
        }
        b.Width = width;
        float x = 0, y = 0;
        uint16_t unit = RESUNIT_INCH;
        if (TIFFGetField(r, TIFFTAG_XRESOLUTION, &x) && x > 0) b.XResolution = x;
        if (TIFFGetField(r, TIFFTAG_YRESOLUTION, &y) && y > 0) b.YResolution = y;
        if (TIFFGetField(r, TIFFTAG_RESOLUTIONUNIT, &unit)) b.Unit = unit;
        std::vector<uint8_t> row((width + 7) / 8);
        for (uint32_t line = 0; line < length; ++line) {
            std::fill(row.begin(), row.end(), 0);
            TIFFReadScanline(r, row.data(), line, 0);
            b.Rows.push_back(row);
        }
        pages.push_back(std::move(b));
    } while (TIFFReadDirectory(r));
    TIFFClose(r);
    return true;
}

bool WritePages(const std::string& path, const std::vector<Bitmap>& pages, uint16_t firstNumber, uint16_t total)
{
    TIFF* w = TIFFOpen(path.c_str(), "w");
    if (w == nullptr) return false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Bitmap& b = pages[i];
        TIFFSetField(w, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(w, TIFFTAG_IMAGEWIDTH, b.Width);
        TIFFSetField(w, TIFFTAG_IMAGELENGTH, uint32_t(b.Rows.size()));
        TIFFSetField(w, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(w, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(w, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(w, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
        TIFFSetField(w, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(w, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(w, TIFFTAG_XRESOLUTION, b.XResolution);
        TIFFSetField(w, TIFFTAG_YRESOLUTION, b.YResolution);
        TIFFSetField(w, TIFFTAG_RESOLUTIONUNIT, b.Unit);
        TIFFSetField(w, TIFFTAG_ROWSPERSTRIP, uint32_t(b.Rows.size()));
        TIFFSetField(w, TIFFTAG_PAGENUMBER, uint16_t(firstNumber + i), total);
        TIFFSetField(w, TIFFTAG_SOFTWARE, "orlix2tiff");
        for (uint32_t y = 0; y < b.Rows.size(); ++y) {
            if (TIFFWriteScanline(w, const_cast<uint8_t*>(b.Rows[y].data()), y, 0) < 0) {
                TIFFClose(w);
                return false;
            }
        }
        if (!TIFFWriteDirectory(w)) {
            TIFFClose(w);
            return false;
        }
    }
    TIFFClose(w);
    return true;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "orlix2tiff: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    long only = 0;
    int opt;
    static const option LongOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    while ((opt = getopt_long(argc, argv, "p:hV", LongOptions, nullptr)) != -1) {
        if (opt == 'V') {
            std::printf("orlix2tiff (%s)\n", ProgramTitle);
            return 0;
        }
        if (opt == 'p') {
            char* end = nullptr;
            only = std::strtol(optarg, &end, 10);
            if (end == optarg || *end != '\0' || only < 1 || only > 65535) {
                std::fputs(Usage, stderr);
                return 2;
            }
        } else {
            std::fputs(Usage, opt == 'h' ? stdout : stderr);
            return opt == 'h' ? 0 : 2;
        }
    }
    if (argc - optind != 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const std::string input = argv[optind], output = argv[optind + 1];
    std::ifstream in(input, std::ios::binary);
    if (!in) return Fail("cannot open " + input);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TIFFSetErrorHandler(CollectMessage);
    TIFFSetWarningHandler(CollectMessage);

    std::vector<Bitmap> pages;
    if (file.size() >= 2 && file[0] == 'I' && file[1] == 'I') {
        if (!DecodeTiff(input, pages)) return Fail(input + " is not a TIFF fax file\n" + Problems);
    } else {
        std::vector<StoredPage> stored;
        bool ok = false;
        if (file.size() >= 2 && file[0] == 'Q' && file[1] == 'L') ok = QfxPages(file, stored);
        else if (file.size() >= 2 && file[0] == 'Z' && file[1] == 'y') ok = ZfaxPages(file, stored);
        else return Fail(input + " is not a QFX, ZFAX or TIFF-F fax file");
        if (!ok) return Fail(input + ": damaged fax file header or page table");
        for (std::size_t i = 0; i < stored.size(); ++i) {
            Bitmap b;
            if (only && long(i + 1) != only) {
                pages.emplace_back();
                continue;
            }
            if (stored[i].Rows == 0 || !DecodePage(stored[i], b))
                return Fail(input + ": page " + std::to_string(i + 1) + " holds no coded lines");
            pages.push_back(std::move(b));
        }
    }
    if (pages.empty()) return Fail(input + " holds no pages");
    const uint16_t total = uint16_t(pages.size());
    uint16_t first = 0;
    if (only) {
        if (only > long(pages.size()))
            return Fail(input + " has " + std::to_string(pages.size()) + " page(s), no page " + std::to_string(only));
        first = uint16_t(only - 1);
        pages = {pages[std::size_t(only - 1)]};
    }
    if (!WritePages(output, pages, first, total)) return Fail("cannot write " + output + "\n" + Problems);
    return 0;
}
