// The real program on a real terminal: orlix /INIT runs in a tmux pane of
// 80 x 25 against the scripted modem, and the pane is read back with its
// colours after the program ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console_fixture.h"
#include "filetext.h"
#include "modemsim.h"

namespace {

struct PaneCell {
    std::string Glyph = " ";   // UTF-8
    int Foreground = -1;       // ANSI colour 0..15, -1 the terminal's default
    int Background = -1;
    bool Reverse = false;
};

using Pane = std::vector<std::vector<PaneCell>>;   // [row 0..24][column 0..79]

// Reads the output of capture-pane -p -e: text with SGR colour changes that
// carry over from one line to the next.
Pane ParsePane(const std::string& text)
{
    Pane pane(25, std::vector<PaneCell>(80));
    int fg = -1, bg = -1;
    bool reverse = false;
    std::size_t row = 0, column = 0;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++row;
            column = 0;
            ++i;
            continue;
        }
        if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = text.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
            if (end == std::string::npos) break;
            if (text[end] == 'm') {
                std::vector<int> params;
                std::stringstream s(text.substr(i + 2, end - i - 2));
                std::string p;
                while (std::getline(s, p, ';')) params.push_back(p.empty() ? 0 : std::stoi(p));
                if (params.empty()) params.push_back(0);
                for (std::size_t k = 0; k < params.size(); ++k) {
                    int v = params[k];
                    if (v == 0) {
                        fg = bg = -1;
                        reverse = false;
                    }
                    else if (v == 7) reverse = true;
                    else if (v == 27) reverse = false;
                    else if (v >= 30 && v <= 37) fg = v - 30;
                    else if (v >= 90 && v <= 97) fg = v - 90 + 8;
                    else if (v == 39) fg = -1;
                    else if (v >= 40 && v <= 47) bg = v - 40;
                    else if (v >= 100 && v <= 107) bg = v - 100 + 8;
                    else if (v == 49) bg = -1;
                    else if ((v == 38 || v == 48) && k + 2 < params.size() && params[k + 1] == 5) {
                        (v == 38 ? fg : bg) = params[k + 2];
                        k += 2;
                    }
                }
            }
            i = end + 1;
            continue;
        }
        std::size_t length = c < 0x80 ? 1 : (c >= 0xF0 ? 4 : (c >= 0xE0 ? 3 : 2));
        if (row < 25 && column < 80) {
            pane[row][column].Glyph = text.substr(i, length);
            pane[row][column].Foreground = fg;
            pane[row][column].Background = bg;
            pane[row][column].Reverse = reverse;
        }
        ++column;
        i += length;
    }
    return pane;
}

std::string RowText(const Pane& pane, int row, int from, int to)
{
    std::string t;
    for (int c = from; c <= to; ++c) t += pane[row - 1][c - 1].Glyph;
    return t;
}

// ANSI colour numbers as the pane reports them.
constexpr int Black = 0, Red = 1, Blue = 4, Grey = 7, BrightYellow = 11, BrightCyan = 14, BrightWhite = 15;

// What orlix /INIT left in an 80 x 25 tmux pane, with the files the pane's
// shell wrote: orlix.rc (its exit status), tty.before/tty.after (the terminal
// settings around the run), cursor.txt (the cursor position at the end).
struct TmuxRun {
    std::string HomeDir;
    std::string ExitStatus;
    Pane Screen;
    std::string Transcript;
};

void RunInitInTmux(const std::string& homeDir, const std::string& environment, TmuxRun& result)
{
    WriteHomeFile(homeDir, "ORLIX.CNF", "PO=1\n");
    // The pane runs orlix between two readings of the terminal settings and
    // then stays open, so that the screen it left is what gets captured.
    const std::string script =
        "printf 'set -g status off\\n' > tmux.conf\n"
        "tmux -S ./tmux.sock -f ./tmux.conf new-session -d -x 80 -y 25 -s orlix "
        "\"stty -g > tty.before; " + environment + " '" ORLIX_BINARY "' /INIT; echo \\$? > orlix.rc; "
        "stty -g > tty.after; exec sleep 60\"\n"
        "i=0; while [ ! -s tty.after ] && [ $i -lt 400 ]; do sleep 0.1; i=$((i+1)); done\n"
        "sleep 0.2\n"
        "tmux -S ./tmux.sock capture-pane -p -e -t orlix > screen.txt\n"
        "tmux -S ./tmux.sock display-message -p -t orlix '#{cursor_x} #{cursor_y}' > cursor.txt\n"
        "tmux -S ./tmux.sock kill-server\n";
    ModemScript modem;
    modem.Answer("AT.*", {"OK"}, SimMatch::Regex);
    modem.ExpectExit(0, 60000);
    SimRunOptions options;
    options.Program = "/bin/sh";
    options.Args = {"-c", script};
    options.HomeDir = homeDir;
    options.TimeLimitMs = 70000;
    SimRun run = RunModemSim(modem, options);
    result.Transcript = run.Transcript;
    std::string rc = ReadFileText(homeDir + "/orlix.rc");
    result.ExitStatus = rc.substr(0, rc.find('\n'));
    result.Screen = ParsePane(ReadFileText(homeDir + "/screen.txt"));
}

TEST(TerminalScreen, StatusScreenInTmux)
{
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    TempDir home;
    TmuxRun run;
    RunInitInTmux(home.Path(), "", run);
    ASSERT_FALSE(run.ExitStatus.empty()) << "orlix did not end in the pane\n" << run.Transcript;
    const std::string& rc = run.ExitStatus;
    const Pane& pane = run.Screen;
    // Title bar: row 1 black on grey with the banner, nothing scrolled away.
    EXPECT_NE(RowText(pane, 1, 1, 80).find("ORLIX32 60ph"), std::string::npos) << RowText(pane, 1, 1, 80);
    for (int column : {1, 10, 40}) {
        EXPECT_EQ(pane[0][column - 1].Background, Grey) << column;
        EXPECT_EQ(pane[0][column - 1].Foreground, Black) << column;
    }
    // The double frame, columns 43-80, rows 3-22, white on blue.
    EXPECT_EQ(RowText(pane, 3, 43, 43), "\u2554");
    EXPECT_EQ(RowText(pane, 3, 80, 80), "\u2557");
    EXPECT_EQ(RowText(pane, 22, 43, 43), "\u255A");
    EXPECT_EQ(RowText(pane, 22, 80, 80), "\u255D");
    EXPECT_EQ(RowText(pane, 3, 44, 46), "\u2550\u2550\u2550");
    EXPECT_EQ(RowText(pane, 5, 43, 43), "\u255F");
    EXPECT_EQ(RowText(pane, 5, 80, 80), "\u2562");
    EXPECT_EQ(RowText(pane, 3, 59, 59), "\u2564");
    for (int row = 6; row <= 21; ++row) {
        EXPECT_EQ(RowText(pane, row, 43, 43), "\u2551") << row;
        EXPECT_EQ(RowText(pane, row, 80, 80), "\u2551") << row;
    }
    EXPECT_EQ(pane[2][42].Foreground, BrightWhite);
    EXPECT_EQ(pane[2][42].Background, Blue);
    EXPECT_EQ(pane[21][79].Background, Blue);
    // Row 4: the Port and DTE fields.
    EXPECT_EQ(RowText(pane, 4, 45, 51), "Port: 1");
    EXPECT_EQ(pane[3][44].Foreground, BrightYellow);
    EXPECT_EQ(pane[3][50].Foreground, BrightYellow);
    EXPECT_EQ(RowText(pane, 4, 69, 72), "DTE:");
    EXPECT_EQ(pane[3][68].Foreground, BrightYellow);
    EXPECT_NE(RowText(pane, 4, 74, 74).find_first_of("0123456789"), std::string::npos);
    EXPECT_EQ(pane[3][73].Foreground, BrightCyan);
    EXPECT_EQ(pane[3][73].Background, Blue);
    // The status line on row 24 with the program's errorlevel, white on red.
    const std::string statusLine = RowText(pane, 24, 1, 80);
    EXPECT_NE(statusLine.find("Exit Errorlevel [" + rc + "]"), std::string::npos) << statusLine;
    EXPECT_EQ(pane[23][1].Background, Red);
    EXPECT_EQ(pane[23][1].Foreground, BrightWhite);
    // The terminal was given back: settings as before, cursor below the
    // status line at the left edge.
    EXPECT_EQ(ReadFileText(home.Path() + "/tty.before"), ReadFileText(home.Path() + "/tty.after"));
    EXPECT_EQ(ReadFileText(home.Path() + "/cursor.txt"), "0 24\n");
}

TEST(TerminalScreen, NoColorDrawsWithoutColours)
{
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    TempDir home;
    TmuxRun run;
    RunInitInTmux(home.Path(), "NO_COLOR=1", run);
    ASSERT_FALSE(run.ExitStatus.empty()) << "orlix did not end in the pane\n" << run.Transcript;
    const Pane& pane = run.Screen;
    // The same layout; light backgrounds in reverse video, no colour at all.
    EXPECT_NE(RowText(pane, 1, 1, 80).find("ORLIX32 60ph"), std::string::npos);
    EXPECT_TRUE(pane[0][0].Reverse);
    EXPECT_EQ(RowText(pane, 3, 43, 43), "\u2554");
    EXPECT_EQ(RowText(pane, 4, 45, 49), "Port:");
    EXPECT_NE(RowText(pane, 24, 1, 80).find("Exit Errorlevel [" + run.ExitStatus + "]"), std::string::npos);
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const PaneCell& c = pane[row - 1][column - 1];
            EXPECT_EQ(c.Foreground, -1) << row << "," << column;
            EXPECT_EQ(c.Background, -1) << row << "," << column;
        }
    }
    EXPECT_FALSE(pane[2][42].Reverse);
}

}  // namespace

namespace {

// A program whose terminal goes away (the window closed, the line hung up)
// gets SIGHUP: it takes it as Esc at its next key poll, stops drawing on the
// dead terminal instead of failing on it, and ends in order.
TEST(TerminalScreen, HangUpActsAsEscAndTheRunEndsInOrder)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        close(master);
        close(ready[0]);
        setsid();
        int fd = open(slave.c_str(), O_RDWR);   // becomes the controlling terminal
        dup2(fd, 0);
        dup2(fd, 1);
        consoleinit();
        if (::write(ready[1], "r", 1) != 1) _exit(90);
        for (int i = 0; i < 2000 && !keypressed(); ++i) {
            Fwrite(1, 1 + i % 25, 31, "drawing on a terminal that may be gone");
            delay(5);
        }
        if (!keypressed() || readkey() != 27 || !StopRequested()) _exit(91);
        consolehalt(7);
    }
    close(ready[1]);
    char b = 0;
    // Read what the child draws until it is ready, then hang up.
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    char buffer[4096];
    for (int i = 0; i < 5; ++i) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && read(master, buffer, sizeof buffer) <= 0) break;
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace

namespace {

// Everything a child process draws on a pseudo-terminal, as raw bytes.
std::string DrawOnPty(void (*draw)())
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
    std::string slave = ptsname(master);
    pid_t child = fork();
    if (child == 0) {
        close(master);
        int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        dup2(fd, 0);
        dup2(fd, 1);
        consoleinit();
        draw();
        consoledone();
        _exit(0);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            while (poll(&p, 1, 50) > 0 && (n = read(master, buffer, sizeof buffer)) > 0)
                out.append(buffer, static_cast<std::size_t>(n));
            break;
        }
    }
    if (child > 0) waitpid(child, nullptr, 0);
    close(master);
    return out;
}

TEST(TerminalScreen, OutsideTextNeverReachesTheTerminalAsControls)
{
    std::string out = DrawOnPty([] {
        writeln("caller: \x1b]0;title\x07\x1b[2Jend");
        Fwrite(1, 10, 31, "id \x1b[31m\x07\x0d\x0a\x08\x9b" "1m");
    });
    ASSERT_FALSE(out.empty());
    // Our own sequences are CSI moves and colours only: no OSC, no bell, no
    // CR, LF or backspace, no 8-bit CSI.
    EXPECT_EQ(out.find("\x1b]"), std::string::npos);
    for (char c : {'\x07', '\x08', '\x0d', '\x0a'}) EXPECT_EQ(out.find(c), std::string::npos) << int(c);
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
    // The bytes show as their glyphs: Esc as an arrow, bell as a bullet,
    // 0x9B as the cent sign.
    EXPECT_NE(out.find("\u2190]0;title"), std::string::npos);
    EXPECT_NE(out.find("\u2190[2Jend"), std::string::npos);
    EXPECT_NE(out.find("id \u2190[31m\u2022\u266A\u25D9\u25D8\u00A2" "1m"), std::string::npos);
    // Colours: white on blue for the direct write.
    EXPECT_NE(out.find("\x1b[0;97;44m"), std::string::npos);
}

}  // namespace
