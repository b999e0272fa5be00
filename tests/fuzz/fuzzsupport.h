// In-process runs of the program's parsers for the libFuzzer harnesses: the
// screen without a terminal (standard output thrown away), the log off, a
// private home directory, and every end of the run turned into a return to
// the harness instead of a process exit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"

// Once per process: the home directory and the hooks.
void FuzzInit();
// Before each input: the run-wide records back to their start values.
void FuzzReset();
// Runs one step; returns -1 when it returned, else the exit code of the end
// of the run it took.
int FuzzRun(void (*step)());
// A modem line of its own for this input, in place of the line that answers
// OK to everything. The modem sends `first` at once; then every command it
// gets (a line starting with AT ended by CR, or a frame or data block ended
// by an unpaired DLE ETX) is answered with the next of `replies`, written as
// it stands; after `quietMs` without a command the next reply goes unasked.
// Once the replies have run out the modem answers OK to every command and,
// with hangUp, hangs up after `quietMs` without one (the line closes: the
// program's next read fails).
void FuzzScriptedLine(const std::string& first, const std::vector<std::string>& replies, bool hangUp,
                      int quietMs = 30);
// Back to the common line; ends the scripted line's modem (waits for it).
// FuzzReset does this too.
void FuzzEndScriptedLine();
// The home directory of this process (a fresh directory under /tmp).
const Text& FuzzHome();
// The whole content of a file the harness checks; FuzzFail(what) when it
// cannot be opened.
std::vector<uint8_t> FuzzReadFile(const std::string& path, const char* what);
// Stops the harness with a message when an invariant does not hold; the
// fuzzer records the input that broke it.
[[noreturn]] void FuzzFail(const std::string& what);
#define FUZZ_CHECK(condition, what) \
    do { if (!(condition)) FuzzFail(std::string(what) + " [" #condition "]"); } while (0)
