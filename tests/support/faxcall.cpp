/*
 * Starts the two ends of a call as separate processes and waits for them. StartFaxCall and
 * StartHostNode both launch through StartIn, which makes the child the leader of its own process
 * group so that WaitExit can kill it with its descendants. HasEnded only looks; WaitExit collects
 * the status, so it comes last for a pid.
 */
#include "faxcall.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lineresult.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string FaxlineProgram = std::string(ORLIX_BINARY_DIR) + "/tools/faxline/faxline";

} // namespace

void WriteSenderDocument(const std::string& path, const std::vector<Bitmap>& pages)
{
    CodingOptions o;
    o.FillOrder = 1;
    WriteTiffWithLibtiff(path, pages, o, 98, 1);
}

pid_t StartIn(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
              const std::vector<std::string>& env, long fileSizeLimit, int keepFd)
{
    // putenv keeps the pointer it is given, so the child needs writable strings that live until
    // exec.
    std::vector<std::string> envCopy = env;
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open((dir + "/" + name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir + "/" + name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Descriptors inherited from the test, such as another line's terminal, would otherwise stay
    // open in the program. The default keepFd of -1 matches none.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (std::string& e : envCopy) putenv(e.data());
    if (fileSizeLimit > 0) {
        // By default the signal would kill the program at the limit. Ignored, which survives exec,
        // it lets write fail with an error instead.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit {rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when exec fails; 127 is also what a shell returns for a command it cannot find.
    _exit(127);
}

bool HasEnded(pid_t pid)
{
    // waitid, as waitpid takes no WNOWAIT.
    siginfo_t ended {};
    // With WNOHANG the call also succeeds while the process still runs, but then si_pid stays 0.
    return waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid;
}

int WaitExit(pid_t pid, double seconds, rusage* usage)
{
    if (pid <= 0) return -1;
    const auto end = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    rusage local {};
    rusage* into = usage ? usage : &local;
    for (;;) {
        int status = 0;
        // A process ended by SIGKILL (9) gives 137.
        if (wait4(pid, &status, WNOHANG, into) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() > end) {
            // The negative pid addresses the whole group. The wait after it blocks, so no zombie
            // is left.
            kill(-pid, SIGKILL);
            wait4(pid, &status, 0, into);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

FaxCallLine StartFaxCall(const std::string& dir, const std::string& name, const std::string& document,
                         const std::vector<std::string>& extra)
{
    FaxCallLine call;
    call.Link = dir + "/" + name;
    std::vector<std::string> args = {FaxlineProgram, "--send", document, "--remote-calls", "--link", call.Link,
                                     "--call-delay", "0.5", "--ring-interval", "2", "--time-limit", "240"};
    args.insert(args.end(), extra.begin(), extra.end());
    call.Line = StartIn(dir, name + "-line", args);
    WaitForPath(call.Link, 10);
    return call;
}

std::string HostNodeConfig(const std::string& port, const std::string& faxPath, const std::string& node)
{
    std::string config = "PO=" + port + "\nRI=2\nFT=F\nIN=AT+FCLASS=1\nRP=" + faxPath + "\n";
    if (!node.empty()) config += "PI=" + node + "\n";
    return config;
}

pid_t StartHostNode(const std::string& dir, const std::string& name, const std::string& config,
                    const std::string& lockDir, long fileSizeLimit)
{
    // No shell is involved, so the configuration with its line breaks arrives as one argument.
    return StartIn(dir, name, {ORLIX_BINARY, "/HOST", "$" + config}, {"ORLIX=" + dir, "ORLIX_LOCKDIR=" + lockDir},
                   fileSizeLimit);
}
