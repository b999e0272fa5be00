/*
 * Builds the expected page in memory, top to bottom. addRow appends a row to Bits and counts it in
 * Height, so the two stay in step, and the source rows follow as one block. The stride comes from
 * the new page's own Width, so the source must have that width too.
 */
#include "bannerpage.h"

#include <cstdint>
#include <vector>

#include "filetext.h"

const std::string BannerFontPath = std::string(ORLIX_BINARY_DIR) + "/ORLIX.FNT";

Bitmap BannerPage(const Bitmap& source, const std::string& header, bool fine, bool banner)
{
    const std::string font = ReadFileText(BannerFontPath);
    Bitmap page;
    const int stride = page.Width / 8;
    auto addRow = [&](const std::vector<uint8_t>& row) {
        page.Bits.insert(page.Bits.end(), row.begin(), row.end());
        ++page.Height;
    };
    if (banner) {
        // The line starts 64 pixels in; every character is 16 x 16 pixels.
        const std::string text = header + " ";
        for (int r = 0; r < 16; ++r) {
            std::vector<uint8_t> row(stride, 0);
            for (std::size_t k = 0; k < text.size(); ++k) {
                // A glyph takes 32 bytes, two per row with the left half first: row 3 of 'A' (65)
                // starts at 2080 + 6 = 2086. at() throws if the font is too short.
                const std::size_t glyph = 32 * static_cast<uint8_t>(text[k]) + 2 * r;
                const unsigned bits = static_cast<uint8_t>(font.at(glyph)) << 8 | static_cast<uint8_t>(font.at(glyph + 1));
                for (int j = 0; j < 16; ++j) {
                    const int x = 64 + 16 * static_cast<int>(k) + j;
                    // A set font bit is white paper.
                    if (x < page.Width && !(bits & (0x8000u >> j))) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
            addRow(row);
            if (fine) addRow(row);
        }
        addRow(std::vector<uint8_t>(stride, 0xFF));
    }
    addRow(std::vector<uint8_t>(stride, 0));
    page.Bits.insert(page.Bits.end(), source.Bits.begin(), source.Bits.end());
    page.Height += source.Height;
    return page;
}
