/*
 * Builds a simulated host-mode run (scratch home directory, config, environment, modem script) and
 * reads back what it leaves: the binary counter file and, through a private tmux server, the
 * screen. A test passes HostScript and HostRun to RunModemSim, or to RunWithFileAfter when a file
 * must appear during the run, which BackgroundRun keeps going on a thread. On the screen side,
 * TmuxPane captures the pane as text with escape sequences, ParseCapture turns that into 25 rows
 * of 80 CP437 cells, and the PaneScreen methods search them with 1-based columns and rows.
 */
#include "host_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "console/console.h"
#include "fastclock.h"
#include "filetext.h"

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The six words lie low byte first from offset 8, in the order of the array and not of the file's
// other bytes, which stay zero. The pending minute is thus at offset 16: 12:00 is 720 = 0x02D0,
// stored as D0 02.
StatBytes StatRecord(uint16_t data, uint16_t faxes, uint16_t aborted, uint16_t crash, uint16_t pending,
                     uint16_t voice, uint8_t lead)
{
    StatBytes b{};
    b[0] = lead;
    const uint16_t words[6] = {data, faxes, aborted, crash, pending, voice};
    for (int i = 0; i < 6; ++i) {
        b[8 + 2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
        b[9 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
    }
    return b;
}

void WriteStatFile(const std::string& home, const StatBytes& bytes)
{
    WriteHomeFile(home, "ORLIX.DAT", std::string(bytes.begin(), bytes.end()));
}

std::string ReadStatFile(const std::string& home)
{
    return ReadFileText(home + "/ORLIX.DAT");
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    // Reading through unsigned char keeps bytes from 0x80 up at two digits; sign extension would
    // print eight and overflow the small buffer's room.
    for (unsigned char c : bytes) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::string Hex(const StatBytes& bytes)
{
    return Hex(std::string(bytes.begin(), bytes.end()));
}

// A file too short to hold the word gives 0, the same as a stored zero.
uint16_t WordAt(const std::string& bytes, std::size_t offset)
{
    if (bytes.size() < offset + 2) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

// An empty init leaves out the init exchange, so the script expects nothing beyond the DTR drop
// and raise.
ModemScript HostScript(const std::string& init)
{
    ModemScript s;
    s.ExpectDtrDrop().ExpectDtrRaise();
    if (!init.empty()) s.Expect(init).Reply("OK");
    return s;
}

void AnswerReset(ModemScript& script)
{
    script.Answer("ATH0").Answer("AT+FCLASS=0").Answer("ATZ");
}

SimRunOptions HostRun(const std::string& config, const std::vector<std::string>& args, const std::string& clock)
{
    SimRunOptions o;
    o.HomeDir = MakeTempDir("orlix-host");
    WriteHomeFile(o.HomeDir, "ORLIX.CNF", "PO=1\n" + config);
    o.Args = args;
    // The config path goes last, after the caller's own arguments.
    o.Args.push_back("$" + o.HomeDir + "/ORLIX.CNF");
    // With UTC the faked clock reads the same on machines in any time zone.
    o.Env["TZ"] = "UTC";
    o.Env["TERM"] = "screen";
    if (!clock.empty()) {
        o.Env["LD_PRELOAD"] = FakeTimeLibrary;
        o.Env["FAKETIME"] = "@" + clock;
        // The monotonic clock stays real, so waits measured on it are not sped up by a factor such
        // as x4.
        o.Env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
        // Without caching, a test that rewrites a timestamp file during the run sees the new time
        // take effect.
        o.Env["FAKETIME_NO_CACHE"] = "1";
        // A sanitizer build would refuse a library loaded ahead of its runtime.
        const char* asan = std::getenv("ASAN_OPTIONS");
        o.Env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    }
    return o;
}

// ---------------------------------------------------------------- the pane

uint8_t PaneCell::Attribute() const
{
    // Colours below zero mean the terminal's default and become 7 on 0. Background goes into the
    // high four bits: foreground 15 on background 1 gives 0x1F.
    int fg = Foreground < 0 ? 7 : Foreground;
    int bg = Background < 0 ? 0 : Background;
    return static_cast<uint8_t>((bg << 4) | fg);
}

const PaneCell& PaneScreen::At(int column, int row) const
{
    // Positions outside the screen yield this shared blank cell, so callers can read past an edge
    // without checking.
    static const PaneCell none;
    if (row < 1 || row > static_cast<int>(Rows.size())) return none;
    const auto& r = Rows[row - 1];
    if (column < 1 || column > static_cast<int>(r.size())) return none;
    return r[column - 1];
}

std::string PaneScreen::RowText(int row) const
{
    std::string t;
    for (int c = 1; c <= 80; ++c) t += static_cast<char>(At(c, row).Character);
    return t;
}

std::string PaneScreen::TextAt(int column, int row, std::size_t length) const
{
    std::string t;
    for (std::size_t i = 0; i < length; ++i) t += static_cast<char>(At(column + static_cast<int>(i), row).Character);
    return t;
}

std::pair<int, int> PaneScreen::Find(const std::string& text) const
{
    // Each cell is one byte, so an offset in the row text is the column minus 1. Text that runs
    // over a row's end is not found, and {0, 0} can mean "none" because positions start at 1.
    for (int r = 1; r <= static_cast<int>(Rows.size()); ++r) {
        std::size_t at = RowText(r).find(text);
        if (at != std::string::npos) return {static_cast<int>(at) + 1, r};
    }
    return {0, 0};
}

std::string PaneScreen::Dump() const
{
    std::string out;
    for (int r = 1; r <= static_cast<int>(Rows.size()); ++r) {
        std::string line;
        for (char c : RowText(r)) {
            auto b = static_cast<uint8_t>(c);
            line += (b >= 32 && b < 127) ? c : (b == 0xCD || b == 0xC4 ? '-' : (b == 0xBA || b == 0xB3 ? '|' : '+'));
        }
        out += (r < 10 ? " " : "") + std::to_string(r) + " " + line + "\n";
    }
    return out;
}

namespace {

// The program's colour order (blue 1, red 4) from the ANSI order (red 1, blue 4).
constexpr int FromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Characters without a CP437 equivalent become '?'.
uint8_t ToCp437(uint32_t code)
{
    if (code < 128) return static_cast<uint8_t>(code);
    for (int i = 0; i < 256; ++i)
        if (Cp437ToUnicode[i] == code) return static_cast<uint8_t>(i);
    return '?';
}

void ApplySgr(const std::string& params, int& fg, int& bg)
{
    // The colours are changed in place and keep their value when no code touches them. An empty
    // list, as in ESC[m, counts as 0 and resets both. Codes not listed, such as 1 for bold, are
    // ignored.
    std::vector<int> p;
    std::stringstream s(params);
    std::string part;
    while (std::getline(s, part, ';')) p.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
    if (p.empty()) p.push_back(0);
    for (std::size_t i = 0; i < p.size(); ++i) {
        int v = p[i];
        if (v == 0) fg = bg = -1;
        else if (v >= 30 && v <= 37) fg = FromAnsi[v - 30];
        else if (v == 39) fg = -1;
        else if (v >= 40 && v <= 47) bg = FromAnsi[v - 40];
        else if (v == 49) bg = -1;
        else if (v >= 90 && v <= 97) fg = 8 + FromAnsi[v - 90];
        else if (v >= 100 && v <= 107) bg = 8 + FromAnsi[v - 100];
        else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
            // Palette entries from 16 up are all shown as 7. For 38;5;12, n is 12 and the result
            // is 8 + FromAnsi[4] = 9.
            int n = p[i + 2];
            int c = n < 8 ? FromAnsi[n] : (n < 16 ? 8 + FromAnsi[n - 8] : 7);
            (v == 38 ? fg : bg) = c;
            // Steps over the 5 and the index, which would otherwise be read as codes of their own.
            i += 2;
        }
    }
}

PaneScreen ParseCapture(const std::string& text)
{
    PaneScreen screen;
    // Declared outside the row handling because a colour stays in force across line ends until
    // another sequence changes it.
    int fg = -1, bg = -1;
    std::vector<PaneCell> row;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            row.resize(80);
            screen.Rows.push_back(row);
            row.clear();
            ++i;
            continue;
        }
        if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
            if (end < text.size() && text[end] == 'm') ApplySgr(text.substr(i + 2, end - i - 2), fg, bg);
            // If the text ends inside a sequence, this lands past the end and the loop stops.
            i = end + 1;
            continue;
        }
        // Decodes UTF-8: the lead byte gives the length and top bits, each following byte six
        // more. E2 95 90 becomes 0x2, 0x95, then 0x2550, the double horizontal line, which is 0xCD
        // in CP437.
        uint32_t code = c;
        std::size_t len = 1;
        if (c >= 0xF0) { code = c & 0x07; len = 4; }
        else if (c >= 0xE0) { code = c & 0x0F; len = 3; }
        else if (c >= 0xC0) { code = c & 0x1F; len = 2; }
        for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += len;
        PaneCell cell;
        cell.Character = ToCp437(code);
        cell.Foreground = fg;
        cell.Background = bg;
        row.push_back(cell);
    }
    if (!row.empty()) {
        row.resize(80);
        screen.Rows.push_back(row);
    }
    // Callers get exactly 25 rows, whether the capture was shorter or longer.
    screen.Rows.resize(25, std::vector<PaneCell>(80));
    return screen;
}

std::string Output(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

}  // namespace

TmuxPane::TmuxPane()
{
    static int panes = 0;
    // Process id and counter give each pane a server of its own, so killing it in the destructor
    // leaves other panes and the user's sessions alone.
    Socket = "orlix-test-" + std::to_string(getpid()) + "-" + std::to_string(++panes);
    // No user config is loaded, the long sleep keeps the pane open, and without the status line
    // all 25 rows belong to it.
    Tmux("-f /dev/null new-session -d -x 80 -y 25 'sleep 100000' \\; set-option -g status off");
    std::string tty = Tmux("display -p '#{pane_tty}'");
    while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r')) tty.pop_back();
    std::string size = Tmux("display -p '#{pane_width}x#{pane_height}'");
    // Tty is set only if the pane really has the expected size; a failed tmux start gives empty
    // output and leaves it unset too.
    if (size.rfind("80x25", 0) == 0) Tty = tty;
}

TmuxPane::~TmuxPane()
{
    Tmux("kill-server");
}

std::string TmuxPane::Tmux(const std::string& arguments) const
{
    return Output("tmux -L " + Socket + " " + arguments + " 2>/dev/null");
}

void TmuxPane::Keys(const std::vector<std::string>& keys) const
{
    std::string line = "send-keys -t 0";
    // The shell sees each key in single quotes, so a key must not contain one.
    for (const std::string& k : keys) line += " '" + k + "'";
    Tmux(line);
}

void TmuxPane::Clear() const
{
    FILE* tty = std::fopen(Tty.c_str(), "w");
    if (tty == nullptr) return;
    // Colours are reset before the erase so that the cleared cells take the default background.
    std::fputs("\x1b[0m\x1b[2J\x1b[H", tty);
    std::fclose(tty);
    Tmux("clear-history");
}

PaneScreen TmuxPane::Capture() const
{
    // The -e option keeps the colour sequences and -N the trailing blanks, both of which
    // ParseCapture turns into cells.
    return ParseCapture(Tmux("capture-pane -p -e -N -t 0"));
}

bool TmuxPane::WaitFor(const std::string& text, long timeoutMs, PaneScreen* screen) const
{
    // Looks at least once, even with a timeout of 0. The last capture is handed out on failure
    // too, so the caller can dump it.
    auto begin = std::chrono::steady_clock::now();
    for (;;) {
        PaneScreen s = Capture();
        if (screen != nullptr) *screen = s;
        if (s.Find(text).first != 0) return true;
        if (std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(timeoutMs)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

struct BackgroundRun::State {
    SimRun Result;
    std::thread Thread;
    bool Joined = false;
};

BackgroundRun::BackgroundRun(const ModemScript& script, const SimRunOptions& options) : S(new State)
{
    // The thread works on its own copies of script and options, since the caller's may be gone
    // before the run ends. Result belongs to the thread until it is joined.
    S->Thread = std::thread([this, script, options] { S->Result = RunModemSim(script, options); });
}

BackgroundRun::~BackgroundRun()
{
    // Destroying a thread that is still joinable would terminate the test program, so this blocks
    // until the run is over.
    if (!S->Joined) S->Thread.join();
    delete S;
}

SimRun BackgroundRun::Wait()
{
    if (!S->Joined) {
        S->Thread.join();
        S->Joined = true;
    }
    return S->Result;
}

SimRun RunWithFileAfter(const ModemScript& script, const SimRunOptions& options, long afterMs, const std::string& name)
{
    BackgroundRun run(script, options);
    // The delay is real time from the start of the thread: 2500 ms is 10 s on a clock set to x4.
    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
    WriteHomeFile(options.HomeDir, name, "");
    return run.Wait();
}
