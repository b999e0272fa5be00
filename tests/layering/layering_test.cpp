// The include order of the source tree: a unit includes only headers of its
// own layer, of the layers below it, and the base headers. The layers, from
// the bottom: platform, console, serial, modem, t30 / t4 / faxfile, receive /
// send, host, shell. A lower layer reaches a higher one only through a hook
// the higher one installs (shell/hooks.cpp installs them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Directory (or single header, without its extension) and its layer. A
// header's own row wins over its directory's.
const std::map<std::string, int> Layers = {
    {"platform", 0},
    {"console", 1},
    {"serial", 2},
    {"modem", 3},
    {"t30", 4},
    {"t4", 4},
    {"faxfile", 4},
    // The status screens show the port and the modem's fields.
    {"console/status", 4},
    {"receive", 5},
    {"send", 5},
    {"host", 6},
    {"shell", 7},
};

// Headers every unit may include: the text helpers, the run-wide records of
// settings and run values, and the one exit path every layer ends the run
// through. They include nothing but each other.
const std::vector<std::string> BaseHeaders = {"shell/text.h", "shell/settings.h", "shell/exit.h"};

bool IsBase(const std::string& header)
{
    for (const std::string& b : BaseHeaders)
        if (b == header) return true;
    return false;
}

// The layer of a path relative to src/ ("modem/modem.cpp"), -1 when unranked.
int LayerOf(const std::string& path)
{
    const fs::path p(path);
    const std::string unit = (p.parent_path() / p.stem()).generic_string();
    auto own = Layers.find(unit);
    if (own != Layers.end()) return own->second;
    auto dir = Layers.find(p.parent_path().generic_string());
    return dir == Layers.end() ? -1 : dir->second;
}

// Every include of a project header against the order, as
// "file: includes header" lines.
std::vector<std::string> Violations(const fs::path& sourceRoot)
{
    std::vector<std::string> found;
    const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    for (const auto& entry : fs::recursive_directory_iterator(sourceRoot)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        const std::string file = fs::relative(entry.path(), sourceRoot).generic_string();
        const int from = LayerOf(file);
        if (from < 0) {
            found.push_back(file + ": in no layer");
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string header = m[1];
            if (!fs::exists(sourceRoot / header)) continue;  // not one of ours
            if (IsBase(file)) {
                if (!IsBase(header)) found.push_back(file + ": base header includes " + header);
                continue;
            }
            if (IsBase(header)) continue;
            const int to = LayerOf(header);
            if (to < 0 || to > from) found.push_back(file + ": includes " + header);
        }
    }
    return found;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

class LayeringFixture : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orlix-layering-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Root = pattern;
    }
    void TearDown() override { fs::remove_all(Root); }
    void Put(const std::string& path, const std::string& text)
    {
        fs::create_directories((Root / path).parent_path());
        std::ofstream(Root / path) << text;
    }
    fs::path Root;
};

}  // namespace

TEST(Layering, SourceTreeIncludesRunOneWay)
{
    const fs::path src = fs::path(ORLIX_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src));
    const std::vector<std::string> found = Violations(src);
    EXPECT_TRUE(found.empty()) << Joined(found);
}

// The checker itself on a small tree: each kind of fault is caught, and the
// includes the order allows are not.
TEST_F(LayeringFixture, CatchesUpwardIncludesAndPassesTheRest)
{
    Put("shell/text.h", "#pragma once\n");
    Put("shell/exit.h", "#include \"shell/text.h\"\n");
    Put("shell/settings.h", "#include \"shell/text.h\"\n");
    Put("host/hostlink.h", "#pragma once\n");
    Put("send/sendlog.h", "#pragma once\n");
    Put("t30/outcome.h", "#pragma once\n");
    Put("t4/pump.h", "#pragma once\n");
    Put("modem/modem.h", "#pragma once\n");
    Put("console/status.h", "#pragma once\n");
    Put("console/console.h", "#pragma once\n");
    // Allowed: down, sideways among peers, base headers, system headers.
    Put("t30/hdlc.cpp", "#include <cstdio>\n#include \"modem/modem.h\"\n#include \"t4/pump.h\"\n"
                        "#include \"shell/exit.h\"\n#include \"shell/settings.h\"\n");
    Put("shell/startup.cpp", "#include \"host/hostlink.h\"\n#include \"console/status.h\"\n");
    Put("console/status.cpp", "#include \"modem/modem.h\"\n");
    EXPECT_TRUE(Violations(Root).empty()) << Joined(Violations(Root));

    // Upward includes, an unranked directory, a base header that reaches up.
    Put("modem/modem.cpp", "#include \"t30/outcome.h\"\n  #  include \"host/hostlink.h\"\n");
    Put("t30/outcome.cpp", "#include \"send/sendlog.h\"\n");
    Put("console/console.cpp", "#include \"console/status.h\"\n");
    Put("newunit/thing.cpp", "#include \"shell/text.h\"\n");
    Put("shell/text.cpp", "#include \"shell/text.h\"\n");
    Put("shell/text.h", "#include \"t30/outcome.h\"\n");
    std::vector<std::string> found = Violations(Root);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{
                         "console/console.cpp: includes console/status.h",
                         "modem/modem.cpp: includes host/hostlink.h",
                         "modem/modem.cpp: includes t30/outcome.h",
                         "newunit/thing.cpp: in no layer",
                         "shell/text.h: base header includes t30/outcome.h",
                         "t30/outcome.cpp: includes send/sendlog.h",
                     }));
}
