// Class 2, Class 2.0 and ZyXEL reception end to end: the real orlix in a
// receive mode against the scripted modem, page data coded by libtiff, the
// stored pages decoded by libtiff again.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "eolreference.h"
#include "fastclock.h"
#include "faxpages.h"
#include "filetext.h"
#include "modemsim.h"

namespace {

constexpr int PageHeight = 160;

std::string AsBytes(const std::vector<uint8_t>& data)
{
    return std::string(data.begin(), data.end());
}

uint32_t Get32(const std::vector<uint8_t>& f, std::size_t at)
{
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

// The sender's pages.
Bitmap SentPage(int page)
{
    return DrawPage(page, PageHeight);
}

// The pages of a stored fax file, decoded by libtiff: QFX through its page
// table, ZFAX by its closing sequences, TIFF-F as the TIFF it is.
std::vector<Bitmap> StoredPages(const std::string& path, bool twoDimensional)
{
    std::vector<Bitmap> pages;
    const std::vector<uint8_t> file = ReadAll(path);
    if (file.size() < 16) return pages;
    CodingOptions lineOrder;
    lineOrder.TwoDimensional = twoDimensional;
    lineOrder.FillOrder = 2;
    if (file[0] == 'I') {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (tif == nullptr) return pages;
        int n = 0;
        do ++n;
        while (TIFFReadDirectory(tif));
        TIFFClose(tif);
        for (int i = 0; i < n; ++i) pages.push_back(ReadTiffPage(path, i));
    } else if (file[0] == 'Q') {
        const int n = file[8] | file[9] << 8;
        for (int i = 1; i <= n; ++i) {
            const uint32_t start = Get32(file, 32 + 4 * (i - 1));
            const uint32_t end = Get32(file, 32 + 4 * i);
            if (start > end || end > file.size()) break;
            pages.push_back(DecodeWithLibtiff({file.begin() + start, file.begin() + end}, PageHeight, lineOrder));
        }
    } else {
        const ReferenceZfaxPages table = ReferenceZfaxScan(file);
        for (int i = 1; i <= table.CountedPages; ++i) {
            const int64_t start = table.Start[static_cast<std::size_t>(i)];
            const int64_t end = i < table.CountedPages ? table.Start[static_cast<std::size_t>(i + 1)] : int64_t(file.size());
            pages.push_back(DecodeWithLibtiff({file.begin() + start, file.begin() + end}, PageHeight, lineOrder));
        }
    }
    return pages;
}

// The only fax file in a directory (FAX????.* or FX??????.FAX).
std::string StoredFax(const std::string& dir)
{
    for (const char* name : {"FAX0001.QFX", "FAX0001.FAX", "FX000001.FAX"})
        if (access((dir + "/" + name).c_str(), F_OK) == 0) return dir + "/" + name;
    return std::string();
}

std::string FaxInEntry(const SimRun& run)
{
    const std::string log = run.HomeFile("FAXIN.LOG");
    const std::size_t last = log.rfind('\n', log.size() >= 2 ? log.size() - 2 : 0);
    return last == std::string::npos ? std::string() : log.substr(last + 1);
}

// The hang-up and reset commands of every ending get their OK, and so
// does a Class 2 receiver's request for page data in direct order.
void AnswerHangup(ModemScript& s)
{
    s.Answer("^AT(H|Z|\\+FCLASS=0|\\+FBOR=0$)", {"OK"}, SimMatch::Regex);
}

SimRun Receive(const ModemScript& script, const std::vector<std::string>& args, long limitMs = 60000,
               bool fastClock = false)
{
    SimRunOptions options;
    options.HomeDir = MakeTempDir("orlix-rx2");
    options.Args = args;
    options.Args.insert(options.Args.begin() + 1, options.HomeDir);
    options.TimeLimitMs = limitMs;
    if (fastClock) RunTenTimesFaster(options);
    return RunModemSim(script, options);
}

// ---- Class 2 and 2.0 ----

struct Dialect {
    const char* Mode;          // /FCON Class 2, /FCOS Class 2.0
    bool Class20;
    const char* SessionPrefix; // the session report
    const char* Hangup0;       // a normal hang-up report
    const char* PageStatus;    // the page transfer status line
};
const Dialect Class2{"/FCON", false, "+FDCS:", "+FHNG:0", "+FPTS:1"};
const Dialect Class20{"/FCOS", true, "+FCS:", "+FHS:00", "+FPS:1"};

// Both classes deliver each byte with its first bit on the line in bit 0
// (Class 2 as the receiver asks with AT+FBOR=0).
std::string PageForModem(int page, const Dialect&, bool twoDimensional, bool fillBits = true)
{
    CodingOptions o;
    o.TwoDimensional = twoDimensional;
    o.FillOrder = 2;
    o.FillBits = fillBits;
    return AsBytes(EncodeWithLibtiff(SentPage(page), o));
}

// One page as the modem gives it after AT+FDR, up to its post-page status.
void ScriptPage(ModemScript& s, const Dialect& d, const std::string& session, const std::string& data,
                const std::string& fet)
{
    s.Expect("AT+FDR").Reply(std::string(d.SessionPrefix) + session, "CONNECT");
    s.ExpectRaw("\x12");  // DC2: the program is ready for the page data
    s.Data(data);
    s.Reply(d.PageStatus, fet, "OK");
}

TEST(Class2Receive, PagesDecodePixelExact)
{
    struct Case {
        const char* Title;
        const Dialect* D;
        const char* Format;     // fax type on the command line
        const char* Session;    // VR,BR,WD,LN,DF,EC,BF,ST
        bool TwoDimensional;
        bool FillBits;          // sender's EOLs already on byte boundaries
        const char* StoredAs;   // the final name
        uint32_t YResolution;   // TIFF-F only
    };
    const Case cases[] = {
        {"Class 2, QFX, normal", &Class2, "Q", "0,5,0,2,0,0,0,0", false, true, "FAX0001.QFX", 0},
        {"Class 2, TIFF-F, fine, EOLs re-aligned", &Class2, "F", "1,3,0,2,0,0,0,0", false, false, "FX000001.FAX", 196},
        {"Class 2, 2-D goes to ZFAX", &Class2, "Q", "1,5,0,2,1,0,0,0", true, false, "FAX0001.FAX", 0},
        {"Class 2.0, TIFF-F, normal", &Class20, "F", "0,5,0,2,0,0,0,0", false, true, "FX000001.FAX", 98},
        {"Class 2.0, 2-D ZFAX", &Class20, "Z", "0,3,0,2,1,0,0,0", true, true, "FAX0001.FAX", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        ModemScript s;
        AnswerHangup(s);
        ScriptPage(s, *c.D, c.Session, PageForModem(1, *c.D, c.TwoDimensional, c.FillBits), "+FET:0");
        ScriptPage(s, *c.D, c.Session, PageForModem(2, *c.D, c.TwoDimensional, c.FillBits), "+FET:2");
        s.Expect("AT+FDR").Reply(c.D->Hangup0);
        s.ExpectExit(4);
        const SimRun run = Receive(s, {c.D->Mode, "1", c.Format});
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        const std::string fax = run.HomeDir + "/" + c.StoredAs;
        ASSERT_EQ(StoredFax(run.HomeDir), fax) << run.Transcript;
        const std::vector<Bitmap> pages = StoredPages(fax, c.TwoDimensional);
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_TRUE(pages[0] == SentPage(1)) << "page 1";
        EXPECT_TRUE(pages[1] == SentPage(2)) << "page 2";
        if (c.YResolution) {
            TIFF* tif = TIFFOpen(fax.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            float y = 0;
            TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
            EXPECT_EQ(uint32_t(y), c.YResolution);
            TIFFClose(tif);
        }
        EXPECT_NE(run.Stdout.find(c.D->Class20 ? "Class 2.0 [EIA-592]" : "Class 2 [Ballot TR-29.2]"), std::string::npos);
        EXPECT_NE(run.Log().find("Successful fax reception"), std::string::npos) << run.Log();
        EXPECT_NE(FaxInEntry(run).find("  2  Finished"), std::string::npos) << FaxInEntry(run);
        EXPECT_EQ(Occurrences(run.Log(), "Sending +FDR"), 3);
        EXPECT_EQ(Occurrences(run.Transcript, "orlix> AT+FBOR=0"), c.D->Class20 ? 0 : 1) << run.Transcript;
    }
}

// A Class 2 modem that does not take AT+FBOR keeps its own order, direct by
// default: its ERROR is logged, the call goes on and the page arrives whole.
TEST(Class2Receive, BitOrderRefusedKeepsTheCall)
{
    ModemScript s;
    s.Answer("AT+FBOR=0", {"ERROR"});
    AnswerHangup(s);
    ScriptPage(s, Class2, "0,5,0,2,0,0,0,0", PageForModem(1, Class2, false), "+FET:2");
    s.Expect("AT+FDR").Reply("+FHNG:0");
    s.ExpectExit(4);
    const SimRun run = Receive(s, {"/FCON", "1", "F"});
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_NE(run.Log().find("AT+FBOR=0 refused: page data read in the modem's own order"), std::string::npos)
        << run.Log();
    const std::vector<Bitmap> pages = StoredPages(StoredFax(run.HomeDir), false);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0] == SentPage(1));
}

// Every way a Class 2 or 2.0 call can end: the report that answers AT+FDR
// (before any page or after some), one that comes instead of the post-page
// status, the carrier lost, and reports with other characters in front.
TEST(Class2Receive, HangupEndings)
{
    struct Case {
        const char* Title;
        const Dialect* D;
        int PagesBefore;        // pages that arrive before the ending
        bool AfterPage;         // the report comes after the last page's data, not at AT+FDR
        const char* Report;
        int Errorlevel;
        const char* Says;       // on screen or in the log
        const char* Code;       // "call termination ..." in the log
        const char* Note;       // FAXIN.LOG; nullptr: no fax kept
    };
    const Case cases[] = {
        {"normal end before any page", &Class2, 0, false, "+FHNG:0", 1, "Successful fax reception",
         "call termination status code [0]", nullptr},
        {"error code before any page", &Class2, 0, false, "+FHNG:23", 1, "Problematic fax reception (BOP)",
         "call termination status code [23]", nullptr},
        {"normal end after a page", &Class2, 1, false, "+FHNG: 00", 4, "Successful fax reception",
         "call termination status code [00]", "  1  Not Done"},
        {"error code after a page", &Class2, 1, false, "+FHNG:50", 4, "Problematic fax reception (BOP)",
         "call termination status code [50]", "  1  Not Done"},
        {"carrier lost at AT+FDR", &Class2, 1, false, "NO CARRIER", 4, "Problematic fax reception (BOP)",
         "call termination by \"no carrier\"", "  1  Not Done"},
        {"characters in front of the report", &Class2, 1, false, "xyz+FHNG:0", 4, "GVC -> [+FHNG:0]",
         "call termination status code [0]", "  1  Not Done"},
        {"report instead of the post-page status", &Class2, 2, true, "+FHNG:52", 4,
         "Problematic fax reception (EOP)", "call termination status code [52]", "  2  Not Done"},
        {"Class 2.0 hex code", &Class20, 1, false, "+FHS:4A", 4, "Problematic fax reception (BOP)",
         "call termination status code [4A]", "  1  Not Done"},
        {"Class 2.0 report instead of the post-page status", &Class20, 1, true, "+FHS:00", 4,
         "Problematic fax reception (EOP)", "call termination status code [00]", "  1  Not Done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        ModemScript s;
        AnswerHangup(s);
        for (int p = 1; p <= c.PagesBefore; ++p) {
            // A report after the last page takes the place of its post-page
            // status; the modem is back in command mode (OK).
            const bool reportHere = p == c.PagesBefore && c.AfterPage;
            ScriptPage(s, *c.D, "0,5,0,2,0,0,0,0", PageForModem(p, *c.D, false), reportHere ? c.Report : "+FET:0");
        }
        if (!c.AfterPage) s.Expect("AT+FDR").Reply(c.Report);
        s.ExpectExit(c.Errorlevel);
        // TIFF-F: the page directories show which pages the file holds.
        const SimRun run = Receive(s, {c.D->Mode, "1", "F"});
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        const std::string said = run.Stdout + run.Log();
        EXPECT_NE(said.find(c.Says), std::string::npos) << said;
        EXPECT_NE(run.Log().find(c.Code), std::string::npos) << run.Log();
        if (c.Note == nullptr) {
            EXPECT_EQ(StoredFax(run.HomeDir), "");
            EXPECT_NE(run.Stdout.find("Killing file, nothing received."), std::string::npos) << run.Stdout;
            EXPECT_EQ(access((run.HomeDir + "/ORLIX.$$$").c_str(), F_OK), -1) << "no temporary file left";
            continue;
        }
        const std::string fax = StoredFax(run.HomeDir);
        ASSERT_NE(fax, "") << run.Transcript;
        const std::vector<Bitmap> pages = StoredPages(fax, false);
        ASSERT_EQ(pages.size(), std::size_t(c.PagesBefore));
        for (int p = 1; p <= c.PagesBefore; ++p) EXPECT_TRUE(pages[std::size_t(p - 1)] == SentPage(p)) << "page " << p;
        EXPECT_NE(FaxInEntry(run).find(c.Note), std::string::npos) << FaxInEntry(run);
    }
}

// The post-page values: another page, another document, the last page, and
// a procedure interrupt, which lets the reception go on.
TEST(Class2Receive, PostPageValues)
{
    ModemScript s;
    AnswerHangup(s);
    const char* const fets[] = {"+FET:0", "+FET: 1", "+FET:4", "+FET : 2"};
    for (int p = 1; p <= 4; ++p) ScriptPage(s, Class2, "0,5,0,2,0,0,0,0", PageForModem(p, Class2, false), fets[p - 1]);
    s.Expect("AT+FDR").Reply("+FHNG:0");
    s.ExpectExit(4);
    const SimRun run = Receive(s, {"/FCON", "1", "Q"});
    ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
    EXPECT_EQ(Occurrences(run.Stdout, "Waiting for next page"), 1) << run.Stdout;
    EXPECT_EQ(Occurrences(run.Stdout, "<<< NEW DOCUMENT FOLLOWS >>>"), 1) << run.Stdout;
    EXPECT_NE(run.Log().find("eom/multidocument frame"), std::string::npos);
    EXPECT_EQ(Occurrences(run.Stdout, "Remote requests procedure interrupt!"), 1) << run.Stdout;
    EXPECT_NE(run.Log().find("procedure interrupt [+FET=4]"), std::string::npos) << run.Log();
    EXPECT_NE(run.Stdout.find("End of fax document"), std::string::npos) << run.Stdout;
    const std::vector<Bitmap> pages = StoredPages(run.HomeDir + "/FAX0001.QFX", false);
    ASSERT_EQ(pages.size(), 4u);
    for (int p = 1; p <= 4; ++p) EXPECT_TRUE(pages[std::size_t(p - 1)] == SentPage(p)) << "page " << p;
    EXPECT_NE(FaxInEntry(run).find("  4  Finished"), std::string::npos) << FaxInEntry(run);
}

// The modem falls silent after two pages: the 40-second response time-out
// (on a clock ten times as fast) keeps them as a partial fax.
TEST(Class2Receive, SilentModemAfterTwoPagesKeepsThePartialFax)
{
    if (!FakeTimeAvailable()) GTEST_SKIP() << "libfaketime is not installed";
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "/ER" : "without /ER");
        ModemScript s;
        s.DefaultTimeoutMs = 30000;
        AnswerHangup(s);
        for (int p = 1; p <= 2; ++p) ScriptPage(s, Class2, "0,5,0,2,0,0,0,0", PageForModem(p, Class2, false), "+FET:0");
        s.Expect("AT+FDR");
        s.ExpectExit(extended ? 14 : 1);
        std::vector<std::string> args = {"/FCON", "1", "Q"};
        if (extended) args.push_back("/ER");
        const SimRun run = Receive(s, args, 60000, true);
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_NE(run.Log().find("40 second timeout"), std::string::npos) << run.Log();
        EXPECT_NE(run.Log().find("partial fax, could be corrupted"), std::string::npos) << run.Log();
        const std::vector<Bitmap> pages = StoredPages(run.HomeDir + "/FAX0001.QFX", false);
        ASSERT_EQ(pages.size(), 2u) << run.Transcript;
        EXPECT_TRUE(pages[0] == SentPage(1));
        EXPECT_TRUE(pages[1] == SentPage(2));
        EXPECT_NE(FaxInEntry(run).find("  2  Not Done"), std::string::npos) << FaxInEntry(run);
    }
}

// ---- ZyXEL ----

std::string ZyxelPage(int page)
{
    CodingOptions o;
    o.FillOrder = 2;
    return AsBytes(EncodeWithLibtiff(SentPage(page), o));
}

// The program keeps asking with DC2 until the modem sends; after a page it
// waits for the line to settle, so the next sync is the one that counts.
void ZyxelSync(ModemScript& s, long silentMs)
{
    s.Pause(silentMs);
    s.ExpectRaw("\x12");
}

TEST(ZyxelReceive, PagesAndTheEndOfFaxLine)
{
    struct Case {
        const char* Title;
        const char* EndLine;
        const char* Format;
        const char* StoredAs;
        const char* Note;
    };
    const Case cases[] = {
        {"document complete", "\r\nDISCONNECT0 FAX 4711\r\n", "Q", "FAX0001.QFX", "  2  Finished"},
        {"document not complete", "\r\nDISCONNECT1 FAX 4711\r\n", "Q", "FAX0001.QFX", "  2  Not Done"},
        {"TIFF-F: a later page's first bytes are re-aligned too", "\r\nDISCONNECT0 FAX 4711\r\n", "F",
         "FX000001.FAX", "  2  Finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Title);
        ModemScript s;
        AnswerHangup(s);
        s.Carrier(true);
        ZyxelSync(s, 400);  // several DC2 before the modem answers
        s.Line("/S1440 1 0 0 2 0 +49 30 1234567");
        s.Raw(ZyxelPage(1));
        ZyxelSync(s, 2500);
        s.Raw(ZyxelPage(2));
        ZyxelSync(s, 2500);
        s.Raw(c.EndLine);
        s.ExpectExit(4);
        const SimRun run = Receive(s, {"/FZYX", "1", c.Format});
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_NE(run.Stdout.find("ZyXEL #B1+FCLASS=6 mode."), std::string::npos);
        EXPECT_NE(run.Log().find("zydcsf [1,5,0,2,0,0,0,0]"), std::string::npos) << run.Log();
        EXPECT_NE(run.Log().find("Remote Identity [+49 30 1234567]"), std::string::npos) << run.Log();
        EXPECT_NE(run.Log().find("Remote Identity [FAX 4711]"), std::string::npos) << run.Log();
        EXPECT_NE(run.Log().find("End of fax reception"), std::string::npos) << run.Log();
        const std::vector<Bitmap> pages = StoredPages(run.HomeDir + "/" + c.StoredAs, false);
        ASSERT_EQ(pages.size(), 2u) << run.Transcript;
        EXPECT_TRUE(pages[0] == SentPage(1)) << "page 1";
        EXPECT_TRUE(pages[1] == SentPage(2)) << "page 2";
        EXPECT_NE(FaxInEntry(run).find("FAX 4711"), std::string::npos) << FaxInEntry(run);
        EXPECT_NE(FaxInEntry(run).find(c.Note), std::string::npos) << FaxInEntry(run);
    }
}

// Before a page: no CTS, the carrier gone while synchronising, and a modem
// that never answers the DC2 (60 seconds, here on a clock ten times as fast).
TEST(ZyxelReceive, SyncFailures)
{
    {
        SCOPED_TRACE("CTS stays off");
        ModemScript s;
        AnswerHangup(s);
        s.Carrier(true).Cts(false);
        s.ExpectExit(1);
        const SimRun run = Receive(s, {"/FZYX", "1", "Q"});
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_NE(run.Log().find("cts not high"), std::string::npos) << run.Log();
        EXPECT_EQ(Occurrences(run.Transcript, "\\x12"), 0) << "no DC2 without CTS";
        EXPECT_NE(run.Stdout.find("Killing file, nothing received."), std::string::npos);
    }
    {
        SCOPED_TRACE("carrier lost after a page");
        ModemScript s;
        AnswerHangup(s);
        s.Carrier(true);
        ZyxelSync(s, 0);
        s.Line("/S9600 0 0 0 2 0 FAX 1");
        s.Raw(ZyxelPage(1));
        s.Pause(2500);
        s.Carrier(false);
        s.ExpectExit(4);
        const SimRun run = Receive(s, {"/FZYX", "1", "Q"});
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_NE(run.Stdout.find("Loss of fax carrier!"), std::string::npos) << run.Stdout;
        const std::vector<Bitmap> pages = StoredPages(run.HomeDir + "/FAX0001.QFX", false);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(pages[0] == SentPage(1));
        EXPECT_NE(FaxInEntry(run).find("  1  Not Done"), std::string::npos) << FaxInEntry(run);
    }
    if (!FakeTimeAvailable()) GTEST_SKIP() << "libfaketime is not installed";
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "no sync, /ER" : "no sync");
        ModemScript s;
        s.DefaultTimeoutMs = 30000;
        AnswerHangup(s);
        s.Carrier(true);
        s.ExpectExit(extended ? 14 : 1);
        std::vector<std::string> args = {"/FZYX", "1", "Q"};
        if (extended) args.push_back("/ER");
        const SimRun run = Receive(s, args, 60000, true);
        ASSERT_TRUE(run.ScriptOk) << run.Failure << "\n" << run.Transcript;
        EXPECT_NE(run.Log().find("zyxel sync timeout"), std::string::npos) << run.Log();
        EXPECT_GT(Occurrences(run.Transcript, "\\x12"), 20) << "DC2 repeated while the modem is silent";
        EXPECT_EQ(StoredFax(run.HomeDir), "");
    }
}

} // namespace
