// Received pages read back by libtiff's and netpbm's tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "filetext.h"
#include "fixture.h"
#include "stored_pages_fixture.h"

namespace {

// Pages without a coded line, each way one can come about: only the RTC
// the receiver adds to a page of noise, a second finish with no data since
// the last one, EOLs and fill, bytes without any EOL. Each must still be a
// page every reader takes (a directory of no rows or no bytes makes tiff2pdf
// fail on the whole file and other readers drop the page or stop), and
// finishing a page twice adds no page.
TEST_F(StoredPagesTest, TiffPagesWithoutALineAreOneWhiteRowForEveryReader) {
    const Bitmap first = DrawPage(60, 140), last = DrawPage(61, 90);
    std::vector<uint8_t> rtcOnly, eolsAndFill;
    for (int i = 0; i < 6; ++i) rtcOnly.insert(rtcOnly.end(), {0x00, 0x80});
    eolsAndFill = {0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80};
    const std::vector<uint8_t> noEol = {0xFF, 0x55, 0xAA, 0x31};
    const std::string name = Path("FX000020.FAX");
    CreateFaxFile('F', name);
    StorePage(EncodeWithLibtiff(first, CodingOptions{}), true);
    ASSERT_TRUE(FinishPage(1, 0));
    StorePage(rtcOnly, true);
    ASSERT_TRUE(FinishPage(2, 0));
    ASSERT_TRUE(FinishPage(3, 0));   // nothing came since page 2
    StorePage(eolsAndFill, true);
    ASSERT_TRUE(FinishPage(4, 0));
    StorePage(noEol, true);
    ASSERT_TRUE(FinishPage(5, PageFine));
    ASSERT_TRUE(FinishPage(5, PageFine));   // the same page again
    StorePage(EncodeWithLibtiff(last, CodingOptions{}), true);
    ASSERT_TRUE(FinishPage(6, 0));
    NumberTiffPages();
    CloseFaxFile();

    std::string out;
    EXPECT_EQ(RunCommand("tiffinfo -D '" + name + "' 2>&1 >/dev/null", &out), 0);
    EXPECT_EQ(out, "") << "libtiff warns or fails while decoding";
    RunCommand("tiffinfo '" + name + "' 2>/dev/null", &out);
    EXPECT_EQ(Occurrences(out, "TIFF Directory at offset"), 6) << out;
    EXPECT_NE(out.find("Page Number: 5-6"), std::string::npos) << out;
    const std::string pdf = Path("fax.pdf");
    EXPECT_EQ(RunCommand("tiff2pdf -o '" + pdf + "' '" + name + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    const std::vector<uint8_t> p = ReadAll(pdf);
    EXPECT_EQ(Occurrences(std::string(p.begin(), p.end()), "/Type /Page\n"), 0);
    EXPECT_EQ(Occurrences(std::string(p.begin(), p.end()), "/Type /Page "), 6);
    EXPECT_EQ(RunCommand("tifftopnm -byrow '" + name + "' 2>&1 >'" + Path("fax.pnm") + "' | grep -v 'writing PBM'", &out),
              1) << out;
    const std::vector<uint8_t> pnm = ReadAll(Path("fax.pnm"));
    EXPECT_EQ(Occurrences(std::string(pnm.begin(), pnm.end()), "P4\n1728 "), 6);

    EXPECT_TRUE(ReadTiffPage(name, 0) == first);
    for (int page = 1; page <= 4; ++page) EXPECT_TRUE(ReadTiffPage(name, page) == WhiteRow()) << "page " << page + 1;
    EXPECT_TRUE(ReadTiffPage(name, 5) == last);
}

}  // namespace
