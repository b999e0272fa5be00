// Runs a piece of test code in a forked child process and collects what it
// wrote and how it ended. A body that returns ends the child with 99; a body
// that ends the program (ExitProgram, _exit, exec) ends it its own way.
#pragma once
#include <functional>
#include <string>

// The streams of the child caught into ChildResult::Output.
enum class ChildCatch {
    Stdout,   // standard output; standard error stays the test's
    Stderr,   // standard error; standard output goes to /dev/null
    Both,     // standard output and standard error together
};

struct ChildOptions {
    ChildCatch Catch = ChildCatch::Stdout;
    // The child is killed after this many seconds (0: no limit).
    int TimeLimitSeconds = 0;
};

struct ChildResult {
    bool Exited = false;    // ended by exit, not by a signal
    int ExitCode = -1;      // its exit code; -1 when it did not exit
    int Signal = 0;         // the signal that ended it
    bool TimedOut = false;  // killed at the time limit
    std::string Output;     // the caught stream(s)
};

ChildResult RunInChild(const std::function<void()>& body, const ChildOptions& options = {});
