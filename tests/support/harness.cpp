/*
 * Plays the modem's side of one dialogue test: makes a private home and a raw pseudo-terminal,
 * forks a child that runs the body with the slave as COM1, and serves the master from a poll loop.
 * Bytes from the child are collected and cut into command lines, which the reply rules answer;
 * timed chunks follow once the child has sent its ready byte through a pipe. The child hands
 * values back in a length-prefixed file, read together with the log and the screen after it has
 * ended. The homes stay until the harness is destroyed.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "filetext.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "platform/serialport.h"
#include "portsetup.h"
#include "base/settings.h"

namespace {

// Set by ChildMain after the fork, so the parent's copy stays empty.
std::string RecordFile;

// Gives the first match in directory order, such as ORLIX.LOG or ORLIX2.LOG, and an empty string
// when there is none.
std::string FindLog(const std::string& home)
{
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ORLIX", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".LOG")
            return ReadFileText(entry.path().string());
    }
    return std::string();
}

// The master is non-blocking, so a full line gives EAGAIN and the write is tried again after 1 ms.
// On other errors the rest of the bytes is dropped without a word.
void WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                usleep(1000);
                continue;
            }
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Runs in the forked child and must not return, or the child would go on in the parent's loop.
// Exit code 99 means that the ready byte could not be sent.
[[noreturn]] void ChildMain(const std::string& home, const std::string& device, int readyFd,
                            const std::function<void()>& setup, const std::function<void()>& body)
{
    const std::string screen = home + "/screen.txt";
    int out = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    close(out);
    int nul = open("/dev/null", O_RDONLY);
    dup2(nul, 0);
    close(nul);
    setenv("ORLIX_COM1", device.c_str(), 1);
    RecordFile = home + "/records";

    Run.DateText = "12-20-26";
    StartRunOnCom1(home);
    if (setup) setup();
    char ready = 'R';
    // The parent counts the first timed pause from this byte, so it is sent after the port, the
    // log and the setup are done.
    if (write(readyFd, &ready, 1) != 1) _exit(99);
    close(readyFd);
    body();
    // A body that ends the program itself never gets here; the missing marker is how the parent
    // tells the two cases apart.
    Record("\x01returned");
    ExitProgram(0);
}

} // namespace

// Writes the length on a line of its own and then the raw bytes, so a value may hold newlines. The
// file is closed on each call, so nothing is lost in a buffer when the body ends the process
// abruptly.
void Record(const std::string& value)
{
    FILE* f = std::fopen(RecordFile.c_str(), "ab");
    if (!f) return;
    std::fprintf(f, "%zu\n", value.size());
    std::fwrite(value.data(), 1, value.size(), f);
    std::fclose(f);
}

// Counts without overlap: "aa" occurs once in "aaa". The needle must not be empty, since the
// search moves on by its length.
int CountOf(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// The error_code form is used so that a failed removal does not throw out of a destructor.
DialogueHarness::~DialogueHarness()
{
    for (const std::string& home : Homes) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
}

// ExitCode is the child's own code, -2 after a kill at the deadline, and stays -1 when a signal
// ended the child or the set-up failed.
DialogueRun DialogueHarness::Run(const std::function<void()>& body)
{
    DialogueRun result;
    char pattern[] = "/tmp/orlix-modem-XXXXXX";
    if (!mkdtemp(pattern)) return result;
    result.Home = pattern;
    Homes.push_back(result.Home);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    const std::string device = ptsname(master);
    // The slave stays open here as well, so the line never hangs up while
    // the child opens and closes it; it is made raw before the child starts.
    int slave = open(device.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave, &t);
    // Raw mode turns off the terminal's own echo, line buffering and CR/LF translation, which
    // would otherwise alter the dialogue.
    cfmakeraw(&t);
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    tcsetattr(slave, TCSANOW, &t);
    // takeBytes reads until nothing is left, which would block for ever on a blocking descriptor.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The line states travel in the pixel fields of the window size, marked by PeerLinesMagic.
    if (CarrierStuck) {
        winsize w{};
        w.ws_row = 25;
        w.ws_col = 80;
        w.ws_xpixel = PeerLinesMagic;
        w.ws_ypixel = PeerLineCarrier | PeerLineCts;
        ioctl(master, TIOCSWINSZ, &w);
    }

    // What the modem said before the program looked waits in the line.
    WriteAll(master, Unsolicited);

    int ready[2];
    if (pipe(ready) != 0) return result;
    // Output still buffered at the fork would be written twice, once by each process.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(master);
        close(slave);
        close(ready[0]);
        ChildMain(result.Home, device, ready[1], Setup, body);
    }
    close(ready[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
    bool isReady = false;
    std::size_t timedIndex = 0;
    auto nextTimed = std::chrono::steady_clock::now();
    std::string line;
    std::vector<int> fired(Rules.size(), 0);
    int status = 0;
    bool exited = false;

    // A command may arrive in pieces, so an unfinished line is kept between calls. The first rule
    // that fits and is not used up answers: a rule with Times 1 placed before a general one serves
    // the first command, the general one the later ones.
    auto takeBytes = [&]() {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            result.Sent.append(buffer, static_cast<std::size_t>(n));
            for (ssize_t i = 0; i < n; ++i) {
                char c = buffer[i];
                if (c != '\r') {
                    line.push_back(c);
                    continue;
                }
                // A modem's command interpreter skips what comes before "AT".
                std::size_t lead = 0;
                while (lead < line.size() && static_cast<unsigned char>(line[lead]) <= ' ') ++lead;
                line.erase(0, lead);
                for (std::size_t r = 0; r < Rules.size(); ++r) {
                    const ModemRule& rule = Rules[r];
                    if (rule.Times >= 0 && fired[r] >= rule.Times) continue;
                    if (line.rfind(rule.Command, 0) != 0) continue;
                    ++fired[r];
                    WriteAll(master, rule.Reply);
                    break;
                }
                line.clear();
            }
        }
    };

    while (!exited) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            result.ExitCode = -2;
            break;
        }
        // A child that dies early closes the pipe: read then gives 0, isReady stays false and
        // waitpid below ends the loop.
        if (!isReady) {
            pollfd p{ready[0], POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char c;
                if (read(ready[0], &c, 1) == 1) {
                    isReady = true;
                    nextTimed = std::chrono::steady_clock::now();
                    if (!Timed.empty()) nextTimed += std::chrono::milliseconds(Timed[0].first);
                }
            }
        }
        // Pauses follow one another: with 100 and 50 ms, the second chunk goes at least 150 ms
        // after the ready byte.
        if (isReady && timedIndex < Timed.size() && std::chrono::steady_clock::now() >= nextTimed) {
            WriteAll(master, Timed[timedIndex].second);
            ++timedIndex;
            if (timedIndex < Timed.size()) nextTimed = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timed[timedIndex].first);
        }
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, 10);
        takeBytes();
        if (waitpid(child, &status, WNOHANG) == child) exited = true;
    }
    // Takes what the child wrote between the last read and its end.
    takeBytes();
    close(ready[0]);
    close(slave);
    close(master);

    if (result.ExitCode != -2 && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
    const std::string records = ReadFileText(result.Home + "/records");
    // For "3\n" followed by OK and CR, nl is 1, the value is the three bytes from 2, and the next
    // record starts at 5.
    std::size_t at = 0;
    while (at < records.size()) {
        std::size_t nl = records.find('\n', at);
        if (nl == std::string::npos) break;
        std::size_t size = std::stoul(records.substr(at, nl - at));
        std::string value = records.substr(nl + 1, size);
        at = nl + 1 + size;
        if (value == "\x01returned") result.Returned = true;
        else result.Responses.push_back(value);
    }
    result.Log = FindLog(result.Home);
    result.Screen = ReadFileText(result.Home + "/screen.txt");
    return result;
}
