// The banner font the build makes from the console font: glyphs whose pixels
// are known without the console font (blanks, half blocks, a box-drawing
// line) show the layout: 16 rows top first, the left 8 pixels in the first
// byte with the most significant bit leftmost, set bit white, each console
// pixel doubled, and glyph c drawn from the character code page 437 gives c.
#include <gtest/gtest.h>

#include <string>

#include "t4fixture.h"

namespace {

// One glyph as 16 rows of '.' (white) and '#' (black).
std::string GlyphPicture(const Bytes& font, int c)
{
    std::string picture;
    for (int r = 0; r < 16; ++r) {
        const unsigned row = unsigned(font[size_t(c) * 32 + size_t(r) * 2]) << 8 | font[size_t(c) * 32 + size_t(r) * 2 + 1];
        for (int x = 0; x < 16; ++x) picture += (row & (0x8000u >> x)) ? '.' : '#';
        picture += '\n';
    }
    return picture;
}

std::string Rows(int count, const std::string& row)
{
    std::string rows;
    for (int i = 0; i < count; ++i) rows += row + "\n";
    return rows;
}

TEST(BannerFont, GlyphsOfKnownShapeInCodePage437Order)
{
    const Bytes font = BuildFont();
    ASSERT_EQ(font.size(), 8192u) << "ORLIX.FNT not built";
    const std::string white(16, '.'), black(16, '#');
    const std::string left = std::string(8, '#') + std::string(8, '.');
    const std::string right = std::string(8, '.') + std::string(8, '#');
    struct Case { int Code; std::string Picture; const char* What; };
    const Case cases[] = {
        {0x00, Rows(16, white), "NUL drawn blank"},
        {0x20, Rows(16, white), "space"},
        {0xFF, Rows(16, white), "no-break space"},
        {0xDC, Rows(8, white) + Rows(8, black), "lower half block"},
        {0xDF, Rows(8, black) + Rows(8, white), "upper half block"},
        {0xDD, Rows(16, left), "left half block"},
        {0xDE, Rows(16, right), "right half block"},
        {0xC4, Rows(7, white) + Rows(1, black) + Rows(8, white), "box drawing horizontal"},
    };
    for (const Case& c : cases) EXPECT_EQ(GlyphPicture(font, c.Code), c.Picture) << c.What;

    // Letters and digits have ink, and different characters differ.
    for (int c = 0x21; c < 0x7F; ++c) {
        const std::string picture = GlyphPicture(font, c);
        EXPECT_NE(picture.find('#'), std::string::npos) << "code " << c;
        if (c > 0x21) {
            EXPECT_NE(picture, GlyphPicture(font, c - 1)) << "code " << c;
        }
    }
}

} // namespace
