// Send runs of the orlix binary on the virtual fax line: the spandsp fax
// terminal receives what orlix sends and stores it as a TIFF file, which
// libtiff decodes here. Every page must come out as the banner line drawn
// with the font, the black line under it, one white line and then the rows
// of the document exactly.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bannerpage.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "filetext.h"
#include "lineprocess.h"
#include "modemsim.h"
#include "t30/capability.h"

namespace {

const char* const Number = "5551234";
// The page header of these runs: no date or time, so that the test can draw it.
const char* const HeaderTemplate = "To: %to21% Pg %pg2%/%mp2%";

std::string Repeated(const std::string& item, int count)
{
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + item;
    return list;
}

// The numbers of a JSON list such as "[61,64]".
std::vector<int> JsonInts(const std::string& list)
{
    std::vector<int> numbers;
    std::string digits;
    for (char ch : list) {
        if (ch >= '0' && ch <= '9') {
            digits += ch;
        } else if (!digits.empty()) {
            numbers.push_back(std::stoi(digits));
            digits.clear();
        }
    }
    return numbers;
}

enum class FileKind { Tiff, Qfx, Zfax };

// The document: pages drawn here, at one resolution.
std::vector<Bitmap> DocumentPages(int count, int height = 140)
{
    std::vector<Bitmap> pages;
    for (int i = 0; i < count; ++i) pages.push_back(DrawPage(5 + i, height + 40 * i));
    return pages;
}

// Writes the document as a fax file: TIFF-F through libtiff (first bit in
// bit 7, as TIFF-F files have it), QFX and ZFAX through the program's own
// fax file writer with libtiff's coding of each page.
// A TIFF file may give each page's resolution tags (cycled over the pages).
// QFX and ZFAX pages are coded as `coding` says (1-D, EOLs on byte
// boundaries by default).
void WriteDocument(const std::string& path, FileKind kind, const std::vector<Bitmap>& pages, bool fine,
                   const std::vector<PageResolution>& resolutions = {}, const CodingOptions& coding = {})
{
    if (kind == FileKind::Tiff) {
        CodingOptions o;
        o.FillOrder = 1;
        if (resolutions.empty()) {
            WriteTiffWithLibtiff(path, pages, o, fine ? 196 : 98, 1);
            return;
        }
        std::vector<PageResolution> each;
        for (std::size_t i = 0; i < pages.size(); ++i) each.push_back(resolutions[i % resolutions.size()]);
        WriteTiffWithLibtiff(path, pages, o, each);
        return;
    }
    Session.PageFlags = static_cast<uint16_t>((fine ? PageFine : 0) | (coding.TwoDimensional ? PageTwoDim : 0));
    Session.ResolutionCode = fine ? 1 : 2;
    CreateFaxFile(kind == FileKind::Qfx ? 'Q' : 'Z', path);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::vector<uint8_t> coded = EncodeWithLibtiff(pages[i], coding);
        ASSERT_EQ(WriteFaxData(coded.data(), static_cast<int32_t>(coded.size())), static_cast<int32_t>(coded.size()));
        ASSERT_TRUE(FinishPage(static_cast<uint16_t>(i + 1), static_cast<uint8_t>(Session.PageFlags)));
    }
    CloseFaxFile();
}

struct LineRun {
    int Errorlevel = -1;
    int FaxlineStatus = -1;
    std::string Json, Log, SendLog, SendStatus, Screen, FaxlineErr;
    std::string Received;   // the terminal's TIFF file
};

struct LineCase {
    const char* Name;
    FileKind Kind;
    bool Fine;
    const char* Speed;              // after /SEND
    int BitRate;                    // the speed the call must run at
    std::vector<std::string> Switches;
    std::vector<std::string> FaxlineOptions;
    int Pages;
    int Height = 140;               // rows of the first page
    std::vector<PageResolution> Resolutions = {};  // TIFF: each page's tags
    CodingOptions Coding = {};      // QFX/ZFAX: how the pages are coded
    // With the terminal's minimum scan-line time set (--scan-time): the bits
    // every line must have at the call's rate. Rows of one black pixel at
    // x = 1 (35 bits each in 1-D) then start at every place in a byte.
    int MinLineBits = 0;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.Name; }

// Sends the document through faxline to its receiving terminal.
struct LinePids {
    pid_t Line = -1;    // faxline
    pid_t Orlix = -1;
};

// Starts the virtual line with the terminal receiving and orlix sending the file.
LinePids StartSendOnTheLine(const std::string& dir, const std::string& file, const LineCase& c)
{
    LinePids p;
    std::vector<std::string> fl = {FaxlineBinary, "--receive", dir + "/rx.tif", "--link", dir + "/modem",
                                   "--time-limit", "240"};
    fl.insert(fl.end(), c.FaxlineOptions.begin(), c.FaxlineOptions.end());
    p.Line = StartIn(dir, "faxline", fl);
    EXPECT_TRUE(WaitForPath(dir + "/modem", 10));
    WriteHomeFile(dir, "ORLIX.CNF", "PO=1\nFF=" + BannerFontPath + "\nFH=" + HeaderTemplate + "\n");
    std::vector<std::string> args = {ORLIX_BINARY, std::string("/SEND") + c.Speed, file, Number};
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    args.push_back("$" + dir + "/ORLIX.CNF");
    p.Orlix = StartIn(dir, "orlix", args, {"ORLIX_COM1=" + dir + "/modem", "ORLIX_LOCKDIR=" + dir});
    return p;
}

LineRun SendOnTheLine(const std::string& dir, const std::string& file, const LineCase& c)
{
    LineRun r;
    const LinePids p = StartSendOnTheLine(dir, file, c);
    r.Errorlevel = WaitExit(p.Orlix, 280);
    r.FaxlineStatus = WaitExit(p.Line, 30);
    r.Json = ReadFileText(dir + "/faxline.out");
    r.FaxlineErr = ReadFileText(dir + "/faxline.err");
    r.Screen = ReadFileText(dir + "/orlix.out");
    r.Log = ReadFileText(dir + "/ORLIX.LOG");
    r.SendLog = ReadFileText(dir + "/FAXOUT.LOG");
    r.SendStatus = ReadFileText(dir + "/SEND.DAT");
    r.Received = dir + "/rx.tif";
    return r;
}

class FaxlineSendTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(FaxlineSendTest, TheTerminalStoresBannerWhiteLineAndTheSourceRows)
{
    const LineCase& c = GetParam();
    const std::string dir = MakeTempDir("orlix-send-line");
    std::vector<Bitmap> pages = DocumentPages(c.Pages, c.Height);
    if (c.MinLineBits > 0)
        for (Bitmap& page : pages)
            for (int y = 4; y < 12; ++y) page.Bits[std::size_t(y) * (page.Width / 8)] = 0x40;
    const std::string name = c.Kind == FileKind::Tiff ? "DOC.TIF" : c.Kind == FileKind::Qfx ? "DOC.QFX" : "DOC.ZFX";
    WriteDocument(dir + "/" + name, c.Kind, pages, c.Fine, c.Resolutions, c.Coding);
    const LineRun r = SendOnTheLine(dir, dir + "/" + name, c);
    const std::string why = r.Log + "\n--- faxline\n" + r.Json + r.FaxlineErr;
    const std::string rate = std::to_string(c.BitRate);

    ASSERT_EQ(r.Errorlevel, 5) << why;
    EXPECT_EQ(r.FaxlineStatus, 0) << why;
    EXPECT_EQ(JsonField(r.Json, "completion"), "0") << r.Json;
    EXPECT_EQ(JsonField(r.Json, "pages_received"), std::to_string(c.Pages)) << r.Json;
    EXPECT_EQ(JsonField(r.Json, "bit_rate"), rate) << r.Json;
    EXPECT_EQ(JsonField(r.Json, "resolution"), c.Fine ? "\"fine\"" : "\"standard\"") << r.Json;
    std::string each;
    for (int p = 0; p < c.Pages; ++p) each += std::string(p ? "," : "") + (c.Fine ? "\"fine\"" : "\"standard\"");
    EXPECT_EQ(JsonField(r.Json, "page_resolutions"), "[" + each + "]") << r.Json;
    EXPECT_EQ(JsonField(r.Json, "remote_id"), "\"ORLIX 60ph\"") << r.Json;
    EXPECT_NE(r.Log.find("new dce [" + rate + "]"), std::string::npos) << r.Log;
    EXPECT_NE(r.Log.find("successful conclusion to send fax session"), std::string::npos) << r.Log;
    // The terminal's receiver repaired no row and (with a scan-line time)
    // found no row shorter than that time's bits.
    EXPECT_EQ(JsonField(r.Json, "page_bad_rows"), "[" + Repeated("0", c.Pages) + "]") << r.Json;
    if (c.MinLineBits > 0) {
        const std::vector<int> shortest = JsonInts(JsonField(r.Json, "page_min_row_bits"));
        ASSERT_EQ(shortest.size(), size_t(c.Pages)) << r.Json;
        for (int bits : shortest) EXPECT_GE(bits, c.MinLineBits) << r.Json;
    }

    const bool banner = std::find(c.Switches.begin(), c.Switches.end(), "/NB") == c.Switches.end();
    for (int p = 0; p < c.Pages; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const std::string header = std::string("To: ") + Number + std::string(21 - 7, ' ') + " Pg 0" +
                                   std::to_string(p + 1) + "/0" + std::to_string(c.Pages);
        const Bitmap want = BannerPage(pages[p], header, c.Fine, banner);
        const Bitmap got = ReadTiffPage(r.Received, p);
        EXPECT_EQ(PageDifference(want, got), "");
    }

    const std::string logLine = LastLine(r.SendLog);
    EXPECT_EQ(logLine.substr(logLine.size() - 8), "Finished") << r.SendLog;
    const char mode = " *%#"[(c.Fine ? 1 : 0) + (c.Coding.TwoDimensional ? 2 : 0)];
    EXPECT_NE(logLine.find(std::string(6 - rate.size(), ' ') + rate + mode + name), std::string::npos)
        << logLine;
    EXPECT_NE(logLine.find("  " + std::to_string(c.Pages) + "  Finished"), std::string::npos) << logLine;
    EXPECT_EQ(r.SendStatus, "FaxFilename " + dir + "/" + name + "\nFaxTelephoneNumber " + Number +
                                "\nLastPageSuccessfullySent " + std::to_string(c.Pages) + "\nTotalNumberOfPages " +
                                std::to_string(c.Pages) + "\n");
}

const LineCase LineCases[] = {
    {"TiffFine14400", FileKind::Tiff, true, ":14400", 14400, {}, {}, 2},
    // A V.17 remote, held to 9600 by the command line.
    {"QfxNormal9600", FileKind::Qfx, false, ":9600", 9600, {}, {}, 2},
    {"ZfaxFine4800NoBanner", FileKind::Zfax, true, ":4800", 4800, {"/NB"}, {}, 2},
    {"ZfaxNormalToV29Remote", FileKind::Zfax, false, "", 9600, {}, {"--modems", "v27ter,v29"}, 1},
    // About 23 KB of page data at 2400 bit/s: the line needs over a minute
    // for what the pseudo-terminal has already taken when the last byte is
    // written, longer than the 40 seconds a modem line is normally waited for.
    {"TiffNormal2400LongPage", FileKind::Tiff, false, ":2400", 2400, {}, {}, 1, 400},
    // Resolutions per centimetre (80 x 77 fine, 80 x 38.5 normal), and fine
    // pages that give theirs per inch and per centimetre in turn.
    {"TiffFineCentimetre", FileKind::Tiff, true, ":14400", 14400, {}, {}, 2, 140, {{80, 77, 3}}},
    {"TiffNormalCentimetre", FileKind::Tiff, false, ":14400", 14400, {}, {}, 1, 140, {{80, 38.5, 3}}},
    {"TiffFineInchThenCentimetre", FileKind::Tiff, true, ":14400", 14400, {}, {}, 2, 140,
     {{204, 196, 2}, {80, 77, 3}}},
    // A terminal that asks for 5 ms a line: 60 bits at 12,000 bit/s for lines
    // that do not end on byte boundaries; 36 bits at 7,200 for 2-D lines (many
    // only 15 bits long before the fill), whose pages end with the 2-D RTC.
    {"QfxNotAligned12000At5ms", FileKind::Qfx, false, ":12000", 12000, {}, {"--scan-time", "5"}, 1, 140, {},
     {.FillBits = false}, 60},
    {"Zfax2DFineNotAligned7200At5ms", FileKind::Zfax, true, ":7200", 7200, {}, {"--scan-time", "5"}, 2, 140, {},
     {.TwoDimensional = true, .FillBits = false}, 36},
};

INSTANTIATE_TEST_SUITE_P(Documents, FaxlineSendTest, ::testing::ValuesIn(LineCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The terminal's first training checks arrive spoilt (line errors): it
// answers FTT and we fall back through what its DIS offers, V.17 before
// V.29 at 9,600 and 7,200 bit/s, never to a modulation it did not offer.
struct FallBackCase {
    const char* Name;
    const char* Modems;              // the terminal's --modems
    const char* Spoilt;              // training checks spoilt on the line
    int BitRate;                     // the page's rate
    const char* Modem;               // ... and modulation, as the terminal received it
    std::vector<int> Rates;          // the "new dce" lines, in order
};

void PrintTo(const FallBackCase& c, std::ostream* os) { *os << c.Name; }

class FaxlineSendFallBack : public ::testing::TestWithParam<FallBackCase> {};

TEST_P(FaxlineSendFallBack, PageGoesAtTheNextModulationTheRemoteOffers)
{
    const FallBackCase& c = GetParam();
    const std::string dir = MakeTempDir("orlix-send-line");
    const std::vector<Bitmap> pages = DocumentPages(1);
    WriteDocument(dir + "/DOC.TIF", FileKind::Tiff, pages, false);
    const LineCase run = {c.Name, FileKind::Tiff, false, "", c.BitRate, {}, {"--modems", c.Modems, "--spoil-tcf", c.Spoilt}, 1};
    const LineRun r = SendOnTheLine(dir, dir + "/DOC.TIF", run);
    const std::string why = r.Log + "\n--- faxline\n" + r.Json + r.FaxlineErr;
    ASSERT_EQ(r.Errorlevel, 5) << why;
    EXPECT_EQ(JsonField(r.Json, "completion"), "0") << r.Json;
    EXPECT_EQ(JsonField(r.Json, "bit_rate"), std::to_string(c.BitRate)) << r.Json;
    EXPECT_EQ(JsonField(r.Json, "page_modems"), std::string("[\"") + c.Modem + "\"]") << r.Json;
    std::string rates;
    for (std::size_t at = r.Log.find("new dce ["); at != std::string::npos; at = r.Log.find("new dce [", at + 1))
        rates += r.Log.substr(at + 9, r.Log.find(']', at) - at - 9) + " ";
    std::string want;
    for (int rate : c.Rates) want += std::to_string(rate) + " ";
    EXPECT_EQ(rates, want) << r.Log;
    EXPECT_EQ(Occurrences(r.Log, "Remote requests RETRAIN(FTT)"), std::atoi(c.Spoilt)) << r.Log;
    EXPECT_EQ(PageDifference(BannerPage(pages[0], std::string("To: ") + Number + std::string(21 - 7, ' ') + " Pg 01/01",
                                        false, true),
                             ReadTiffPage(r.Received, 0)),
              "");
}

const FallBackCase FallBackCases[] = {
    {"V17At9600", "v27ter,v29,v17", "2", 9600, "V17", {14400, 12000, 9600}},
    {"V29At9600", "v27ter,v29,v17", "3", 9600, "V29", {14400, 12000, 9600}},
    {"V17At7200", "v27ter,v29,v17", "4", 7200, "V17", {14400, 12000, 9600, 7200}},
    // A DIS offering V.29 alone: 9,600 and 7,200, and 7,200 again, never V.27 ter.
    {"V29OnlyStaysAt7200", "v29", "2", 7200, "V29", {9600, 7200}},
    {"V27terOnly", "v27ter", "1", 2400, "V27ter", {4800, 2400}},
};

INSTANTIATE_TEST_SUITE_P(Remotes, FaxlineSendFallBack, ::testing::ValuesIn(FallBackCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Debian's efax answers on the second modem of a line pair and judges our
// training checks itself: the first two arrive spoilt, it answers FTT each
// time, and the page goes at 9,600 bit/s V.17 (AT+FTM=97 for the check, 98
// for the page), whole.
TEST(FaxlineSend, EfaxAnswersFttTwiceAndGetsThePageAtV17Of9600)
{
    const std::string dir = MakeTempDir("orlix-send-efax");
    const std::vector<Bitmap> pages = DocumentPages(1);
    WriteDocument(dir + "/DOC.TIF", FileKind::Tiff, pages, false);
    const pid_t line = StartIn(dir, "faxline",
                               {FaxlineBinary, "--pair", "--link", dir + "/modem", "--link2", dir + "/modem2",
                                "--ring-interval", "2", "--time-limit", "200", "--spoil-tcf", "2"});
    ASSERT_TRUE(WaitForPath(dir + "/modem2", 10));
    const pid_t efax = StartIn(dir, "efax", {"efax", "-d", dir + "/modem2", "-o1", "-jS0=1", "-w", "-l", "+1 555 0002",
                                              "-v", "ewin", "-r", dir + "/in"});
    sleep(2);
    WriteHomeFile(dir, "ORLIX.CNF", "PO=1\nFF=" + BannerFontPath + "\nFH=" + HeaderTemplate + "\n");
    const pid_t orlix = StartIn(dir, "orlix", {ORLIX_BINARY, "/SEND", dir + "/DOC.TIF", Number, "$" + dir + "/ORLIX.CNF"},
                                {"ORLIX_COM1=" + dir + "/modem", "ORLIX_LOCKDIR=" + dir});
    const int errorlevel = WaitExit(orlix, 200);
    const int efaxStatus = WaitExit(efax, 30);
    WaitExit(line, 30);
    const std::string log = ReadFileText(dir + "/ORLIX.LOG");
    const std::string heard = ReadFileText(dir + "/efax.err");
    const std::string why = log + "\n--- efax\n" + heard + "\n--- faxline\n" + ReadFileText(dir + "/faxline.err");
    ASSERT_EQ(errorlevel, 5) << why;
    EXPECT_EQ(efaxStatus, 0) << why;
    EXPECT_EQ(Occurrences(heard, "sent FTT"), 2) << heard;
    EXPECT_NE(heard.find("remote ID ->           ORLIX 60ph"), std::string::npos) << heard;
    for (const char* step : {"new dce [14400]", "new dce [12000]", "new dce [9600]", "AT+FTM=97]", "AT+FTM=98]"})
        EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
    EXPECT_EQ(log.find("AT+FTM=96]"), std::string::npos) << log;
    const std::string header = std::string("To: ") + Number + std::string(21 - 7, ' ') + " Pg 01/01";
    EXPECT_EQ(PageDifference(BannerPage(pages[0], header, false, true), ReadTiffPage(dir + "/in.001", 0)), "");
}

TEST(FaxlineSend, FineDocumentToARemoteWithoutFineResolutionIsRefused)
{
    const std::string dir = MakeTempDir("orlix-send-line");
    WriteDocument(dir + "/DOC.TIF", FileKind::Tiff, DocumentPages(1), true);
    const LineCase c = {"NoFine", FileKind::Tiff, true, "", 0, {"/ER"}, {"--resolutions", "standard"}, 1};
    const LineRun r = SendOnTheLine(dir, dir + "/DOC.TIF", c);
    EXPECT_EQ(r.Errorlevel, 16) << r.Log << r.Json;
    EXPECT_NE(r.Log.find("remote does not accept high res documents"), std::string::npos) << r.Log;
    EXPECT_EQ(r.Log.find("AT+FTM=146"), std::string::npos) << "no page data: " << r.Log;
    const std::string logLine = LastLine(r.SendLog);
    EXPECT_EQ(logLine.substr(logLine.size() - 7), "HR kill") << r.SendLog;
    EXPECT_EQ(JsonField(r.Json, "pages_received"), "0") << r.Json;
}


// The terminal's responses with a bad check sequence on the line (faxline
// --damage-frame; its frames: 1 CSI, 2 DIS, 3 CFR, 4 MCF of page 1, ...):
// ORLIX never asks for a response again (CRP asks for a command), it sends
// its own last command once more, and the document arrives whole.
TEST(FaxlineSend, DamagedResponsesBringTheLastCommandAgain)
{
    struct Case {
        const char* Frames;
        const char* Repeated;   // the log line of the repeat, or nullptr
    };
    const Case cases[] = {
        {"2", "damaged dis, waiting for its repeat"},
        {"3", "no response (dcs), resending frames"},
        {"4", "no reponse (mps|eop), resending frame"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Frames);
        const std::string dir = MakeTempDir("orlix-send-line");
        const std::vector<Bitmap> pages = DocumentPages(2);
        WriteDocument(dir + "/DOC.TIF", FileKind::Tiff, pages, false);
        const LineCase c = {"Damaged", FileKind::Tiff, false, ":9600", 9600, {}, {"--damage-frame", k.Frames, "--verbose"}, 2};
        const LineRun r = SendOnTheLine(dir, dir + "/DOC.TIF", c);
        const std::string why = r.Log + "\n--- faxline\n" + r.Json + r.FaxlineErr;
        EXPECT_EQ(r.Errorlevel, 5) << why;
        EXPECT_EQ(JsonField(r.Json, "completion"), "0") << r.Json;
        EXPECT_EQ(JsonField(r.Json, "pages_received"), "2") << r.Json;
        EXPECT_NE(r.Log.find(k.Repeated), std::string::npos) << why;
        EXPECT_EQ(r.Log.find("hs=crp:"), std::string::npos) << why;
        for (int p = 0; p < 2 && r.Errorlevel == 5; ++p) {
            const std::string header = std::string("To: ") + Number + std::string(21 - 7, ' ') + " Pg 0" +
                                       std::to_string(p + 1) + "/02";
            EXPECT_EQ(PageDifference(BannerPage(pages[p], header, false, true), ReadTiffPage(r.Received, p)), "");
        }
        if (!HasFailure()) std::filesystem::remove_all(dir);
    }
}


// A valid G3 TIFF whose pages' data lie in the file in reverse order: the
// header, the last page's strip first and the first page's last, then the
// directories in page order (TIFF lets the data lie anywhere). Pages coded
// by libtiff, first bit in bit 7 (FillOrder 1), normal resolution.
void WriteTiffDataBackwards(const std::string& path, const std::vector<Bitmap>& pages)
{
    CodingOptions coding;
    coding.FillOrder = 1;
    std::vector<std::vector<uint8_t>> strips;
    for (const Bitmap& page : pages) strips.push_back(EncodeWithLibtiff(page, coding));
    std::vector<uint8_t> file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&](std::size_t at, uint32_t v) { file[at] = uint8_t(v); file[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](std::size_t at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
    std::vector<uint32_t> offsets(pages.size());
    for (std::size_t n = pages.size(); n-- > 0;) {
        offsets[n] = uint32_t(file.size());
        file.insert(file.end(), strips[n].begin(), strips[n].end());
        if (file.size() % 2) file.push_back(0);
    }
    constexpr uint16_t Short = 3, Long = 4, Rational = 5;
    std::size_t link = 4;   // where the offset of the next directory goes
    for (std::size_t n = 0; n < pages.size(); ++n) {
        const uint32_t at = uint32_t(file.size());
        put32(link, at);
        const uint32_t rationals = at + 2 + 16 * 12 + 4;
        const uint32_t pageNumber = uint32_t(n) | uint32_t(pages.size()) << 16;
        const uint32_t entries[16][3] = {
            {254, Long, 2},                                    // NewSubfileType: a page
            {256, Long, uint32_t(pages[n].Width)},             {257, Long, uint32_t(pages[n].Height)},
            {258, Short, 1},                                   {259, Short, 3},   // CCITT Group 3
            {262, Short, 0},                                   {266, Short, 1},   // white is 0; FillOrder 1
            {273, Long, offsets[n]},                           {277, Short, 1},
            {278, Long, uint32_t(pages[n].Height)},            {279, Long, uint32_t(strips[n].size())},
            {282, Rational, rationals},                        {283, Rational, rationals + 8},
            {292, Long, 4},                                    {296, Short, 2},   // fill bits; inch
            {297, Short, pageNumber},
        };
        file.resize(at + 2 + 16 * 12 + 4 + 16);
        put16(at, 16);
        for (int e = 0; e < 16; ++e) {
            const std::size_t entry = at + 2 + 12 * e;
            put16(entry, entries[e][0]);
            put16(entry + 2, entries[e][1]);
            put32(entry + 4, entries[e][0] == 297 ? 2 : 1);
            put32(entry + 8, entries[e][2]);
        }
        link = at + 2 + 16 * 12;
        put32(link, 0);
        put32(rationals, 204), put32(rationals + 4, 1), put32(rationals + 8, 98), put32(rationals + 12, 1);
    }
    WriteAll(path, file);
}

// The strip offset of each page as libtiff reads the file.
std::vector<uint64_t> StripOffsets(const std::string& path)
{
    std::vector<uint64_t> found;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return found;
    do {
        uint64_t* offsets = nullptr;
        if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) == 1) found.push_back(offsets[0]);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return found;
}

// A TIFF whose second page's data come before its first page's goes out as
// two pages, MPS after the first and EOP after the second: the last page is
// the page count's, never the one whose data end last in the file.
TEST(FaxlineSend, PagesWhoseDataLieBackwardsInTheFileGoOutInPageOrder)
{
    const std::string dir = MakeTempDir("orlix-send-line");
    const std::vector<Bitmap> pages = DocumentPages(2);
    const std::string file = dir + "/BACK.TIF";
    WriteTiffDataBackwards(file, pages);
    // The fixture is a TIFF the usual readers take, its page 2 stored first.
    const std::vector<uint64_t> offsets = StripOffsets(file);
    ASSERT_EQ(offsets.size(), 2u);
    ASSERT_LT(offsets[1], offsets[0]);
    for (int p = 0; p < 2; ++p) ASSERT_EQ(PageDifference(pages[p], ReadTiffPage(file, p)), "") << "page " << p + 1;
    ASSERT_EQ(RunCommand("tiff2pdf -o " + dir + "/back.pdf " + file + " 2>&1"), 0);

    const LineCase c = {"Backwards", FileKind::Tiff, false, ":14400", 14400, {}, {}, 2};
    const LineRun r = SendOnTheLine(dir, file, c);
    const std::string why = r.Log + "\n--- faxline\n" + r.Json + r.FaxlineErr;
    ASSERT_EQ(r.Errorlevel, 5) << why;
    EXPECT_EQ(JsonField(r.Json, "completion"), "0") << r.Json;
    EXPECT_EQ(JsonField(r.Json, "pages_received"), "2") << r.Json;
    EXPECT_EQ(Occurrences(r.Log, "hs=MPS:"), 1) << r.Log;
    EXPECT_EQ(Occurrences(r.Log, "hs=EOP:"), 1) << r.Log;
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const std::string header = std::string("To: ") + Number + std::string(21 - 7, ' ') + " Pg 0" +
                                   std::to_string(p + 1) + "/02";
        EXPECT_EQ(PageDifference(BannerPage(pages[p], header, false, true), ReadTiffPage(r.Received, p)), "");
    }
    EXPECT_NE(r.SendStatus.find("LastPageSuccessfullySent 2\nTotalNumberOfPages 2\n"), std::string::npos)
        << r.SendStatus;
}

// The modem fails once orlix has the terminal's answer to a page: it falls
// silent until the call has ended (--mute-after-page: no CONNECT, no OK for
// the DCN) or goes away with its pseudo-terminal (--unplug-after-page).
// After the answer to the last page the fax is delivered: errorlevel 5, the
// send log's "Finished" and the status file's every page, the terminal holds
// the pages. After page 1 of 2 it is not, and the status file says 1.
struct FailingModemCase {
    const char* Name;
    const char* Option;
    int Page;
    int Errorlevel;
    const char* Hangup;   // faxline's "hangup" field
    const char* Logged;   // a line of orlix's log, or nullptr
};

void PrintTo(const FailingModemCase& c, std::ostream* os) { *os << c.Name; }

class FaxlineFailingModem : public ::testing::TestWithParam<FailingModemCase> {};

TEST_P(FaxlineFailingModem, TheStatusSaysWhatTheRemoteConfirmed)
{
    const FailingModemCase& c = GetParam();
    const std::string dir = MakeTempDir("orlix-send-line");
    const std::vector<Bitmap> pages = DocumentPages(2);
    WriteDocument(dir + "/DOC.TIF", FileKind::Tiff, pages, false);
    const LineCase run = {c.Name, FileKind::Tiff, false, ":14400", 14400, {}, {c.Option, std::to_string(c.Page)}, 2};
    const LineRun r = SendOnTheLine(dir, dir + "/DOC.TIF", run);
    const std::string why = r.Log + "\n--- faxline\n" + r.Json + r.FaxlineErr;
    EXPECT_EQ(r.Errorlevel, c.Errorlevel) << why;
    EXPECT_EQ(JsonField(r.Json, "hangup"), c.Hangup) << r.Json;
    EXPECT_EQ(JsonField(r.Json, "pages_received"), std::to_string(c.Page)) << r.Json;
    if (c.Logged) {
        EXPECT_NE(r.Log.find(c.Logged), std::string::npos) << r.Log;
    }
    EXPECT_NE(r.SendStatus.find("LastPageSuccessfullySent " + std::to_string(c.Page) + "\nTotalNumberOfPages 2\n"),
              std::string::npos)
        << r.SendStatus;
    const bool delivered = c.Errorlevel == 5;
    if (delivered) {
        const std::string line = LastLine(r.SendLog);
        EXPECT_NE(line.find("  2  Finished"), std::string::npos) << r.SendLog;
        EXPECT_EQ(Occurrences(r.SendLog, "\n"), 3) << "one line under the title: " << r.SendLog;
    } else {
        EXPECT_EQ(r.SendLog.find("Finished"), std::string::npos) << r.SendLog;
        EXPECT_EQ(r.Log.find("fax delivered"), std::string::npos) << r.Log;
    }
    for (int p = 0; p < c.Page; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const std::string header = std::string("To: ") + Number + std::string(21 - 7, ' ') + " Pg 0" +
                                   std::to_string(p + 1) + "/02";
        EXPECT_EQ(PageDifference(BannerPage(pages[p], header, false, true), ReadTiffPage(r.Received, p)), "");
    }
}

const FailingModemCase FailingModemCases[] = {
    {"SilentAfterTheLastPage", "--mute-after-page", 2, 5, "\"remote\"",
     "no answer from the modem to the disconnect, hanging up"},
    {"GoneAfterTheLastPage", "--unplug-after-page", 2, 5, "\"unplugged\"",
     "the remote confirmed every page: errorlevel 5, not 1"},
    {"GoneAfterPageOne", "--unplug-after-page", 1, 1, "\"unplugged\"", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Modems, FaxlineFailingModem, ::testing::ValuesIn(FailingModemCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Through the virtual line's Class 2 and Class 2.0 modems (their T.30 is
// the line's own, the terminal spandsp's): each page counts once the modem
// reports the terminal's MCF in its page status, the last one before the
// modem's hang-up report, and the run ends delivered.
TEST(FaxlineSend, Class2ModemsReportEachPageTheTerminalConfirmed)
{
    const std::vector<std::vector<std::string>> modems = {{"--class", "2"},
                                                          {"--class", "2.0"}};
    for (const std::vector<std::string>& modem : modems) {
        SCOPED_TRACE(modem[1]);
        const std::string dir = MakeTempDir("orlix-send-line");
        const std::vector<Bitmap> pages = DocumentPages(2);
        WriteDocument(dir + "/DOC.TIF", FileKind::Tiff, pages, false);
        const LineCase c = {"Class2", FileKind::Tiff, false, "", 14400, {}, modem, 2};
        const LineRun r = SendOnTheLine(dir, dir + "/DOC.TIF", c);
        const std::string why = r.Log + "\n--- faxline\n" + r.Json + r.FaxlineErr;
        ASSERT_EQ(r.Errorlevel, 5) << why;
        EXPECT_EQ(JsonField(r.Json, "completion"), "0") << r.Json;
        EXPECT_EQ(JsonField(r.Json, "pages_received"), "2") << r.Json;
        const std::string status = modem[1] == "2" ? "+FPTS:1" : "+FPS:1";
        EXPECT_EQ(Occurrences(r.Log, "Page transfer status [" + status), 2) << r.Log;
        const std::size_t delivered = r.Log.find("last page [2] confirmed by the remote: fax delivered");
        EXPECT_LT(delivered, r.Log.find("call termination status code [")) << r.Log;
        EXPECT_NE(LastLine(r.SendLog).find("  2  Finished"), std::string::npos) << r.SendLog;
        EXPECT_NE(r.SendStatus.find("LastPageSuccessfullySent 2\n"), std::string::npos) << r.SendStatus;
        for (int p = 0; p < 2; ++p) {
            const std::string header = std::string("To: ") + Number + std::string(21 - 7, ' ') + " Pg 0" +
                                       std::to_string(p + 1) + "/02";
            EXPECT_EQ(PageDifference(BannerPage(pages[p], header, false, true), ReadTiffPage(r.Received, p)), "")
                << "page " << p + 1;
        }
    }
}

// A document whose first page is damaged on its way out (most of its coded
// rows hit, its RTC whole): the terminal's decoder finds too many bad rows
// and answers RTN, in Class 1 directly and through the line's Class 2 and
// 2.0 modems as page status 2. The page does not count: the call ends
// there (page 2 never goes), "Rejected" at page 1, errorlevel 15 with /ER,
// the status file 0 of 2.
TEST(FaxlineSend, APageTheTerminalRefusesIsNotCounted)
{
    const std::vector<std::vector<std::string>> modems = {{}, {"--class", "2"},
                                                          {"--class", "2.0"}};
    for (const std::vector<std::string>& modem : modems) {
        SCOPED_TRACE(modem.empty() ? "Class 1" : modem[1]);
        const std::string dir = MakeTempDir("orlix-send-line");
        const std::string file = dir + "/DOC.TIF";
        WriteDocument(file, FileKind::Tiff, DocumentPages(2), false);
        uint64_t at = 0, size = 0;
        TIFF* tif = TIFFOpen(file.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets), 1);
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts), 1);
        at = offsets[0];
        size = counts[0];
        TIFFClose(tif);
        std::vector<uint8_t> bytes = ReadAll(file);
        for (uint64_t i = at + 8; i + 20 < at + size; i += 9) bytes[i] ^= 0x5A;
        WriteAll(file, bytes);

        const LineCase c = {"Refused", FileKind::Tiff, false, "", 14400, {"/ER"}, modem, 2};
        const LineRun r = SendOnTheLine(dir, file, c);
        const std::string why = r.Log + "\n--- faxline\n" + r.Json + r.FaxlineErr;
        EXPECT_EQ(r.Errorlevel, 15) << why;
        EXPECT_EQ(JsonField(r.Json, "pages_received"), "0") << r.Json;
        EXPECT_NE(r.Log.find("page [1] not accepted by the remote"), std::string::npos) << r.Log;
        EXPECT_EQ(Occurrences(r.Log, "Page boundries ["), 1) << "page 2 went out: " << r.Log;
        EXPECT_NE(LastLine(r.SendLog).find("  1  Rejected"), std::string::npos) << r.SendLog;
        EXPECT_NE(r.Screen.find("The remote did not accept page 1"), std::string::npos) << r.Screen;
        EXPECT_NE(r.SendStatus.find("LastPageSuccessfullySent 0\nTotalNumberOfPages 2\n"), std::string::npos)
            << r.SendStatus;
    }
}

// ORLIX sending through the line's Class 2 and Class 2.0 modems, with the
// ways of real modems their quirks give: every fax command after the class
// is set, a V.34 modem's hexadecimal ranges read as 14,400 bit/s, the modem's
// XON/XOFF never taken for a response line, a slow CONNECT waited for, no RTC
// added by the modem (the program sends its own), a modem that takes its
// speed as the lowest held to the remote's by the command line.
struct Class2SendCase {
    const char* Name;
    FileKind Kind;
    bool Fine;
    bool TwoDimensional;
    const char* Speed;                 // after /SEND
    std::vector<std::string> Modem;    // faxline options
    int BitRate;
    const char* Offered;               // the capability command of the set-up
};

void PrintTo(const Class2SendCase& c, std::ostream* os) { *os << c.Name; }

class FaxlineClass2Send : public ::testing::TestWithParam<Class2SendCase> {};

TEST_P(FaxlineClass2Send, TheTerminalStoresEveryPageAsDrawn)
{
    const Class2SendCase& c = GetParam();
    const std::string dir = MakeTempDir("orlix-send-class2");
    const std::vector<Bitmap> pages = DocumentPages(2);
    const std::string name = c.Kind == FileKind::Tiff ? "DOC.TIF" : c.Kind == FileKind::Qfx ? "DOC.QFX" : "DOC.ZFX";
    CodingOptions coding;
    coding.TwoDimensional = c.TwoDimensional;
    WriteDocument(dir + "/" + name, c.Kind, pages, c.Fine, {}, coding);
    const LineCase run = {c.Name, c.Kind, c.Fine, c.Speed, c.BitRate, {}, c.Modem, 2, 140, {}, coding};
    const LineRun r = SendOnTheLine(dir, dir + "/" + name, run);
    const std::string why = r.Log + "\n--- faxline\n" + r.Json + r.FaxlineErr;
    ASSERT_EQ(r.Errorlevel, 5) << why;
    EXPECT_EQ(JsonField(r.Json, "completion"), "0") << r.Json;
    EXPECT_EQ(JsonField(r.Json, "pages_received"), "2") << r.Json;
    EXPECT_EQ(JsonField(r.Json, "bit_rate"), std::to_string(c.BitRate)) << r.Json;
    EXPECT_EQ(JsonField(r.Json, "resolution"), c.Fine ? "\"fine\"" : "\"standard\"") << r.Json;
    EXPECT_EQ(JsonField(r.Json, "page_bad_rows"), "[0,0]") << r.Json;
    EXPECT_EQ(JsonField(r.Json, "remote_id"), "\"ORLIX 60ph\"") << r.Json;
    EXPECT_NE(r.Log.find(std::string("->[") + c.Offered + "]"), std::string::npos) << r.Log;
    EXPECT_EQ(r.Log.find("ERROR"), std::string::npos) << "every command in its class: " << r.Log;
    EXPECT_EQ(r.Log.find("f={{}}"), std::string::npos) << "flow control taken for a line: " << r.Log;
    for (int p = 0; p < 2; ++p) {
        const std::string header = std::string("To: ") + Number + std::string(21 - 7, ' ') + " Pg 0" +
                                   std::to_string(p + 1) + "/02";
        EXPECT_EQ(PageDifference(BannerPage(pages[p], header, c.Fine, true), ReadTiffPage(r.Received, p)), "")
            << "page " << p + 1;
    }
    EXPECT_NE(LastLine(r.SendLog).find("  2  Finished"), std::string::npos) << r.SendLog;
    EXPECT_NE(r.SendStatus.find("LastPageSuccessfullySent 2\nTotalNumberOfPages 2\n"), std::string::npos)
        << r.SendStatus;
}

const Class2SendCase Class2SendCases[] = {
    {"Class2TiffNormal", FileKind::Tiff, false, false, "", {"--class", "2"}, 14400, "AT+FDIS=0,5,0,2,0,0,0,0"},
    {"Class2QfxFineModemAddsNoRtc", FileKind::Qfx, true, false, "", {"--class", "2", "--quirks", "no-rtc"}, 14400,
     "AT+FDIS=1,5,0,2,0,0,0,0"},
    {"Class2HexV34", FileKind::Zfax, false, false, "", {"--class", "2", "--quirks", "hex,v34"}, 14400,
     "AT+FDIS=0,5,0,2,0,0,0,0"},
    {"Class2SlowConnect", FileKind::Tiff, false, false, "", {"--class", "2", "--quirks", "slow-connect=6"}, 14400,
     "AT+FDIS=0,5,0,2,0,0,0,0"},
    {"Class2MinimumSpeedHeldByTheCommandLine", FileKind::Tiff, false, false, ":9600",
     {"--class", "2", "--quirks", "fcc-min-speed", "--modems", "v27ter,v29"}, 9600, "AT+FDIS=0,3,0,2,0,0,0,0"},
    {"Class20TiffFine", FileKind::Tiff, true, false, "", {"--class", "2.0"}, 14400, "AT+FCC=1,5,0,2,0,0,0,0"},
    {"Class20V34", FileKind::Qfx, false, false, "", {"--class", "2.0", "--quirks", "v34"}, 14400,
     "AT+FCC=0,5,0,2,0,0,0,0"},
    {"Class20SlowConnectZfax2DFine", FileKind::Zfax, true, true, "", {"--class", "2.0", "--quirks", "slow-connect=6"},
     14400, "AT+FCC=1,5,0,2,1,0,0,0"},
};

INSTANTIATE_TEST_SUITE_P(Modems, FaxlineClass2Send, ::testing::ValuesIn(Class2SendCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The calls that fail, through each class's modem: the remote hangs up in
// page 2 (the modem's hang-up report 40: the carrier lost in a page sent),
// the remote trains below the lowest speed a Class 2.0 modem takes from
// +FCC (fcc-min-speed: hang-up report 27, training failed). Only what the
// remote confirmed counts; nothing is "Finished".
struct Class2FailCase {
    const char* Name;
    const char* Class;
    std::vector<std::string> Line;   // faxline options besides the class
    int Errorlevel;                  // with /ER
    int Confirmed;                   // pages the remote confirmed
    const char* Logged;              // a line of orlix's log
    const char* Note;                // FAXOUT.LOG
};

void PrintTo(const Class2FailCase& c, std::ostream* os) { *os << c.Name; }

class FaxlineClass2Fails : public ::testing::TestWithParam<Class2FailCase> {};

TEST_P(FaxlineClass2Fails, OnlyConfirmedPagesCount)
{
    const Class2FailCase& c = GetParam();
    const std::string dir = MakeTempDir("orlix-send-class2");
    // A short page 1 and a long page 2, for the remote to hang up in.
    const std::vector<Bitmap> pages = {DrawPage(5, 140), DrawPage(6, 900)};
    WriteDocument(dir + "/DOC.TIF", FileKind::Tiff, pages, false);
    std::vector<std::string> modem = {"--class", c.Class};
    modem.insert(modem.end(), c.Line.begin(), c.Line.end());
    const LineCase run = {c.Name, FileKind::Tiff, false, "", 14400, {"/ER"}, modem, 2};
    const LineRun r = SendOnTheLine(dir, dir + "/DOC.TIF", run);
    const std::string why = r.Log + "\n--- faxline\n" + r.Json + r.FaxlineErr;
    EXPECT_EQ(r.Errorlevel, c.Errorlevel) << why;
    EXPECT_NE(r.Log.find(c.Logged), std::string::npos) << r.Log;
    EXPECT_NE(LastLine(r.SendLog).find(c.Note), std::string::npos) << r.SendLog;
    EXPECT_EQ(r.SendLog.find("Finished"), std::string::npos) << r.SendLog;
    EXPECT_NE(r.SendStatus.find("LastPageSuccessfullySent " + std::to_string(c.Confirmed) + "\nTotalNumberOfPages 2\n"),
              std::string::npos)
        << r.SendStatus;
    if (c.Confirmed > 0) {
        const std::string header = std::string("To: ") + Number + std::string(21 - 7, ' ') + " Pg 01/02";
        EXPECT_EQ(PageDifference(BannerPage(pages[0], header, false, true), ReadTiffPage(r.Received, 0)), "");
    }
}

const Class2FailCase Class2FailCases[] = {
    {"Class2RemoteGoneInPageTwo", "2", {"--hangup-after-pages", "1", "--hangup-delay", "2.5"}, 12, 1,
     "call termination status code [40]", "Bad Conn"},
    {"Class20RemoteGoneInPageTwo", "2.0", {"--hangup-after-pages", "1", "--hangup-delay", "2.5"}, 12, 1,
     "call termination status code [40]", "Bad Conn"},
    {"Class20TrainingBelowTheModemsLowestSpeed", "2.0", {"--quirks", "fcc-min-speed", "--modems", "v27ter,v29"}, 12,
     0, "call termination status code [27]", "Bad Conn"},
};

INSTANTIATE_TEST_SUITE_P(Calls, FaxlineClass2Fails, ::testing::ValuesIn(Class2FailCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// efax answers on the second modem of a line pair (Class 1): ORLIX's Class 2
// or 2.0 modem calls it, and efax stores both pages as drawn.
TEST(FaxlineSend, Class2ModemsToEfax)
{
    for (const char* cls : {"2", "2.0"}) {
        SCOPED_TRACE(cls);
        const std::string dir = MakeTempDir("orlix-send-efax");
        const std::vector<Bitmap> pages = DocumentPages(2);
        WriteDocument(dir + "/DOC.TIF", FileKind::Tiff, pages, false);
        const pid_t line = StartIn(dir, "faxline",
                                   {FaxlineBinary, "--pair", "--class", cls, "--link", dir + "/modem", "--link2",
                                    dir + "/modem2", "--ring-interval", "2", "--time-limit", "200"});
        ASSERT_TRUE(WaitForPath(dir + "/modem2", 10));
        const pid_t efax = StartIn(dir, "efax", {"efax", "-d", dir + "/modem2", "-o1", "-jS0=1", "-w", "-l",
                                                  "+1 555 0002", "-v", "ewin", "-r", dir + "/in"});
        sleep(2);
        WriteHomeFile(dir, "ORLIX.CNF", "PO=1\nFF=" + BannerFontPath + "\nFH=" + HeaderTemplate + "\n");
        const pid_t orlix = StartIn(dir, "orlix",
                                    {ORLIX_BINARY, "/SEND", dir + "/DOC.TIF", Number, "$" + dir + "/ORLIX.CNF"},
                                    {"ORLIX_COM1=" + dir + "/modem", "ORLIX_LOCKDIR=" + dir});
        const int errorlevel = WaitExit(orlix, 200);
        const int efaxStatus = WaitExit(efax, 30);
        WaitExit(line, 30);
        const std::string log = ReadFileText(dir + "/ORLIX.LOG");
        const std::string heard = ReadFileText(dir + "/efax.err");
        const std::string why = log + "\n--- efax\n" + heard + "\n--- faxline\n" + ReadFileText(dir + "/faxline.err");
        ASSERT_EQ(errorlevel, 5) << why;
        EXPECT_EQ(efaxStatus, 0) << why;
        EXPECT_NE(heard.find("remote ID ->           ORLIX 60ph"), std::string::npos) << heard;
        for (int p = 0; p < 2; ++p) {
            const std::string header = std::string("To: ") + Number + std::string(21 - 7, ' ') + " Pg 0" +
                                       std::to_string(p + 1) + "/02";
            EXPECT_EQ(PageDifference(BannerPage(pages[p], header, false, true),
                                     ReadTiffPage(dir + "/in.00" + std::to_string(p + 1), 0)),
                      "")
                << "page " << p + 1;
        }
    }
}

}  // namespace

namespace {

// The status file speaks for the run as it goes: an earlier run's file is
// replaced when the send begins, and each page the remote confirms is in it
// at once. A node killed (kill -9, no cleanup) after page 1 of 3 leaves
// "1 of 3", so the board sends from page 2, not the whole fax again (nor
// nothing, which the earlier run's "3 of 3" would have said).
TEST(FaxlineSend, TheStatusFileFollowsEachConfirmedPage)
{
    const std::string dir = MakeTempDir("orlix-send-line");
    WriteDocument(dir + "/DOC.TIF", FileKind::Tiff, DocumentPages(3), false);
    const std::string earlier = "FaxFilename OLD.TIF\nFaxTelephoneNumber 1\nLastPageSuccessfullySent 3\n"
                                "TotalNumberOfPages 3\n";
    WriteHomeFile(dir, "SEND.DAT", earlier);
    const LineCase c = {"Killed", FileKind::Tiff, false, ":14400", 14400, {}, {}, 3};
    const LinePids p = StartSendOnTheLine(dir, dir + "/DOC.TIF", c);
    const pid_t line = p.Line, orlix = p.Orlix;
    const std::string head = "FaxFilename " + dir + "/DOC.TIF\nFaxTelephoneNumber " + Number + "\n";
    std::vector<std::string> seen;   // each content of the file, in order
    std::string status;
    for (int i = 0; i < 240 * 20 && !HasEnded(orlix); ++i) {
        status = ReadFileText(dir + "/SEND.DAT");
        if (seen.empty() || seen.back() != status) seen.push_back(status);
        if (status == head + "LastPageSuccessfullySent 1\nTotalNumberOfPages 3\n") break;
        usleep(50 * 1000);
    }
    ASSERT_EQ(status, head + "LastPageSuccessfullySent 1\nTotalNumberOfPages 3\n") << ReadFileText(dir + "/ORLIX.LOG");
    ASSERT_EQ(kill(orlix, SIGKILL), 0);
    EXPECT_EQ(WaitExit(orlix, 10), 128 + SIGKILL);
    kill(line, SIGTERM);
    WaitExit(line, 30);
    EXPECT_EQ(ReadFileText(dir + "/SEND.DAT"), head + "LastPageSuccessfullySent 1\nTotalNumberOfPages 3\n");
    // Before page 1 was confirmed the file said 0 of 3: the earlier run's
    // "3 of 3" was gone before the call began.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], head + "LastPageSuccessfullySent 0\nTotalNumberOfPages 3\n");
    EXPECT_EQ(ReadFileText(dir + "/FAXOUT.LOG").find("Finished"), std::string::npos);
}

}  // namespace
