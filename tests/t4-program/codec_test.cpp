// The row codec decodes what libtiff's tiffcp program writes.
#include <gtest/gtest.h>

#include <vector>

#include "codecpeers.h"

namespace {

// The tiffcp program's conversions, with FillOrder 1 as it writes them by
// default; a page in several strips is several coded pages, each strip
// starting afresh (a white reference row, T.4 with a one-dimensional row).
TEST(RowCodec, DecodesWhatTiffcpWrites)
{
    const Bitmap page = TextPage(1728, 240, 3);
    struct Case {
        const char* Options;
        T4Coding Coding;
        size_t Strips;
    };
    const Case cases[] = {
        {"-r 1000 -c g3:1d", CodingMh, 1},      {"-r 1000 -c g3:1d:fill", CodingMh, 1},
        {"-r 1000 -c g3:2d", CodingMr, 1},      {"-r 1000 -c g3:2d:fill", CodingMr, 1},
        {"-r 1000 -c g4", CodingMmr, 1},        {"-r 100 -c g3:2d:fill", CodingMr, 3},
        {"-r 100 -c g4 -f lsb2msb", CodingMmr, 3},
    };
    for (const Case& c : cases) {
        const std::vector<Bytes> strips = TiffcpStrips(page, c.Options);
        ASSERT_EQ(strips.size(), c.Strips) << c.Options;
        Bitmap rows;
        rows.Width = page.Width;
        for (const Bytes& strip : strips) {
            const CodecResult r = CodecDecode(strip, c.Coding, page.Width, 512, false);
            EXPECT_EQ(r.BadRows, 0) << c.Options;
            EXPECT_FALSE(r.Broken) << c.Options;
            rows.Bits.insert(rows.Bits.end(), r.Page.Bits.begin(), r.Page.Bits.end());
            rows.Height += r.Page.Height;
        }
        EXPECT_TRUE(rows == page) << c.Options << ": " << DifferentRows(rows, page);
    }
}

}  // namespace
