// The one reset of the run-wide records (shell/records.h): every record the
// program declares is in it, and it leaves nothing open behind it nor closes
// what it was only given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "faxfile/faxfile.h"
#include "receive/receive.h"
#include "serial/serial.h"
#include "shell/records.h"
#include "base/settings.h"
#include "t30/outcome.h"

namespace fs = std::filesystem;

namespace {

std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A record added to the program and forgotten here would carry one fixture's
// or one fuzz input's values into the next.
TEST(RunRecords, EveryDeclaredRecordIsReset)
{
    const fs::path src = fs::path(ORLIX_SOURCE_DIR) / "src";
    const std::string reset = FileText(src / "shell/records.cpp");
    ASSERT_FALSE(reset.empty());
    // Installed once, or fixed by the build: no values of a run.
    const std::set<std::string> kept = {"ResponseHooks", "RunEndSteps", "ConfigSearch"};
    const std::regex declared(R"(^extern (\w+Record) (\w+);)", std::regex::multiline);
    int records = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (entry.path().extension() != ".h") continue;
        const std::string header = FileText(entry.path());
        for (std::sregex_iterator m(header.begin(), header.end(), declared), end; m != end; ++m) {
            ++records;
            const std::string type = (*m)[1], name = (*m)[2];
            if (kept.count(name) != 0) continue;
            // The port's record starts afresh through its own reset.
            const std::string assignment = name == "Serial" ? "serialinit();" : name + " = " + type + "{};";
            EXPECT_NE(reset.find(assignment), std::string::npos)
                << name << " (" << fs::relative(entry.path(), src).generic_string() << ") is not reset";
        }
    }
    EXPECT_GT(records, 20) << "the declarations were not found";
}

TEST(RunRecords, ResetClosesTheFaxFileAndKeepsAHandleThePortWasGiven)
{
    char pattern[] = "/tmp/orlix-records-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // A pipe stands for the line a harness hands the port as its handle.
    int line[2];
    ASSERT_EQ(pipe(line), 0);

    ResetRunRecords();
    ASSERT_TRUE(CreateFaxFile('Q', dir + "/FAX.TMP"));
    const int faxHandle = FaxFile.Handle;
    ASSERT_GE(faxHandle, 0);
    Serial.Handle = line[1];
    Settings.FaxFormat = 'F';
    ::Run.LastPageSuccessfullySent = 4;
    Receive.PagesReceived = 3;
    Outcome.HangupStatus = "4A";

    ResetRunRecords();
    EXPECT_EQ(fcntl(faxHandle, F_GETFD), -1) << "the fax file was left open";
    EXPECT_EQ(FaxFile.Handle, -1);
    EXPECT_NE(fcntl(line[1], F_GETFD), -1) << "a handle the port was given was closed";
    EXPECT_EQ(Serial.Handle, 0);
    EXPECT_EQ(Settings.FaxFormat, 'Z');
    EXPECT_EQ(::Run.LastPageSuccessfullySent, -1);
    EXPECT_EQ(Receive.PagesReceived, 0);
    EXPECT_EQ(Outcome.HangupStatus, "");

    close(line[0]);
    close(line[1]);
    fs::remove_all(dir);
}

}  // namespace
