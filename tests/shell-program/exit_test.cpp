#include <sys/wait.h>

#include "faxfile/faxfile.h"
#include "platform/runend.h"
#include "send/sendlog.h"
#include "shell/exit.h"
#include "shell_fixture.h"
#include "t30/capability.h"

using ExitTest = ShellTest;

namespace {

const std::string StandInLibrary = std::string(ORLIX_BINARY_DIR) + "/tools/wcfront/libwcfront.so";

uint32_t Field(const std::string& hex, int offset)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint32_t>(std::stoul(hex.substr(2 * (offset + i), 2), nullptr, 16));
    return v;
}

std::string RecordBytes(const std::string& hex, int offset, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(std::stoul(hex.substr(2 * (offset + i), 2), nullptr, 16)));
    return out;
}

}  // namespace

TEST_F(ExitTest, SendStatusFileWrittenAfterAnAcceptedFile)
{
    ::Run.HomeDir = Dir;
    ::Run.RunMode = 9;
    CommandLine({"/SEND", "Docs/Fax.Tif", "1.555.123+4"});
    ::Run.LastPageSuccessfullySent = 2;  // /SP:3, nothing confirmed
    Pages.TotalNumberOfPages = 7;
    {
        std::ofstream old(Dir + "/SEND.DAT");
        old << "an older status with more text than the new one has, to see it go\n";
    }
    EXPECT_EXIT_SAYING(ExitProgram(1), 1, Dir + "/SEND\\.DAT(.|\n)*Exit Errorlevel \\[1\\]");
    EXPECT_EQ(ReadFileText(Dir + "/SEND.DAT"),
              "FaxFilename Docs/Fax.Tif\n"
              "FaxTelephoneNumber 1.555.123+4\n"
              "LastPageSuccessfullySent 2\n"
              "TotalNumberOfPages 7\n");
}

// A line break in the number or the file name would forge a line the board
// reads as its own ("LastPageSuccessfullySent 9").
TEST_F(ExitTest, SendStatusFileKeepsEachValueOnItsLine)
{
    ::Run.HomeDir = Dir;
    ::Run.RunMode = 9;
    CommandLine({"/SEND", "a\nb.fax", "555\nLastPageSuccessfullySent 9"});
    ::Run.LastPageSuccessfullySent = 0;
    Pages.TotalNumberOfPages = 2;
    WriteSendStatusFile();
    EXPECT_EQ(ReadFileText(Dir + "/SEND.DAT"),
              "FaxFilename a^Jb.fax\n"
              "FaxTelephoneNumber 555^JLastPageSuccessfullySent 9\n"
              "LastPageSuccessfullySent 0\n"
              "TotalNumberOfPages 2\n");
}

TEST_F(ExitTest, SendStatusFileCarriesTheNodeNumber)
{
    ::Run.HomeDir = Dir;
    ::Run.RunMode = 9;
    CommandLine({"/SEND", "a.fax", "GO"});
    Settings.NodeNumber = "2";
    EXPECT_EQ(SendStatusFileName(), Dir + "/SEND2.DAT");
    ::Run.LastPageSuccessfullySent = 0;
    WriteSendStatusFile();
    EXPECT_EQ(IoCheck.LastIoResult, 0);
    EXPECT_NE(ReadFileText(Dir + "/SEND2.DAT").find("LastPageSuccessfullySent 0\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Dir + "/SEND.DAT"));

    // A home directory far longer than the old 72-character field keeps it whole.
    const std::string deep = Dir + "/" + std::string(100, 'd') + "/" + std::string(100, 'e');
    std::filesystem::create_directories(deep);
    ::Run.HomeDir = deep;
    EXPECT_EQ(SendStatusFileName(), deep + "/SEND2.DAT");
    WriteSendStatusFile();
    EXPECT_EQ(IoCheck.LastIoResult, 0);
    EXPECT_NE(ReadFileText(deep + "/SEND2.DAT").find("LastPageSuccessfullySent 0\n"), std::string::npos);
}

TEST_F(ExitTest, SendStatusFileRemovedWhenTheFileWasNotAccepted)
{
    ::Run.HomeDir = Dir;
    ::Run.RunMode = 9;
    {
        std::ofstream old(Dir + "/SEND.DAT");
        old << "FaxFilename old\n";
    }
    EXPECT_EXIT(ExitProgram(1), ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(std::filesystem::exists(Dir + "/SEND.DAT"));

    // Other modes leave it alone.
    {
        std::ofstream old(Dir + "/SEND.DAT");
        old << "FaxFilename old\n";
    }
    ::Run.RunMode = 12;
    EXPECT_EXIT(ExitProgram(6), ::testing::ExitedWithCode(6), "");
    EXPECT_TRUE(std::filesystem::exists(Dir + "/SEND.DAT"));
}

TEST_F(ExitTest, SendStatusFileFailureIsOnlyRecorded)
{
    ::Run.HomeDir = Dir + "/missing";
    ::Run.RunMode = 9;
    ::Run.LastPageSuccessfullySent = 1;
    WriteSendStatusFile();
    EXPECT_EQ(IoCheck.LastIoResult, ENOENT);
    EXPECT_EQ(IoCheck.IoErrorFile, Dir + "/missing/SEND.DAT");
    // The exit goes on with its errorlevel.
    EXPECT_EXIT(ExitProgram(5), ::testing::ExitedWithCode(5), "");
}

TEST_F(ExitTest, CheckIoErrorReportsAndEndsWithZero)
{
    IoCheck.LastIoResult = 0;
    CheckIoError("opening");  // returns
    IoCheck.LastIoResult = 13;
    IoCheck.IoErrorFile = "/x/ORLIX.CNF";
    EXPECT_EXIT_SAYING(CheckIoError("opening"), 0, "Error \\[13\\] opening \\[/x/ORLIX\\.CNF\\](.|\n)*Exit Errorlevel \\[0\\]");
}

TEST_F(ExitTest, FatalErrorEndsWithOne)
{
    EXPECT_EXIT_SAYING(FatalError("font file missing"), 1, "\n\aFatal Error: font file missing");
}

// Errorlevel 2 without a link and without /SB stays 2; with /SB the first
// line of ZUDAD.CMD is shown and the run ends with 1.
TEST_F(ExitTest, DataCallerHandOverByErrorlevelOrSpawn)
{
    EXPECT_EXIT_SAYING(ExitProgram(2), 2, "Exit Errorlevel \\[2\\]");

    PseudoLine line;
    ASSERT_FALSE(line.SlaveName.empty());
    setenv("ORLIX_COM1", line.SlaveName.c_str(), 1);
    ::Run.HomeDir = Dir;
    {
        std::ofstream cmd(Dir + "/ZUDAD.CMD");
        cmd << "EXEBBS.CMD 5 LOCAL\r\nsecond line\r\n";
    }
    Settings.PassPortHandle = true;
    EXPECT_EXIT_SAYING({
        ApplyPortText("1");
        ExitProgram(2);
    }, 1, "Spawning \\[EXEBBS\\.CMD 5 LOCAL\\]\\.\\.\\.\nSPAWN for ORL32 not yet implemented!(.|\n)*Exit Errorlevel \\[1\\]");

    // A missing ZUDAD.CMD stops the program with the I/O error report.
    std::filesystem::remove(Dir + "/ZUDAD.CMD");
    EXPECT_EXIT_SAYING({
        ApplyPortText("1");
        ExitProgram(2);
    }, 1, "Runtime error: I/O error \\[2\\] on \\[" + Dir + "/ZUDAD\\.CMD\\]");
    unsetenv("ORLIX_COM1");
}

// With the board host's link a data caller is handed over through FeConnect:
// the record carries the call, the run ends with 1 instead of 2.
TEST_F(ExitTest, FeConnectHandOver)
{
    ASSERT_TRUE(std::filesystem::exists(StandInLibrary)) << "build the wcfront target";
    PseudoLine line;
    ASSERT_FALSE(line.SlaveName.empty());
    const std::string record = Dir + "/calls.txt";
    setenv("ORLIX_COM1", line.SlaveName.c_str(), 1);
    setenv("WCFRONT_RECORD", record.c_str(), 1);
    Settings.WcOnlineLink = true;
    Settings.NodeNumber = "3";
    HostLink.LibraryName = StandInLibrary;
    Session.BitRate = 14400;
    HostCall.CallerId = "555 FRONT DESK";
    HostCall.NextEventMinutes = 0;

    EXPECT_EXIT_SAYING({
        ApplyPortText("1");
        LoadHostLibrary();
        ExitProgram(2);
    }, 1, "wcOnline/Server Running!(.|\n)*Exit Errorlevel \\[1\\]");

    const std::string calls = ReadFileText(record);
    const std::size_t at = calls.find("FeConnect node=3 record=");
    ASSERT_NE(at, std::string::npos) << calls;
    const std::string hex = calls.substr(at + 24, 208);
    EXPECT_NE(Field(hex, 0), 0u);                 // process id of the program
    EXPECT_GT(Field(hex, 4), 2u);                 // the open port's descriptor
    EXPECT_EQ(Field(hex, 8), 0u);
    EXPECT_EQ(Field(hex, 12), 14400u);
    EXPECT_EQ(Field(hex, 16), 1u);                // "<ECHO>" is not "N/A"
    EXPECT_EQ(Field(hex, 20), 1440u);             // no event due
    EXPECT_EQ(RecordBytes(hex, 24, 15), std::string("555 FRONT DESK") + '\0');
    EXPECT_EQ(RecordBytes(hex, 39, 65), std::string(65, '\0'));
    // The exit's status line went to the host after the hand-over.
    const std::size_t exitLine = calls.find("FeSetStatus node=3 value=65535 text=Exit Errorlevel [1]");
    EXPECT_NE(exitLine, std::string::npos) << calls;
    EXPECT_GT(exitLine, at);

    // A refused hand-over ends through the port failure report.
    std::filesystem::remove(record);
    setenv("WCFRONT_CONNECT_RESULT", "5", 1);
    Settings.ErrorCorrectionText = "N/A";
    HostCall.CallerId.clear();
    HostCall.NextEventMinutes = 17;
    EXPECT_EXIT_SAYING({
        ApplyPortText("1");
        LoadHostLibrary();
        ExitProgram(2);
    }, 1, "freal/feconnect \\[GetLastError=5\\]");
    const std::string refused = ReadFileText(record);
    const std::size_t at2 = refused.find("record=");
    ASSERT_NE(at2, std::string::npos) << refused;
    const std::string hex2 = refused.substr(at2 + 7, 208);
    EXPECT_EQ(Field(hex2, 16), 0u);
    EXPECT_EQ(Field(hex2, 20), 17u);
    EXPECT_EQ(RecordBytes(hex2, 24, 4), std::string("N/A") + '\0');
    EXPECT_EQ(refused.find("Exit Errorlevel"), std::string::npos);
    unsetenv("WCFRONT_CONNECT_RESULT");
    unsetenv("WCFRONT_RECORD");
    unsetenv("ORLIX_COM1");
}

TEST_F(ExitTest, StatusLineGoesToTheHost)
{
    ASSERT_TRUE(std::filesystem::exists(StandInLibrary));
    const std::string record = Dir + "/calls.txt";
    setenv("WCFRONT_RECORD", record.c_str(), 1);
    Settings.WcOnlineLink = true;
    Settings.NodeNumber = "x";
    HostLink.LibraryName = StandInLibrary;
    EXPECT_EXIT_SAYING({
        LoadHostLibrary();
        setstatus("Answering call");
        setstatus(std::string(100, 'L'));
        std::exit(9);
    }, 9, "Answering call");
    EXPECT_EQ(ReadFileText(record), "FeSetStatus node=0 value=65535 text=Answering call\n"
                                "FeSetStatus node=0 value=65535 text=" + std::string(100, 'L') + "\n");
    // The screen's status row: tag in 79, message field of 65 in 78.
    setstatus("Dialing");
    EXPECT_EQ(ScreenRowText(24).substr(0, 14), "\xFF ORLIX 60ph \xB3");
    EXPECT_EQ(ScreenRowText(24).substr(14), "\xFF" "Dialing" + std::string(58, ' '));
    EXPECT_EQ(ScreenAt(1, 24).Attribute, 79);
    EXPECT_EQ(ScreenAt(15, 24).Attribute, 78);
    EXPECT_EQ(ScreenAt(80, 24).Attribute, 78);

    // A status text the host refuses ends through the port failure report.
    setenv("WCFRONT_STATUS_RESULT", "3", 1);
    EXPECT_EXIT_SAYING({
        LoadHostLibrary();
        setstatus("Ringing");
    }, 1, "stat/fesetstatus\\(nodex\\)/Ringing \\[GetLastError=3\\]");
    unsetenv("WCFRONT_STATUS_RESULT");
    unsetenv("WCFRONT_RECORD");
}

// Without a terminal each status text is also a plain line of standard
// output; a modem's ESC or line break in it shows as its glyph.
TEST_F(ExitTest, PlainStatusLineShowsControlBytesAsGlyphs)
{
    EXPECT_EXIT_SAYING({
        setstatus("Inbound [CONNECT\x1b[2J\n9600]");
        std::exit(9);
    }, 9, "Inbound \\[CONNECT\xE2\x86\x90\\[2J\xE2\x97\x99" "9600\\]\n");
}

TEST_F(ExitTest, MissingLibraryEndsThroughPortFailure)
{
    Settings.WcOnlineLink = true;
    HostLink.LibraryName = Dir + "/libnothere.so";
    EXPECT_EXIT_SAYING(LoadHostLibrary(), 1, "feconninit/loadlibrary\\(" + Dir + "/libnothere\\.so\\) \\[GetLastError=[0-9]+\\] Handle=");
    // Without /WC nothing is loaded.
    Settings.WcOnlineLink = false;
    LoadHostLibrary();
    EXPECT_EQ(HostLink.Library, nullptr);
}
