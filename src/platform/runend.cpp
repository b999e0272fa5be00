/*
 * Both ways to end a run meet in EndWith, which hands over to RunEndHook if set, else cleans up
 * itself and leaves through EndProcess.
 */
#include "platform/runend.h"

#include <cstdio>
#include <cstdlib>

#include "platform/serialport.h"
#include "platform/terminal.h"

RunEndFunction RunEndHook = nullptr;
ProcessExitFunction ProcessExitHook = nullptr;

void EndProcess(int exitCode)
{
    // Flushed here because a ProcessExitHook may leave without std::exit, which would otherwise
    // write out the buffered output.
    std::fflush(stdout);
    if (ProcessExitHook != nullptr) ProcessExitHook(exitCode);
    std::exit(exitCode);
}

namespace {

[[noreturn]] void EndWith(int exitCode, bool logShutdown)
{
    if (RunEndHook != nullptr) RunEndHook(exitCode, logShutdown);
    // The hook never returns; this is the end without one.
    PortReleaseLock();
    TerminalRestore();
    EndProcess(exitCode);
}

}  // namespace

void EndRun(int exitCode)
{
    EndWith(exitCode, false);
}

void EndRunWithShutdown(int exitCode)
{
    EndWith(exitCode, true);
}
