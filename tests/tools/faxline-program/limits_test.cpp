// The virtual fax line as a process: it ends by itself at its time limit
// and never keeps a CPU busy while it waits, its DTE gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "toolrun.h"

namespace {

const std::string FaxLineTool = std::string(ORLIX_BINARY_DIR) + "/tools/faxline/faxline";

// The virtual fax line ends at its time limit, a DTE having opened the line,
// spoken and gone, without lingering past the limit and without spinning.
TEST(FaxLineTool, EndsAtItsLimitAfterItsDteWentAway)
{
    const std::string dir = ToolTempDir();
    const std::string link = dir + "/faxmodem";
    std::thread dte([&] {
        for (int i = 0; i < 100 && !std::filesystem::exists(link); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return;
        if (write(fd, "ATZ\r", 4) != 4) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        close(fd);
    });
    const ToolRun r = RunTool({FaxLineTool, "--receive", dir + "/rx.tif", "--link", link, "--time-limit", "3"}, dir, 30);
    dte.join();
    EXPECT_NE(r.Status, -1) << r.Output;
    EXPECT_LT(r.Seconds, 3.8) << r.Output;
    EXPECT_GE(r.Seconds, 2.9) << r.Output;
    EXPECT_NE(r.Output.find("\"hangup\":\"time limit\""), std::string::npos) << r.Output;
    EXPECT_LT(r.CpuSeconds, 0.1 * r.Seconds + 0.2) << r.CpuSeconds << " CPU seconds\n" << r.Output;
    std::filesystem::remove_all(dir);
}

}  // namespace
