// The fax panel on the screen model, cell by cell: the frame, the labels and
// their colours, the values the analysis fills in and the ZFAX progress bar.
#include <gtest/gtest.h>

#include "console/console.h"
#include "console/status.h"
#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "fixture.h"
#include "base/settings.h"
#include "t30/capability.h"

namespace {

// The characters of `length` cells from (column, row), and whether all of
// them carry `attribute`.
std::string Cells(int column, int row, int length) {
    // One byte per cell, so frame characters above 0x7F come back as the same raw bytes that the
    // expected strings spell as \xC9 or \xCD.
    std::string s;
    for (int i = 0; i < length; ++i) s += static_cast<char>(ScreenAt(column + i, row).Character);
    return s;
}
bool AllAttribute(int column, int row, int length, uint8_t attribute) {
    for (int i = 0; i < length; ++i)
        if (ScreenAt(column + i, row).Attribute != attribute) return false;
    return true;
}
// The length comes from the text, so cells after it go unchecked: a test that must see old content
// erased has to pass the padding blanks too. The text is evaluated once, into t_, but column and
// row several times, so pass them without side effects.
#define EXPECT_CELLS(column, row, text, attribute)                                        \
    do {                                                                                  \
        const std::string t_ = (text);                                                    \
        EXPECT_EQ(Cells(column, row, static_cast<int>(t_.size())), t_) << "row " << row; \
        EXPECT_TRUE(AllAttribute(column, row, static_cast<int>(t_.size()), attribute))    \
            << "attribute, row " << row << " column " << column;                          \
    } while (0)

using FaxPanelTest = FaxFileTest;

TEST_F(FaxPanelTest, PanelFrameLabelsAndStartValues) {
    Settings.FaxFormat = 'Q';
    ::Run.LogFile = "/var/spool/orlix/node1/logs/ORLIX1.LOG";
    ::Run.ConfigFile = "/etc/orlix/ORLIX.CNF";
    ShowFaxPanel();

    // the frame: 39 inner columns, 14 inner rows, double line, colour 31
    EXPECT_CELLS(1, 3, "\xC9" + std::string(39, '\xCD') + "\xBB", 31);
    EXPECT_CELLS(1, 18, "\xC8" + std::string(39, '\xCD') + "\xBC", 31);
    for (int row = 4; row <= 17; ++row) {
        if (row == 8 || row == 12) continue;
        EXPECT_CELLS(1, row, "\xBA", 31);
        EXPECT_CELLS(41, row, "\xBA", 31);
    }
    for (int row : {8, 12}) EXPECT_CELLS(1, row, "\xCC" + std::string(39, '\xCD') + "\xB9", 31);

    // Leading blanks belong to a label's text, and each label ends in column 14: 12 characters
    // from column 3, or 9 from column 6. The values start in column 16 and have 25 cells, up to
    // the last inner column, 40.
    struct Label { int Column, Row; const char* Text; } labels[] = {
        {3, 4, "RemoteFaxID:"}, {3, 5, "  Fax speed:"}, {3, 6, " Resolution:"}, {3, 7, "Page dimens:"},
        {3, 9, "Page number:"}, {3, 10, "  Page size:"}, {3, 11, "Binary size:"}, {3, 13, "Multitasker:"},
        {6, 14, "Filename:"},   {3, 15, "File Format:"}, {6, 16, "Log File:"},    {3, 17, "Config File:"},
    };
    for (const Label& l : labels) EXPECT_CELLS(l.Column, l.Row, l.Text, 30);

    EXPECT_CELLS(16, 4, "Unknown", 28);
    EXPECT_CELLS(16, 13, "Win32 32-bit console", 27);
    EXPECT_CELLS(16, 15, "QuickLink II-QFX         ", 27);
    // The log path has 38 characters, so the first 13 are dropped to fit the 25 cells; the 20
    // characters of the config path fit whole.
    EXPECT_CELLS(16, 16, "lix/node1/logs/ORLIX1.LOG", 27);
    EXPECT_CELLS(16, 17, "/etc/orlix/ORLIX.CNF", 27);
    // the rest of the screen: blanks in colour 55
    EXPECT_CELLS(42, 3, std::string(39, ' '), 55);
    EXPECT_CELLS(1, 1, std::string(80, ' '), 55);
    EXPECT_CELLS(1, 25, std::string(80, ' '), 55);
}

TEST_F(FaxPanelTest, FileNamesShowTheirLastCharactersAndFormatNamesAreFitted) {
    ShowFaxPanel();
    ShowFaxFile('Z', "/home/fax/outgoing/2026/FAX0042.FAX");
    EXPECT_CELLS(16, 14, "outgoing/2026/FAX0042.FAX", 27);
    // A short name after a long one: 8 characters and 17 blanks make up the 25 cells, so nothing
    // of the earlier name may remain.
    ShowFaxFile('Z', "FAX1.FAX");
    EXPECT_CELLS(16, 14, "FAX1.FAX" + std::string(17, ' '), 27);
    // An empty name changes the format only: after two such calls row 14 still has to show
    // FAX1.FAX.
    ShowFaxFile('F', "");
    EXPECT_CELLS(16, 15, "TIFF Class F (Faxworks)  ", 27);
    ShowFaxFile('Z', "");
    EXPECT_CELLS(16, 15, "ZyXEL ZFAX version 2     ", 27);
    EXPECT_CELLS(16, 14, "FAX1.FAX", 27);
}

TEST_F(FaxPanelTest, ZfaxAnalysisFillsThePanelAndCompletesTheProgressBar) {
    // A fine, two-dimensional ZFAX file of exactly 500 000 bytes.
    Session.PageFlags = 3;
    const std::string name = Path("outgoing-fax-of-half-a-megabyte.fax");
    CreateFaxFile('Z', name);
    CodingOptions o;
    o.TwoDimensional = true;
    const std::vector<uint8_t> coded = EncodeWithLibtiff(DrawPage(3, 900), o);
    int pages = 0;
    // Whole pages go in as long as the next one keeps the file under 500 000 bytes; the padding
    // below makes up the rest.
    while (FaxFileSize() + static_cast<int64_t>(coded.size()) < 500000) {
        StorePage(coded, false);
        FinishPage(static_cast<uint16_t>(++pages), Session.PageFlags);
    }
    // An EOL needs a 1 bit after its zeros, so zero bytes fill the file without adding to the page
    // count expected below.
    const std::vector<uint8_t> pad(static_cast<std::size_t>(500000 - FaxFileSize()), 0);
    WriteFaxData(pad.data(), static_cast<int32_t>(pad.size()));
    CloseFaxFile();
    ASSERT_EQ(ReadAll(name).size(), 500000u);
    ASSERT_GT(pages, 3);

    // Cleared so that the fine and 2-D texts expected below have to come from the file, not from
    // the flags it was written with.
    Session.PageFlags = 0;
    ShowFaxPanel();
    statusscreen();
    ::Run.FaxFilename = name;
    AnalyseSendFile();

    EXPECT_EQ(Pages.CountedPages, pages);
    EXPECT_CELLS(16, 6, "High, 196 lpi ", 27);
    EXPECT_CELLS(35, 6, "2D-MR", 27);
    EXPECT_CELLS(16, 7, "1728 pixels/any length", 27);
    // the declared count alone: nothing left of the scan's "page/total"
    const std::string count = std::to_string(pages);
    EXPECT_CELLS(16, 9, count + std::string(7 - count.size(), ' '), 27);
    EXPECT_CELLS(16, 11, "500000", 27);
    EXPECT_CELLS(16, 14, name.substr(name.size() - 25), 27);
    EXPECT_CELLS(16, 15, "ZyXEL ZFAX version 2     ", 27);
    // "Analyzing " and the bar on the line where the scan began
    int barRow = 0;
    // The row is searched for because it depends on where the scan began; 0 means not found. The
    // text fills columns 45 to 54, so the bar starts in column 55.
    for (int row = 6; row <= 21 && barRow == 0; ++row)
        if (Cells(45, row, 10) == "Analyzing ") barRow = row;
    ASSERT_NE(barRow, 0) << ScreenRowText(6);
    EXPECT_CELLS(55, barRow, std::string(20, '\xDB'), 27);
    EXPECT_NE(ScreenRowText(::Run.StatusRow).find("Analyzing fax"), std::string::npos);
}

}  // namespace
