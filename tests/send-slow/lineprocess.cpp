#include "lineprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

using Clock = std::chrono::steady_clock;

const std::string FaxlineBinary = std::string(ORLIX_BINARY_DIR) + "/tools/faxline/faxline";

Process Start(const std::vector<std::string>& args, const std::string& dir, const std::string& out,
              const std::vector<std::pair<std::string, std::string>>& env)
{
    Process p;
    p.Pid = fork();
    if (p.Pid == 0) {
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        const int o = open((dir + "/" + out + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open((dir + "/" + out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return p;
}

void Finish(Process& p, double seconds)
{
    const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        int status = 0;
        if (waitpid(p.Pid, &status, WNOHANG) == p.Pid) {
            p.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return;
        }
        if (Clock::now() > end) {
            kill(-p.Pid, SIGKILL);
            waitpid(p.Pid, &status, 0);
            p.Status = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The first row where two pages differ, or "" when they are equal.
std::string PageDifference(const Bitmap& want, const Bitmap& got)
{
    if (want.Width != got.Width) return "width " + std::to_string(got.Width);
    const int stride = want.Width / 8;
    for (int y = 0; y < std::min(want.Height, got.Height); ++y)
        for (int x = 0; x < stride; ++x)
            if (want.Bits[static_cast<std::size_t>(y) * stride + x] != got.Bits[static_cast<std::size_t>(y) * stride + x])
                return "row " + std::to_string(y) + " differs at byte " + std::to_string(x);
    if (want.Height != got.Height)
        return "height " + std::to_string(got.Height) + " instead of " + std::to_string(want.Height);
    return "";
}

