// mkdemofax: the sample document of `make demo`, a two-page fax (TIFF with
// Group 3 coding, 1728 pixels wide, normal resolution) with its text drawn in
// the banner font ORLIX.FNT, for the virtual fax line to send.
//
//   mkdemofax <ORLIX.FNT> <output.tif>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Must stay a multiple of 8, because rows are packed in Width / 8 = 216 bytes with no spare bits.
constexpr int Width = 1728;
constexpr int Height = 760;
constexpr int GlyphSize = 16;  // ORLIX.FNT: 16 x 16, 2 bytes a row, set bit = paper

struct Page {
    std::vector<uint8_t> Bits = std::vector<uint8_t>(Width / 8 * Height, 0);  // 1 = black
    // Pixels off the page are dropped, so callers need not clip. The leftmost pixel is the top
    // bit: x = 10, y = 2 sets 0x20 in byte 2 * 216 + 1 = 433.
    void Set(int x, int y)
    {
        if (x >= 0 && x < Width && y >= 0 && y < Height) Bits[std::size_t(y) * (Width / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    // Both corners are inclusive, and the thickness grows inward from them.
    void Box(int x0, int y0, int x1, int y1, int thickness)
    {
        for (int t = 0; t < thickness; ++t) {
            for (int x = x0; x <= x1; ++x) {
                Set(x, y0 + t);
                Set(x, y1 - t);
            }
            for (int y = y0; y <= y1; ++y) {
                Set(x0 + t, y);
                Set(x1 - t, y);
            }
        }
    }
};

// Glyph c starts at byte 32 * c; main must load all 256 glyphs before Text runs.
std::vector<uint8_t> Font;

void Text(Page& page, int x, int y, int scale, const std::string& text)
{
    // Unsigned, so that codes above 127 do not become negative offsets into the font.
    for (unsigned char c : text) {
        const uint8_t* glyph = Font.data() + 32 * c;
        for (int row = 0; row < GlyphSize; ++row)
            for (int col = 0; col < GlyphSize; ++col) {
                const bool paper = glyph[2 * row + col / 8] & (0x80 >> (col % 8));
                // Only ink is drawn, so glyphs leave what is already on the page behind them.
                if (paper) continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) page.Set(x + col * scale + dx, y + row * scale + dy);
            }
        // There is no wrapping: at scale 2 a character takes 32 pixels, so 39 characters from x =
        // 120 end before 1368.
        x += GlyphSize * scale;
    }
}

// number must be 1 or 2, as it picks the row of lines.
Page DrawPage(int number)
{
    Page p;
    p.Box(60, 40, Width - 61, Height - 41, 4);
    Text(p, 120, 80, 3, "ORLIX demo fax");
    Text(p, 120, 150, 2, "Page " + std::to_string(number) + " of 2");
    const char* const lines[2][5] = {
        {"Sent by the virtual fax line, a spandsp",
         "fax terminal, to ORLIX in host mode.",
         "ORLIX answered, ran the T.30 session",
         "itself and stored this page.",
         ""},
        {"orlix2tiff wrote the stored fax as a",
         "plain TIFF, and tiff2pdf made the PDF",
         "you are reading now.",
         "",
         "End of the demo document."},
    };
    for (int i = 0; i < 5; ++i) Text(p, 120, 240 + 70 * i, 2, lines[number - 1][i]);
    // a little drawing: a row of boxes growing in size
    for (int i = 0; i < 8; ++i) p.Box(1300 + i * 4 - i * i, 600 - i * 8, 1300 + 20 + i * 18, 620 + i * 4, 2);
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkdemofax <ORLIX.FNT> <output.tif>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    Font.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // 256 glyphs of 32 bytes. A file that cannot be opened reads as empty and is refused here too.
    if (Font.size() != 8192) {
        std::fprintf(stderr, "mkdemofax: %s is not a banner font\n", argv[1]);
        return 1;
    }
    TIFF* tif = TIFFOpen(argv[2], "w");
    if (tif == nullptr) return 1;
    for (int n = 1; n <= 2; ++n) {
        const Page page = DrawPage(n);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, Width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, Height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        // A tag of the Group 3 codec, so the compression must be set before it.
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
        // Applies to the coded data; the rows passed in keep their leftmost pixel in the top bit.
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        // Zero is white, matching Page::Bits.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
        // About half the horizontal resolution, so square glyphs come out roughly twice as tall as
        // wide.
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 98.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, Height);
        // Page numbers count from 0 here, but from 1 in the drawn text.
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(n - 1), uint16_t(2));
        for (int y = 0; y < Height; ++y)
            if (TIFFWriteScanline(tif, const_cast<uint8_t*>(&page.Bits[std::size_t(y) * (Width / 8)]), uint32_t(y), 0) < 0)
                return 1;
        // Ends this page's directory; the next page starts a new one, which is why every tag is
        // set again inside the loop.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return 0;
}
