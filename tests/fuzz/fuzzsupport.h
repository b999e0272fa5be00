// In-process runs of the program's parsers for the libFuzzer harnesses: the
// screen without a terminal (standard output thrown away), the log off, a
// private home directory, and every end of the run turned into a return to
// the harness instead of a process exit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/text.h"

// Once per process: the home directory and the hooks.
void FuzzInit();
// Before each input: the run-wide records back to their start values.
void FuzzReset();
// Runs one step; returns -1 when it returned, else the exit code of the end
// of the run it took.
int FuzzRun(void (*step)());
// The home directory of this process (a fresh directory under /tmp).
const Text& FuzzHome();
// Stops the harness with a message when an invariant does not hold; the
// fuzzer records the input that broke it.
[[noreturn]] void FuzzFail(const std::string& what);
#define FUZZ_CHECK(condition, what) \
    do { if (!(condition)) FuzzFail(std::string(what) + " [" #condition "]"); } while (0)
