// Sixteen host-mode nodes, one home directory and one fax directory, each on
// its own virtual fax line, all receiving at the same time: every fax gets a
// number of its own and holds its own sender's page, and the shared logs and
// the print hook file hold one whole line per fax.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "faxcall.h"
#include "filetext.h"
#include "hardening.h"

namespace {

constexpr int Nodes = 16;

std::string SenderId(int node)
{
    return "SENDER" + std::to_string(100 + node).substr(1);
}

TEST(SixteenNodes, ReceivingAtOnceIntoOneFaxDirectoryKeepEveryFaxApart)
{
    const std::string dir = MakeFaxTempDir();
    const std::string faxPath = dir + "/fax";
    std::filesystem::create_directory(faxPath);
    std::vector<Bitmap> pages;
    std::vector<FaxCallLine> calls;
    std::vector<pid_t> nodes;
    for (int n = 1; n <= Nodes; ++n) {
        pages.push_back(DrawPage(200 + n, 250 + 10 * n, 8));
        const std::string doc = dir + "/doc" + std::to_string(n) + ".tif";
        WriteSenderDocument(doc, {pages.back()});
        calls.push_back(StartFaxCall(dir, "modem" + std::to_string(n), doc, {"--ident", SenderId(n)}));
        const std::string config = dir + "/NODE" + std::to_string(n) + ".CNF";
        WriteText(config, HostNodeConfig(calls.back().Link, faxPath, std::to_string(n)));
    }
    for (int n = 1; n <= Nodes; ++n)
        nodes.push_back(StartHostNode(dir, "orlix" + std::to_string(n), dir + "/NODE" + std::to_string(n) + ".CNF", dir));
    for (int n = 1; n <= Nodes; ++n) {
        const int level = WaitExit(nodes[std::size_t(n - 1)], 240);
        EXPECT_EQ(level, 4) << "node " << n << "\n" << ReadFileText(dir + "/ORLIX" + std::to_string(n) + ".LOG");
    }
    for (const FaxCallLine& c : calls) WaitExit(c.Line, 30);

    // FAXIN.LOG: sixteen whole lines, sixteen names, each file its sender's page.
    const std::vector<FaxInEntry> named = ReadFaxIn(faxPath + "/FAXIN.LOG");
    ASSERT_EQ(named.size(), std::size_t(Nodes)) << ReadFileText(faxPath + "/FAXIN.LOG");
    std::set<std::string> names, senders;
    for (const FaxInEntry& e : named) {
        EXPECT_TRUE(names.insert(e.Name).second) << "twice: " << e.Name;
        EXPECT_TRUE(senders.insert(e.RemoteId).second) << "twice: " << e.RemoteId;
        EXPECT_TRUE(e.Finished) << e.Line;
        EXPECT_EQ(e.Pages, 1) << e.Line;
        const int n = std::stoi(e.RemoteId.substr(6));
        ASSERT_TRUE(n >= 1 && n <= Nodes) << e.Line;
        EXPECT_EQ(TiffPageCount(faxPath + "/" + e.Name), 1) << e.Name;
        ExpectPagesAre(faxPath + "/" + e.Name, {pages[std::size_t(n - 1)]}, "from " + e.RemoteId + ": ");
    }
    EXPECT_EQ(FaxFilesIn(faxPath).size(), std::size_t(Nodes));
    EXPECT_TRUE(FilesMatching(faxPath + "/ORLIX*.$$$").empty());

    // DOPRINT.BAT: one line per fax, naming that fax and its sender.
    std::map<std::string, std::string> printed;
    std::istringstream hook(ReadFileText(dir + "/DOPRINT.BAT"));
    std::string line;
    int lines = 0;
    while (std::getline(hook, line)) {
        ++lines;
        std::istringstream words(line);
        std::string sh, script, file, id;
        words >> sh >> script >> file >> id;
        EXPECT_EQ(sh, "sh") << line;
        printed[std::filesystem::path(file).filename().string()] = id;
    }
    EXPECT_EQ(lines, Nodes);
    for (const FaxInEntry& e : named) EXPECT_EQ(printed[e.Name], e.RemoteId) << e.Name;

    // FAX.LOG: one comma-separated line per fax.
    std::istringstream faxLog(ReadFileText(faxPath + "/FAX.LOG"));
    int faxLogLines = 0;
    while (std::getline(faxLog, line)) {
        ++faxLogLines;
        EXPECT_NE(line.find(",Rcvd  ,"), std::string::npos) << line;
    }
    EXPECT_EQ(faxLogLines, Nodes);
    ExpectWholeLines(dir, "");
    ExpectWholeLines(faxPath, "");
    EXPECT_TRUE(FilesMatching(dir + "/LCK..*").empty());
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
    else std::printf("kept %s\n", dir.c_str());
}

} // namespace
