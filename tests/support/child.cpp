/*
 * Forks, points the chosen streams of the child at a pipe and runs the body there. The parent
 * drains the pipe until it closes or time runs out, then reaps the child and sorts its status into
 * exit code or signal. If pipe or fork fails, the result keeps its defaults.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

ChildResult RunInChild(const std::function<void()>& body, const ChildOptions& options)
{
    ChildResult result;
    int out[2];
    if (pipe(out) != 0) return result;
    // Text still buffered here would be copied by fork and written a second time by the child.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (options.Catch == ChildCatch::Stderr) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            close(null);
        } else {
            dup2(out[1], STDOUT_FILENO);
        }
        if (options.Catch != ChildCatch::Stdout) dup2(out[1], STDERR_FILENO);
        close(out[1]);
        body();
        std::fflush(nullptr);
        _exit(99);
    }
    // While the parent held this end open, read would never report the end.
    close(out[1]);
    if (child < 0) {
        close(out[0]);
        return result;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(options.TimeLimitSeconds);
    char buffer[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // Waking every 200 ms lets the deadline be checked while the child is silent.
        if (poll(&p, 1, 200) > 0) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            result.Output.append(buffer, static_cast<std::size_t>(n));
        }
        if (options.TimeLimitSeconds > 0 && Clock::now() > deadline) {
            result.TimedOut = true;
            kill(child, SIGKILL);
            break;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.Exited = WIFEXITED(status);
    if (result.Exited) result.ExitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
    return result;
}
