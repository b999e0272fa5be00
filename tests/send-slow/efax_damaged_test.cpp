// A send run to efax on the virtual line in pair mode (orlix dials on the
// first modem, efax answers on the second) while efax's responses reach
// orlix with a bad check sequence (faxline --damage-frame counts the frames
// efax hands to its modem: 1 CSI, 2 DIS, 3 CFR, then one frame per answer).
// Here the CFR and the CFR that answers the first repeat are damaged, and
// the MCF of page 1. efax takes no CRP: only a repeat of orlix's own
// command gets the session on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bannerpage.h"
#include "faxpages.h"
#include "filetext.h"
#include "lineprocess.h"
#include "modemsim.h"

namespace {

TEST(EfaxSend, DamagedCfrAndMcfBringTheLastCommandAgain)
{
    const std::string dir = MakeTempDir("orlix-send-efax");
    std::vector<Bitmap> pages = {DrawPage(5, 140), DrawPage(6, 180)};
    CodingOptions o;
    o.FillOrder = 1;
    WriteTiffWithLibtiff(dir + "/DOC.TIF", pages, o, 98, 1);

    const pid_t line = StartIn(dir, "faxline",
                               {FaxlineBinary, "--pair", "--link", dir + "/modem", "--link2", dir + "/modem2",
                                "--ring-interval", "2", "--time-limit", "200", "--damage-frame", "3,4,6"});
    ASSERT_TRUE(WaitForPath(dir + "/modem2", 10));
    // efax lets its modem answer at the first ring and receives into in.001, in.002.
    const pid_t efax = StartIn(dir, "efax",
                               {"efax", "-d", dir + "/modem2", "-o1", "-jS0=1", "-w", "-l", "+1 555 0002", "-v",
                                "ewin", "-r", dir + "/in"});
    WriteHomeFile(dir, "ORLIX.CNF", "PO=1\nFF=" + BannerFontPath + "\nFH=To: %to21% Pg %pg2%/%mp2%\n");
    const pid_t orlix = StartIn(dir, "orlix", {ORLIX_BINARY, "/SEND:9600", dir + "/DOC.TIF", "5551234", "$" + dir + "/ORLIX.CNF"},
                                {"ORLIX_COM1=" + dir + "/modem", "ORLIX_LOCKDIR=" + dir});
    const int errorlevel = WaitExit(orlix, 190);
    const int efaxStatus = WaitExit(efax, 30);
    WaitExit(line, 30);
    const std::string log = ReadFileText(dir + "/ORLIX.LOG");
    const std::string why = log + "\n--- efax\n" + ReadFileText(dir + "/efax.err") + "\n--- faxline\n" +
                            ReadFileText(dir + "/faxline.err");

    EXPECT_EQ(errorlevel, 5) << why;
    EXPECT_EQ(efaxStatus, 0) << why;
    EXPECT_NE(ReadFileText(dir + "/faxline.err").find("HDLC frame 6 of its DTE goes out with a bad FCS"),
              std::string::npos) << why;
    EXPECT_EQ(Occurrences(log, "Damaged <CFR> frame"), 2) << why;
    EXPECT_EQ(Occurrences(log, "no response (dcs), resending frames"), 2) << why;
    EXPECT_NE(log.find("Damaged <MCF> frame"), std::string::npos) << why;
    EXPECT_NE(log.find("no reponse (mps|eop), resending frame"), std::string::npos) << why;
    EXPECT_EQ(log.find("hs=crp:"), std::string::npos) << why;
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const std::string file = dir + "/in.00" + std::to_string(p + 1);
        ASSERT_TRUE(std::filesystem::exists(file)) << why;
        const std::string header = "To: 5551234" + std::string(21 - 7, ' ') + " Pg 0" + std::to_string(p + 1) + "/02";
        EXPECT_EQ(PageDifference(BannerPage(pages[std::size_t(p)], header, false, true), ReadTiffPage(file, 0)), "");
    }
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
