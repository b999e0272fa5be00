// The named screen fields: where ShowField puts a text, how it cuts and
// aligns it, and that every field of the table lies inside the layout it
// belongs to.
#include <gtest/gtest.h>

#include "console/console.h"
#include "console/fields.h"
#include "console/status.h"
#include "shell/records.h"
#include "base/settings.h"

namespace {

class FieldsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetRunRecords();
        ConsoleResetForTest();
        olcrttransparent(7, '.');
    }
    void TearDown() override { ConsoleResetForTest(); }
};

Text Cells(int column, int row, int length)
{
    return ScreenRowText(row).substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(length));
}

TEST_F(FieldsTest, TextIsCutAtTheWidthAlignedAndColouredByTone)
{
    struct Case {
        const char* Name;
        ScreenField Field;
        Text Shown;
        FieldTone Tone;
        int Column, Row;   // where the text must stand
        Text Cells;        // from there on, one cell either side included
        uint8_t Colour;
    };
    const Case cases[] = {
        // The page figure stops at its 9th cell: column 40 keeps its dot.
        {"cut at the width", FieldCps, "1234567890123", ToneField, 31, 9, ".123456789.", ColourNormal},
        {"a shorter text leaves the rest", FieldDte, "96", ToneField, 74, 4, ".96...", ColourNormal},
        {"right aligned on the last cell", FieldScanTime, "5 ms", ToneField, 36, 5, ".5 ms.", ColourNormal},
        {"right aligned, cut", FieldScanTime, "1234567890", ToneField, 32, 5, ".12345678.", ColourNormal},
        {"warning tone", FieldRemoteId, "Unknown", ToneWarning, 16, 4, ".Unknown.", ColourWarning},
        {"background tone", FieldPort, "  ", ToneBackground, 51, 4, ".  .", ColourGreyOnCyan},
        {"title between its frame ends", FieldPanelTitle, " 5551234", ToneField, 3, 3,
         "\xB9 5551234" + Text(29, '.') + "\xCC", ColourWhiteOnMagenta},
    };
    for (const Case& c : cases) {
        olcrttransparent(7, '.');
        ShowField(c.Field, c.Shown, c.Tone);
        EXPECT_EQ(Cells(c.Column - 1, c.Row, static_cast<int>(c.Cells.size())), c.Cells) << c.Name;
        const int shown = static_cast<int>(std::min<std::size_t>(c.Shown.size(), ScreenFields[c.Field].Width));
        for (int i = 0; i < shown; ++i) EXPECT_EQ(ScreenAt(c.Column + i, c.Row).Attribute, c.Colour) << c.Name;
        EXPECT_EQ(ScreenAt(c.Column - 1, c.Row).Attribute, c.Field == FieldPanelTitle ? ColourWhiteOnBlue : 7)
            << c.Name;
    }
}

TEST_F(FieldsTest, PlacesFollowTheStatusRowTheBoxAndTheCursor)
{
    ::Run.StatusRow = 7;
    ShowField(FieldStatusText, "status");
    EXPECT_EQ(Cells(14, 7, 8), ".status.");

    // The box's fields go where statsbox drew the box last.
    statsbox(10, 3);
    ShowField(FieldBoxClock, "12:00:00");
    EXPECT_EQ(Cells(35, 8, 8), "12:00:00");
    statsbox(40, 5);
    ShowField(FieldBoxNextEvent, "None scheduled");
    EXPECT_EQ(Cells(59, 17, 14), "None scheduled");
    ShowField(FieldBoxNextEvent, "   12 minutes");
    EXPECT_EQ(Cells(59, 17, 14), "N   12 minutes");

    // The analysis bar: on the cursor's line of the log window.
    statusscreen();
    writeln("one");
    write("Analyzing ");
    ShowField(FieldAnalysisBar, Text(20, '\xB1'));
    const int row = WhereY() + 5;
    EXPECT_EQ(Cells(45, row, 30), "Analyzing " + Text(20, '\xB1'));
}

// Every field lies inside the frame it belongs to, so that a value never
// writes over a frame, a label or the screen's edge.
TEST(ScreenFieldTable, EveryFieldLiesInsideItsLayout)
{
    for (const ScreenFieldRow& f : ScreenFields) {
        const int first = f.Column - (f.Align == AlignTitle ? 1 : 0);
        const int last = f.Column + f.Width - 1 + (f.Align == AlignTitle ? 1 : 0);
        SCOPED_TRACE(f.Name);
        EXPECT_GE(f.Width, 1);
        switch (f.Place) {
        case PlaceStatsBox:   // inside the box's frame (33 x 15 inner cells)
            EXPECT_GE(first, 1);
            EXPECT_LE(last, 33);
            EXPECT_GE(f.Row, 1);
            EXPECT_LE(f.Row, 15);
            break;
        case PlaceStatusRow:
        case PlaceCursorLine:
            EXPECT_GE(first, 1);
            EXPECT_LE(last, 80);
            break;
        case PlaceScreen:
            EXPECT_GE(first, 1);
            EXPECT_LE(last, 80);
            EXPECT_GE(f.Row, 1);
            EXPECT_LE(f.Row, 25);
            // The fax panel's values stay inside its frame (columns 2-40),
            // the event panel's inside its own (columns 2-26).
            if (f.Field >= FieldPanelTitle && f.Field < FieldAnalysisBar) {
                EXPECT_LE(last, 40);
            }
            if (f.Field >= FieldEventErrorlevel) {
                EXPECT_LE(last, 26);
            }
            break;
        }
    }
}

}  // namespace
