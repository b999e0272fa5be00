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
            // The image is named as such, with the command that makes a fax of it.
            EXPECT_NE(log.find("  Not a fax page but a TIFF image; doc2fax makes a fax of it [" + options.HomeDir +
                               "/OUT.FAX]\n"),
                      std::string::npos)
                << log;
            EXPECT_NE(run.HomeFile("FAXOUT.LOG").find("  Not fax: TIFF image, convert with doc2fax\n"), std::string::npos);
            EXPECT_EQ(run.Stdout.find("Exit Errorlevel"), std::string::npos) << "ends at once";
        }
        if (!::testing::Test::HasFailure()) std::filesystem::remove_all(options.HomeDir);
    }
}

// A document that is not a fax yet (a PDF, a letter in plain text, a
// photo) is refused before the modem is touched, as any file that is no
// fax, and the activity log and the send log say what it is and which
// command makes a fax of it.
TEST(FaxFileSendRun, DocumentsThatAreNoFaxSayWhatTheyAreAndWhatConvertsThem) {
    struct Case {
        const char* Name;
        std::string File;
        const char* Said;  // in ORLIX.LOG, before the file name
        const char* Note;  // FAXOUT.LOG
    } cases[] = {
        {"PDF", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n", "Not a fax but a PDF document; doc2fax makes a fax of it",
         "Not fax: PDF, convert with doc2fax"},
        {"PostScript", "%!PS-Adobe-3.0\n%%Pages: 1\n", "Not a fax but a PostScript document; doc2fax makes a fax of it",
         "Not fax: PostScript, convert with doc2fax"},
        {"text", "Dear sysop,\r\n\tplease find the minutes below.\f\nGr\xC3\xBC\xC3\x9F" "e\n",
         "Not a fax but a plain text file; doc2fax makes a fax of it", "Not fax: text, convert with doc2fax"},
        {"PNG", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16), "Not a fax but a PNG image; doc2fax makes a fax of it",
         "Not fax: PNG, convert with doc2fax"},
        {"JPEG", "\xFF\xD8\xFF\xE0\x00\x10JFIF", "Not a fax but a JPEG image; doc2fax makes a fax of it",
         "Not fax: JPEG, convert with doc2fax"},
        {"big-endian TIFF", std::string("MM\0*\0\0\0\x08", 8),
         "Not a fax but a big-endian (MM) TIFF file; doc2fax makes a fax of it", "Not fax: TIFF (MM), convert with doc2fax"},
        {"empty", "", "The file is empty", "Not fax: empty file"},
        {"a zip archive", std::string("PK\x03\x04\x14\0\0\0", 8), "Not a fax: neither QFX, ZFAX nor TIFF",
         "Not fax: unknown format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SimRunOptions options;
        options.HomeDir = MakeTempDir("orlix-faxfile-send");
        WriteHomeFile(options.HomeDir, "ORLIX.CNF", "PO=1\n");
        WriteHomeFile(options.HomeDir, "letter.doc", c.File);
        options.Args = {"/SEND", "letter.doc", "5551234", "$ORLIX.CNF"};
        options.TimeLimitMs = 20000;
        ModemScript modem;
        modem.ExpectExit(1, 15000);
        const SimRun run = RunModemSim(modem, options);
        EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
        EXPECT_TRUE(run.Commands.empty()) << "the modem was not to be touched: " << run.Transcript;
        EXPECT_NE(run.Stdout.find("Unable to identify fax format!"), std::string::npos) << run.Stdout;
        const std::string log = run.Log();
        EXPECT_NE(log.find("  Unable to identify fax format!\n"), std::string::npos) << log;
        EXPECT_NE(log.find("  " + std::string(c.Said) + " [letter.doc]\n"), std::string::npos) << log;
        const std::string sendLog = run.HomeFile("FAXOUT.LOG");
        EXPECT_NE(sendLog.find("       0 NOFAX letter.doc   5551234                0  " + std::string(c.Note) + "\n"),
                  std::string::npos)
            << sendLog;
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
