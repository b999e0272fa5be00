// Damaged fax files: valid files of each format with random bytes changed or
// cut short. The analysis must accept them or refuse them with an errorlevel,
// never crash, hang or read outside the file (the sanitizer build reports
// that on standard error).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "fixture.h"
#include "shell/settings.h"
#include "t30/capability.h"

namespace {

struct ChildResult {
    bool Exited = false;
    int Code = -1;
    int Signal = 0;
    std::string Errors;
};

// Runs the analysis of `path` in a child process with a time limit.
ChildResult AnalyseInChild(const std::string& path) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        dup2(pipeFd[1], 2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        alarm(20);
        ::Run.FaxFilename = path;
        AnalyseSendFile();
        _exit(0);
    }
    close(pipeFd[1]);
    ChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) r.Errors.append(buf, static_cast<std::size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.Exited = WIFEXITED(status);
    r.Code = r.Exited ? WEXITSTATUS(status) : -1;
    r.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

using DamagedFileTest = FaxFileTest;

TEST_F(DamagedFileTest, RandomDamageIsAcceptedOrRefusedNeverACrash) {
    std::mt19937 rng(2026);
    for (char format : {'F', 'Q', 'Z'}) {
        SCOPED_TRACE(format);
        const std::string good = Path(std::string("good") + format);
        Session.PageFlags = 0;
        CreateFaxFile(format, good);
        for (int p = 1; p <= 2; ++p) {
            CodingOptions o;
            o.FillOrder = format == 'F' ? 1 : 2;
            StorePage(EncodeWithLibtiff(DrawPage(p, 40), o), false);
            FinishPage(static_cast<uint16_t>(p));
        }
        if (format == 'F') NumberTiffPages();
        CloseFaxFile();
        const std::vector<uint8_t> original = ReadAll(good);
        // the places worth hitting: headers, directories and their links
        const std::size_t hot = format == 'Q' ? 64 : format == 'F' ? original.size() : 16;
        int refused = 0, passed = 0;
        for (int round = 0; round < 60; ++round) {
            std::vector<uint8_t> f = original;
            const int changes = 1 + static_cast<int>(rng() % 6);
            for (int k = 0; k < changes; ++k) {
                const bool nearHot = format == 'F' ? (rng() % 2) : (rng() % 4 != 0);
                std::size_t at = nearHot && format == 'F'
                                     ? (f.size() - 1 - rng() % std::min<std::size_t>(480, f.size()))
                                     : rng() % (nearHot ? hot : f.size());
                if (at < 2) at = 2;  // keep the format mark: get past identification
                f[at] = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
            }
            if (round % 10 == 9) f.resize(rng() % f.size() + 2);
            const std::string path = Path("damaged");
            WriteAll(path, f);
            const ChildResult r = AnalyseInChild(path);
            ASSERT_TRUE(r.Exited) << "round " << round << ": signal " << r.Signal << "\n" << r.Errors;
            EXPECT_TRUE(r.Code == 0 || r.Code == 1) << "round " << round << ": exit " << r.Code;
            ASSERT_EQ(r.Errors.find("Sanitizer"), std::string::npos) << r.Errors;
            ASSERT_EQ(r.Errors.find("runtime error"), std::string::npos) << r.Errors;
            (r.Code == 1 ? refused : passed) += 1;
        }
        // the damage reaches the checks, and not every change is fatal
        EXPECT_GT(refused, 5);
        EXPECT_GT(passed, 5);
    }
}

}  // namespace
