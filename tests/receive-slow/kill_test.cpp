// A reception killed with SIGKILL at points spread over a three-page Class 1
// session on the virtual fax line: nothing the caller was told had arrived
// is lost, every fax FAXIN.LOG names is whole and decodes with libtiff to the
// pages sent, no log holds half a line, and the next run on the port starts
// cleanly (stale lock removed, the old temporary file kept aside) and
// receives the next fax under a new number.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <filesystem>
#include <mutex>
#include <thread>

#include "faxcall.h"
#include "filetext.h"
#include "hardening.h"

namespace {

struct KillPoint {
    const char* Marker;   // an ORLIX.LOG text
    int Occurrence;       // its n-th appearance (from 1)
    int DelayMs;          // how long after it the kill comes
};

// Phase B, the training check, each page's data, the exchange after each
// page (before and after the confirmation), and the completion steps.
const KillPoint Points[] = {
    {"Incoming fax call", 1, 0},     {"Remote Identity [", 1, 0}, {"dcs frame", 1, 0},
    {"TCF Quality=", 1, 0},          {"Receive Train Okay", 1, 300}, {"Receive Train Okay", 1, 1500},
    {"page [#1]", 1, 0},             {"mps frame", 1, 0},         {"hs=MCF", 1, 0},
    {"hs=MCF", 1, 400},              {"Receive Train Okay", 2, 0}, {"Receive Train Okay", 2, 1200},
    {"page [#2]", 1, 0},             {"hs=MCF", 2, 0},            {"Receive Train Okay", 3, 800},
    {"page [#3]", 1, 0},             {"eop frame", 1, 0},         {"hs=MCF", 3, 0},
    {"All pages received", 1, 0},    {"Fax saved [", 1, 0},
};
constexpr int Parallel = 7;

std::vector<Bitmap> DocumentPages(int base)
{
    return {DrawPage(base, 300, 8), DrawPage(base + 1, 300, 8), DrawPage(base + 2, 300, 8)};
}

struct PointResult {
    std::string Name;
    bool Hit = false;          // the kill came (the run had not ended before)
    int ConfirmedPages = 0;    // MCF frames sent before the kill
    int NamedPages = 0;        // pages of the fax named in FAXIN.LOG
    int KeptAsidePages = 0;    // pages of the temporary file the next run kept aside
    int UnloggedPages = 0;     // pages of a numbered fax FAXIN.LOG does not name
    bool TempHadHeaderOnly = false;
};

std::mutex ResultsLock;
std::vector<PointResult> Results;

void RunPoint(int index)
{
    const KillPoint& point = Points[index];
    PointResult result;
    result.Name = std::string(point.Marker) + " #" + std::to_string(point.Occurrence) + " +" +
                  std::to_string(point.DelayMs) + "ms";
    const std::string where = "kill point " + std::to_string(index) + " [" + result.Name + "] ";
    const std::string dir = MakeFaxTempDir();
    const std::vector<Bitmap> pages = DocumentPages(100 + 3 * index);
    WriteSenderDocument(dir + "/doc.tif", pages);

    FaxCallLine call = StartFaxCall(dir, "modem", dir + "/doc.tif");
    WriteText(dir + "/ORLIX.CNF", HostNodeConfig(call.Link, dir, ""));
    const pid_t orlix = StartHostNode(dir, "orlix", dir + "/ORLIX.CNF", dir);

    // Watch the log for the point, then kill.
    if (AwaitLog(dir + "/ORLIX.LOG", orlix, point.Marker, point.Occurrence, point.DelayMs))
        result.Hit = kill(orlix, SIGKILL) == 0;
    const int first = WaitExit(orlix, 60);
    if (result.Hit && first != 128 + SIGKILL) result.Hit = false;   // it had ended on its own
    EXPECT_TRUE(first == 128 + SIGKILL || first == 4) << where << "errorlevel " << first;
    WaitExit(call.Line, 90);
    unlink(call.Link.c_str());

    const std::string log = ReadFileText(dir + "/ORLIX.LOG");
    result.ConfirmedPages = Occurrences(log, "hs=MCF");
    ExpectWholeLines(dir, where);

    // The faxes named so far: whole, each decoding to the pages sent.
    const std::vector<FaxInEntry> named = ReadFaxIn(dir + "/FAXIN.LOG");
    EXPECT_LE(named.size(), 1u) << where;
    std::map<std::string, std::vector<uint8_t>> before;
    for (const FaxInEntry& e : named) {
        const std::string path = dir + "/" + e.Name;
        EXPECT_EQ(TiffPageCount(path), e.Pages) << where << e.Name;
        ExpectPagesAre(path, std::vector<Bitmap>(pages.begin(), pages.begin() + std::min<int>(e.Pages, 3)), where);
        result.NamedPages = e.Pages;
        before[path] = ReadAll(path);
    }
    // A kill between the rename and the log lines leaves a numbered fax
    // FAXIN.LOG does not name yet: it too must be whole.
    for (const std::string& f : FaxFilesIn(dir)) {
        const int count = TiffPageCount(f);
        EXPECT_GE(count, 1) << where << f << " is not whole";
        if (before.count(f)) continue;
        ExpectPagesAre(f, std::vector<Bitmap>(pages.begin(), pages.begin() + std::clamp(count, 0, 3)), where);
        result.UnloggedPages = std::max(result.UnloggedPages, count);
        before[f] = ReadAll(f);
    }

    // What the killed run left: its lock and perhaps its temporary file.
    const std::string temp = dir + "/ORLIX.$$$";
    std::vector<uint8_t> tempBytes;
    int tempPages = 0;
    if (std::filesystem::exists(temp)) {
        tempBytes = ReadAll(temp);
        tempPages = std::max(0, TiffPageCount(temp));
        ExpectPagesAre(temp, std::vector<Bitmap>(pages.begin(), pages.begin() + std::min(tempPages, 3)), where);
    }
    const std::vector<std::string> locks = FilesMatching(dir + "/LCK..*");
    if (result.Hit) {
        EXPECT_EQ(locks.size(), 1u) << where << "the killed run's lock";
    }

    // The next run on "the same port": the pty of the next call has another
    // name than the killed run's, so its stale lock is put under that name.
    const std::vector<Bitmap> next = {DrawPage(900 + index, 300, 8)};
    WriteSenderDocument(dir + "/next.tif", next);
    call = StartFaxCall(dir, "modem", dir + "/next.tif", {"--ident", "NEXT"});
    char device[4096] {};
    if (realpath(call.Link.c_str(), device) && !locks.empty()) {
        const std::string lockName = dir + "/LCK.." + std::filesystem::path(device).filename().string();
        if (lockName != locks[0]) std::filesystem::rename(locks[0], lockName);
    }
    const pid_t second = StartHostNode(dir, "orlix2", dir + "/ORLIX.CNF", dir);
    const int level = WaitExit(second, 150);
    WaitExit(call.Line, 30);
    const std::string log2 = ReadFileText(dir + "/ORLIX.LOG").substr(log.size());
    EXPECT_EQ(level, 4) << where << "next run\n" << log2 << ReadFileText(dir + "/orlix2.out");
    EXPECT_TRUE(FilesMatching(dir + "/LCK..*").empty()) << where;
    EXPECT_FALSE(std::filesystem::exists(temp)) << where;

    // The old temporary file: kept aside byte for byte when it held more
    // than a header, under a name no fax and no later temporary file takes.
    const std::size_t keptAt = log2.find("temporary fax file of an earlier run kept [");
    if (!tempBytes.empty() && keptAt != std::string::npos) {
        const std::size_t from = keptAt + std::strlen("temporary fax file of an earlier run kept [");
        const std::string kept = log2.substr(from, log2.find(']', from) - from);
        EXPECT_EQ(ReadAll(kept), tempBytes) << where << kept;
        result.KeptAsidePages = tempPages;
    } else if (!tempBytes.empty()) {
        EXPECT_EQ(tempPages, 0) << where << "a temporary file with pages was not kept";
        result.TempHadHeaderOnly = true;
    }

    // Numbers stay unique; the older fax is untouched; the new one is the next page.
    const std::vector<FaxInEntry> after = ReadFaxIn(dir + "/FAXIN.LOG");
    EXPECT_EQ(after.size(), named.size() + 1) << where;
    EXPECT_EQ(FaxFilesIn(dir).size(), before.size() + 1) << where;
    std::set<std::string> names;
    for (const FaxInEntry& e : after) EXPECT_TRUE(names.insert(e.Name).second) << where << "twice: " << e.Name;
    for (const auto& [path, bytes] : before) EXPECT_EQ(ReadAll(path), bytes) << where << path << " changed";
    if (!after.empty()) ExpectPagesAre(dir + "/" + after.back().Name, next, where + "next fax ");
    ExpectWholeLines(dir, where + "after the next run ");

    // Nothing the caller was told had arrived is gone.
    EXPECT_GE(std::max({result.NamedPages, result.KeptAsidePages, result.UnloggedPages}), result.ConfirmedPages)
        << where << "confirmed pages lost\n" << log;
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
    else std::printf("kept %s\n", dir.c_str());
    std::lock_guard<std::mutex> hold(ResultsLock);
    Results.push_back(result);
}

TEST(KillDuringReception, NothingConfirmedIsLostAndTheNextRunStartsCleanly)
{
    std::vector<std::thread> running;
    const int count = int(std::size(Points));
    for (int start = 0; start < count; start += Parallel) {
        for (int i = start; i < std::min(count, start + Parallel); ++i) running.emplace_back(RunPoint, i);
        for (std::thread& t : running) t.join();
        running.clear();
    }
    int hit = 0;
    for (const PointResult& r : Results) {
        hit += r.Hit;
        std::printf("%-32s %s confirmed %d named %d unlogged %d kept-aside %d%s\n", r.Name.c_str(),
                    r.Hit ? "killed" : "ended ", r.ConfirmedPages, r.NamedPages, r.UnloggedPages, r.KeptAsidePages,
                    r.TempHadHeaderOnly ? " (header only)" : "");
    }
    // Most points lie well inside the session; only the last ones can be
    // overtaken by the run's own end.
    EXPECT_GE(hit, count - 3);
}

} // namespace
