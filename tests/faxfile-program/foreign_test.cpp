// TIFF files from other programs: libtiff itself, tiffcp and fax2tiff. The
// analysis must find each page where libtiff says its strips are, take the
// fill order and the vertical resolution from the tags, and the page bytes it
// finds must decode to the page that went in.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>

#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "fixture.h"
#include "base/settings.h"
#include "t30/capability.h"

namespace {

// The raw PBM format wants rows padded to whole bytes, the leftmost pixel in the high bit and 1
// for black. The bitmap's bytes are written unchanged, so they must already have that layout.
void WritePbm(const std::string& path, const Bitmap& page) {
    std::ofstream out(path, std::ios::binary);
    out << "P4\n" << page.Width << " " << page.Height << "\n";
    out.write(reinterpret_cast<const char*>(page.Bits.data()), static_cast<std::streamsize>(page.Bits.size()));
}

// What libtiff reports for one page, reduced to a single byte range. The range describes the page
// only while Contiguous holds.
struct LibtiffPage {
    uint64_t Start = 0, End = 0;  // first strip's offset, end of the last strip
    bool Contiguous = true;
    int Strips = 0;
};

std::vector<LibtiffPage> LibtiffPages(const std::string& path) {
    std::vector<LibtiffPage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // An unreadable file gives an empty list, which the caller's check of the page count turns
    // into a failure.
    if (!tif) return pages;
    do {
        LibtiffPage p;
        // libtiff owns both arrays and they belong to the current directory, so their values are
        // copied into `p` before the next directory is read.
        const uint64_t* offsets = nullptr;
        const uint64_t* counts = nullptr;
        TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
        p.Strips = static_cast<int>(TIFFNumberOfStrips(tif));
        p.Start = offsets[0];
        // End starts at the first strip's offset so that the first comparison in the loop holds.
        p.End = offsets[0];
        for (int s = 0; s < p.Strips; ++s) {
            // Each strip must begin where the one before ended. Strips at 8 with 100 bytes and at
            // 108 with 50 give the range 8 to 158; a second strip at 110 would clear the flag.
            if (offsets[s] != p.End) p.Contiguous = false;
            p.End = offsets[s] + counts[s];
        }
        pages.push_back(p);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

class ForeignTiffTest : public FaxFileTest {};

struct ForeignCase {
    const char* Name;
    // Makes the file from the source pages; returns the shell command's status.
    int (*Make)(const std::string& dir, const std::vector<Bitmap>& pages, const std::string& out);
    int Pages;
    // Whether the analysis must find the page bytes stored with the lowest bit first, as FillOrder
    // 2 has them.
    bool StoredLsbFirst;
    // The expected Session.PageFlags: 1 for fine resolution, 2 for two-dimensional coding, 3 for
    // both.
    uint16_t PageFlags;
};

// The vertical resolution is given as a fraction, so 392 over 2 must be read as 196. The constant
// 0 stands for the shell status that the other makers return.
int ByLibtiff(const std::vector<Bitmap>& pages, const std::string& out, int fillOrder, uint32_t yres,
              uint32_t ydiv, int rowsPerStrip = 0) {
    CodingOptions o;
    o.FillOrder = fillOrder;
    WriteTiffWithLibtiff(out, pages, o, yres, ydiv, rowsPerStrip);
    return 0;
}

// Each page with the resolution tags given for it (cycled over the pages).
int ByLibtiffPerPage(const std::vector<Bitmap>& pages, const std::string& out, std::vector<PageResolution> r) {
    std::vector<PageResolution> each;
    // Two resolutions over three pages give first, second, first. `r` must not be empty, as its
    // size is the divisor.
    for (std::size_t i = 0; i < pages.size(); ++i) each.push_back(r[i % r.size()]);
    WriteTiffWithLibtiff(out, pages, CodingOptions{}, each);
    return 0;
}

// The third number of a resolution is the TIFF unit: 3 for centimetre, 2 for inch, 1 for no
// absolute unit, and 0 where the tag is to be left out. The last two are expected to be read as
// per inch.
const ForeignCase ForeignCases[] = {
    // Resolutions per centimetre: 80 x 77 (fine), 80 x 38.5 (normal); 196
    // lines per inch are 77.17 per centimetre, 200 are 78.74 (normal, as 200
    // per inch are).
    {"libtiff per centimetre, 77",
     [](const std::string&, const std::vector<Bitmap>& p, const std::string& out) {
         return ByLibtiffPerPage(p, out, {{80, 77, 3}});
     },
     2, true, 1},
    {"libtiff per centimetre, 38.5",
     [](const std::string&, const std::vector<Bitmap>& p, const std::string& out) {
         return ByLibtiffPerPage(p, out, {{80, 38.5, 3}});
     },
     2, true, 0},
    {"libtiff per centimetre, 196 per inch converted",
     [](const std::string&, const std::vector<Bitmap>& p, const std::string& out) {
         return ByLibtiffPerPage(p, out, {{80.31, 196 / 2.54, 3}});
     },
     1, true, 1},
    {"libtiff per centimetre, 200 per inch converted",
     [](const std::string&, const std::vector<Bitmap>& p, const std::string& out) {
         return ByLibtiffPerPage(p, out, {{80.31, 200 / 2.54, 3}});
     },
     1, true, 0},
    {"libtiff fine pages, per inch and per centimetre",
     [](const std::string&, const std::vector<Bitmap>& p, const std::string& out) {
         // 77 lines per centimetre are 195.6 per inch, so these pages are all fine although their
         // numbers differ. A comparison of the bare tag values would wrongly see a mixed file.
         return ByLibtiffPerPage(p, out, {{204, 196, 2}, {80, 77, 3}});
     },
     3, true, 1},
    {"libtiff 196 without ResolutionUnit",
     [](const std::string&, const std::vector<Bitmap>& p, const std::string& out) {
         return ByLibtiffPerPage(p, out, {{204, 196, 0}});
     },
     1, true, 1},
    {"libtiff 196 with no absolute unit",
     [](const std::string&, const std::vector<Bitmap>& p, const std::string& out) {
         return ByLibtiffPerPage(p, out, {{204, 196, 1}});
     },
     1, true, 1},
    {"libtiff FillOrder 1, 196/1",
     [](const std::string&, const std::vector<Bitmap>& p, const std::string& out) { return ByLibtiff(p, out, 1, 196, 1); },
     1, false, 1},
    {"libtiff FillOrder 2, 392/2",
     [](const std::string&, const std::vector<Bitmap>& p, const std::string& out) { return ByLibtiff(p, out, 2, 392, 2); },
     1, true, 1},
    {"libtiff FillOrder 1, 200/1",
     [](const std::string&, const std::vector<Bitmap>& p, const std::string& out) { return ByLibtiff(p, out, 1, 200, 1); },
     1, false, 0},
    {"libtiff FillOrder 2, 98/1, three pages",
     [](const std::string&, const std::vector<Bitmap>& p, const std::string& out) { return ByLibtiff(p, out, 2, 98, 1); },
     3, true, 0},
    {"libtiff, strips of 64 rows",
     [](const std::string&, const std::vector<Bitmap>& p, const std::string& out) { return ByLibtiff(p, out, 2, 196, 1, 64); },
     2, true, 1},
    {"tiffcp -c g3:1d:fill",
     [](const std::string& dir, const std::vector<Bitmap>& p, const std::string& out) {
         WritePbm(dir + "/page.pbm", p[0]);
         return RunCommand("pnmtotiff -miniswhite -xresolution 204 -yresolution 196 '" + dir + "/page.pbm' > '" + dir +
                           "/plain.tif' 2>/dev/null && tiffcp -c g3:1d:fill '" + dir + "/plain.tif' '" + out + "'");
     },
     1, false, 1},
    {"tiffcp -c g3:1d:fill -r 100000",
     [](const std::string& dir, const std::vector<Bitmap>& p, const std::string& out) {
         WritePbm(dir + "/page.pbm", p[0]);
         // -r sets the rows per strip; 100000 is far more than the page has, so the whole page
         // becomes one strip.
         return RunCommand("pnmtotiff -miniswhite -xresolution 204 -yresolution 98 '" + dir + "/page.pbm' > '" + dir +
                           "/plain.tif' 2>/dev/null && tiffcp -r 100000 -c g3:1d:fill '" + dir + "/plain.tif' '" + out + "'");
     },
     1, false, 0},
    {"fax2tiff, one-dimensional output",
     [](const std::string& dir, const std::vector<Bitmap>& p, const std::string& out) {
         CodingOptions o;
         // fax2tiff takes a raw Group 3 stream, here without fill bits before the line ends.
         o.FillBits = false;
         WriteAll(dir + "/page.g3", EncodeWithLibtiff(p[0], o));
         return RunCommand("fax2tiff -5 -R 98 -o '" + out + "' '" + dir + "/page.g3' 2>&1");
     },
     1, true, 0},
    {"fax2tiff, two-dimensional output",
     [](const std::string& dir, const std::vector<Bitmap>& p, const std::string& out) {
         // The input is one-dimensional here too; only fax2tiff's output is two-dimensional. The
         // fine resolution of -R 196 adds to that, giving flags of 3.
         CodingOptions o;
         o.FillBits = false;
         WriteAll(dir + "/page.g3", EncodeWithLibtiff(p[0], o));
         return RunCommand("fax2tiff -6 -R 196 -o '" + out + "' '" + dir + "/page.g3' 2>&1");
     },
     1, true, 3},
};

TEST_F(ForeignTiffTest, PagesFlagsAndFillOrderAsLibtiffReadsThem) {
    for (const ForeignCase& c : ForeignCases) {
        SCOPED_TRACE(c.Name);
        std::vector<Bitmap> sources;
        // The heights differ, 230, 241 and 252 rows, so a page found at another page's place
        // cannot pass the comparison.
        for (int i = 0; i < c.Pages; ++i) sources.push_back(DrawPage(50 + i, 230 + 11 * i));
        const std::string out = Path("foreign.tif");
        // The makers that use pnmtotiff, tiffcp or fax2tiff fail here when the tool is not
        // installed; the case is not skipped.
        ASSERT_EQ(c.Make(Dir, sources, out), 0);
        const std::vector<LibtiffPage> expected = LibtiffPages(out);
        ASSERT_EQ(static_cast<int>(expected.size()), c.Pages);

        // The analysis leaves its results in globals, so they are cleared to keep one case's pages
        // and flags out of the next.
        Pages = PagesRecord{};
        Session.PageFlags = 0;
        ::Run.FaxFilename = out;
        // The analysis runs in the test process, so a file it refused would end the whole test
        // program and not just this case.
        AnalyseSendFile();
        CloseFaxFile();
        EXPECT_EQ(Settings.FaxFormat, 'F');
        EXPECT_EQ(Pages.TotalNumberOfPages, c.Pages);
        EXPECT_EQ(Pages.StoredLsbFirst, c.StoredLsbFirst);
        EXPECT_EQ(Session.PageFlags, c.PageFlags);
        const std::vector<uint8_t> file = ReadAll(out);
        for (int p = 1; p <= c.Pages; ++p) {
            SCOPED_TRACE(p);
            // The page table counts from 1, the list from libtiff from 0.
            const LibtiffPage& e = expected[static_cast<std::size_t>(p - 1)];
            // The page table has one start and one end for a page, so the comparison below makes
            // sense only for strips without gaps.
            ASSERT_TRUE(e.Contiguous);
            EXPECT_EQ(static_cast<uint64_t>(Pages.PageStart[p]), e.Start);
            EXPECT_EQ(static_cast<uint64_t>(Pages.PageEnd[p]), e.End);
            // PageEnd is the offset just after the last byte, which suits the half-open range.
            const std::vector<uint8_t> data(file.begin() + Pages.PageStart[p], file.begin() + Pages.PageEnd[p]);
            CodingOptions o;
            // The decoder is set up from what the analysis found, not from the table, so a wrong
            // fill order or coding flag also shows as a damaged page.
            o.FillOrder = Pages.StoredLsbFirst ? 2 : 1;
            o.TwoDimensional = (Session.PageFlags & 2) != 0;
            o.FillBits = false;
            int rows = 0;
            const Bitmap decoded = DecodeWithLibtiff(data, sources[p - 1].Height, o, &rows);
            EXPECT_EQ(rows, sources[p - 1].Height);
            EXPECT_TRUE(decoded == sources[p - 1]);
        }
    }
}

}  // namespace

namespace {

// Only the pages that are sent must agree: from the start page on, a file
// whose first page differs goes out at the resolution of the rest.
TEST_F(ForeignTiffTest, PagesBeforeTheStartPageMayDifferInResolution) {
    const std::string out = Path("mixed.tif");
    // Page 1 is normal, page 2 fine per centimetre and page 3 fine per inch, so from page 2 on the
    // file agrees although its units do not.
    WriteTiffWithLibtiff(out, {DrawPage(1, 50), DrawPage(2, 60), DrawPage(3, 70)}, CodingOptions{},
                         {{204, 98, 2}, {80, 77, 3}, {204, 196, 2}});
    ::Run.FaxFilename = out;
    ::Run.StartPage = 2;
    Session.PageFlags = 0;
    AnalyseSendFile();
    CloseFaxFile();
    // The flags must come from the pages to be sent; those of page 1 would give normal resolution.
    EXPECT_EQ(Session.PageFlags, PageFine);
    EXPECT_EQ(::Run.LastPageSuccessfullySent, 1);
}

}  // namespace
