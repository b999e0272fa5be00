// Damaged fax files: valid files of each format with random bytes changed or
// cut short. The analysis must accept them or refuse them with an errorlevel,
// never crash, hang or read outside the file (the sanitizer build reports
// that on standard error).
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "child.h"
#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "fixture.h"
#include "base/settings.h"
#include "t30/capability.h"

namespace {

// Runs the analysis of `path` in a child process with a time limit; its
// standard error is caught.
ChildResult AnalyseInChild(const std::string& path) {
    ChildOptions options;
    options.Catch = ChildCatch::Stderr;
    options.TimeLimitSeconds = 20;
    return RunInChild(
        [&] {
            ::Run.FaxFilename = path;
            AnalyseSendFile();
            _exit(0);
        },
        options);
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
            FinishPage(static_cast<uint16_t>(p), Session.PageFlags);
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
            ASSERT_TRUE(r.Exited) << "round " << round << ": signal " << r.Signal << "\n" << r.Output;
            EXPECT_TRUE(r.ExitCode == 0 || r.ExitCode == 1) << "round " << round << ": exit " << r.ExitCode;
            ASSERT_EQ(r.Output.find("Sanitizer"), std::string::npos) << r.Output;
            ASSERT_EQ(r.Output.find("runtime error"), std::string::npos) << r.Output;
            (r.ExitCode == 1 ? refused : passed) += 1;
        }
        // the damage reaches the checks, and not every change is fatal
        EXPECT_GT(refused, 5);
        EXPECT_GT(passed, 5);
    }
}

}  // namespace
