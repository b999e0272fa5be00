// Fax reception in Class 2 and Class 2.0 on the virtual fax line: `orlix
// /HOST` drives the line's Class 2 or 2.0 modem (faxline --class), whose own
// T.30 engine answers the call of the spandsp terminal or, in pair mode, of
// efax on a Class 1 modem. The init strings are a sysop's: the class, +FCR=1.
// The stored pages are decoded by libtiff (QFX and ZFAX through orlix2tiff)
// and compared pixel for pixel with the pages sent; the errorlevel, FAXIN.LOG
// and ORLIX.LOG are checked as a sysop would check them.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "faxcall.h"
#include "faxpages.h"
#include "filetext.h"
#include "lineresult.h"
#include "modemsim.h"

namespace {

const std::string Faxline = std::string(ORLIX_BINARY_DIR) + "/tools/faxline/faxline";
const std::string Orlix2Tiff = std::string(ORLIX_BINARY_DIR) + "/tools/orlix2tiff/orlix2tiff";

struct Class2Reception {
    int Errorlevel = -1;
    std::string Log, FaxIn, Line, Output;
    std::vector<std::string> Files;   // fax files in the fax directory
};

struct Class2Call {
    const char* Class = "2";            // the modem's, and the init strings'
    std::vector<Bitmap> Pages;
    bool Fine = false;
    char Format = 'F';
    std::vector<std::string> LineExtra; // more faxline options
    bool FromEfax = false;              // efax sends through a Class 1 modem (pair mode)
};

std::string Why(const Class2Reception& r)
{
    return "--- log\n" + r.Log + "\n--- output\n" + r.Output + "\n--- line\n" + r.Line;
}

// The terminal (or efax) calls; orlix /HOST answers on the first ring.
Class2Reception ReceiveCall(const std::string& dir, const Class2Call& c)
{
    Class2Reception r;
    std::filesystem::create_directories(dir + "/fax");
    const std::string doc = dir + "/doc.tif";
    CodingOptions o;
    o.FillOrder = 1;
    WriteTiffWithLibtiff(doc, c.Pages, o, c.Fine ? 196 : 98, 1);
    std::vector<std::string> line = {Faxline, "--class", c.Class, "--link", dir + "/modem", "--ring-interval", "2",
                                     "--time-limit", "200"};
    if (c.FromEfax) {
        line.insert(line.end(), {"--pair", "--link2", dir + "/modem2"});
    } else {
        line.insert(line.end(), {"--send", doc, "--remote-calls", "--call-delay", "0.5"});
    }
    line.insert(line.end(), c.LineExtra.begin(), c.LineExtra.end());
    const pid_t faxline = StartIn(dir, "faxline", line);
    EXPECT_TRUE(WaitForPath(dir + "/modem", 10));
    WriteHomeFile(dir, "ORLIX.CNF",
                  std::string("PO=1\nRI=1\nFT=") + c.Format + "\nRP=" + dir + "/fax\nIN=ATE0\nIN=AT+FCLASS=" + c.Class +
                      "\nIN=AT+FCR=1\n");
    const pid_t orlix = StartIn(dir, "orlix", {ORLIX_BINARY, "/HOST:3", "$" + dir + "/ORLIX.CNF"},
                                {"ORLIX=" + dir, "ORLIX_LOCKDIR=" + dir, "ORLIX_COM1=" + dir + "/modem"});
    pid_t efax = -1;
    if (c.FromEfax) {
        // efax sends files of its own efix: each page as a PBM made into one.
        std::vector<std::string> args = {"efax", "-d", dir + "/modem2", "-o1", "-l", "+1 555 0002", "-h", "", "-v",
                                         "ewin", "-t", "1"};
        const std::string res = c.Fine ? "204x196" : "204x98";
        for (std::size_t i = 0; i < c.Pages.size(); ++i) {
            const Bitmap& page = c.Pages[i];
            const std::string pbm = dir + "/page" + std::to_string(i + 1) + ".pbm";
            const std::string tif = dir + "/page" + std::to_string(i + 1) + ".tif";
            const std::string head = "P4\n" + std::to_string(page.Width) + " " + std::to_string(page.Height) + "\n";
            std::vector<uint8_t> bytes(head.begin(), head.end());
            bytes.insert(bytes.end(), page.Bits.begin(), page.Bits.end());
            WriteAll(pbm, bytes);
            EXPECT_EQ(RunCommand("efix -v '' -i pbm -o tiffg3 -R " + res + " -r " + res + " '" + pbm + "' > '" + tif + "'"),
                      0);
            args.push_back(tif);
        }
        EXPECT_TRUE(WaitForPath(dir + "/modem2", 10));
        sleep(3);   // orlix has set its modem up
        efax = StartIn(dir, "efax", args);
    }
    r.Errorlevel = WaitExit(orlix, 220);
    if (efax > 0) WaitExit(efax, 30);
    WaitExit(faxline, 30);
    r.Log = ReadFileText(dir + "/ORLIX.LOG");
    r.FaxIn = ReadFileText(dir + "/fax/FAXIN.LOG");
    r.Line = ReadFileText(dir + "/faxline.out") + ReadFileText(dir + "/efax.err");
    r.Output = ReadFileText(dir + "/orlix.out");
    for (const char* pattern : {"/fax/FX*.FAX", "/fax/FAX*.QFX", "/fax/FAX*.FAX"})
        for (const std::string& f : FilesMatching(dir + pattern)) r.Files.push_back(f);
    return r;
}

// The stored fax as a plain TIFF (orlix2tiff for QFX and ZFAX).
std::string AsTiff(const std::string& fax, const std::string& dir)
{
    if (ReadAll(fax).at(0) == 'I') return fax;
    const std::string out = dir + "/stored.tif";
    EXPECT_EQ(RunCommand("'" + Orlix2Tiff + "' '" + fax + "' '" + out + "'"), 0);
    return out;
}

float YResolution(const std::string& tiff, int page)
{
    TIFF* tif = TIFFOpen(tiff.c_str(), "r");
    if (tif == nullptr) return 0;
    TIFFSetDirectory(tif, tdir_t(page));
    float y = 0;
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
    TIFFClose(tif);
    return y;
}

// The received page holds the sent one row for row; a page from efax has
// the white rows of its (empty) page header above it.
std::string ComparePage(const Bitmap& sent, const Bitmap& got, bool whiteAbove)
{
    if (got.Width != sent.Width) return "width " + std::to_string(got.Width);
    if (got.Height < sent.Height || (!whiteAbove && got.Height != sent.Height))
        return "height " + std::to_string(got.Height) + ", sent " + std::to_string(sent.Height);
    const int above = got.Height - sent.Height;
    const std::size_t rowBytes = std::size_t(sent.Width / 8);
    for (int y = 0; y < got.Height; ++y)
        for (std::size_t x = 0; x < rowBytes; ++x) {
            const uint8_t want = y < above ? 0 : sent.Bits[std::size_t(y - above) * rowBytes + x];
            if (got.Bits[std::size_t(y) * rowBytes + x] != want) return "row " + std::to_string(y) + " differs";
        }
    return "";
}

struct ReceiveCase {
    const char* Name;
    const char* Class;
    bool Fine;
    char Format;
    bool FromEfax;
};

void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.Name; }

class Class2LineReceive : public ::testing::TestWithParam<ReceiveCase> {};

// Two pages arrive whole in the format asked for, at the resolution sent:
// the Class 2 modem is asked for direct bit order and the pages are read in
// it; the Class 2.0 modem reports the caller's session parameters (+FCS)
// because the init was followed by AT+FNR.
TEST_P(Class2LineReceive, PagesArriveAsSent)
{
    const ReceiveCase& rc = GetParam();
    const std::string dir = MakeTempDir("orlix-rx-class2");
    Class2Call c;
    c.Class = rc.Class;
    c.Pages = {DrawPage(3, 300), DrawPage(4, 260)};
    c.Fine = rc.Fine;
    c.Format = rc.Format;
    c.FromEfax = rc.FromEfax;
    const Class2Reception r = ReceiveCall(dir, c);
    ASSERT_EQ(r.Errorlevel, 4) << Why(r);
    if (!rc.FromEfax) {
        EXPECT_EQ(JsonField(r.Line, "completion"), "0") << r.Line;
    }
    ASSERT_EQ(r.Files.size(), 1u) << Why(r);
    EXPECT_NE(r.FaxIn.find("  2  Finished"), std::string::npos) << r.FaxIn;
    EXPECT_NE(r.Log.find("Successful fax reception"), std::string::npos) << r.Log;
    EXPECT_NE(r.Log.find(rc.Fine ? "] High Res, " : "] Low Res, "), std::string::npos) << "the session report: " << r.Log;
    EXPECT_EQ(r.Log.find("RTC not detected"), std::string::npos) << r.Log;
    const std::string tiff = AsTiff(r.Files[0], dir);
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        EXPECT_EQ(ComparePage(c.Pages[std::size_t(p)], ReadTiffPage(tiff, p), rc.FromEfax), "");
        EXPECT_EQ(int(YResolution(tiff, p)), rc.Fine ? 196 : 98);
    }
}

const ReceiveCase ReceiveCases[] = {
    {"Class2TiffNormal", "2", false, 'F', false},
    {"Class2QfxFine", "2", true, 'Q', false},
    {"Class20TiffFine", "2.0", true, 'F', false},
    {"Class20ZfaxNormal", "2.0", false, 'Z', false},
    {"Class2FromEfax", "2", false, 'F', true},
    {"Class20FromEfaxFine", "2.0", true, 'F', true},
};

INSTANTIATE_TEST_SUITE_P(Calls, Class2LineReceive, ::testing::ValuesIn(ReceiveCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The caller hangs up in page 2: the modem ends the page's data where the
// carrier went and reports the end of the call (+FHNG / +FHS 90: the carrier
// lost in a page received) instead of the post-page status. The fax keeps
// page 1 whole and what came of page 2, "Not Done", errorlevel 4.
TEST(Class2LineReceiveEnds, CallerGoneInPageTwoKeepsPageOne)
{
    for (const char* cls : {"2", "2.0"}) {
        SCOPED_TRACE(cls);
        const std::string dir = MakeTempDir("orlix-rx-class2");
        Class2Call c;
        c.Class = cls;
        c.Pages = {DrawPage(5, 140), DrawPage(6, 900)};
        c.LineExtra = {"--hangup-after-pages", "1", "--hangup-delay", "2.5"};
        const Class2Reception r = ReceiveCall(dir, c);
        EXPECT_EQ(r.Errorlevel, 4) << Why(r);
        ASSERT_EQ(r.Files.size(), 1u) << Why(r);
        EXPECT_NE(r.FaxIn.find("  2  Not Done"), std::string::npos) << r.FaxIn;
        EXPECT_NE(r.Log.find("Problematic fax reception (EOP)"), std::string::npos) << r.Log;
        EXPECT_NE(r.Log.find("call termination status code [90]"), std::string::npos) << r.Log;
        EXPECT_EQ(ComparePage(c.Pages[0], ReadTiffPage(r.Files[0], 0), false), "");
        EXPECT_LT(ReadTiffPage(r.Files[0], 1).Height, c.Pages[1].Height) << "page 2 was cut off";
    }
}

}  // namespace
