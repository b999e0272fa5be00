// A round trip on the virtual fax line: the fax terminal sends a document,
// orlix in host mode answers and stores it as TIFF-F; then orlix sends that
// file on to the terminal, which must receive the document's rows exactly
// (after the one white line the sender puts at the top of every page).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "faxpages.h"
#include "filetext.h"
#include "lineprocess.h"
#include "modemsim.h"

namespace {

// orlix /SEND of `file` to the line's terminal, which receives into rx.tif:
// errorlevel 5, every page as drawn after the white line the sender puts at
// the top. `json` is the terminal's result line.
void SendOnAndCompare(const std::string& dir, const std::string& file, const std::vector<std::string>& env,
                      const std::vector<Bitmap>& pages, std::string& json)
{
    std::filesystem::remove(dir + "/modem");
    const pid_t receiver = StartIn(dir, "faxline-out", {FaxlineBinary, "--receive", dir + "/rx.tif", "--time-limit",
                                                        "200", "--link", dir + "/modem"});
    ASSERT_TRUE(WaitForPath(dir + "/modem", 10));
    const pid_t sender = StartIn(dir, "orlix-out", {ORLIX_BINARY, "/SEND", file, "5551234", "/NB", "$ORLIX.CNF"}, env);
    const int senderStatus = WaitExit(sender, 220);
    WaitExit(receiver, 30);
    json = ReadFileText(dir + "/faxline-out.out");
    ASSERT_EQ(senderStatus, 5) << ReadFileText(dir + "/ORLIX.LOG") << json;
    EXPECT_EQ(JsonField(json, "pages_received"), std::to_string(pages.size())) << json;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        Bitmap want = pages[p];
        want.Bits.insert(want.Bits.begin(), static_cast<std::size_t>(want.Width / 8), 0);   // the white line
        ++want.Height;
        EXPECT_EQ(PageDifference(want, ReadTiffPage(dir + "/rx.tif", int(p))), "");
    }
}

TEST(SendRoundTrip, AFaxReceivedBySendingOnArrivesWithItsPixels)
{
    const std::string dir = MakeTempDir("orlix-roundtrip");
    const std::vector<Bitmap> pages = {DrawPage(21, 180), DrawPage(22, 240)};
    WriteTiffWithLibtiff(dir + "/original.tif", pages, CodingOptions{}, 196, 1);
    WriteHomeFile(dir, "ORLIX.CNF", "PO=1\nRI=2\nIN=AT+FCLASS=1\nFT=F\n");
    const std::vector<std::string> env = {"ORLIX=" + dir, "ORLIX_COM1=" + dir + "/modem", "ORLIX_LOCKDIR=" + dir};

    const pid_t caller = StartIn(dir, "faxline-in", {FaxlineBinary, "--send", dir + "/original.tif", "--remote-calls",
                                                     "--ring-interval", "2", "--time-limit", "200", "--link",
                                                     dir + "/modem"});
    ASSERT_TRUE(WaitForPath(dir + "/modem", 10));
    const pid_t host = StartIn(dir, "orlix-in", {ORLIX_BINARY, "/HOST", "$ORLIX.CNF"}, env);
    const int hostStatus = WaitExit(host, 220);
    WaitExit(caller, 30);
    ASSERT_EQ(hostStatus, 4) << ReadFileText(dir + "/ORLIX.LOG") << ReadFileText(dir + "/faxline-in.out");
    std::string received;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().rfind("FX", 0) == 0) received = entry.path().string();
    ASSERT_FALSE(received.empty()) << "no received fax in " << dir;
    std::string json;
    SendOnAndCompare(dir, received, env, pages, json);
}

// A fine page whose last line is black to the right edge: a stored page
// whose end cuts the last line's codes arrives with that line white.
Bitmap FinePageEndingInBlack(int seed, int height)
{
    Bitmap b = DrawPage(seed, height);
    const std::size_t row = static_cast<std::size_t>(b.Width / 8);
    uint8_t* last = &b.Bits[row * static_cast<std::size_t>(height - 1)];
    for (std::size_t i = 20; i < row; ++i) last[i] = 0xFF;
    return b;
}

struct ClassOneCase {
    const char* Name;
    char Format;          // FT= of the receiving node
    std::string Dis;      // /DI: switch ("" for the default DIS)
    uint8_t HeaderFlags;  // ZFAX flags word / QFX resolution word expected
};

void PrintTo(const ClassOneCase& c, std::ostream* os) { *os << c.Name; }

// A Class 1 reception creates the fax file before the sender's DCS names
// resolution and coding. Received fine (QFX) and fine 2-D (ZFAX) and sent
// on, the pages must arrive fine, every line of them, the last included.
class ClassOneRoundTrip : public ::testing::TestWithParam<ClassOneCase> {};

TEST_P(ClassOneRoundTrip, FineFaxReceivedAndSentOnArrivesFineWithEveryLine)
{
    const ClassOneCase& c = GetParam();
    const std::string dir = MakeTempDir("orlix-roundtrip-c1");
    const std::vector<Bitmap> pages = {FinePageEndingInBlack(23, 300), FinePageEndingInBlack(24, 260)};
    WriteTiffWithLibtiff(dir + "/original.tif", pages, CodingOptions{}, 196, 1);
    WriteHomeFile(dir, "ORLIX.CNF", std::string("PO=1\nRI=2\nIN=AT+FCLASS=1\nFT=") + c.Format + "\n");
    const std::vector<std::string> env = {"ORLIX=" + dir, "ORLIX_COM1=" + dir + "/modem", "ORLIX_LOCKDIR=" + dir};

    const pid_t caller = StartIn(dir, "faxline-in", {FaxlineBinary, "--send", dir + "/original.tif", "--remote-calls",
                                                     "--ring-interval", "2", "--time-limit", "200", "--link",
                                                     dir + "/modem"});
    ASSERT_TRUE(WaitForPath(dir + "/modem", 10));
    std::vector<std::string> hostArgs = {ORLIX_BINARY, "/HOST"};
    if (!c.Dis.empty()) hostArgs.push_back(c.Dis);
    hostArgs.push_back("$ORLIX.CNF");
    const pid_t host = StartIn(dir, "orlix-in", hostArgs, env);
    const int hostStatus = WaitExit(host, 220);
    WaitExit(caller, 30);
    const std::string inLog = ReadFileText(dir + "/ORLIX.LOG");
    ASSERT_EQ(hostStatus, 4) << inLog << ReadFileText(dir + "/faxline-in.out");
    const std::vector<std::string> stored = FilesMatching(dir + (c.Format == 'Q' ? "/FAX*.QFX" : "/FAX*.FAX"));
    ASSERT_EQ(stored.size(), 1u) << inLog;
    if (c.HeaderFlags & 2) {
        EXPECT_NE(inLog.find("2D-MR"), std::string::npos) << inLog;
    }
    const std::vector<uint8_t> file = ReadAll(stored[0]);
    ASSERT_GE(file.size(), 18u);
    const std::size_t word = c.Format == 'Q' ? 16 : 14;   // QFX resolution, ZFAX flags
    EXPECT_EQ(file[word] | file[word + 1] << 8, c.HeaderFlags);
    std::string json;
    SendOnAndCompare(dir, stored[0], env, pages, json);
    EXPECT_NE(json.find("\"page_resolutions\":[\"fine\",\"fine\"]"), std::string::npos) << json;
}

INSTANTIATE_TEST_SUITE_P(Stored, ClassOneRoundTrip,
                         ::testing::Values(ClassOneCase{"FineQfx", 'Q', "", 1},
                                           // the DIS offers 2-D coding as well (octet 0xEE)
                                           ClassOneCase{"FineTwoDimensionalZfax", 'Z', "/DI::238", 3}),
                         [](const ::testing::TestParamInfo<ClassOneCase>& info) { return info.param.Name; });

}  // namespace
