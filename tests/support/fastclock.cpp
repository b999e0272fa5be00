/*
 * Sets up the environment of a run only; RunTenTimesFaster does not check that the library exists,
 * which FakeTimeAvailable tells.
 */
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
    options.Env["FAKETIME"] = "+0 x10";
    options.Env["FAKETIME_DONT_RESET"] = "1";
    options.Env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
}
