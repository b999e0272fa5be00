// orlix2tiff: the stored faxes of every format become plain Group 3 TIFF
// files that libtiff decodes to the sender's pixels, with the resolution of
// the fax, and that tiff2pdf turns into a PDF.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "filetext.h"
#include "shell/records.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/bitorder.h"
#include "t4/eolscan.h"

namespace fs = std::filesystem;

namespace {

const std::string Tool = std::string(ORLIX_BINARY_DIR) + "/tools/orlix2tiff/orlix2tiff";

// The redirection folds stderr into the captured text, so a test can match an error message
// whichever stream it went to. The text is handed over whatever the status, and the tests print it
// when an assertion fails.
int Shell(const std::string& command, std::string* output = nullptr)
{
    std::string text;
    const int status = RunCommand(command + " 2>&1", &text);
    if (output) *output = text;
    return status;
}

// The tags of one TIFF directory. TIFFGetField leaves its target untouched when a tag is absent,
// so the zeros are what a missing tag reads as. The field types must stay as libtiff stores them,
// because it writes through untyped variadic pointers.
struct TiffPage {
    uint16_t Compression = 0, FillOrder = 0, Index = 0, Total = 0;
    uint32_t Options = 0;
    float X = 0, Y = 0;
};

// Returns one entry per directory in file order, or none when the file can't be opened, so callers
// must check the size before indexing.
std::vector<TiffPage> TiffTags(const std::string& path)
{
    std::vector<TiffPage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return pages;
    // TIFFOpen has already read the first directory, so the body runs before the first advance; a
    // while loop would skip page 1.
    do {
        TiffPage p;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.Compression);
        // FillOrder is an optional tag: a file without it reads as libtiff's default, MSB first,
        // instead of 0.
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &p.FillOrder);
        TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &p.Options);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.X);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.Y);
        TIFFGetField(tif, TIFFTAG_PAGENUMBER, &p.Index, &p.Total);
        pages.push_back(p);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

class Orlix2TiffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = MakeFaxTempDir();
        ResetRunRecords();
        ConsoleResetForTest();
    }
    void TearDown() override
    {
        // StoreFax has normally closed the file already; closing again here comes before the
        // directory is removed.
        CloseFaxFile();
        fs::remove_all(Dir);
    }

    // A fax file as the receive session writes it, from the pages given.
    std::string StoreFax(char format, uint16_t pageFlags, const std::vector<Bitmap>& pages)
    {
        // The name depends only on the format letter, so a second call with the same letter in one
        // test reuses the path.
        const std::string path = Dir + "/fax." + format;
        Session.PageFlags = pageFlags;
        Session.ResolutionCode = (pageFlags & PageFine) ? 1 : 2;
        ResetEolScanner();
        CreateFaxFile(format, path);
        uint16_t n = 0;
        for (const Bitmap& page : pages) {
            CodingOptions o;
            o.TwoDimensional = (pageFlags & PageTwoDim) != 0;
            std::vector<uint8_t> data = EncodeWithLibtiff(page, o);
            // ResetEolScanner runs once per file, so these fields are cleared here for each page;
            // otherwise page 2 would start with the values page 1 left.
            EolScanner.LineCount = 0;
            EolScanner.EolRun = 0;
            EolScanner.RtcSeen = false;
            // The scanner must see the bytes as encoded, so this comes before the TIFF-F branch
            // changes them in place.
            for (uint8_t b : data) ScanEolByte(b);
            if (format == 'F')
                for (uint8_t& b : data) b = ReversedBits[b];
            WriteFaxData(data.data(), static_cast<int32_t>(data.size()));
            FinishPage(++n, static_cast<uint8_t>(pageFlags));
        }
        // Runs after the last FinishPage, when the number of pages is settled, and while the file
        // is still open.
        if (format == 'F') NumberTiffPages();
        CloseFaxFile();
        return path;
    }

    std::string Dir;
};

TEST_F(Orlix2TiffTest, EveryFormatBecomesAPlainG3Tiff)
{
    struct Case {
        const char* Title;
        char Format;
        uint16_t PageFlags;
        float YResolution;
    };
    const Case cases[] = {
        {"QFX normal", 'Q', 0, 98},
        {"QFX fine", 'Q', PageFine, 196},
        {"ZFAX 2-D fine", 'Z', PageFine | PageTwoDim, 196},
        {"ZFAX 1-D normal", 'Z', 0, 98},
        {"TIFF-F fine", 'F', PageFine, 196},
        {"TIFF-F normal", 'F', 0, 98},
    };
    // Three different heights, so a swapped or repeated page can't compare equal.
    const std::vector<Bitmap> sent = {DrawPage(1, 300), DrawPage(2, 120), DrawPage(3, 200)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        const std::string fax = StoreFax(c.Format, c.PageFlags, sent);
        const std::string out = Dir + "/out.tif";
        std::string said;
        ASSERT_EQ(Shell("'" + Tool + "' '" + fax + "' '" + out + "'", &said), 0) << said;
        const std::vector<TiffPage> tags = TiffTags(out);
        // Fatal on a mismatch, because the loop below indexes tags by the pages sent.
        ASSERT_EQ(tags.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            EXPECT_EQ(ReadTiffPage(out, int(i)), sent[i]);
            EXPECT_EQ(tags[i].Compression, COMPRESSION_CCITTFAX3);
            EXPECT_EQ(tags[i].FillOrder, FILLORDER_MSB2LSB);
            // An exact match, so the 2-D bit must be clear too: the ZFAX 2-D case passes only if
            // its pages were recoded as 1-D.
            EXPECT_EQ(tags[i].Options, uint32_t(GROUP3OPT_FILLBITS)) << "1-D with byte-aligned EOLs";
            EXPECT_EQ(tags[i].X, 204);
            EXPECT_EQ(tags[i].Y, c.YResolution);
            // The page index counts from 0: three pages give 0, 1 and 2, each with a total of 3.
            EXPECT_EQ(tags[i].Index, i);
            EXPECT_EQ(tags[i].Total, sent.size());
        }
        // tiff2pdf takes it: one page per fax page, each of the fax's size.
        const std::string pdf = Dir + "/out.pdf";
        ASSERT_EQ(Shell("tiff2pdf -o '" + pdf + "' '" + out + "'", &said), 0) << said;
        const std::string text = ReadFileText(pdf);
        EXPECT_EQ(text.substr(0, 5), "%PDF-");
        int images = 0;
        // Image dictionaries are plain text in the PDF even where the image data is compressed, so
        // counting their width entries counts the pages.
        for (std::size_t at = text.find("/Width 1728"); at != std::string::npos; at = text.find("/Width 1728", at + 1))
            ++images;
        EXPECT_EQ(images, 3);
        EXPECT_NE(text.find("/Height 300"), std::string::npos);
    }
}

TEST_F(Orlix2TiffTest, OnePage)
{
    const std::vector<Bitmap> sent = {DrawPage(1, 100), DrawPage(2, 140), DrawPage(3, 80)};
    for (char format : {'Q', 'Z', 'F'}) {
        SCOPED_TRACE(format);
        const std::string fax = StoreFax(format, 0, sent);
        const std::string out = Dir + "/page2.tif";
        std::string said;
        ASSERT_EQ(Shell("'" + Tool + "' -p 2 '" + fax + "' '" + out + "'", &said), 0) << said;
        const std::vector<TiffPage> tags = TiffTags(out);
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(ReadTiffPage(out, 0), sent[1]);
        // The extracted page keeps its place in the fax: -p 2 gives index 1 of 3, although the
        // output holds a single directory, read as page 0 above.
        EXPECT_EQ(tags[0].Index, 1);
        EXPECT_EQ(tags[0].Total, 3);
        EXPECT_EQ(Shell("'" + Tool + "' -p 4 '" + fax + "' '" + Dir + "/none.tif'", &said), 1) << said;
        EXPECT_NE(said.find("no page 4"), std::string::npos) << said;
    }
}

// Exit status 1 means the input was refused, 2 that the command line was wrong.
TEST_F(Orlix2TiffTest, RefusedInput)
{
    std::string said;
    WriteAll(Dir + "/text.txt", {'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(Shell("'" + Tool + "' '" + Dir + "/text.txt' '" + Dir + "/o.tif'", &said), 1);
    EXPECT_NE(said.find("is not a QFX, ZFAX or TIFF-F fax file"), std::string::npos) << said;
    EXPECT_EQ(Shell("'" + Tool + "' '" + Dir + "/missing.qfx' '" + Dir + "/o.tif'", &said), 1);
    EXPECT_NE(said.find("cannot open"), std::string::npos) << said;
    // A QFX whose page table runs past the end of the file.
    std::string fax = StoreFax('Q', 0, {DrawPage(1, 60)});
    // Only the end is cut off, so the file is still recognised as a QFX and must fail as damaged,
    // not as an unknown format.
    fs::resize_file(fax, fs::file_size(fax) - 10);
    EXPECT_EQ(Shell("'" + Tool + "' '" + fax + "' '" + Dir + "/o.tif'", &said), 1);
    EXPECT_NE(said.find("damaged"), std::string::npos) << said;
    EXPECT_EQ(Shell("'" + Tool + "' only-one-argument", &said), 2);
    EXPECT_NE(said.find("usage: orlix2tiff"), std::string::npos);
    // Pages count from 1. Neither a nor b exists, so status 2 instead of 1 shows that the page
    // number itself was refused.
    EXPECT_EQ(Shell("'" + Tool + "' -p 0 a b", &said), 2);
    // The three refused inputs above all named this output, so one check covers them.
    EXPECT_FALSE(fs::exists(Dir + "/o.tif"));
}

// The sample print hook, run as DOPRINT.BAT runs it, leaves a PDF beside
// each fax, titled with the sender's ID.
TEST_F(Orlix2TiffTest, SamplePrintHookMakesAPdfBesideTheFax)
{
    const std::string fax = Dir + "/FAX0007.QFX";
    fs::rename(StoreFax('Q', PageFine, {DrawPage(1, 150), DrawPage(2, 90)}), fax);
    const std::string hook = std::string(ORLIX_SOURCE_DIR) + "/docs/examples/EXEPRINT.BAT";
    // The build's tool directory goes first so the hook finds this orlix2tiff; $PATH stays outside
    // the single quotes so the shell expands it.
    const std::string path = "PATH='" + fs::path(Tool).parent_path().string() + "':\"$PATH\" ";
    std::string said;
    // The ID is passed with underscores for spaces; the title checked below has the spaces back.
    ASSERT_EQ(Shell(path + "sh '" + hook + "' '" + fax + "' 49_30_1234567", &said), 0) << said;
    const std::string text = ReadFileText(Dir + "/FAX0007.pdf");
    EXPECT_EQ(text.substr(0, 5), "%PDF-");
    EXPECT_NE(text.find("Fax from 49 30 1234567"), std::string::npos);
    EXPECT_NE(text.find("/Height 150"), std::string::npos);
    EXPECT_NE(text.find("/Height 90"), std::string::npos);
    // An unreadable fax makes no PDF and a failing hook.
    WriteAll(Dir + "/FAX0008.QFX", {'Q', 'L'});
    EXPECT_NE(Shell(path + "sh '" + hook + "' '" + Dir + "/FAX0008.QFX' X", &said), 0);
    EXPECT_FALSE(fs::exists(Dir + "/FAX0008.pdf"));
}

} // namespace
