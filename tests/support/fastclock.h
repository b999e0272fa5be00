// A faster clock for the program under test: libfaketime preloaded makes
// every clock of the run, the monotonic one included, go ten times as fast,
// so that waits of tens of seconds pass in a few.
#pragma once
#include "modemsim.h"

extern const char* const FakeTimeLibrary;

// The library is installed (a test that needs it is skipped otherwise).
bool FakeTimeAvailable();

// The run's clocks go ten times as fast from its start, which stands at
// 2026-06-15 12:00:00 (LD_PRELOAD, FAKETIME "@... x10", FAKETIME_DONT_RESET);
// a sanitizer build accepts the preloaded library.
void RunTenTimesFaster(SimRunOptions& options);
