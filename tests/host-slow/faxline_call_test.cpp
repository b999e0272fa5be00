// A real call on the virtual fax line: the fax terminal rings with caller
// identification, orlix in host mode counts the rings, logs the caller,
// answers with ATA, takes the modem's bare CONNECT as a Class 1 fax call
// and receives the page into a TIFF-F file that libtiff reads back as sent.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>

#include "faxcall.h"
#include "faxpages.h"
#include "filetext.h"
#include "lineresult.h"

namespace {

const std::string FaxlineBinary = std::string(ORLIX_BINARY_DIR) + "/tools/faxline/faxline";

TEST(FaxlineCall, RingsWithCallerIdAreCountedAnsweredAndTakenAsClass1Fax)
{
    const std::string dir = MakeFaxTempDir();
    const std::string doc = dir + "/document.tif";
    const Bitmap page = DrawPage(1, 400);
    WriteTiffWithLibtiff(doc, {page}, CodingOptions{}, 98, 1);
    const pid_t line = StartIn(dir, "faxline",
                               {FaxlineBinary, "--send", doc, "--remote-calls", "--caller-number", "5551234",
                                "--caller-name", "FRONT DESK", "--ring-interval", "2", "--time-limit", "120",
                                "--link", dir + "/modem"});
    ASSERT_GT(line, 0);
    WaitForPath(dir + "/modem", 5);
    const std::string config = "PO=1\nRI=2\nFT=F\nIN=AT+FCLASS=1\n";
    WriteAll(dir + "/ORLIX.CNF", std::vector<uint8_t>(config.begin(), config.end()));
    const std::string command = "cd '" + dir + "' && ORLIX='" + dir + "' ORLIX_COM1='" + dir +
                                "/modem' ORLIX_LOCKDIR='" + dir + "' timeout -s KILL 150 '" + ORLIX_BINARY +
                                "' /HOST '$ORLIX.CNF' < /dev/null > orlix.out 2>&1";
    const int status = std::system(command.c_str());
    const int faxline = WaitExit(line, 20);
    const std::string out = ReadFileText(dir + "/orlix.out");
    const std::string log = ReadFileText(dir + "/ORLIX.LOG");
    const std::string report = ReadFileText(dir + "/faxline.out");
    const std::string all = out + "\n--- log\n" + log + "\n--- faxline\n" + report + ReadFileText(dir + "/faxline.err");
    EXPECT_TRUE(WIFEXITED(status)) << all;
    EXPECT_NE(out.find("-> Ring 1 out of 2\n"), std::string::npos) << all;
    EXPECT_NE(out.find("<< Answering >>\n"), std::string::npos) << all;
    EXPECT_NE(log.find("  caller id [5551234 FRONT_DESK]\n"), std::string::npos) << all;
    EXPECT_NE(log.find("  ->[ATA]\n"), std::string::npos) << all;
    EXPECT_NE(log.find("  f=[CONNECT]\n"), std::string::npos) << all;
    EXPECT_NE(log.find("  Incoming fax call\n"), std::string::npos) << all;
    EXPECT_LT(log.find("caller id ["), log.find("->[ATA]")) << all;
    EXPECT_NE(out.find("Class 1 [EIA-578]\n"), std::string::npos) << all;
    // The fax arrived: errorlevel 4, the terminal's session ended well after
    // two rings, and the stored page is the page sent.
    EXPECT_EQ(WEXITSTATUS(status), 4) << all;
    EXPECT_EQ(faxline, 0) << all;
    EXPECT_NE(report.find("\"completion\":0"), std::string::npos) << all;
    EXPECT_NE(report.find("\"pages_sent\":1"), std::string::npos) << all;
    EXPECT_NE(report.find("\"rings\":2"), std::string::npos) << all;
    const std::size_t saved = log.find("  Fax saved [");
    ASSERT_NE(saved, std::string::npos) << all;
    const std::string received = log.substr(saved + 13, log.find(']', saved) - saved - 13);
    ASSERT_TRUE(std::filesystem::is_regular_file(received)) << received << "\n" << all;
    EXPECT_TRUE(ReadTiffPage(received, 0) == page) << all;
    if (!HasFailure()) std::filesystem::remove_all(dir);
    else std::fprintf(stderr, "call files kept in %s\n", dir.c_str());
}

} // namespace
