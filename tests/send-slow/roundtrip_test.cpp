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
    std::filesystem::remove(dir + "/modem");

    const pid_t receiver = StartIn(dir, "faxline-out", {FaxlineBinary, "--receive", dir + "/rx.tif", "--time-limit",
                                                        "200", "--link", dir + "/modem"});
    ASSERT_TRUE(WaitForPath(dir + "/modem", 10));
    const pid_t sender = StartIn(dir, "orlix-out", {ORLIX_BINARY, "/SEND", received, "5551234", "/NB", "$ORLIX.CNF"}, env);
    const int senderStatus = WaitExit(sender, 220);
    WaitExit(receiver, 30);
    const std::string json = ReadFileText(dir + "/faxline-out.out");
    ASSERT_EQ(senderStatus, 5) << ReadFileText(dir + "/ORLIX.LOG") << json;
    EXPECT_EQ(JsonField(json, "pages_received"), "2") << json;
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        Bitmap want = pages[p];
        want.Bits.insert(want.Bits.begin(), static_cast<std::size_t>(want.Width / 8), 0);   // the white line
        ++want.Height;
        EXPECT_EQ(PageDifference(want, ReadTiffPage(dir + "/rx.tif", p)), "");
    }
}

}  // namespace
