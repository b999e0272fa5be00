// Test pages: bitmaps drawn here, coded and decoded by libtiff (so the fax
// files of the program are checked against an independent coder), and small
// file helpers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Bitmap {
    int Width = 1728;
    int Height = 0;
    std::vector<uint8_t> Bits;  // rows of Width/8 bytes, MSB leftmost, 1 = black
    bool operator==(const Bitmap&) const = default;
};

// A page of the given height with boxes, rules, a diagonal and text-like
// speckle; the variant number varies the content. The last rows are white margin.
// textEvery > 1 leaves all but every textEvery-th line of text blank.
Bitmap DrawPage(int seed, int height, int textEvery = 1);

struct CodingOptions {
    bool TwoDimensional = false;
    int FillOrder = 2;        // 2: first bit in bit 0 (line order), 1: in bit 7
    bool FillBits = true;     // EOLs end on a byte boundary
    bool Rtc = true;          // libtiff closes the page with six EOLs
};

// The page coded by libtiff (one strip), as the bytes of that strip.
std::vector<uint8_t> EncodeWithLibtiff(const Bitmap& page, const CodingOptions& options);

// Coded page data wrapped as the single strip of a G3 TIFF and decoded by
// libtiff. rowsDecoded tells how many rows libtiff delivered without error.
Bitmap DecodeWithLibtiff(const std::vector<uint8_t>& data, int height,
                         const CodingOptions& options, int* rowsDecoded = nullptr);

// Page `directory` (from 0) of a TIFF file, decoded by libtiff.
Bitmap ReadTiffPage(const std::string& path, int directory);

// Writes a multi-page G3 TIFF with libtiff (pages as FillOrder/T4Options
// say, YResolution yres/ydiv); for foreign-file tests.
void WriteTiffWithLibtiff(const std::string& path, const std::vector<Bitmap>& pages,
                          const CodingOptions& options, uint32_t yres, uint32_t ydiv,
                          int rowsPerStrip = 0);

// A page's resolution tags as written: XResolution, YResolution and
// ResolutionUnit (0: no ResolutionUnit tag; libtiff then writes none).
struct PageResolution {
    double X = 204;
    double Y = 98;
    uint16_t Unit = 2;  // 1 none, 2 inch, 3 centimetre
};

// As above, each page with its own resolution tags (one per page).
void WriteTiffWithLibtiff(const std::string& path, const std::vector<Bitmap>& pages,
                          const CodingOptions& options, const std::vector<PageResolution>& resolutions);

std::string MakeFaxTempDir();
std::vector<uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& data);
// Runs a shell command, returns its exit status; its standard output in *output.
int RunCommand(const std::string& command, std::string* output = nullptr);
