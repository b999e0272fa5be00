// The 80 x 25 text screen, keys, day clocks and the small system services of
// the console unit. The screen is held in memory as (character, attribute)
// cells of code page 437 and drawn on an ANSI terminal when standard output is
// one; otherwise streamed text goes to standard output as plain lines.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/text.h"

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

// Brings the console up: the screen in memory, blank in colour 7, drawn on the
// terminal when standard output is one (raw keys when standard input is one
// too); otherwise memory only, streamed text to standard output as plain
// lines and no key ever pressed. NO_COLOR in the environment sets Monochrome
// and draws without colours. The terminal is given back on every way out.
void consoleinit();
void write(const Text& text);
void writeln(const Text& text);
// Without a terminal: a streamed row that is partly on standard output gets
// its line end, so that a line printed next on standard output stands on a
// line of its own; the rest of the row follows on the next line. Nothing
// when the screen is drawn or no row is open.
void EndPlainLine();
// Without a terminal: the part of the current row left of the cursor that
// is not on standard output yet goes out now (streamed text is written by
// rows; this part waits for the row's end, for the next wait or key test,
// or for this call). For anything that writes to standard output itself.
void FlushPlainRow();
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
// The next key. With no keyboard at all (standard input or output not a
// terminal) no key will ever come: readkey then returns 27 (Esc) at once
// instead of waiting for ever.
uint8_t readkey();
// True when keys can be pressed (standard input and output are a terminal).
bool KeyboardPresent();
// True when the screen is drawn on a terminal (not only held in memory).
bool ScreenOnTerminal();

// Waits until a key is pressed, a termination signal comes or the monotonic
// clock reaches `deadline` (a monoms value), whichever is first: never on a
// tick of its own. True when keypressed() is true now.
bool keywait(int64_t deadline);
// What ended an inputwait.
enum InputWake : int {
    InputFailed = -1,    // poll() failed; errno tells why
    InputDeadline = 0,   // the deadline came
    InputReady = 1,      // the descriptor is readable (or hung up)
    InputKeys = 2,       // key bytes arrived (taken; keypressed decodes them)
    InputSignal = 3,     // a termination signal came
};
// The one wait of the units above the console (the serial port's rwait):
// until the descriptor fd (-1: none) is readable, key bytes arrive, a
// termination signal comes (also one that came just before the wait) or
// the monotonic clock reaches `deadline`. While keys wait for the caller's
// keypressed it lasts 50 ms at most, so a key is seen as soon as before.
int inputwait(int fd, int64_t deadline);
// Milliseconds from now to the deadline, as a wait's time-out: 0 when it
// has passed, at most a day.
int MsUntil(int64_t deadline);

// Termination signals (SIGTERM, SIGHUP, SIGINT) are only counted when they
// arrive and are taken at the next poll. StopRequested() is true from the
// first one on, for the fax engine to end a session the way a time-out does
// (pages already received are kept). Outside fax sessions each signal also
// acts as the operator's Esc: keypressed() reports a pending key and
// readkey() returns 27. The fax sessions call SetFaxSessionSignals(true) on
// entry and (false) on leaving, so that inside a session a signal is not
// taken as an Esc (two of which would make the emergency abort). A third
// signal ends a program that stopped polling at once (exit code 1).
// The first signal taken is named in the log ("Signal SIGTERM (...): the
// run ends").
bool StopRequested();
// True when the run's terminal went away: the hang-up signal came, or the
// screen could not be written any more (EIO). Such a run has failed.
bool TerminalWentAway();
void SetFaxSessionSignals(bool inSession);
bool InFaxSession();
// True when the key readkey returned last was a termination signal's Esc:
// a signal ends the run at once, it never waits for a confirming second Esc.
bool KeyFromSignal();

// A key decoded from the bytes a terminal sends. Plain keys read as one code:
// letters as typed (a = 97, Shift-A = 65), Ctrl-letters as their control
// codes (Ctrl-A = 1), Enter 13, Esc 27, Backspace 8, Tab 9, other printable
// characters as themselves; the cursor and function keys as their
// virtual-key codes (PgUp 33, PgDn 34, End 35, Home 36, Left 37, Up 38,
// Right 39, Down 40, Ins 45, Del 46, F1..F12 112..123). Only Alt keys (Esc
// followed at once by a letter or digit) read as 0 and then a PC keyboard
// scan code (Alt-X 0,45; Q..P 16..25, A..L 30..38, Z..M 44..50, Alt-1..Alt-0
// 2..11).
struct KeyEvent {
    bool Counts = false;    // false: bytes taken that make no key
    bool Extended = false;  // reads as 0, then ScanCode
    uint8_t Code = 0;       // the code of a plain key
    uint8_t ScanCode = 0;
};
// Decodes the first key at the start of the bytes and returns how many bytes
// it took. Returns 0 when the bytes may be the start of a longer sequence
// (a lone Esc, an unfinished escape sequence or UTF-8 character) and `final`
// is false; with `final` (no more bytes came within about 50 ms) they are
// decoded as they stand.
std::size_t DecodeKeyBytes(const uint8_t* bytes, std::size_t length, bool final, KeyEvent& key);

struct DateParts { int Year, Month, Day, DayOfWeek; };
struct TimeParts { int Hour, Minute, Second, Milliseconds; };
DateParts getdate();
TimeParts gettime();
// HH:MM:SS of a time of day, as the screen clocks and the log show it.
Text ClockText(const TimeParts& t);
int32_t daysecond();
double dayclock();
void delay(int milliseconds);
// The monotonic clock in milliseconds since an arbitrary start: every wait,
// time-out and elapsed time is measured on it, so a daylight-saving change
// or a step of the day clock never shortens or stretches one. The day clocks
// above are for what the user sees and what belongs to the time of day.
int64_t monoms();
// Milliseconds from start (a monoms value) to now.
int64_t MsSince(int64_t start);
// The monoms value at which the day clock's next second begins (a moment
// after it, so that a wait until then finds the new second).
int64_t NextSecondAt();

struct SearchRecord {
    uint8_t Attribute = 0;
    uint32_t Size = 0;
    Text Name;
    void* Handle = nullptr;
};
extern uint16_t SearchError;   // 0 found, 18 no (more) files
void findfirst(const Text& pattern, int attributes, SearchRecord& record);
void findnext(SearchRecord& record);

// The value of an environment variable, empty when it is not set; never cut.
Text EnvironmentText(const Text& name);
// The status line: the program tag and the message (fitted to its 65-column
// field) on the status row; without a terminal also the message as a plain
// line on standard output. Then StatusLineHook, when installed.
void setstatus(const Text& message);
// Installed by the host link when the board host's library is loaded: hands
// each status text on to it (FeSetStatus). A status line shown from inside
// the hook does not call it again.
extern void (*StatusLineHook)(const Text& message);
void consoledone();
[[noreturn]] void consolehalt(int exitCode);

// Unicode code point of each code page 437 byte as the screen shows it, and
// its UTF-8 form appended to a text.
extern const uint16_t Cp437ToUnicode[256];
void AppendGlyph(Text& out, uint8_t character);
// A text as a plain line (no terminal) shows it: every byte as its glyph, so
// that a control byte from outside is seen, never acted on as a sequence.
Text PlainGlyphs(const Text& text);

// Whether a file name matches a directory search pattern: "*" any run of
// characters, "?" one character, letters compared case-insensitively, and
// "*.*" also matching names without a dot.
bool MatchFilePattern(const Text& pattern, const Text& name);

// Interval arithmetic of the day clocks, for questions of the time of day
// (how far apart two times of day are): now minus start, 86400 added when
// the day changed in between. Never for waits or elapsed times: those are
// measured with monoms.
int32_t DaySecondsBetween(int32_t start, int32_t now);
double DayClockBetween(double start, double now);

// The in-memory screen, for the status screens and for tests.
struct ScreenCell { uint8_t Character; uint8_t Attribute; };
ScreenCell ScreenAt(int column, int row);   // 1-based screen position
Text ScreenRowText(int row);                // the 80 characters of a row

// Tests: back to the start-up state in memory only (blank screen in colour 7,
// full-screen window, no keys), and key bytes fed as if typed.
void ConsoleResetForTest();
void ConsoleFeedKeyBytes(const Text& bytes);
