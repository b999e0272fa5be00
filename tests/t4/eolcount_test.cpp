// The shared EOL scanner counts the lines libtiff coded, one-dimensional and
// two-dimensional, with and without fill bits, and sees the RTC after them.
#include <gtest/gtest.h>

#include <random>

#include "t30/capability.h"
#include "t4/eolscan.h"
#include "t4fixture.h"

namespace {

Bitmap RandomPage(int rows, unsigned seed)
{
    Bitmap image = WhiteRows(rows);
    std::mt19937 random(seed);
    for (int block = 0; block < rows * 2; ++block) {
        int x0 = int(random() % 1700), y0 = int(random() % rows);
        int w = 1 + int(random() % 200), h = 1 + int(random() % 6);
        for (int y = y0; y < std::min(rows, y0 + h); ++y)
            for (int x = x0; x < std::min(1728, x0 + w); ++x) image.Pixels[size_t(y) * 1728 + x] = 1;
    }
    return image;
}

TEST(EolScannerOnLibtiffPages, CountsEveryCodedLineAndTheRtc)
{
    // An RTC after the page: six EOLs, each with the tag bit 1 when 2-D.
    const Bytes rtc1 = {0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08};
    const Bytes rtc2 = {0x00, 0x80, 0x01, 0x30, 0x00, 0x06, 0xC0, 0x00, 0x18, 0x00, 0x03};
    for (bool twoD : {false, true}) {
        for (bool fill : {true, false}) {
            for (int rows : {1, 57, 1143}) {
                Bytes page = EncodeG3(RandomPage(rows, unsigned(rows)), twoD, fill);
                Session.PageFlags = twoD ? 2 : 0;
                ResetEolScanner();
                for (uint8_t b : page) ScanEolByte(b);
                EXPECT_EQ(EolScanner.LineCount, rows) << "2-D " << twoD << " fill " << fill;
                EXPECT_FALSE(EolScanner.RtcSeen);
                // The page is what libtiff says it is.
                Bitmap decoded;
                std::string messages;
                ASSERT_TRUE(DecodeG3(page, 1728, rows, twoD, decoded, messages)) << messages;
                for (uint8_t b : twoD ? rtc2 : rtc1) ScanEolByte(b);
                EXPECT_TRUE(EolScanner.RtcSeen) << "2-D " << twoD << " fill " << fill;
                EXPECT_EQ(EolScanner.LineCount, rows + 1);
                EXPECT_EQ(EolScanner.TotalLineCount, rows + 1);
            }
        }
    }
    Session.PageFlags = 0;
}

}  // namespace
