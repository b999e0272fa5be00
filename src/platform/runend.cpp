#include "platform/runend.h"

#include <cstdio>
#include <cstdlib>

#include "platform/serialport.h"
#include "platform/terminal.h"

RunEndStepRecord RunEndSteps;
ProcessExitFunction ProcessExitHook = nullptr;

namespace {

void LogReason(const Text& line)
{
    if (RunEndSteps.LogReason != nullptr) RunEndSteps.LogReason(line);
}

// The whole cleanup without the exit: the shell's steps, or the platform's
// own two.
void CleanUp()
{
    if (RunEndSteps.CleanUp != nullptr) {
        RunEndSteps.CleanUp();
        return;
    }
    PortReleaseLock();
    TerminalRestore();
}

}  // namespace

void EndProcess(int exitCode)
{
    // Flushed here because a ProcessExitHook may leave without std::exit, which would otherwise
    // write out the buffered output.
    std::fflush(stdout);
    if (ProcessExitHook != nullptr) ProcessExitHook(exitCode);
    std::exit(exitCode);
}

void EndRun(int exitCode)
{
    if (RunEndSteps.End != nullptr) RunEndSteps.End(exitCode);
    // The step never returns; this is the end without one.
    PortReleaseLock();
    TerminalRestore();
    EndProcess(exitCode);
}

void ExitProgram(uint16_t errorlevel)
{
    if (RunEndSteps.Exit != nullptr) RunEndSteps.Exit(errorlevel);
    EndRun(errorlevel);
}

void FatalError(const Text& text)
{
    LogReason("Fatal Error: " + text);
    std::fflush(stdout);
    std::fputs("\n\aFatal Error: ", stdout);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    EndRun(ErrorlevelFailure);
}

void RuntimeIoError(int32_t code, const Text& file)
{
    // The report stands below the screen: the whole cleanup, the terminal
    // given back included, runs first; the log has it before its end.
    const Text report = "Runtime error: I/O error [" + NumberToText(code) + "] on [" + file + "]";
    LogReason(report);
    CleanUp();
    std::fflush(stdout);
    std::printf("%s\n", report.c_str());
    EndRun(ErrorlevelFailure);
}
