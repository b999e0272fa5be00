#include "console/console.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>

#include "console/log.h"
#include "platform/runend.h"
#include "platform/terminal.h"
#include "base/settings.h"

namespace {

constexpr int ScreenWidth = 80;
constexpr int ScreenHeight = 25;
constexpr int EscWaitMs = 50;   // an Esc followed this soon by a letter is an Alt key
// Plain output waits at most this long for a wait to take it out, in loops
// that only test keys (a page being sent).
constexpr int PlainWaitMs = 100;

struct ConsoleState {
    bool Drawing = false;       // the screen is drawn on a terminal
    bool Keyboard = false;      // keys come from the terminal
    bool TestKeys = false;      // keys are fed by a test
    bool NoColour = false;      // NO_COLOR: attributes drawn without colour
    bool Done = false;          // consoledone ran: nothing more is drawn
    bool OutputBroken = false;  // a write to standard output failed: nothing more is streamed
    int Left = 0, Top = 0, Right = ScreenWidth - 1, Bottom = ScreenHeight - 1;  // window, 0-based
    int CursorX = 0, CursorY = 0;   // absolute, 0-based
    uint8_t TextColour = 7;
    bool CursorVisible = true;
    // keys
    bool KeyPending = false;
    KeyEvent PendingKey;
    uint8_t SavedScanCode = 0;
    Text KeyBytes;              // bytes read from the terminal, not yet decoded
    std::chrono::steady_clock::time_point KeyBytesSince;
    int SignalsTaken = 0;
    int SignalsLogged = 0;      // termination signals already named in the log
    bool InFaxSession = false;
    bool PendingFromSignal = false;   // the pending key is a termination signal's Esc
    bool LastFromSignal = false;      // so was the key readkey returned last
    // streamed text when not drawing: the row being built, how much of it is
    // already on standard output, and whether a character already there was
    // changed since (a carriage return and new text over it)
    Text PlainLine;
    std::size_t PlainColumn = 0;
    std::size_t PlainSent = 0;
    bool PlainOpen = false;     // standard output holds part of a row without its line end
    bool PlainStale = false;
    // monoms since plain output waits in standard output's buffer (or a
    // row's part waits to be put there), -1 when nothing waits
    int64_t PlainWaitingSince = -1;
    int SpinnerStep = 0;
};

ConsoleState Con;
ScreenCell Screen[ScreenHeight][ScreenWidth];
ScreenCell Drawn[ScreenHeight][ScreenWidth];   // what the terminal shows
bool RedrawAll = true;
bool DrawnCursorVisible = true;

void BlankScreen()
{
    for (auto& row : Screen)
        for (auto& cell : row) cell = {' ', 7};
}

struct ScreenInit {
    ScreenInit() { BlankScreen(); }
} TheScreenInit;

void BreakPlainRow();

// A console failure is a failure of the run.
constexpr int ConsoleFailureErrorlevel = 1;

// A refused console call, or a failed write to standard output (a closed
// pipe reads EPIPE with SIGPIPE ignored): the one line, a plain line that
// says what failed in the log (and on standard error when standard output
// is what failed), then the run's cleanup with errorlevel 1. Nothing more is
// drawn or streamed, so the cleanup does not fail on the same output again.
[[noreturn]] void ConsoleFail(const char* label, int code, bool output)
{
    static bool failed = false;
    if (failed) EndRun(ConsoleFailureErrorlevel);   // a second failure while the first one is reported
    failed = true;
    const bool outputBroken = Con.OutputBroken || output;
    BreakPlainRow();
    Con.Drawing = false;
    Con.Keyboard = false;
    Con.OutputBroken = true;
    TerminalRestore();
    char report[160];
    std::snprintf(report, sizeof report, "ORLIX/olCRT32:%s [GetLastError=%d]", label, code);
    Text why = output ? "Standard output cannot be written: " + Text(std::strerror(code))
                      : "Console call refused (" + Text(label) + "): " + Text(std::strerror(code));
    if (output && code == EPIPE) why += " (whatever read it, a pipe or a terminal, has gone)";
    std::printf("%s\n", report);
    if (std::fflush(stdout) != 0 || outputBroken) {
        std::clearerr(stdout);
        std::fprintf(stderr, "%s\n%s\n", report, why.c_str());
    }
    logwrite(report);
    logwrite(why);
    EndRun(ConsoleFailureErrorlevel);
}

// The termination signals: number, name, what they mean to the run.
struct SignalRow {
    int Number;
    const char* Name;
    const char* Meaning;
};
constexpr SignalRow SignalRows[] = {
    {SIGTERM, "SIGTERM", "a stop was asked for"},
    {SIGINT, "SIGINT", "an interrupt from outside"},
    {SIGHUP, "SIGHUP", "the terminal went away: the run has failed"},
};

// The first termination signal named in the log once, when the run takes it.
void LogTerminationSignal()
{
    const int signals = TerminationSignalCount();
    if (signals <= Con.SignalsLogged) return;
    const bool first = Con.SignalsLogged == 0;
    Con.SignalsLogged = signals;
    if (!first) return;
    const int number = FirstTerminationSignal();
    for (const SignalRow& row : SignalRows)
        if (row.Number == number) logwrite(Text("Signal ") + row.Name + " (" + row.Meaning + "): the run ends");
}

// CGA colour order (blue = 1, red = 4) to the ANSI order (red = 1, blue = 4).
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendAttribute(Text& out, uint8_t attribute)
{
    // NO_COLOR, or /MO (which the switches set after the console came up):
    // every cell, the boxes and the status line too, without colour.
    if (Con.NoColour || Settings.Monochrome) {
        // Light backgrounds (bars, highlights) stay visible as reverse video.
        int background = attribute >> 4;
        out += (background == 7 || background >= 8) ? "\x1b[0;7m" : "\x1b[0m";
        return;
    }
    int fg = attribute & 0x0F;
    int bg = attribute >> 4;
    int fgCode = fg < 8 ? 30 + AnsiColour[fg] : 90 + AnsiColour[fg - 8];
    int bgCode = bg < 8 ? 40 + AnsiColour[bg] : 100 + AnsiColour[bg - 8];
    out += "\x1b[0;" + std::to_string(fgCode) + ";" + std::to_string(bgCode) + "m";
}

void AppendMove(Text& out, int x, int y)
{
    out += "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H";
}

bool BlankCell(const ScreenCell& c)
{
    return (c.Character == ' ' || c.Character == 0 || c.Character == 0xFF) && (c.Attribute & 0xF0) == 0;
}

// When the terminal is given back the cursor goes to the start of the row
// below the lowest row in use (the last row at most), so the last screen
// stays visible above it.
Text RestoreText()
{
    int last = 0;
    for (int y = 0; y < ScreenHeight; ++y)
        for (int x = 0; x < ScreenWidth; ++x)
            if (!BlankCell(Screen[y][x])) last = y + 1;
    // A cursor inside a row keeps that row too.
    int cursorRows = Con.CursorX > 0 ? Con.CursorY + 1 : Con.CursorY;
    if (cursorRows > last) last = cursorRows;
    int row = last < ScreenHeight ? last : ScreenHeight - 1;
    Text out = "\x1b[0m\x1b[?25h";
    AppendMove(out, 0, row);
    return out;
}

// Brings the terminal up to the screen in memory with one write: the
// changed cells in runs, the cursor position and its visibility.
void Flush(const char* label)
{
    if (!Con.Drawing) return;
    if (TerminalResized()) RedrawAll = true;
    Text out;
    if (RedrawAll) out += "\x1b[0m\x1b[2J";
    int lastAttribute = -1;
    int atX = -1, atY = -1;
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            const ScreenCell& c = Screen[y][x];
            ScreenCell& d = Drawn[y][x];
            if (!RedrawAll && c.Character == d.Character && c.Attribute == d.Attribute) continue;
            // The last cell of the last row is written without moving past
            // it, so the terminal never scrolls.
            if (atX != x || atY != y) AppendMove(out, x, y);
            if (c.Attribute != lastAttribute) {
                AppendAttribute(out, c.Attribute);
                lastAttribute = c.Attribute;
            }
            AppendGlyph(out, c.Character);
            d = c;
            atX = x + 1;
            atY = y;
            if (atX >= ScreenWidth) atX = -1;   // the terminal's cursor state is unsure here
        }
    }
    RedrawAll = false;
    int cx = Con.CursorX < ScreenWidth ? Con.CursorX : ScreenWidth - 1;
    AppendMove(out, cx, Con.CursorY);
    if (Con.CursorVisible != DrawnCursorVisible || out.size() > 0) {
        out += Con.CursorVisible ? "\x1b[?25h" : "\x1b[?25l";
        DrawnCursorVisible = Con.CursorVisible;
    }
    TerminalSetRestoreText(RestoreText());
    if (!TerminalWrite(out.data(), out.size())) {
        int code = errno;
        // A terminal that hung up (its window closed, the line dropped): the
        // run ends in order at its next poll, as on the hang-up signal that
        // comes with it (which a program without a controlling terminal
        // never gets), and it has failed. Nothing more goes to the terminal.
        if (code == EIO || code == ENXIO || (code == EPIPE && TerminationSignalCount() > 0)) {
            Con.Drawing = false;
            Con.OutputBroken = true;
            if (TerminationSignalCount() == 0) {
                logwrite("The terminal went away (the screen cannot be written: " + Text(std::strerror(code)) +
                         "): the run ends");
                TakeTerminalHangUp();
                Con.SignalsLogged = TerminationSignalCount();
            }
            return;
        }
        ConsoleFail(label, code, true);
    }
}

void PutCell(int x, int y, uint8_t character, uint8_t attribute)
{
    if (x < 0 || x >= ScreenWidth || y < 0 || y >= ScreenHeight) return;
    Screen[y][x] = {character, attribute};
}

void ScrollWindow()
{
    for (int y = Con.Top; y < Con.Bottom; ++y)
        for (int x = Con.Left; x <= Con.Right; ++x) Screen[y][x] = Screen[y + 1][x];
    for (int x = Con.Left; x <= Con.Right; ++x) Screen[Con.Bottom][x] = {' ', Con.TextColour};
}

void LineDown()
{
    if (Con.CursorY == Con.Bottom)
        ScrollWindow();
    else if (Con.CursorY < ScreenHeight - 1)
        ++Con.CursorY;
}

// Streamed text without a terminal: the row is built as the screen would
// show it and goes to standard output as a plain line. What lies left of the
// cursor goes out before the program waits (trailing blanks wait for the
// text after them), so that it stands before whatever else the program
// prints on standard output; the rest of the row follows at its line feed.
// Rows go into standard output's own buffer, which is written out before
// each wait (FlushPlainRow): the lines and marks of one burst of work leave
// in one write, and other output on standard output keeps its place.
void PutPlain(const Text& line, std::size_t from, std::size_t to, bool lineEnd)
{
    Text out = PlainGlyphs(line.substr(from, to - from));
    if (lineEnd) out += '\n';
    if (Con.OutputBroken || out.empty()) return;
    if (Con.PlainWaitingSince < 0) Con.PlainWaitingSince = monoms();
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
        // The reader of standard output went away (EPIPE) or the disk it
        // goes to is full: a failed write like any other console failure.
        const int code = errno;
        Con.OutputBroken = true;
        ConsoleFail("write/scta", code, true);
    }
}

void EmitPlainLine()
{
    Text line = TrimRight(Con.PlainLine);
    std::size_t from = Con.PlainSent < line.size() ? Con.PlainSent : line.size();
    if (Con.PlainStale) {
        // Part of the row went out before it was written over: that part
        // keeps its line, and the row follows as it stands now.
        if (Con.PlainOpen) PutPlain(line, 0, 0, true);
        from = 0;
    }
    PutPlain(line, from, line.size(), true);
    Con.PlainLine.clear();
    Con.PlainColumn = 0;
    Con.PlainSent = 0;
    Con.PlainOpen = false;
    Con.PlainStale = false;
}

void SendPlainPart()
{
    if (Con.PlainStale) return;
    std::size_t upto = Con.PlainColumn < Con.PlainLine.size() ? Con.PlainColumn : Con.PlainLine.size();
    while (upto > Con.PlainSent && Con.PlainLine[upto - 1] == ' ') --upto;
    if (upto <= Con.PlainSent) return;
    PutPlain(Con.PlainLine, Con.PlainSent, upto, false);
    Con.PlainSent = upto;
    Con.PlainOpen = true;
}

void PlainCharacter(uint8_t b)
{
    switch (b) {
    case 7: return;
    case 8:
        if (Con.PlainColumn > 0) --Con.PlainColumn;
        return;
    case 10: EmitPlainLine(); return;
    case 13: Con.PlainColumn = 0; return;
    default:
        if (Con.PlainLine.size() <= Con.PlainColumn) Con.PlainLine.resize(Con.PlainColumn + 1, ' ');
        if (Con.PlainColumn < Con.PlainSent && static_cast<uint8_t>(Con.PlainLine[Con.PlainColumn]) != b)
            Con.PlainStale = true;
        Con.PlainLine[Con.PlainColumn++] = static_cast<char>(b);
    }
}

bool Streaming()
{
    return !Con.Drawing && !Con.Done && !Con.OutputBroken;
}

void BreakPlainRow()
{
    if (!Streaming()) return;
    SendPlainPart();
    if (!Con.PlainOpen) return;
    PutPlain(Con.PlainLine, 0, 0, true);
    Con.PlainOpen = false;
}

std::size_t Utf8Length(uint8_t lead)
{
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

// The Alt scan code of a letter A..Z; 0 for anything else.
uint8_t LetterScanCode(char upper)
{
    if (upper < 'A' || upper > 'Z') return 0;
    const char* at = std::strchr(AltKeyLetters, upper);
    return at == nullptr ? 0 : static_cast<uint8_t>(FirstAltScanCode + (at - AltKeyLetters));
}

// Cursor and function keys of the terminal's escape sequences: the final
// byte (or the number before "~"), and the key's virtual-key code, which
// readkey returns as it stands (only Alt keys read as 0 and a scan code).
struct SequenceKey { char Final; int Number; uint8_t VirtualKey; };
constexpr SequenceKey SequenceKeys[] = {
    {'A', 0, 38}, {'B', 0, 40}, {'C', 0, 39}, {'D', 0, 37}, {'H', 0, 36}, {'F', 0, 35},
    {'P', 0, 112}, {'Q', 0, 113}, {'R', 0, 114}, {'S', 0, 115},
    {'~', 1, 36}, {'~', 2, 45}, {'~', 3, 46}, {'~', 4, 35}, {'~', 5, 33}, {'~', 6, 34},
    {'~', 7, 36}, {'~', 8, 35},
    {'~', 11, 112}, {'~', 12, 113}, {'~', 13, 114}, {'~', 14, 115}, {'~', 15, 116},
    {'~', 17, 117}, {'~', 18, 118}, {'~', 19, 119}, {'~', 20, 120}, {'~', 21, 121},
    {'~', 23, 122}, {'~', 24, 123},
};

void ExtendedKey(KeyEvent& key, uint8_t scan)
{
    key.Counts = scan != 0;
    key.Extended = true;
    key.Code = 0;
    key.ScanCode = scan;
}

void SequenceToKey(char final, int number, KeyEvent& key)
{
    for (const SequenceKey& k : SequenceKeys) {
        if (k.Final == final && (k.Final != '~' || k.Number == number)) {
            key.Counts = true;
            key.Code = k.VirtualKey;
            return;
        }
    }
    key = KeyEvent();   // unknown sequence: dropped
}

}  // namespace

std::size_t DecodeKeyBytes(const uint8_t* bytes, std::size_t length, bool final, KeyEvent& key)
{
    key = KeyEvent();
    if (length == 0) return 0;
    uint8_t b = bytes[0];
    if (b == 0x1B) {
        if (length == 1) {
            if (!final) return 0;
            key.Counts = true;
            key.Code = 27;
            return 1;
        }
        uint8_t next = bytes[1];
        if (next == '[' || (next == 'O' && length > 2)) {
            // Control sequence: parameters up to a final byte 0x40..0x7E.
            std::size_t i = 2;
            int number = 0;
            while (i < length && bytes[i] >= 0x20 && bytes[i] < 0x40) {
                if (bytes[i] >= '0' && bytes[i] <= '9' && number < 1000) number = number * 10 + (bytes[i] - '0');
                if (bytes[i] == ';') number += 10000;   // modifiers: only the first number counts
                ++i;
            }
            if (i >= length) {
                if (!final) return 0;
                return length;   // unfinished at the end: dropped
            }
            if (bytes[i] < 0x40 || bytes[i] > 0x7E) return i;   // broken: dropped up to here
            SequenceToKey(static_cast<char>(bytes[i]), number % 10000, key);
            return i + 1;
        }
        if (next == 'O' && !final) return 0;   // Alt-O or the start of a function key
        if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) {
            char upper = static_cast<char>(next >= 'a' ? next - 32 : next);
            ExtendedKey(key, LetterScanCode(upper));
            return 2;
        }
        if (next >= '1' && next <= '9') {
            ExtendedKey(key, static_cast<uint8_t>(next - '1' + 2));
            return 2;
        }
        if (next == '0') {
            ExtendedKey(key, 11);
            return 2;
        }
        key.Counts = true;   // Esc followed by something else: Esc alone
        key.Code = 27;
        return 1;
    }
    if (b >= 0x80) {
        // A UTF-8 character: taken whole and dropped (no translation).
        if (b < 0xC0) return 1;
        std::size_t need = Utf8Length(b);
        if (length < need && !final) return 0;
        std::size_t n = 1;
        while (n < need && n < length && (bytes[n] & 0xC0) == 0x80) ++n;
        return n;
    }
    if (b == 0) return 1;   // Ctrl-Space: nothing
    key.Counts = true;
    key.Code = b == 0x7F ? 8 : b;
    return 1;
}

void consoleinit()
{
    BlankScreen();
    Con = ConsoleState();
    Con.NoColour = !EnvironmentValue("NO_COLOR").empty();
    if (Con.NoColour) Settings.Monochrome = true;
    TerminalState state;
    if (!TerminalOpen(state)) ConsoleFail("main/gcci", errno, false);
    Con.Drawing = state.Drawing;
    Con.Keyboard = state.Keys;
    RedrawAll = true;
    DrawnCursorVisible = !Con.CursorVisible;
    Flush("main/gcci");
}

void ConsoleResetForTest()
{
    BlankScreen();
    Con = ConsoleState();
    Con.TestKeys = true;
    Con.SignalsTaken = TerminationSignalCount();
}

void ConsoleFeedKeyBytes(const Text& bytes)
{
    if (Con.KeyBytes.empty()) Con.KeyBytesSince = std::chrono::steady_clock::now();
    Con.KeyBytes += bytes;
}

void write(const Text& text)
{
    for (char ch : text) {
        auto b = static_cast<uint8_t>(ch);
        if (Streaming()) PlainCharacter(b);
        switch (b) {
        case 7: break;
        case 8:
            if (Con.CursorX > Con.Left) --Con.CursorX;
            break;
        case 10: LineDown(); break;
        case 13: Con.CursorX = Con.Left; break;
        default:
            if (Con.CursorX > Con.Right) {
                Con.CursorX = Con.Left;
                LineDown();
            }
            PutCell(Con.CursorX, Con.CursorY, b, Con.TextColour);
            ++Con.CursorX;
        }
    }
    // Without a terminal a row goes out at its line end; the part of it
    // left of the cursor goes out before the program waits, before
    // anything else goes to standard output and at the end (FlushPlainRow):
    // progress marks written one at a time leave in one write per wait.
    if (Streaming() && Con.PlainWaitingSince < 0 && Con.PlainColumn > Con.PlainSent) Con.PlainWaitingSince = monoms();
    Flush("write/scta");
}

void EndPlainLine()
{
    BreakPlainRow();
}

void FlushPlainRow()
{
    if (!Streaming()) return;
    SendPlainPart();
    Con.PlainWaitingSince = -1;
    if (std::fflush(stdout) != 0) {
        const int code = errno;
        Con.OutputBroken = true;
        ConsoleFail("write/scta", code, true);
    }
}

void writeln(const Text& text)
{
    write(text + "\r\n");
}

void window(int left, int top, int right, int bottom)
{
    auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
    Con.Left = clamp(left, 1, ScreenWidth) - 1;
    Con.Top = clamp(top, 1, ScreenHeight) - 1;
    Con.Right = clamp(right, Con.Left + 1, ScreenWidth) - 1;
    Con.Bottom = clamp(bottom, Con.Top + 1, ScreenHeight) - 1;
    Con.CursorX = Con.Left;
    Con.CursorY = Con.Top;
    Flush("GotoXY");
}

void GotoXY(int column, int row)
{
    int x = Con.Left + column - 1;
    int y = Con.Top + row - 1;
    Con.CursorX = x < 0 ? 0 : (x > ScreenWidth - 1 ? ScreenWidth - 1 : x);
    Con.CursorY = y < 0 ? 0 : (y > ScreenHeight - 1 ? ScreenHeight - 1 : y);
    Flush("GotoXY");
}

int WhereY()
{
    return Con.CursorY - Con.Top + 1;
}

void clrscr()
{
    for (int y = Con.Top; y <= Con.Bottom; ++y)
        for (int x = Con.Left; x <= Con.Right; ++x) Screen[y][x] = {' ', Con.TextColour};
    Con.CursorX = Con.Left;
    Con.CursorY = Con.Top;
    Flush("write10.scsba");
}

void clreol()
{
    for (int x = Con.CursorX; x <= Con.Right; ++x) PutCell(x, Con.CursorY, ' ', Con.TextColour);
    Flush("write/scta");
}

void setcolor(uint8_t attribute)
{
    if (Settings.ScreenMode != 0) return;
    Con.TextColour = Settings.Monochrome ? 7 : attribute;
}

void clearscreen()
{
    if (Settings.ScreenMode != 0) return;
    setcolor(7);
    clrscr();
}

void Fwrite(int column, int row, uint8_t attribute, const Text& text)
{
    int position = (row - 1) * ScreenWidth + (column - 1);
    for (char ch : text) {
        if (position >= 0 && position < ScreenWidth * ScreenHeight)
            Screen[position / ScreenWidth][position % ScreenWidth] = {static_cast<uint8_t>(ch), attribute};
        ++position;
    }
    Flush("Fwrite:CharA");
}

void olcrttransparent(uint8_t attribute, uint8_t character)
{
    if (Settings.Monochrome) attribute = 7;
    for (auto& line : Screen) {
        for (auto& cell : line) {
            cell.Attribute = attribute;
            if (character != 255) cell.Character = character;
        }
    }
    Flush("olcrttransparent/wcoc");
}

// Box styles: top-left, top-right, bottom-left, bottom-right, vertical,
// horizontal, fill (code page 437).
constexpr uint8_t BoxStyles[9][7] = {
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},  // blank: erases a box
    {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4, 0x20},  // single line
    {0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xCD, 0x20},  // double line
    {0xD5, 0xB8, 0xD4, 0xBE, 0xB3, 0xCD, 0x20},  // double horizontal, single vertical
    {0xD6, 0xB7, 0xD3, 0xBD, 0xBA, 0xC4, 0x20},  // single horizontal, double vertical
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0x20},  // solid block frame
    {0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0},  // light shade, filled
    {0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1},  // medium shade, filled
    {0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2},  // dark shade, filled
};

void drawbox(int column, int row, int innerWidth, int style, uint8_t attribute, int innerHeight)
{
    if (Settings.ScreenMode > 1) return;
    if (style < 0 || style > 8) return;
    const uint8_t* s = BoxStyles[style];
    auto c = [](uint8_t b) { return static_cast<char>(b); };
    int width = innerWidth < 0 ? 0 : innerWidth;
    Fwrite(column, row, attribute, c(s[0]) + Text(width, c(s[5])) + c(s[1]));
    for (int i = 1; i <= innerHeight; ++i)
        Fwrite(column, row + i, attribute, c(s[4]) + Text(width, c(s[6])) + c(s[4]));
    Fwrite(column, row + (innerHeight < 0 ? 0 : innerHeight) + 1, attribute,
           c(s[2]) + Text(width, c(s[5])) + c(s[3]));
}

void spinner()
{
    static const char cycle[4] = {'-', '\\', '|', '/'};
    Text t;
    t += cycle[Con.SpinnerStep];
    t += '\b';
    Con.SpinnerStep = (Con.SpinnerStep + 1) % 4;
    write(t);
}

void cursoron()
{
    Con.CursorVisible = true;
    Flush("cursoron/scci");
}

void cursoroff()
{
    Con.CursorVisible = false;
    Flush("cursoroff/scci");
}

bool KeyboardPresent()
{
    return (Con.Keyboard && TerminalKeysAvailable()) || Con.TestKeys;
}

bool ScreenOnTerminal()
{
    return Con.Drawing;
}

namespace {

// Takes the key bytes waiting on the keyboard without waiting; keypressed
// decodes them.
void TakeWaitingKeys()
{
    if (!Con.Keyboard) return;
    uint8_t buffer[64];
    const char* failedStep = "keypressed/pci";
    int n = TerminalReadKeys(buffer, sizeof buffer, failedStep);
    if (n < 0) ConsoleFail(failedStep, errno, false);
    if (n > 0) ConsoleFeedKeyBytes(Text(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n)));
}

// How long a wait may last while keys are waiting for the caller's
// keypressed: key bytes that may still become a longer key (an Esc that may
// turn out to be an Alt key) until they are due to be decoded as they
// stand, other waiting keys EscWaitMs (the caller looks at its keys between
// waits, one at a time). -1 when no key waits.
int KeyWaitLimitMs()
{
    if (Con.KeyPending) return EscWaitMs;
    if (Con.KeyBytes.empty()) return -1;
    KeyEvent probe;
    if (DecodeKeyBytes(reinterpret_cast<const uint8_t*>(Con.KeyBytes.data()), Con.KeyBytes.size(), false, probe) != 0)
        return EscWaitMs;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              Con.KeyBytesSince)
                            .count();
    return waited >= EscWaitMs ? EscWaitMs : static_cast<int>(EscWaitMs - waited);
}

}  // namespace

int MsUntil(int64_t deadline)
{
    constexpr int64_t Day = 86400000;
    const int64_t left = deadline - monoms();
    return left <= 0 ? 0 : static_cast<int>(left < Day ? left : Day);
}

int inputwait(int fd, int64_t deadline)
{
    FlushPlainRow();
    int timeout = MsUntil(deadline);
    const int keys = KeyWaitLimitMs();
    if (keys >= 0 && keys < timeout) timeout = keys;
    switch (WaitForInput(fd, timeout)) {
    case WakeDeadline: return InputDeadline;
    case WakePort: return InputReady;
    case WakeKeys:
        TakeWaitingKeys();
        return InputKeys;
    case WakeSignal: return InputSignal;
    default: return InputFailed;
    }
}

bool keywait(int64_t deadline)
{
    for (;;) {
        if (keypressed()) return true;
        const int woke = inputwait(-1, deadline);
        if (woke == InputFailed) ConsoleFail("keypressed/pci", errno, false);
        // Key bytes that make no key yet wait on; anything else ends the
        // wait (one wait to the deadline: a clock of the day that runs
        // faster than the monotonic one still gets its wake-up).
        if (woke != InputKeys) return keypressed();
    }
}

bool StopRequested()
{
    LogTerminationSignal();
    return TerminationSignalCount() > 0;
}

bool TerminalWentAway()
{
    return FirstTerminationSignal() == SIGHUP;
}

void SetFaxSessionSignals(bool inSession)
{
    Con.InFaxSession = inSession;
}

bool InFaxSession()
{
    return Con.InFaxSession;
}

bool KeyFromSignal()
{
    return Con.LastFromSignal;
}

bool keypressed()
{
    // The key test is the one call every waiting loop makes: a screen that
    // needs drawing anew (resized, resumed) is drawn from here, and a
    // plain row's waiting part goes out.
    if (Con.Drawing && TerminalRedrawDue()) Flush("keypressed/pci");
    if (Con.PlainWaitingSince >= 0 && MsSince(Con.PlainWaitingSince) >= PlainWaitMs) FlushPlainRow();
    if (Con.KeyPending) return true;
    LogTerminationSignal();
    int signals = TerminationSignalCount();
    if (!Con.InFaxSession && signals > Con.SignalsTaken) {
        Con.SignalsTaken = signals;
        Con.PendingFromSignal = true;
        Con.KeyPending = true;
        Con.PendingKey = KeyEvent();
        Con.PendingKey.Counts = true;
        Con.PendingKey.Code = 27;
        return true;
    }
    TakeWaitingKeys();
    if (Con.KeyBytes.empty()) return false;
    // An Esc (or the start of a key sequence) that just arrived: the rest of
    // the sequence follows at once if it is one, so wait for it briefly here
    // rather than until the next poll.
    KeyEvent probe;
    if (Con.Keyboard &&
        DecodeKeyBytes(reinterpret_cast<const uint8_t*>(Con.KeyBytes.data()), Con.KeyBytes.size(), false, probe) == 0 &&
        TerminalWaitKeys(EscWaitMs)) {
        uint8_t buffer[64];
        const char* failedStep = "keypressed/rci";
        int n = TerminalReadKeys(buffer, sizeof buffer, failedStep);
        if (n < 0) ConsoleFail(failedStep, errno, false);
        if (n > 0) Con.KeyBytes.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    }
    auto waited = std::chrono::steady_clock::now() - Con.KeyBytesSince;
    bool final = waited >= std::chrono::milliseconds(EscWaitMs);
    KeyEvent key;
    std::size_t used = DecodeKeyBytes(reinterpret_cast<const uint8_t*>(Con.KeyBytes.data()), Con.KeyBytes.size(),
                                      final, key);
    if (used == 0) return false;
    Con.KeyBytes.erase(0, used);
    Con.KeyBytesSince = std::chrono::steady_clock::now();
    if (!key.Counts) return false;
    Con.KeyPending = true;
    Con.PendingFromSignal = false;
    Con.PendingKey = key;
    return true;
}

uint8_t readkey()
{
    while (!keypressed()) {
        if (!KeyboardPresent() && Con.KeyBytes.empty()) return 27;
        keywait(monoms() + 1000);
    }
    Con.LastFromSignal = Con.PendingFromSignal;
    Con.PendingFromSignal = false;
    if (Con.SavedScanCode != 0) {
        uint8_t scan = Con.SavedScanCode;
        Con.SavedScanCode = 0;
        Con.KeyPending = false;
        return scan;
    }
    if (Con.PendingKey.Extended) {
        Con.SavedScanCode = Con.PendingKey.ScanCode;
        return 0;
    }
    Con.KeyPending = false;
    return Con.PendingKey.Code;
}

DateParts getdate()
{
    LocalClock c = LocalNow();
    return {c.Year, c.Month, c.Day, c.DayOfWeek};
}

TimeParts gettime()
{
    LocalClock c = LocalNow();
    return {c.Hour, c.Minute, c.Second, c.Milliseconds};
}

Text ClockText(const TimeParts& t)
{
    return PadZero(NumberToText(t.Hour), 2) + ":" + PadZero(NumberToText(t.Minute), 2) + ":" +
           PadZero(NumberToText(t.Second), 2);
}

int32_t daysecond()
{
    LocalClock c = LocalNow();
    return c.Hour * 3600 + c.Minute * 60 + c.Second;
}

double dayclock()
{
    LocalClock c = LocalNow();
    return c.Hour * 3600 + c.Minute * 60 + c.Second + c.Milliseconds / 1000.0;
}

int32_t DaySecondsBetween(int32_t start, int32_t now)
{
    int32_t d = now - start;
    return d < 0 ? d + 86400 : d;
}

double DayClockBetween(double start, double now)
{
    double d = now - start;
    return d < 0 ? d + 86400.0 : d;
}

int64_t monoms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t MsSince(int64_t start)
{
    return monoms() - start;
}

int64_t NextSecondAt()
{
    // One millisecond into the new second: the clocks are read to the
    // millisecond, and a wake-up just before the change would find the old one.
    return monoms() + (1000 - LocalNow().Milliseconds) + 1;
}

void delay(int milliseconds)
{
    FlushPlainRow();
    SleepMilliseconds(milliseconds);
}

Text EnvironmentText(const Text& name)
{
    return EnvironmentValue(name);
}

void consoledone()
{
    if (Con.Done) return;
    Con.TextColour = 7;
    if (Streaming() && !Con.PlainLine.empty()) EmitPlainLine();
    Flush("write/scta");
    Con.Done = true;
    Con.Drawing = false;
    Con.Keyboard = false;
    TerminalRestore();
}

void consolehalt(int exitCode)
{
    consoledone();
    EndRun(exitCode);
}

ScreenCell ScreenAt(int column, int row)
{
    if (column < 1 || column > ScreenWidth || row < 1 || row > ScreenHeight) return {0, 0};
    return Screen[row - 1][column - 1];
}

Text ScreenRowText(int row)
{
    Text t;
    if (row < 1 || row > ScreenHeight) return t;
    for (int x = 0; x < ScreenWidth; ++x) t += static_cast<char>(Screen[row - 1][x].Character);
    return t;
}
