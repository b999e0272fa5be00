// FAXOUT.LOG: the header of a new file and the line layout, column by column.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "console/log.h"
#include "filetext.h"
#include "modem/modem.h"
#include "send/sendlog.h"
#include "shell/records.h"
#include "base/settings.h"
#include "t30/capability.h"

namespace {

class SendLog : public testing::Test {
protected:
    std::string home;

    void SetUp() override
    {
        char pattern[] = "/tmp/orlix-sendlog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        ResetRunRecords();
        ::Run.RunMode = 9;
        ::Run.HomeDir = home;
        ::Run.DateText = "12-20-26";
        ::Run.Parameters = {"orlix", "/SEND", "/var/spool/fax/OUT.QFX", "5551234"};
        ::Run.FaxTelephoneNumber = "5551234";
        Log.LastLogTime = "14:05:33";
        Modem.ElapsedText = "01:07";
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    std::vector<std::string> Lines()
    {
        std::ifstream in(home + "/FAXOUT.LOG", std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
};

// 1-based columns from..to of a line.
std::string Columns(const std::string& line, std::size_t from, std::size_t to)
{
    return line.size() < from ? std::string() : line.substr(from - 1, to - from + 1);
}

TEST_F(SendLog, NewFileStartsWithHeaderAndRuleThenAppends)
{
    WriteSendLog("No Fcon");
    // One line a run: the first outcome stands (a delivered fax stays
    // "Finished" when the call's end brings a time-out after it).
    WriteSendLog("Timeout");
    SendProgress = SendProgressRecord();   // the next run
    WriteSendLog("Finished");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string& title = lines[0];
    EXPECT_EQ(title, "Date  Time  ET    Bytes   Rate  Filename     Phone Number         Pgs  Notes");
    // Column titles start at 1, 7, 13, 19, 27, 33, 46, 67 and 72.
    const std::pair<std::size_t, const char*> titles[] = {{1, "Date"},      {7, "Time"},  {13, "ET"},
                                                          {19, "Bytes"},    {27, "Rate"}, {33, "Filename"},
                                                          {46, "Phone Number"}, {67, "Pgs"}, {72, "Notes"}};
    for (const auto& [column, word] : titles) EXPECT_EQ(title.find(word), column - 1) << word;
    EXPECT_EQ(lines[1], std::string(79, '-'));
    EXPECT_EQ(lines[2].substr(71), "No Fcon");
    EXPECT_EQ(lines[3].substr(71), "Finished");
    // Lines end with LF only.
    EXPECT_EQ(ReadFileText(home + "/FAXOUT.LOG").find('\r'), std::string::npos);
}

TEST_F(SendLog, BusyLimitWithoutAnyPage)
{
    WriteSendLog("Max Busy");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    const std::string& line = lines[2];
    EXPECT_EQ(Columns(line, 1, 5), "12-20");
    EXPECT_EQ(Columns(line, 6, 6), " ");
    EXPECT_EQ(Columns(line, 7, 11), "14:05");
    EXPECT_EQ(Columns(line, 12, 12), " ");
    EXPECT_EQ(Columns(line, 13, 17), "01:07");
    EXPECT_EQ(Columns(line, 18, 25), "       0");
    EXPECT_EQ(Columns(line, 26, 31), " NOFAX");
    EXPECT_EQ(Columns(line, 32, 32), " ");
    EXPECT_EQ(Columns(line, 33, 45), "OUT.QFX      ");
    EXPECT_EQ(Columns(line, 46, 65), "5551234             ");
    EXPECT_EQ(Columns(line, 66, 69), "   0");
    EXPECT_EQ(Columns(line, 70, 71), "  ");
    EXPECT_EQ(line.substr(71), "Max Busy");
}

TEST_F(SendLog, FineResolutionSendOfADosStylePath)
{
    ::Run.Parameters[2] = "C:\\FAX\\OUT.QFX";
    Session.BitRate = 9600;
    Session.PageFlags = 1;
    SendProgress.SendOffset = 48213;
    SendProgress.CurrentPage = 3;
    const std::string line = SendLogLine("Finished");
    EXPECT_EQ(Columns(line, 18, 25), "   48213");
    EXPECT_EQ(Columns(line, 26, 31), "  9600");
    EXPECT_EQ(Columns(line, 32, 32), "*");
    EXPECT_EQ(Columns(line, 33, 45), "OUT.QFX      ");
    EXPECT_EQ(Columns(line, 67, 69), "  3");
    EXPECT_EQ(line.substr(71), "Finished");
}

TEST_F(SendLog, DocumentFlagsForEveryCoding)
{
    const std::pair<uint16_t, char> flags[] = {{0, ' '}, {1, '*'}, {2, '%'}, {3, '#'}};
    for (const auto& [pageFlags, mark] : flags) {
        Session.PageFlags = pageFlags;
        EXPECT_EQ(SendLogLine("Finished")[31], mark) << pageFlags;
    }
}

TEST_F(SendLog, LongNamesAreFittedAndTheNumberKeepsItsLastTwentyDigits)
{
    ::Run.Parameters[2] = "/home/fax/a-rather-long-name.qfx";
    ::Run.FaxTelephoneNumber = "1234567890123456789012345";  // 25 digits
    const std::string line = SendLogLine("No MCF");
    // The file name keeps its case (it names a file), cut in its column so
    // that a blank parts it from the number; the number is upper-cased.
    EXPECT_EQ(Columns(line, 33, 45), "a-rather-lon ");
    EXPECT_EQ(Columns(line, 46, 65), "67890123456789012345");
    EXPECT_EQ(::Run.FaxTelephoneNumber, "67890123456789012345");
}

// Names of every length against a number that fills its column: the
// number always starts at column 46 whole, after at least one blank.
TEST_F(SendLog, TheNameNeverRunsIntoTheNumber)
{
    ::Run.FaxTelephoneNumber = "05550100";
    const std::pair<const char*, const char*> names[] = {
        {"letter-efix.tif", "letter-efix. "},   // 15 characters
        {"FAX00001.QFX1", "FAX00001.QFX "},     // 13
        {"FAX00001.QFX", "FAX00001.QFX "},      // 12: a DOS name, whole
        {"A.TIF", "A.TIF        "},
    };
    for (const auto& [name, column] : names) {
        ::Run.Parameters[2] = std::string("/fax/") + name;
        const std::string line = SendLogLine("Finished");
        EXPECT_EQ(Columns(line, 33, 45), column) << name;
        EXPECT_EQ(Columns(line, 46, 65), "05550100            ") << name;
    }
}

TEST_F(SendLog, TelephoneTextIsUpperCased)
{
    ::Run.FaxTelephoneNumber = "Manual Dial";
    EXPECT_EQ(Columns(SendLogLine("Finished"), 46, 65), "MANUAL DIAL         ");
}

TEST_F(SendLog, WideNumbersPushTheRestOfTheLine)
{
    SendProgress.SendOffset = 123456789;
    Session.BitRate = 14400;
    SendProgress.CurrentPage = 1234;
    const std::string line = SendLogLine("Finished");
    EXPECT_EQ(line.substr(12, 14), "01:07123456789");
    EXPECT_EQ(line.substr(26, 6), " 14400");
    EXPECT_NE(line.find(" 1234  Finished"), std::string::npos) << line;
    EXPECT_EQ(line.size(), 79u + 2);  // one column more each for bytes and pages
}

TEST_F(SendLog, LineBreakInTheNumberStaysInItsLine)
{
    ::Run.FaxTelephoneNumber = "555\n12/20 00:00 forged";
    WriteSendLog("Finished");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("5^J12/20 00:00 FORGED"), std::string::npos) << lines[2];
}

TEST_F(SendLog, OnlySendRunsWriteIt)
{
    for (uint8_t mode : {1, 4, 10, 12}) {
        ::Run.RunMode = mode;
        WriteSendLog("Timeout");
    }
    EXPECT_FALSE(std::filesystem::exists(home + "/FAXOUT.LOG"));
}

TEST_F(SendLog, DeepHomeDirectoryGetsTheLogInItNotBeside)
{
    // A home directory whose path with the file name runs past 78
    // characters still gets its own FAXOUT.LOG, not a file of a cut name.
    std::string deep = home + "/" + std::string(40, 'd') + "/" + std::string(30, 'e');
    std::filesystem::create_directories(deep);
    ::Run.HomeDir = deep;
    WriteSendLog("Finished");
    std::ifstream in(deep + "/FAXOUT.LOG");
    std::string title;
    ASSERT_TRUE(std::getline(in, title));
    EXPECT_EQ(title.rfind("Date  Time", 0), 0u);
}

} // namespace
