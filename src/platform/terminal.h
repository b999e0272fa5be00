// The POSIX side of the console: the controlling terminal on standard input
// and output, its raw keyboard mode, the restoring of the terminal on every
// way out, the termination signals, local time, sleeping, directory listings
// and the environment. The console unit (console/console.cpp) is the only
// user of the terminal calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// --- terminal -------------------------------------------------------------

// Decides whether the console draws on a terminal: standard output must be a
// terminal. Keys are read only when standard input is one too; it is then
// switched to raw mode (no echo, no line editing, no signal keys, reads that
// never wait). Installs the exit and signal handlers that restore it.
// Returns false with errno set when the terminal settings cannot be read.
struct TerminalState {
    bool Drawing = false;   // standard output is a terminal
    bool Keys = false;      // standard input is a terminal in raw mode
};
bool TerminalOpen(TerminalState& state);

// Writes bytes to standard output (through the C library's stream, so the
// order with other output on standard output is kept) and flushes them.
// Returns false with errno set when the write failed.
bool TerminalWrite(const char* data, std::size_t length);

// Takes whatever key bytes are waiting on standard input without waiting.
// Returns the number of bytes (0 when none), or -1 with errno set on a
// failed call. A terminal that hung up reads as no bytes from then on.
int TerminalReadKeys(uint8_t* buffer, std::size_t capacity, const char*& failedStep);

// Waits at most the given time for key bytes; true when some are waiting.
bool TerminalWaitKeys(int milliseconds);
// The descriptor keys are read from (standard input in raw mode), for a
// wait that is to end when a key is pressed; -1 when keys are not read or
// the keyboard side hung up.
int TerminalKeyDescriptor();
// False once the keyboard side hung up or ended: no key will come again.
bool TerminalKeysAvailable();

// The bytes written when the terminal is given back (attributes reset,
// cursor shown and placed); the console keeps it current.
void TerminalSetRestoreText(const std::string& text);

// Gives the terminal back: the restore text, then the saved terminal
// settings. Safe to call more than once; later calls do nothing.
void TerminalRestore();

// True once the terminal size changed, or the program was resumed after a
// suspension, since the last call: the screen is to be drawn anew.
bool TerminalResized();
// The same without taking the news: a redraw is due.
bool TerminalRedrawDue();

// --- termination signals --------------------------------------------------

// Installs the counting handlers and ignores SIGPIPE (TerminalOpen does it
// too).
void InstallTerminationHandlers();
// Number of SIGTERM, SIGHUP and SIGINT received so far.
int TerminationSignalCount();
// The first of them that came (0 before any).
int FirstTerminationSignal();
// The terminal went away without its hang-up signal (a write to it failed
// with EIO): counted as a hang-up signal that came, taken at the next poll.
void TakeTerminalHangUp();

// --- waiting --------------------------------------------------------------

// What ended a wait.
enum WakeReason : uint8_t {
    WakeDeadline = 0,   // the time ran out
    WakePort = 1,       // the descriptor waited on is readable (or hung up)
    WakeKeys = 2,       // key bytes are waiting on the keyboard
    WakeSignal = 3,     // a termination signal came (also one just before the wait)
};

// Waits up to timeoutMs (0: only looks, -1: no limit) until the descriptor
// fd (-1: none) is readable, key bytes arrive on the keyboard, or a
// termination signal comes. A signal that arrived before the wait began
// still ends it at once, so no signal waits for a time-out. Returns the
// reason, or -1 with errno set when poll() failed.
int WaitForInput(int fd, int timeoutMs);

// --- time, sleep, files, environment --------------------------------------

struct LocalClock {
    int Year, Month, Day, DayOfWeek;          // DayOfWeek 0 = Sunday
    int Hour, Minute, Second, Milliseconds;
};
LocalClock LocalNow();
void SleepMilliseconds(int milliseconds);

struct DirectoryEntry {
    std::string Name;
    uint64_t Size = 0;
    bool ReadOnly = false;
};
// The regular files of a directory (symbolic links followed), or false when
// the directory cannot be read.
bool ListRegularFiles(const std::string& directory, std::vector<DirectoryEntry>& entries);

// Value of an environment variable, empty when it is not set.
std::string EnvironmentValue(const std::string& name);
