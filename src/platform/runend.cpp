#include "platform/runend.h"

#include <cstdio>
#include <cstdlib>

#include "platform/serialport.h"
#include "platform/terminal.h"

RunEndFunction RunEndHook = nullptr;
ProcessExitFunction ProcessExitHook = nullptr;

void EndProcess(int exitCode)
{
    std::fflush(stdout);
    if (ProcessExitHook != nullptr) ProcessExitHook(exitCode);
    std::exit(exitCode);
}

void EndRun(int exitCode)
{
    if (RunEndHook != nullptr) RunEndHook(exitCode);
    // The hook never returns; this is the end without one.
    PortReleaseLock();
    TerminalRestore();
    EndProcess(exitCode);
}
