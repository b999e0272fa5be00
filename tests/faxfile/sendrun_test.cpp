// The analysis in a real send run: the orlix binary started in send mode on
// a scripted modem line, with fax files it must refuse before the modem is
// touched, and with a good file, whose analysis result the run reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "faxpages.h"
#include "modemsim.h"

namespace {

std::string FileText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A two-page ZFAX file: each page an EOL, a white line and RTC.
std::vector<uint8_t> TwoPageZfax(uint16_t declared) {
    std::vector<uint8_t> f = {'Z', 'y', 'X', 'E', 'L', 0, 2, 0, 0, 0, 0xC0, 0x06,
                              static_cast<uint8_t>(declared), 0, 0, 0};
    for (int p = 0; p < 2; ++p)
        for (uint8_t b : {0x00, 0x00, 0x80, 0xB2, 0x59, 0x01, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00})
            f.push_back(b);
    return f;
}

struct SendCase {
    const char* Name;
    std::vector<uint8_t> File;
    std::vector<std::string> Switches;
    int Errorlevel;
    const char* Screen;
    bool StatusFileKept;
};

TEST(FaxFileSendRun, FilesThatCannotBeSentEndTheRunBeforeTheModem) {
    std::vector<uint8_t> wideTiff;
    {
        // a TIFF-F page 2048 pixels wide, written by libtiff
        Bitmap page = DrawPage(1, 40);
        page.Width = 2048;
        page.Bits.assign(static_cast<std::size_t>(2048 / 8) * 40, 0);
        const std::string dir = MakeFaxTempDir();
        WriteTiffWithLibtiff(dir + "/wide.tif", {page}, CodingOptions{}, 196, 1);
        wideTiff = ReadAll(dir + "/wide.tif");
        std::filesystem::remove_all(dir);
    }
    const SendCase cases[] = {
        {"big-endian TIFF", {'M', 'M', 0, 42, 0, 0, 0, 8}, {}, 1, "Unable to identify fax format!", false},
        {"page count mismatch", TwoPageZfax(3), {}, 1, "Page count does not match count in header.", false},
        {"start page beyond the end", TwoPageZfax(2), {"/SP:3"}, 1, "Cannot start on page 3", false},
        {"TIFF wider than 1728", wideTiff, {}, 0, "TIFF.Tag[256] <> 1728", false},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SimRunOptions options;
        options.HomeDir = MakeTempDir("orlix-faxfile-send");
        WriteHomeFile(options.HomeDir, "ORLIX.CNF", "PO=1\n");
        WriteHomeFile(options.HomeDir, "OUT.FAX", FileText(c.File));
        WriteHomeFile(options.HomeDir, "SEND.DAT", "FaxFilename old\n");
        options.Args = {"/SEND", options.HomeDir + "/OUT.FAX", "5551234"};
        for (const std::string& s : c.Switches) options.Args.push_back(s);
        options.Args.push_back("$ORLIX.CNF");
        options.TimeLimitMs = 20000;
        ModemScript modem;
        modem.ExpectExit(c.Errorlevel, 15000);
        const SimRun run = RunModemSim(modem, options);
        EXPECT_TRUE(run.Exited) << run.Transcript;
        EXPECT_EQ(run.ExitCode, c.Errorlevel) << run.Stdout;
        EXPECT_TRUE(run.Commands.empty()) << "the modem was not to be touched: " << run.Transcript;
        EXPECT_NE(run.Stdout.find(c.Screen), std::string::npos) << run.Stdout;
        EXPECT_EQ(!run.HomeFile("SEND.DAT").empty(), c.StatusFileKept);
        const std::string log = run.Log();
        EXPECT_NE(log.find("Shutdown"), std::string::npos) << log;
        if (c.Errorlevel == 0) {
            EXPECT_NE(log.find("TIFF.Tag[256] <> 1728"), std::string::npos) << log;
            EXPECT_EQ(run.Stdout.find("Exit Errorlevel"), std::string::npos) << "ends at once";
        }
        if (!::testing::Test::HasFailure()) std::filesystem::remove_all(options.HomeDir);
    }
}

// One DCS carries the resolution and coding of every page, so a TIFF file
// whose pages differ in them is refused before the modem is touched (a
// fine page sent as normal arrives squashed to half its height), with the
// send-log line a sysop finds the refusal by.
TEST(FaxFileSendRun, TiffPagesThatDifferInResolutionOrCodingAreRefused) {
    const PageResolution inchNormal{204, 98, 2}, cmFine{80, 77, 3};
    CodingOptions twoDim;
    twoDim.TwoDimensional = true;
    struct Case {
        const char* Name;
        std::vector<PageResolution> Resolutions;
        std::vector<CodingOptions> Coding;  // of each page
        const char* Screen;
        const char* Detail;
        const char* Note;
        const char* Mark;  // the send log's document flag: the first page's
    } cases[] = {
        {"normal per inch, then fine per centimetre", {inchNormal, inchNormal, cmFine}, {{}, {}, {}},
         "TIFF pages differ in resolution!", "page [1] normal, page [3] fine", "MixedRes", " "},
        {"1-D, then 2-D", {cmFine, cmFine}, {{}, twoDim}, "TIFF pages differ in coding!",
         "page [1] 1D-MH, page [2] 2D-MR", "Mixed2D", "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SimRunOptions options;
        options.HomeDir = MakeTempDir("orlix-faxfile-send");
        // Pages written by libtiff one file each, then joined by tiffcp.
        std::string parts;
        for (std::size_t i = 0; i < c.Resolutions.size(); ++i) {
            const std::string part = options.HomeDir + "/part" + std::to_string(i) + ".tif";
            WriteTiffWithLibtiff(part, {DrawPage(3 + static_cast<int>(i), 60)}, c.Coding[i], {c.Resolutions[i]});
            parts += " '" + part + "'";
        }
        ASSERT_EQ(RunCommand("tiffcp" + parts + " '" + options.HomeDir + "/OUT.TIF'"), 0);
        WriteHomeFile(options.HomeDir, "ORLIX.CNF", "PO=1\n");
        WriteHomeFile(options.HomeDir, "SEND.DAT", "FaxFilename old\n");
        options.Args = {"/SEND", options.HomeDir + "/OUT.TIF", "5551234", "$ORLIX.CNF"};
        options.TimeLimitMs = 20000;
        ModemScript modem;
        modem.ExpectExit(1, 15000);
        const SimRun run = RunModemSim(modem, options);
        EXPECT_TRUE(run.Exited) << run.Transcript;
        EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
        EXPECT_TRUE(run.Commands.empty()) << "the modem was not to be touched: " << run.Transcript;
        EXPECT_NE(run.Stdout.find(c.Screen), std::string::npos) << run.Stdout;
        const std::string log = run.Log();
        EXPECT_NE(log.find(c.Screen), std::string::npos) << log;
        EXPECT_NE(log.find(c.Detail), std::string::npos) << log;
        EXPECT_TRUE(run.HomeFile("SEND.DAT").empty()) << "no page was accepted";
        const std::string sendLog = run.HomeFile("FAXOUT.LOG");
        const std::string line = sendLog.substr(sendLog.rfind('\n', sendLog.size() - 2) + 1);
        EXPECT_NE(line.find("       0 NOFAX" + std::string(c.Mark) + "OUT.TIF      5551234                0  " +
                            c.Note + "\n"),
                  std::string::npos)
            << sendLog;
        if (!::testing::Test::HasFailure()) std::filesystem::remove_all(options.HomeDir);
    }
}

}  // namespace
