/*
 * Builds the file in memory as a 16-byte header followed by the pages, each a short run of zeros
 * and one of six coded pages taken in turn, so libtiff codes six pages however many are asked for.
 */
#include "bigzfax.h"

#include "faxpages.h"

std::vector<uint8_t> MakeBigZfax(int pages, bool twoDimensional) {
    constexpr int Distinct = 6;
    std::vector<std::vector<uint8_t>> coded;
    for (int i = 0; i < Distinct; ++i) {
        CodingOptions o;
        o.TwoDimensional = twoDimensional;
        o.FillBits = (i % 2) == 0;  // aligned and unaligned EOLs
        coded.push_back(EncodeWithLibtiff(DrawPage(100 + i, 1250 + 40 * i, 3), o));
    }
    // The page count is stored low byte first: 300 pages give 0x2C, 0x01.
    std::vector<uint8_t> f = {'Z', 'y', 'X', 'E', 'L', 0, 2, 0, 0, 0, 0xC0, 0x06,
                              static_cast<uint8_t>(pages), static_cast<uint8_t>(pages >> 8),
                              static_cast<uint8_t>(twoDimensional ? 3 : 1), 0};
    for (int p = 0; p < pages; ++p) {
        // the zero bytes a modem sends before the first EOL, then the page
        f.insert(f.end(), static_cast<std::size_t>(2 + p % 5), 0);
        const std::vector<uint8_t>& page = coded[static_cast<std::size_t>(p % Distinct)];
        f.insert(f.end(), page.begin(), page.end());
    }
    return f;
}
