// doc2fax: PDF, PostScript, plain text and images become one fax file of
// the shape orlix sends (1728 pixels wide, Group 3 1-D, one strip a page,
// the paper's length at the resolution asked for), read back with libtiff;
// what is drawn lands where the document put it, black on white.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faxpages.h"
#include "filetext.h"
#include "modemsim.h"

namespace {

const std::string Doc2fax = std::string(ORLIX_SOURCE_DIR) + "/tools/doc2fax/doc2fax";

int Shell(const std::string& command, std::string* output = nullptr)
{
    std::string text;
    const int status = RunCommand(command + " 2>&1", &text);
    if (output) *output = text;
    return status;
}

struct PageShape {
    uint32_t Width = 0, Length = 0, Strips = 0, Options = 0;
    uint16_t Compression = 0, FillOrder = 0, Photometric = 0, Bits = 0;
    float XRes = 0, YRes = 0;
};

std::vector<PageShape> Shapes(const std::string& path)
{
    std::vector<PageShape> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return pages;
    do {
        PageShape p;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.Width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.Length);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.Compression);
        TIFFGetField(tif, TIFFTAG_FILLORDER, &p.FillOrder);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.Photometric);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &p.Bits);
        TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &p.Options);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.XRes);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.YRes);
        p.Strips = TIFFNumberOfStrips(tif);
        pages.push_back(p);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

bool Black(const Bitmap& page, int x, int y)
{
    return (page.Bits[std::size_t(y) * std::size_t(page.Width / 8) + std::size_t(x / 8)] >> (7 - x % 8)) & 1;
}

// The share of black pixels in the rectangle [x0, x1) x [y0, y1).
double BlackShare(const Bitmap& page, int x0, int y0, int x1, int y1)
{
    long black = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) black += Black(page, x, y);
    return double(black) / double(long(x1 - x0) * long(y1 - y0));
}

// Runs of rows holding black pixels: the lines of a text page.
int InkedRowRuns(const Bitmap& page)
{
    int runs = 0;
    bool before = false;
    for (int y = 0; y < page.Height; ++y) {
        bool inked = false;
        for (int x = 0; x < page.Width && !inked; ++x) inked = Black(page, x, y);
        runs += inked && !before;
        before = inked;
    }
    return runs;
}

class Doc2faxTest : public ::testing::Test {
protected:
    void SetUp() override { Dir = MakeTempDir("orlix-doc2fax"); }
    void TearDown() override
    {
        if (!HasFailure()) std::filesystem::remove_all(Dir);
    }
    std::string Path(const std::string& name) const { return Dir + "/" + name; }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // doc2fax in the test's directory; its status, its output in *out.
    int Run(const std::string& arguments, std::string* out = nullptr) const
    {
        return Shell("cd '" + Dir + "' && PAPERSIZE= sh '" + Doc2fax + "' " + arguments, out);
    }
    std::string Dir;
};

// PostScript that blacks the upper half of the paper (its own page size).
std::string HalfBlackPostScript(int width, int height, int pages)
{
    std::string ps = "%!PS-Adobe-3.0\n";
    for (int p = 0; p < pages; ++p)
        ps += "<< /PageSize [" + std::to_string(width) + " " + std::to_string(height) + "] >> setpagedevice\n0 " +
              std::to_string(height / 2) + " " + std::to_string(width) + " " + std::to_string(height - height / 2) +
              " rectfill showpage\n";
    return ps;
}

// Every kind of document, every paper and resolution: the fax pages have the
// shape orlix sends, and the drawing is where the document had it.
TEST_F(Doc2faxTest, EveryKindOfDocumentBecomesFaxPagesOfThePaperAndResolution)
{
    // PostScript on A4; a PDF of two Letter pages.
    Write("half.ps", HalfBlackPostScript(595, 842, 1));
    Write("twice.ps", HalfBlackPostScript(612, 792, 2));
    ASSERT_EQ(Shell("ps2pdf '" + Path("twice.ps") + "' '" + Path("two.pdf") + "'"), 0);
    // A PNG 864 x 600 pixels at 204 dpi with its upper-left quarter black; a
    // JPEG of the same; a two-frame TIFF in colour.
    ASSERT_EQ(Shell("cd '" + Dir + "' && convert -size 864x600 xc:white -fill black -draw 'rectangle 0,0 431,299' "
                    "-units PixelsPerInch -density 204 quarter.png && convert quarter.png -quality 95 quarter.jpg && "
                    "convert quarter.png -type TrueColor quarter.png -compress lzw frames.tif"),
              0);
    struct Case {
        const char* Options;
        const char* Document;
        uint32_t Length;
        float YRes;
        int Pages;
        bool Image;  // else the upper half black
    } cases[] = {
        {"", "half.ps", 2292, 196, 1, false},
        {"-r normal", "half.ps", 1146, 98, 1, false},
        {"-p letter", "two.pdf", 2156, 196, 2, false},
        {"-p LETTER -r normal", "two.pdf", 1078, 98, 2, false},
        {"", "quarter.png", 2292, 196, 1, true},
        {"-r normal", "quarter.jpg", 1146, 98, 1, true},
        {"-p letter", "frames.tif", 2156, 196, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Options) + " " + c.Document);
        std::string out;
        ASSERT_EQ(Run(std::string(c.Options) + " -o fax.tif " + c.Document, &out), 0) << out;
        EXPECT_NE(out.find("fax.tif: " + std::to_string(c.Pages) + " page(s)"), std::string::npos) << out;
        const std::vector<PageShape> shapes = Shapes(Path("fax.tif"));
        ASSERT_EQ(shapes.size(), std::size_t(c.Pages));
        for (int p = 0; p < c.Pages; ++p) {
            const PageShape& s = shapes[std::size_t(p)];
            EXPECT_EQ(s.Width, 1728u);
            EXPECT_EQ(s.Length, c.Length);
            EXPECT_EQ(s.Bits, 1);
            EXPECT_EQ(s.Compression, COMPRESSION_CCITTFAX3);
            EXPECT_EQ(s.Options & GROUP3OPT_2DENCODING, 0u) << "1-D";
            EXPECT_EQ(s.FillOrder, FILLORDER_LSB2MSB);
            EXPECT_EQ(s.Photometric, PHOTOMETRIC_MINISWHITE);
            EXPECT_EQ(s.Strips, 1u);
            EXPECT_FLOAT_EQ(s.XRes, 204);
            EXPECT_FLOAT_EQ(s.YRes, c.YRes);
            const Bitmap page = ReadTiffPage(Path("fax.tif"), p);
            const int h = int(c.Length);
            if (c.Image) {
                // 864 pixels wide at 204 dpi stay 864 wide, centred; 600 rows at
                // 204 dpi are 600 * YRes / 204 rows, centred.
                const int rows = int(600 * c.YRes / 204 + 0.5), top = (h - rows) / 2;
                EXPECT_GT(BlackShare(page, 432 + 4, top + 4, 864 - 4, top + rows / 2 - 4), 0.99);
                EXPECT_LT(BlackShare(page, 864 + 4, top + 4, 1296 - 4, top + rows - 4), 0.01);
                EXPECT_LT(BlackShare(page, 432 + 4, top + rows / 2 + 4, 1296 - 4, top + rows - 4), 0.01);
                EXPECT_LT(BlackShare(page, 0, 0, 1728, top - 4), 0.001) << "white above the image";
            } else {
                EXPECT_GT(BlackShare(page, 40, 8, 1688, h / 2 - 8), 0.99) << "upper half black";
                EXPECT_LT(BlackShare(page, 0, h / 2 + 8, 1728, h), 0.001) << "lower half white";
            }
        }
    }
}

// Text: one row of ink per line, a long line wrapped after 80 columns, a form
// feed starting the next page (none at the end making an empty one), the
// characters PostScript quotes and a UTF-8 umlaut all drawn.
TEST_F(Doc2faxTest, TextIsSetLineByLineWithFormFeedsAsPageBreaks)
{
    Write("letter.txt", "Dear sysop,\n\n" + std::string(100, 'x') +
                            "\n\t(indented) back\\slash\n\fGr\xC3\xBC\xC3\x9F" "e\r\n\f\n");
    std::string out;
    ASSERT_EQ(Run("letter.txt", &out), 0) << out;
    EXPECT_NE(out.find("letter.tif: 2 page(s), a4, fine"), std::string::npos) << out;
    ASSERT_EQ(Shapes(Path("letter.tif")).size(), 2u);
    const Bitmap first = ReadTiffPage(Path("letter.tif"), 0), second = ReadTiffPage(Path("letter.tif"), 1);
    EXPECT_EQ(InkedRowRuns(first), 4) << "the greeting, two rows of x, the indented line";
    EXPECT_EQ(InkedRowRuns(second), 1);
    // Text begins three quarters of an inch from the top and the left.
    EXPECT_LT(BlackShare(first, 0, 0, 1728, 140), 0.0001);
    EXPECT_LT(BlackShare(first, 0, 0, 140, first.Height), 0.0001);
    // An empty line is a row of its own: the line after it stands one line
    // (12 points, 33 rows at 196 dpi) lower than without it.
    Write("one.txt", "a\nb\n");
    Write("two.txt", "a\n\nb\n");
    ASSERT_EQ(Run("-q -o lines.tif one.txt two.txt", &out), 0) << out;
    auto lastInk = [](const Bitmap& page) {
        int last = -1;
        for (int y = 0; y < page.Height; ++y)
            if (BlackShare(page, 0, y, 1728, y + 1) > 0) last = y;
        return last;
    };
    const int without = lastInk(ReadTiffPage(Path("lines.tif"), 0)), with = lastInk(ReadTiffPage(Path("lines.tif"), 1));
    EXPECT_GT(without, 0);
    EXPECT_NEAR(with - without, 33, 1);
    // Latin-1 text is taken as it is.
    Write("latin1.txt", "Gr\xFC\xDF" "e\n");
    ASSERT_EQ(Run("-q -o latin1-fax.tif latin1.txt", &out), 0) << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(InkedRowRuns(ReadTiffPage(Path("latin1-fax.tif"), 0)), 1);
}

// Several documents make one fax, in their order; a TIFF document gets a
// name of its own for the fax.
TEST_F(Doc2faxTest, DocumentsAreJoinedInTheirOrder)
{
    Write("half.ps", HalfBlackPostScript(595, 842, 1));
    Write("note.txt", "note\n");
    ASSERT_EQ(Shell("cd '" + Dir + "' && convert -size 100x100 xc:black scan.tif"), 0);
    std::string out;
    ASSERT_EQ(Run("scan.tif note.txt half.ps", &out), 0) << out;
    EXPECT_NE(out.find("scan-fax.tif: 3 page(s)"), std::string::npos) << out;
    ASSERT_EQ(Run("-o half-fax.tif half.ps"), 0);
    EXPECT_TRUE(ReadTiffPage(Path("scan-fax.tif"), 2) == ReadTiffPage(Path("half-fax.tif"), 0));
    EXPECT_EQ(InkedRowRuns(ReadTiffPage(Path("scan-fax.tif"), 1)), 1);
    EXPECT_GT(BlackShare(ReadTiffPage(Path("scan-fax.tif"), 0), 800, 1100, 900, 1200), 0.99) << "the scan, centred";
}

// What doc2fax cannot make a fax of ends it with 1 and a line saying why,
// leaving no fax file; a wrong command line ends it with 2.
TEST_F(Doc2faxTest, RefusalsSayWhy)
{
    Write("empty.txt", "");
    Write("archive.zip", std::string("PK\x03\x04\x14\0\0\0", 8));
    Write("note.txt", "note\n");
    struct Case {
        const char* Arguments;
        int Status;
        const char* Says;
    } cases[] = {
        {"empty.txt", 1, "doc2fax: the document [empty.txt] is empty"},
        {"archive.zip", 1, "doc2fax: the document [archive.zip] is neither PDF, PostScript, text nor an image"},
        {"missing.pdf", 1, "doc2fax: no such file [missing.pdf]"},
        {"-p a5 note.txt", 1, "doc2fax: paper [a5] is neither a4 nor letter"},
        {"-r super note.txt", 1, "doc2fax: resolution [super] is neither fine nor normal"},
        {"-o note.txt note.txt", 1, "would replace the document [note.txt]"},
        {"", 2, "Usage: doc2fax"},
        {"-x note.txt", 2, "Usage: doc2fax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments);
        std::string out;
        EXPECT_EQ(Run(c.Arguments, &out), c.Status) << out;
        EXPECT_NE(out.find(c.Says), std::string::npos) << out;
        EXPECT_EQ(ReadFileText(Path("note.txt")), "note\n");
    }
    for (const char* made : {"empty.tif", "archive.tif", "missing.tif"})
        EXPECT_FALSE(std::filesystem::exists(Path(made))) << made;
    std::string help;
    EXPECT_EQ(Run("--help", &help), 0);
    EXPECT_NE(help.find("-p a4|letter"), std::string::npos) << help;
}

}  // namespace
