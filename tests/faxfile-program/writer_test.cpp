// Fax files written by the program read by libtiff's tools, and TIFF page
// numbering done twice, which ends the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "fixture.h"
#include "writer_fixture.h"

namespace {

// Heights are compared on their own first, so a wrong row count shows up as two numbers where the
// bitmap check only reports false.
TEST_F(TiffWriterTest, LibtiffDecodesEveryPageToItsSourceAndToolsAccept) {
    WriteThreePages();
    for (int page = 0; page < 3; ++page) {
        const Bitmap decoded = ReadTiffPage(name, page);
        EXPECT_EQ(decoded.Height, src.Bitmaps[page].Height);
        EXPECT_TRUE(decoded == src.Bitmaps[page]) << "page " << page;
    }
    std::string warnings;
    // The order of the redirections matters: stderr goes to the captured output first, then stdout
    // is discarded, so only warnings and errors are left.
    EXPECT_EQ(RunCommand("tiffinfo -D '" + name + "' 2>&1 >/dev/null", &warnings), 0);
    EXPECT_EQ(warnings, "");
    std::string listing;
    RunCommand("tiffinfo '" + name + "' 2>/dev/null", &listing);
    // Page numbers count from 0 and the total follows, so three pages run from 0-3 to 2-3.
    EXPECT_NE(listing.find("Page Number: 0-3"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Page Number: 2-3"), std::string::npos);
    const std::string pdf = Path("out.pdf");
    std::string pdfErrors;
    EXPECT_EQ(RunCommand("tiff2pdf -o '" + pdf + "' '" + name + "' 2>&1", &pdfErrors), 0) << pdfErrors;
    const std::vector<uint8_t> p = ReadAll(pdf);
    // Stops the test on a short file, before begin() + 5 could run past its end.
    ASSERT_GT(p.size(), 1000u);
    EXPECT_EQ(std::string(p.begin(), p.begin() + 5), "%PDF-");
}

TEST_F(TiffWriterTest, NumberingADirectoryTwiceIsALogicError) {
    WriteThreePages();
    FaxFile.Name = name;
    // The block runs in a child process, so the exit with code 100 does not end the test run. The
    // message is matched against stderr only, hence the redirection before numbering.
    EXPECT_EXIT(
        {
            SCREEN_TO_STDERR();
            NumberTiffPages();
        },
        ::testing::ExitedWithCode(100), "TIFF-F Page# Logic Error");
}

}  // namespace
