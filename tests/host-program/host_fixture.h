// Shared pieces of the host-mode tests: a home directory with ORLIX.CNF,
// the statistics file as bytes, a set clock (libfaketime) and an 80 x 25
// tmux pane whose terminal the program draws on and takes its keys from.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modemsim.h"

// Whether `part` occurs in `text`.
bool Has(const std::string& text, const std::string& part);

// The 20 bytes of ORLIX.DAT.
using StatBytes = std::array<uint8_t, 20>;

// A record as the program makes it, with the given words at offsets 8..18.
StatBytes StatRecord(uint16_t data, uint16_t faxes, uint16_t aborted, uint16_t crash, uint16_t pending,
                     uint16_t voice, uint8_t lead = 0x1A);
void WriteStatFile(const std::string& home, const StatBytes& bytes);
// The file's bytes (empty when missing).
std::string ReadStatFile(const std::string& home);
std::string Hex(const std::string& bytes);
std::string Hex(const StatBytes& bytes);
uint16_t WordAt(const std::string& bytes, std::size_t offset);

// The modem's side of every host run: the DTR toggle and one init string.
ModemScript HostScript(const std::string& init = "ATZ");
// Answers for the commands of the modem reset that terminate sends.
void AnswerReset(ModemScript& script);

// Options for a host run in a fresh home with this ORLIX.CNF (PO=1 added
// in front). With `clock` ("2026-12-20 11:59:30", optionally followed by
// " x10" for a clock ten times as fast) the program runs under libfaketime
// from that moment on; waits on the monotonic clock stay real.
SimRunOptions HostRun(const std::string& config, const std::vector<std::string>& args,
                      const std::string& clock = "");

// One cell of a captured screen: code page 437 character and colours as the
// terminal shows them (0-15, the ANSI order translated back to the
// program's attribute order; -1 for the terminal's default).
struct PaneCell {
    uint8_t Character = ' ';
    int Foreground = -1;
    int Background = -1;
    // The attribute byte the colours make (default colours as 7 on 0).
    uint8_t Attribute() const;
};

struct PaneScreen {
    std::vector<std::vector<PaneCell>> Rows;   // 25 rows of 80 cells
    const PaneCell& At(int column, int row) const;   // 1-based
    std::string RowText(int row) const;              // code page 437 bytes
    // The bytes at (column, row) for text.size() cells.
    std::string TextAt(int column, int row, std::size_t length) const;
    // Where text first appears (column, row), or (0, 0).
    std::pair<int, int> Find(const std::string& text) const;
    std::string Dump() const;
};

// An 80 x 25 tmux pane on a private server. The pane itself runs only a
// sleep; its terminal is given to the program as its console.
class TmuxPane {
public:
    TmuxPane();
    ~TmuxPane();
    bool Ok() const { return !Tty.empty(); }
    std::string Tty;
    // tmux send-keys with these key names ("Enter", "Escape", "C-a", "M-q").
    void Keys(const std::vector<std::string>& keys) const;
    PaneScreen Capture() const;
    // Blanks the pane (what a program left on it stays there otherwise).
    void Clear() const;
    // Captures until `text` is on the screen, at most timeoutMs.
    bool WaitFor(const std::string& text, long timeoutMs, PaneScreen* screen = nullptr) const;

private:
    std::string Socket;
    std::string Tmux(const std::string& arguments) const;
};

// Runs the script in a thread while the test drives the pane.
class BackgroundRun {
public:
    BackgroundRun(const ModemScript& script, const SimRunOptions& options);
    ~BackgroundRun();
    SimRun Wait();

private:
    struct State;
    State* S;
};

// Runs the script and puts the file `name` into the home directory after
// `afterMs` (an exit semaphore that ends a run that has settled down).
SimRun RunWithFileAfter(const ModemScript& script, const SimRunOptions& options, long afterMs,
                        const std::string& name);
