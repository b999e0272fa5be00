/*
 * Runs a command in a child process with its output sent to a file, polls until it ends, then
 * gathers status, times and output.
 */
#include "toolrun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

ToolRun RunTool(const std::vector<std::string>& argv, const std::string& dir, double killAfter)
{
    ToolRun run;
    // dir must be absolute: the child opens this path after its chdir, the parent from its own
    // directory.
    const std::string out = dir + "/tool.out";
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] must be a path; a failed start exits with 127.
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid) break;
        // The loop goes on after the kill so that wait4 reaps the child and fills usage.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() > killAfter) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // A child ended by a signal, such as this SIGKILL, gives -1.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.CpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    std::ifstream in(out);
    run.Output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

std::string ToolTempDir()
{
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/orlix-tools-XXXXXX";
    return mkdtemp(pattern);
}
