// The 80 x 25 text screen, keys, day clocks and the small system services of
// the console unit. The screen is held in memory as (character, attribute)
// cells of code page 437 and drawn on an ANSI terminal when standard output is
// one; otherwise streamed text goes to standard output as plain lines.
#pragma once
#include <cstdint>

#include "shell/text.h"

// Text attributes the program uses: value, name, meaning.
enum ColourAttribute : uint8_t {
    ColourGrey = 7,           // light grey on black
    ColourGreenOnBlue = 26,   // light green on blue
    ColourNormal = 27,        // light cyan on blue: normal window text
    ColourWarning = 28,       // light red on blue
    ColourMagentaOnBlue = 29, // light magenta on blue
    ColourYellowOnBlue = 30,  // yellow on blue
    ColourWhiteOnBlue = 31,   // white on blue
    ColourGreyOnCyan = 55,    // light grey on cyan
    ColourWhiteOnCyan = 63,   // white on cyan
    ColourYellowOnRed = 78,   // yellow on red
    ColourWhiteOnRed = 79,    // white on red
    ColourWhiteOnMagenta = 95,// white on magenta
    ColourBlackOnGrey = 112,  // black on light grey
};

void consoleinit();
void write(const Text& text);
void writeln(const Text& text);
void window(int left, int top, int right, int bottom);
void GotoXY(int column, int row);
int WhereY();
void clrscr();
void clreol();
void setcolor(uint8_t attribute);
void clearscreen();
void Fwrite(int column, int row, uint8_t attribute, const Text& text);
void olcrttransparent(uint8_t attribute, uint8_t character);
void drawbox(int column, int row, int innerWidth, int style, uint8_t attribute, int innerHeight);
void spinner();
void cursoron();
void cursoroff();
bool keypressed();
uint8_t readkey();

struct DateParts { int Year, Month, Day, DayOfWeek; };
struct TimeParts { int Hour, Minute, Second, Milliseconds; };
DateParts getdate();
TimeParts gettime();
int32_t daysecond();
double dayclock();
// Seconds from start to now on a day clock, 86400 added when the day changed.
int32_t SecondsSince(int32_t start);
double ClockSince(double start);
void delay(int milliseconds);

struct SearchRecord {
    uint8_t Attribute = 0;
    uint32_t Size = 0;
    Text Name;
    void* Handle = nullptr;
};
extern uint16_t SearchError;   // 0 found, 18 no (more) files
void findfirst(const Text& pattern, int attributes, SearchRecord& record);
void findnext(SearchRecord& record);

Text getenv(const Text& name);
void consoledone();
[[noreturn]] void consolehalt(int exitCode);

// The in-memory screen, for the status screens and for tests.
struct ScreenCell { uint8_t Character; uint8_t Attribute; };
ScreenCell ScreenAt(int column, int row);   // 1-based screen position
Text ScreenRowText(int row);                // the 80 characters of a row
