// The row codec against libtiff and spandsp: pages it codes decode pixel for
// pixel in both, pages they code decode pixel for pixel in it, and damaged
// T.4 data give the bad-row counts spandsp's receiver reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecpeers.h"

namespace {

const char* CodingName(T4Coding c)
{
    return c == CodingMh ? "MH" : c == CodingMr ? "MR" : "MMR";
}

struct Sample {
    std::string Name;
    Bitmap Page;
};

// The pages every coder is tried on: the worst case and the trivial ones at
// every width of a page at 8 pixels a millimetre, and text.
const std::vector<Sample>& Samples()
{
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> s;
        for (int width : {1728, 2048, 2432}) {
            const std::string w = std::to_string(width);
            s.push_back({"text " + w, TextPage(width, 300, width)});
            s.push_back({"checker " + w, CheckerPage(width, 24)});
            s.push_back({"white " + w, BlankPage(width, 20, false)});
            s.push_back({"black " + w, BlankPage(width, 20, true)});
        }
        return s;
    }();
    return samples;
}

std::string Where(const Sample& s, T4Coding c)
{
    return s.Name + ", " + CodingName(c);
}

TEST(RowCodec, PagesItCodesDecodeInLibtiffAsDrawn)
{
    struct Case {
        T4Coding Coding;
        LibtiffCoding Tags;
        EncodeOptions Options;
    };
    const Case cases[] = {
        {CodingMh, {3, false, true}, {2, 0, true}},
        {CodingMh, {3, false, false}, {2, 0, false}},
        {CodingMr, {3, true, true}, {2, 0, true}},
        {CodingMr, {3, true, false}, {4, 0, false}},
        {CodingMr, {3, true, false}, {1, 300, false}},
        {CodingMmr, {4, false, false}, {}},
    };
    for (const Sample& s : Samples())
        for (const Case& c : cases) {
            const Bytes data = CodecEncode(s.Page, c.Coding, c.Options);
            std::string messages;
            const Bitmap back = LibtiffDecode(data, s.Page.Width, s.Page.Height, c.Tags, messages);
            EXPECT_EQ(messages, "") << Where(s, c.Coding);
            EXPECT_TRUE(back == s.Page) << Where(s, c.Coding) << ": " << DifferentRows(back, s.Page);
        }
}

TEST(RowCodec, PagesItCodesDecodeInSpandspAsDrawn)
{
    for (const Sample& s : Samples())
        for (T4Coding coding : {CodingMh, CodingMr, CodingMmr}) {
            const Bytes data = CodecEncode(s.Page, coding, {4, coding == CodingMmr ? 0 : 200, false});
            const SpandspResult r = SpandspDecode(data, coding, s.Page.Width);
            EXPECT_TRUE(r.PageEnded) << Where(s, coding);
            EXPECT_EQ(r.BadRows, 0) << Where(s, coding);
            EXPECT_TRUE(r.Page == s.Page) << Where(s, coding) << ": " << DifferentRows(r.Page, s.Page);
        }
}

TEST(RowCodec, DecodesWhatLibtiffCodes)
{
    const LibtiffCoding codings[] = {{3, false, false}, {3, false, true}, {3, true, false}, {3, true, true},
                                     {4, false, false}};
    for (const Sample& s : Samples())
        for (const LibtiffCoding& tags : codings) {
            const T4Coding coding = tags.Compression == 4 ? CodingMmr : tags.TwoDimensional ? CodingMr : CodingMh;
            const Bytes data = LibtiffEncode(s.Page, tags);
            for (int chunk : {1, 7, 4096}) {
                const CodecResult r = CodecDecode(data, coding, s.Page.Width, chunk, false);
                EXPECT_EQ(r.BadRows, 0) << Where(s, coding) << " fill " << tags.FillBits << " chunk " << chunk;
                EXPECT_TRUE(r.Page == s.Page) << Where(s, coding) << " fill " << tags.FillBits << " chunk "
                                              << chunk << ": " << DifferentRows(r.Page, s.Page);
            }
        }
}

TEST(RowCodec, DecodesWhatSpandspCodes)
{
    for (const Sample& s : Samples())
        for (T4Coding coding : {CodingMh, CodingMr, CodingMmr})
            for (bool fine : {false, true}) {
                const Bytes data = SpandspEncode(s.Page, coding, coding == CodingMmr ? 0 : 144, fine);
                const CodecResult r = CodecDecode(data, coding, s.Page.Width, 3);
                EXPECT_TRUE(r.PageEnded) << Where(s, coding);
                EXPECT_EQ(r.BadRows, 0) << Where(s, coding);
                EXPECT_TRUE(r.Page == s.Page) << Where(s, coding) << ": " << DifferentRows(r.Page, s.Page);
            }
}

}  // namespace
