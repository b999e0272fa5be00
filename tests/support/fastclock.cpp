#include "fastclock.h"

#include <unistd.h>

const char* const FakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

bool FakeTimeAvailable()
{
    return access(FakeTimeLibrary, R_OK) == 0;
}

void RunTenTimesFaster(SimRunOptions& options)
{
    options.Env["LD_PRELOAD"] = FakeTimeLibrary;
    // A fixed moment, so that no run meets midnight (or an event) by the
    // hour the tests happen to run at.
    options.Env["FAKETIME"] = "@2026-06-15 12:00:00 x10";
    options.Unset.push_back("FAKETIME_SHARED");
    options.Env["FAKETIME_DONT_RESET"] = "1";
    options.Env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
}
