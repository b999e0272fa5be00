// A faster clock for the program under test: libfaketime preloaded makes
// every clock of the run, the monotonic one included, go ten times as fast,
// so that waits of tens of seconds pass in a few.
#pragma once
#include "modemsim.h"

extern const char* const FakeTimeLibrary;

// The library is installed (a test that needs it is skipped otherwise).
bool FakeTimeAvailable();

// The run's clocks go ten times as fast from its start (LD_PRELOAD, FAKETIME
// "+0 x10", FAKETIME_DONT_RESET); a sanitizer build accepts the preloaded
// library.
void RunTenTimesFaster(SimRunOptions& options);
