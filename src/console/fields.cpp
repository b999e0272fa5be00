/*
 * Looks up a field's table row, turns its place into screen coordinates, then cuts, aligns and
 * draws the text; the box corner must be set before box fields are shown.
 */
#include "console/fields.h"

#include "base/settings.h"

StatsBoxPlaceRecord StatsBoxPlace;

namespace {

constexpr uint8_t TitleFrameColour = ColourWhiteOnBlue;
constexpr const char* TitleLeftEnd = "\xB9";    // double-line T to the left
constexpr const char* TitleRightEnd = "\xCC";   // double-line T to the right

uint8_t ToneColour(const ScreenFieldRow& row, FieldTone tone)
{
    switch (tone) {
    case ToneWarning: return ColourWarning;
    case ToneBackground: return ColourGreyOnCyan;
    case ToneField: break;
    }
    return row.Colour;
}

}  // namespace

void ShowField(ScreenField field, const Text& text, FieldTone tone)
{
    // Keeps the table index in range: ScreenFieldCount itself draws nothing.
    if (field >= ScreenFieldCount) return;
    const ScreenFieldRow& row = ScreenFields[field];
    int column = row.Column;
    int line = row.Row;
    switch (row.Place) {
    case PlaceScreen: break;
    case PlaceStatusRow: line = Run.StatusRow; break;
    case PlaceStatsBox:
        // Offsets count from zero at the corner: with the box at (1, 1), offset (25, 5) lands on
        // (26, 6).
        column += StatsBoxPlace.Column;
        line += StatsBoxPlace.Row;
        break;
    case PlaceCursorLine: line += WhereY(); break;
    }
    const Text shown = CutText(text, row.Width);
    // Cutting first keeps this shift from going negative: 7 characters in width 8 at column 32
    // start at 33.
    if (row.Align == AlignRight) column += row.Width - static_cast<int>(shown.size());
    if (row.Align == AlignTitle) {
        Fwrite(column - 1, line, TitleFrameColour, TitleLeftEnd);
        Fwrite(column + row.Width, line, TitleFrameColour, TitleRightEnd);
    }
    Fwrite(column, line, ToneColour(row, tone), shown);
}
