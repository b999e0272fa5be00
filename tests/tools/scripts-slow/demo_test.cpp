// `make demo`: the virtual fax line calls orlix in host mode with the sample
// fax, as the README's quick start has a sysop set up a real modem; the
// demo must end with the fax stored, logged and made into a PDF.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "faxpages.h"
#include "filetext.h"
#include "modemsim.h"

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string After(const std::string& text, const std::string& label)
{
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + label.size();
    return text.substr(from, text.find_first_of(" \n", from) - from);
}

// The demo follows the quick start: the shipped sample configuration with
// only PO, ID and RP changed, the node script running orlix /HOST once and
// handing DOPRINT.BAT to the sample print hook. It ends with the fax stored,
// logged and made into a PDF, all of it left in the directory it names last.
TEST(Demo, HostModeReceivesTheSampleFaxAndMakesAPdf)
{
    const std::string dir = MakeTempDir("orlix-demo-test") + "/demo";
    std::string out;
    const int status = RunCommand("ORLIX_DEMO_DIR='" + dir + "' timeout -s KILL 240 sh '" + std::string(ORLIX_SOURCE_DIR) +
                                      "/tools/scripts/demo.sh' '" + ORLIX_BINARY_DIR + "' 2>&1",
                                  &out);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("=== orlix ended with errorlevel 4"), std::string::npos) << out;
    const std::string fax = After(out, "The fax file:  ");
    const std::string pdf = After(out, "The PDF:       ");
    EXPECT_NE(out.find("  2  Finished\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(2 pages, made by EXEPRINT.BAT"), std::string::npos) << out;
    EXPECT_EQ(Occurrences(out, "board.sh[]: fax received: " + fax + " from +1 555 0100 (FAXIN.LOG: "), 2)
        << "once from board.sh, once quoted by the demo\n" << out;
    ASSERT_TRUE(std::filesystem::exists(fax)) << out;
    ASSERT_TRUE(std::filesystem::exists(pdf)) << out;
    EXPECT_EQ(ReadFileText(pdf).substr(0, 5), "%PDF-");
    // The stored pages are the sample document's.
    const std::string sample = std::string(ORLIX_BINARY_DIR) + "/demo-fax.tif";
    for (int page = 0; page < 2; ++page) EXPECT_TRUE(ReadTiffPage(fax, page) == ReadTiffPage(sample, page)) << page;
    // Everything stays in the directory the last line names: the fax, its
    // log lines, the PDF; DOPRINT.BAT was run and removed.
    EXPECT_TRUE(out.ends_with("The demo's files are in " + dir + " (the next demo replaces them).\n")) << out;
    EXPECT_EQ(fax.rfind(dir + "/fax/", 0), 0u) << fax;
    EXPECT_NE(ReadFileText(dir + "/ORLIX.LOG").find("Fax saved [" + fax + "]"), std::string::npos);
    EXPECT_NE(ReadFileText(dir + "/fax/FAXIN.LOG").find("+1 555 0100            2  Finished"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir + "/DOPRINT.BAT"));
    // The configuration is the shipped sample with three lines changed.
    const std::vector<std::string> shipped = Lines(ReadFileText(std::string(ORLIX_SOURCE_DIR) + "/docs/ORLIX.CNF.sample"));
    const std::vector<std::string> used = Lines(ReadFileText(dir + "/ORLIX.CNF"));
    ASSERT_EQ(used.size(), shipped.size());
    std::vector<std::string> changed;
    for (std::size_t i = 0; i < used.size(); ++i)
        if (used[i] != shipped[i]) changed.push_back(shipped[i].substr(0, 3) + " -> " + used[i]);
    EXPECT_EQ(changed, (std::vector<std::string>{"PO= -> PO=" + dir + "/modem", ";RP -> RP=" + dir + "/fax",
                                                 ";ID -> ID=+1 555 0199"}));
    if (!HasFailure()) std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
}

// Another mode runs against the line the same way: /INIT, and /SEND with the
// sample fax to the line's terminal, which receives it (what the README shows
// as `demo.sh build /SEND`). A demo replaces what the one before left.
TEST(Demo, OtherModesRunOnTheLine)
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
        const std::string dir = MakeTempDir("orlix-demo-test") + "/demo";
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/from-the-demo-before") << "x";
        std::string out;
        const int status = RunCommand("ORLIX_DEMO_DIR='" + dir + "' timeout -s KILL 240 sh '" + std::string(ORLIX_SOURCE_DIR) +
                                          "/tools/scripts/demo.sh' '" + ORLIX_BINARY_DIR + "' " + c.Mode + " 2>&1",
                                      &out);
        EXPECT_EQ(status, 0) << out;
        for (const std::string& shown : c.Shown) EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
        EXPECT_FALSE(std::filesystem::exists(dir + "/from-the-demo-before"));
        EXPECT_TRUE(std::filesystem::exists(dir + "/ORLIX.LOG"));
        EXPECT_TRUE(out.ends_with("The demo's files are in " + dir + " (the next demo replaces them).\n")) << out;
        if (!HasFailure()) std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
    }
}

} // namespace
