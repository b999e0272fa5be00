// Documents made into faxes by doc2fax go out with orlix /SEND on the
// virtual fax line; the line's terminal stores every page pixel for pixel as
// doc2fax drew it, after the white line that opens every page sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faxcall.h"
#include "faxpages.h"
#include "filetext.h"
#include "lineresult.h"
#include "modemsim.h"

namespace {

// Run through sh from the source tree, so the script needs no execute bit; faxline below is a
// built program from the binary tree.
const std::string Doc2fax = std::string(ORLIX_SOURCE_DIR) + "/tools/doc2fax/doc2fax";
const std::string Faxline = std::string(ORLIX_BINARY_DIR) + "/tools/faxline/faxline";

struct Case {
    const char* Name;
    const char* Document;  // written into the directory
    std::string Content;
    const char* Options;   // doc2fax's
    // Both the count expected in faxline's report and the bound of the page-by-page comparison.
    int Pages;
    const char* Resolution;  // faxline's word for it
};

// A two-page PDF: a letter head, text, rules and a filled box on each page.
const char* LetterPostScript =
    "%!PS-Adobe-3.0\n"
    "/Helvetica-Bold findfont 28 scalefont setfont\n"
    "1 1 2 { /p exch def\n"
    "  72 760 moveto (ORLIX minutes, page ) show p 2 string cvs show\n"
    "  /Times-Roman findfont 12 scalefont setfont\n"
    "  0 1 30 { /i exch def 72 700 i 18 mul sub moveto (The board met and agreed on item ) show i 3 string cvs show } for\n"
    "  2 setlinewidth 72 120 moveto 523 120 lineto stroke 400 60 100 40 rectfill\n"
    "  /Helvetica-Bold findfont 28 scalefont setfont showpage } for\n";

TEST(Doc2faxOnTheLine, APdfAndATextFileArriveAsDoc2faxDrewThem)
{
    std::string text = "To: the sysop\n\nThe meeting starts at 20:00 (sharp).\n";
    // With the three lines above this makes 43 lines, which must fit one Letter page for the
    // case's page count of 1 to hold.
    for (int i = 0; i < 40; ++i) text += "Line " + std::to_string(i) + ": minutes of the board, item after item.\n";
    const Case cases[] = {
        {"PDF, A4 fine", "minutes.pdf", LetterPostScript, "", 2, "fine"},
        {"text, Letter normal", "note.txt", text, "-p letter -r normal", 1, "standard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string dir = MakeTempDir("orlix-doc2fax-line");
        const std::string document = dir + "/" + c.Document;
        // The PDF is made on the spot with ps2pdf. The temporary stream is closed at the end of
        // its statement, so the source is complete on disk before the converter reads it.
        if (std::string(c.Document).ends_with(".pdf")) {
            std::ofstream(dir + "/source.ps") << c.Content;
            ASSERT_EQ(RunCommand("ps2pdf '" + dir + "/source.ps' '" + document + "'"), 0);
        } else {
            std::ofstream(document) << c.Content;
        }
        std::string out;
        // The options stay unquoted so that the shell splits "-p letter -r normal" into four
        // arguments, and the empty string into none.
        ASSERT_EQ(RunCommand("cd '" + dir + "' && sh '" + Doc2fax + "' " + c.Options + " -o fax.tif '" + document +
                                 "' 2>&1",
                             &out),
                  0)
            << out;

        // The line starts first because orlix opens the link it makes. Its limit of 240 seconds
        // lies below the 280 allowed for orlix, so a stuck call is ended by the line and still
        // leaves a report to print.
        const pid_t line = StartIn(dir, "faxline",
                                   {Faxline, "--receive", dir + "/rx.tif", "--link", dir + "/modem", "--time-limit", "240"});
        ASSERT_TRUE(WaitForPath(dir + "/modem", 10));
        WriteHomeFile(dir, "ORLIX.CNF", "PO=1\n");
        const pid_t orlix = StartIn(dir, "orlix", {ORLIX_BINARY, "/SEND", "fax.tif", "5551234", "/NB", "$" + dir + "/ORLIX.CNF"},
                                    {"ORLIX_COM1=" + dir + "/modem", "ORLIX_LOCKDIR=" + dir});
        const int level = WaitExit(orlix, 280);
        const int lineStatus = WaitExit(line, 30);
        const std::string json = ReadFileText(dir + "/faxline.out");
        const std::string why = ReadFileText(dir + "/ORLIX.LOG") + "\n--- faxline\n" + json + ReadFileText(dir + "/faxline.err");
        // Success is exit level 5 here, not 0. A failed ASSERT leaves the whole test, so the
        // remaining cases do not run and the directory stays.
        ASSERT_EQ(level, 5) << why;
        EXPECT_EQ(lineStatus, 0) << why;
        EXPECT_EQ(JsonField(json, "pages_received"), std::to_string(c.Pages)) << json;
        // JsonField keeps the quotes of a JSON string, so the expected word is wrapped in them.
        EXPECT_EQ(JsonField(json, "resolution"), "\"" + std::string(c.Resolution) + "\"") << json;
        EXPECT_NE(ReadFileText(dir + "/FAXOUT.LOG").find("  Finished\n"), std::string::npos);
        // Without a page header (/NB) each page goes out after one white line.
        for (int p = 0; p < c.Pages; ++p) {
            const Bitmap sent = ReadTiffPage(dir + "/fax.tif", p), got = ReadTiffPage(dir + "/rx.tif", p);
            // This must stop the test on a mismatch: the iterator arithmetic below relies on the
            // received page having one row more.
            ASSERT_EQ(got.Height, sent.Height + 1) << "page " << p + 1;
            // Bytes in a row at eight pixels each, for example 216 for 1728 pixels; a zero byte is
            // all white.
            const std::size_t row = std::size_t(sent.Width / 8);
            EXPECT_EQ(std::vector<uint8_t>(got.Bits.begin(), got.Bits.begin() + row), std::vector<uint8_t>(row, 0))
                << "the white line";
            EXPECT_TRUE(std::vector<uint8_t>(got.Bits.begin() + row, got.Bits.end()) == sent.Bits)
                << "page " << p + 1 << " differs from doc2fax's";
        }
        // HasFailure covers the whole test, so after a failed case the directories of later cases
        // are kept too.
        if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
    }
}

}  // namespace
