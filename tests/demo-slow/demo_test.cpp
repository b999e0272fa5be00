// `make demo`: the virtual fax line calls orlix in host mode with the sample
// fax; the demo must end with the fax stored, logged and made into a PDF.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "faxpages.h"
#include "filetext.h"
#include "modemsim.h"

namespace {

std::string After(const std::string& text, const std::string& label)
{
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + label.size();
    return text.substr(from, text.find_first_of(" \n", from) - from);
}

TEST(Demo, HostModeReceivesTheSampleFaxAndMakesAPdf)
{
    std::string out;
    // The demo keeps its directory when asked to, for the files it names.
    const int status = RunCommand("ORLIX_DEMO_KEEP=1 timeout -s KILL 240 sh '" + std::string(ORLIX_SOURCE_DIR) + "/tools/scripts/demo.sh' '" +
                                      ORLIX_BINARY_DIR + "' 2>&1",
                                  &out);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("=== orlix ended with errorlevel 4"), std::string::npos) << out;
    const std::string fax = After(out, "The fax file:  ");
    const std::string pdf = After(out, "The PDF:       ");
    EXPECT_NE(out.find("  2  Finished\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(2 pages, made by EXEPRINT.BAT"), std::string::npos) << out;
    ASSERT_TRUE(std::filesystem::exists(fax)) << out;
    ASSERT_TRUE(std::filesystem::exists(pdf)) << out;
    EXPECT_EQ(ReadFileText(pdf).substr(0, 5), "%PDF-");
    // The stored pages are the sample document's.
    const std::string sample = std::string(ORLIX_BINARY_DIR) + "/demo-fax.tif";
    for (int page = 0; page < 2; ++page) EXPECT_TRUE(ReadTiffPage(fax, page) == ReadTiffPage(sample, page)) << page;
    const std::string home = After(out, "(home ");
    if (!HasFailure() && home.rfind("/tmp/orlix-demo.", 0) == 0)
        std::filesystem::remove_all(home.substr(0, home.size() - 1));  // without the ")"
}

// Another mode runs against the line the same way and leaves nothing behind:
// /INIT, and /SEND with the sample fax to the line's terminal, which receives
// it (what the README shows as `demo.sh build /SEND`).
TEST(Demo, OtherModesRunOnTheLineAndCleanUp)
{
    struct Case {
        const char* Mode;
        std::vector<std::string> Shown;
    };
    const Case cases[] = {
        {"/INIT", {"Modem initialized successfully.", "errorlevel 0\n"}},
        {"/SEND", {"errorlevel 5\n", "--- FAXOUT.LOG", "\"pages_received\":2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        const std::string tmp = MakeTempDir("orlix-demo-test");
        std::string out;
        const int status = RunCommand("TMPDIR='" + tmp + "' timeout -s KILL 240 sh '" + std::string(ORLIX_SOURCE_DIR) +
                                          "/tools/scripts/demo.sh' '" + ORLIX_BINARY_DIR + "' " + c.Mode + " 2>&1",
                                      &out);
        EXPECT_EQ(status, 0) << out;
        for (const std::string& shown : c.Shown) EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the demo left its directory behind\n" << out;
    }
}

} // namespace
