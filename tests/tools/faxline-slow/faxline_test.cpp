// The virtual fax line against Debian's efax: real-time fax sessions through
// faxline's T.31 modem and its spandsp fax terminal (and, in pair mode, from one
// efax to another), checked by decoding the received TIFF pages with libtiff and
// comparing them pixel for pixel with the pages that were sent. A few shorter
// sessions drive the modem by hand: rings with caller identification, the DTR
// drop, ATH and a call nobody answers. On the noisy line (--noise) the noise
// is measured in faxline's recording with spandsp's power meter, efax trains
// and falls back through it both ways, and orlix works through a mild one.

#include <gtest/gtest.h>
#include <spandsp.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faxcall.h"
#include "filetext.h"
#include "lineresult.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string FaxlineBinary = std::string(ORLIX_BINARY_DIR) + "/tools/faxline/faxline";

// ---------------------------------------------------------------------------
// Pages

struct Page {
    int Width = 1728;
    int Height = 0;
    bool Fine = false;
    std::vector<uint8_t> Black;   // one byte per pixel, 1 = black
    bool At(int x, int y) const { return Black[static_cast<size_t>(y) * Width + x] != 0; }
};

// A page that shows misplaced rows or columns: bars of several widths, a
// diagonal, a checkerboard block and a row pattern that differs per page.
Page MakePage(int height, bool fine, int seed) {
    Page p;
    p.Height = height;
    p.Fine = fine;
    p.Black.assign(static_cast<size_t>(p.Width) * height, 0);
    auto set = [&](int x, int y) { p.Black[static_cast<size_t>(y) * p.Width + x] = 1; };
    for (int y = 20; y < height - 20; y++) {
        for (int x = 100; x < 100 + 8 * (seed + 1); x++) set(x, y);              // a vertical bar
        int d = (y * 3 + seed * 50) % (p.Width - 200);
        for (int x = 200 + d; x < 204 + d; x++) set(x, y);                       // a diagonal
        if ((y / 16) % 2 == 0)
            for (int x = 1500; x < 1700; x++)
                if (((x / 16) + (y / 16) + seed) % 2 == 0) set(x, y);            // checkerboard
        if (y % (10 + seed * 7) < 3)
            for (int x = 300; x < 1400; x += 12 + 4 * ((y + seed) % 5)) {       // dotted rows
                set(x, y);
                set(x + 1, y);
            }
    }
    return p;
}

void WritePbm(const std::string& path, const Page& p) {
    std::ofstream out(path, std::ios::binary);
    out << "P4\n" << p.Width << " " << p.Height << "\n";
    for (int y = 0; y < p.Height; y++)
        for (int x = 0; x < p.Width; x += 8) {
            uint8_t byte = 0;
            for (int b = 0; b < 8; b++)
                if (p.At(x + b, y)) byte |= static_cast<uint8_t>(0x80 >> b);
            out.put(static_cast<char>(byte));
        }
}

// Writes the pages as one Group 3 TIFF file, one directory per page.
bool WriteTiff(const std::string& path, const std::vector<Page>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    for (size_t n = 0; n < pages.size(); n++) {
        const Page& p = pages[n];
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.Width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.Height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.Height);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.Fine ? 196.0f : 98.0f);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(n), static_cast<uint16_t>(pages.size()));
        std::vector<uint8_t> row(p.Width / 8);
        for (int y = 0; y < p.Height; y++) {
            for (int x = 0; x < p.Width; x += 8) {
                uint8_t byte = 0;
                for (int b = 0; b < 8; b++)
                    if (p.At(x + b, y)) byte |= static_cast<uint8_t>(0x80 >> b);
                row[x / 8] = byte;
            }
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
                TIFFClose(tif);
                return false;
            }
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

// Every page of a TIFF file, decoded by libtiff.
std::vector<Page> ReadTiff(const std::string& path, std::string& error) {
    std::vector<Page> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        error = "cannot open " + path;
        return pages;
    }
    do {
        uint32_t width = 0, height = 0;
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        float yres = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
        Page p;
        p.Width = static_cast<int>(width);
        p.Height = static_cast<int>(height);
        p.Fine = yres > 150;
        p.Black.assign(static_cast<size_t>(width) * height, 0);
        std::vector<uint8_t> row(TIFFScanlineSize(tif));
        for (uint32_t y = 0; y < height; y++) {
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
                error = "cannot decode row " + std::to_string(y) + " of " + path;
                TIFFClose(tif);
                return pages;
            }
            for (uint32_t x = 0; x < width; x++) {
                bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
                bool black = photometric == PHOTOMETRIC_MINISWHITE ? bit : !bit;
                p.Black[static_cast<size_t>(y) * width + x] = black ? 1 : 0;
            }
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// The received page holds the sent one row for row, perhaps with white rows
// added above or below it (fax senders pad a page to a minimum length).
std::string ComparePages(const Page& sent, const Page& got) {
    if (got.Width != sent.Width)
        return "width " + std::to_string(got.Width) + ", sent " + std::to_string(sent.Width);
    if (got.Fine != sent.Fine) return std::string("resolution ") + (got.Fine ? "fine" : "normal");
    if (got.Height < sent.Height)
        return "height " + std::to_string(got.Height) + ", sent " + std::to_string(sent.Height);
    std::string best;
    for (int offset = 0; offset <= got.Height - sent.Height; offset++) {
        int bad = 0;
        for (int y = 0; y < got.Height && bad == 0; y++) {
            int sy = y - offset;
            for (int x = 0; x < got.Width; x++) {
                bool want = sy >= 0 && sy < sent.Height && sent.At(x, sy);
                if (got.At(x, y) != want) {
                    bad++;
                    break;
                }
            }
        }
        if (bad == 0) return "";
    }
    return "no placement of the sent page matches the " + std::to_string(got.Height) + " received rows";
}

// ---------------------------------------------------------------------------
// Processes

struct Child {
    pid_t Pid = -1;
    int Status = -1;
    bool Exited = false;
};

// Starts a program in `dir`, its output in dir/<name>.out and .err.
Child Spawn(const std::vector<std::string>& args, const std::string& dir, const std::string& name) {
    Child c;
    c.Pid = StartIn(dir, name, args);
    return c;
}

// Waits for the child; kills it (and its group) when it outlives the limit.
void Wait(Child& c, double seconds) {
    if (c.Pid <= 0 || c.Exited) return;
    c.Status = WaitExit(c.Pid, seconds);
    c.Exited = true;
}

// Checks the result line of a session that went through: the completion, the
// two pages at their resolutions, the speed and the identity of the DTE.
void ExpectSuccessfulSession(const std::string& json, const char* pagesField, const char* bitRate,
                             const char* remoteId) {
    EXPECT_EQ(JsonField(json, "completion"), "0") << json;
    EXPECT_EQ(JsonField(json, "completion_text"), "\"OK\"") << json;
    EXPECT_EQ(JsonField(json, pagesField), "2") << json;
    EXPECT_EQ(JsonField(json, "bit_rate"), bitRate) << json;
    EXPECT_EQ(JsonField(json, "resolution"), "\"fine\"") << json;   // the last page's
    EXPECT_EQ(JsonField(json, "page_resolutions"), "[\"standard\",\"fine\"]") << json;
    EXPECT_EQ(JsonField(json, "remote_id"), std::string("\"") + remoteId + "\"") << json;
    double seconds = std::atof(JsonField(json, "seconds_to_phase_e").c_str());
    EXPECT_TRUE(seconds > 5 && seconds < 240) << json;   // two pages take seconds, not none
}

class FaxlineTest : public ::testing::Test {
protected:
    std::string Dir;
    std::vector<Child*> Running;

    void SetUp() override {
        char tmpl[] = "/tmp/faxline-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
    }
    void TearDown() override {
        for (Child* c : Running)
            if (c->Pid > 0 && !c->Exited) Wait(*c, 0);
        if (!HasFailure()) fs::remove_all(Dir);
        else std::fprintf(stderr, "session files kept in %s\n", Dir.c_str());
    }
    std::string Path(const std::string& name) const { return Dir + "/" + name; }

    // Starts faxline with its pty linked at Path("modem") (and Path("modem2")).
    Child StartFaxline(std::vector<std::string> args) {
        args.insert(args.begin(), FaxlineBinary);
        args.push_back("--link");
        args.push_back(Path("modem"));
        Child c = Spawn(args, Dir, "faxline");
        EXPECT_TRUE(WaitForPath(Path("modem"), 5)) << ReadFileText(Path("faxline.err"));
        return c;
    }
    std::string Logs() const {
        return "--- faxline stderr\n" + ReadFileText(Path("faxline.err")) + "--- faxline stdout\n" +
               ReadFileText(Path("faxline.out")) + "--- efax stderr\n" + ReadFileText(Path("efax.err")) +
               "--- efax2 stderr\n" + ReadFileText(Path("efax2.err"));
    }
};

// The two pages every session sends: one at normal, one at fine resolution.
std::vector<Page> Document() { return {MakePage(300, false, 1), MakePage(500, true, 2)}; }

// efax takes one TIFF file per page, made by efix from a PBM image.
std::vector<std::string> EfaxPages(const std::string& dir, const std::vector<Page>& pages) {
    std::vector<std::string> files;
    for (size_t i = 0; i < pages.size(); i++) {
        std::string pbm = dir + "/page" + std::to_string(i + 1) + ".pbm";
        std::string tif = dir + "/page" + std::to_string(i + 1) + ".tif";
        WritePbm(pbm, pages[i]);
        std::string res = pages[i].Fine ? "204x196" : "204x98";
        std::string cmd = "efix -v '' -i pbm -o tiffg3 -R " + res + " -r " + res + " '" + pbm + "' > '" + tif + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        files.push_back(tif);
    }
    return files;
}

struct SpeedCase {
    const char* Name;      // the page carrier's modulation, as the timeline names it
    const char* Modems;    // the fax terminal's modulations
    const char* BitRate;   // what the session must run at
};
const SpeedCase Speeds[] = {
    {"V17", "v27ter,v29,v17", "14400"},
    {"V29", "v27ter,v29", "9600"},
    {"V27ter", "v27ter", "4800"},
};

struct TimedSignal {
    std::string From, Kind;
    double Start, End;
};
struct TimedFrame {
    std::string From, Name;
    double At;
};

// Checks the timeline of a two-page session in which the DTE sent a normal
// and a fine page: for each page DCS from the DTE, its training check, the
// terminal's CFR and the page carrier at the session's modulation (the change
// of resolution takes efax back to DCS after EOM), each signal ending after it
// started and everything in the call's time.
void ExpectSendingDteTimeline(const std::string& text, const SpeedCase& sc) {
    std::vector<TimedSignal> signals;
    std::vector<TimedFrame> frames;
    int pages = 0;
    double end = -1;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row)) {
        std::istringstream f(row);
        std::string kind;
        f >> kind;
        if (kind == "signal") {
            TimedSignal s;
            f >> s.From >> s.Kind >> s.Start >> s.End;
            EXPECT_LT(s.Start, s.End) << row;
            signals.push_back(s);
        } else if (kind == "frame") {
            TimedFrame fr;
            f >> fr.From >> fr.Name >> fr.At;
            frames.push_back(fr);
        } else if (kind == "page") {
            int n = 0, bytes = 0, rate = 0;
            f >> n >> bytes >> rate;
            EXPECT_EQ(n, ++pages) << row;
            EXPECT_GT(bytes, 1000) << row;
            EXPECT_EQ(std::to_string(rate), sc.BitRate) << row;
        } else if (kind == "end") {
            std::string by;
            f >> by >> end;
        }
    }
    EXPECT_EQ(pages, 2) << text;
    ASSERT_GT(end, 5) << text;
    // The DTE's fast-modem signals: TCF and page carrier, twice.
    std::vector<TimedSignal> fast;
    for (const TimedSignal& s : signals)
        if (s.From == "dte" && s.End - s.Start > 0.5 && s.Kind != "V21" && s.Kind != "CNG") fast.push_back(s);
    ASSERT_EQ(fast.size(), 4u) << text;
    std::vector<std::string> before;
    for (const TimedSignal& s : fast) {
        EXPECT_EQ(s.Kind, sc.Name) << text;
        EXPECT_LE(s.End, end) << text;
        std::string last;
        for (const TimedFrame& fr : frames)
            if (fr.At <= s.Start) last = fr.From + " " + fr.Name;
        before.push_back(last);
    }
    EXPECT_EQ(before, (std::vector<std::string>{"dte DCS", "terminal CFR", "dte DCS", "terminal CFR"})) << text;
    EXPECT_GT(fast[1].End - fast[1].Start, fast[0].End - fast[0].Start) << text;   // a page outlasts its TCF
    // The terminal's own V.21 answers are on the line too.
    EXPECT_TRUE(std::any_of(signals.begin(), signals.end(),
                            [](const TimedSignal& s) { return s.From == "terminal" && s.Kind == "V21"; }))
        << text;
}

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.Name; }

class FaxlineSpeedTest : public FaxlineTest, public ::testing::WithParamInterface<SpeedCase> {};

// efax dials and sends; the fax terminal answers and receives into one TIFF.
TEST_P(FaxlineSpeedTest, EfaxSendsToTheFaxTerminal) {
    const SpeedCase& sc = GetParam();
    std::vector<Page> doc = Document();
    std::vector<std::string> files = EfaxPages(Dir, doc);
    Child line = StartFaxline({"--receive", Path("received.tif"), "--modems", sc.Modems, "--no-ecm",
                               "--ident", "FAXLINE TEST", "--time-limit", "240", "--timeline", Path("timeline")});
    Running.push_back(&line);
    // -h "": no page header of efax's own over the image.
    std::vector<std::string> efax = {"efax", "-d", Path("modem"), "-o1", "-l", "+1 555 0100", "-h", "", "-v", "ewin",
                                     "-t", "5551234"};
    efax.insert(efax.end(), files.begin(), files.end());
    Child sender = Spawn(efax, Dir, "efax");
    Running.push_back(&sender);
    Wait(sender, 240);
    Wait(line, 30);
    std::string json = ReadFileText(Path("faxline.out"));
    EXPECT_EQ(sender.Status, 0) << Logs();
    EXPECT_EQ(line.Status, 0) << Logs();
    ExpectSuccessfulSession(json, "pages_received", sc.BitRate, "+1 555 0100");
    ExpectSendingDteTimeline(ReadFileText(Path("timeline")), sc);
    std::string error;
    std::vector<Page> got = ReadTiff(Path("received.tif"), error);
    ASSERT_EQ(error, "") << Logs();
    ASSERT_EQ(got.size(), doc.size()) << Logs();
    for (size_t i = 0; i < doc.size(); i++) EXPECT_EQ(ComparePages(doc[i], got[i]), "") << "page " << i + 1;
}

// The fax terminal calls and sends; efax answers and receives one file per page.
TEST_P(FaxlineSpeedTest, FaxTerminalSendsToEfax) {
    const SpeedCase& sc = GetParam();
    std::vector<Page> doc = Document();
    ASSERT_TRUE(WriteTiff(Path("document.tif"), doc));
    Child line = StartFaxline({"--send", Path("document.tif"), "--remote-calls", "--modems", sc.Modems,
                               "--no-ecm", "--ident", "FAXLINE TEST", "--time-limit", "240"});
    Running.push_back(&line);
    Child receiver = Spawn({"efax", "-d", Path("modem"), "-o1", "-l", "+1 555 0199", "-v", "ewin", "-r",
                            Path("in")},
                           Dir, "efax");
    Running.push_back(&receiver);
    Wait(receiver, 240);
    Wait(line, 30);
    std::string json = ReadFileText(Path("faxline.out"));
    EXPECT_EQ(receiver.Status, 0) << Logs();
    EXPECT_EQ(line.Status, 0) << Logs();
    ExpectSuccessfulSession(json, "pages_sent", sc.BitRate, "+1 555 0199");
    for (size_t i = 0; i < doc.size(); i++) {
        std::string error;
        std::vector<Page> got = ReadTiff(Path("in.00" + std::to_string(i + 1)), error);
        ASSERT_EQ(error, "") << Logs();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(ComparePages(doc[i], got[0]), "") << "page " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, FaxlineSpeedTest, ::testing::ValuesIn(Speeds),
                         [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.Name); });

// Pair mode: one efax dials the other over two modems on one line.
TEST_F(FaxlineTest, PairModeCarriesAFaxFromOneEfaxToAnother) {
    std::vector<Page> doc = Document();
    std::vector<std::string> files = EfaxPages(Dir, doc);
    Child line = StartFaxline({"--pair", "--link2", Path("modem2"), "--ring-interval", "2", "--time-limit", "240"});
    Running.push_back(&line);
    ASSERT_TRUE(WaitForPath(Path("modem2"), 5));
    // The answering efax lets the modem pick up at the first ring.
    Child receiver = Spawn({"efax", "-d", Path("modem2"), "-o1", "-jS0=1", "-w", "-l", "+1 555 0002", "-v", "ewin",
                            "-r", Path("in")},
                           Dir, "efax2");
    Running.push_back(&receiver);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<std::string> efax = {"efax", "-d", Path("modem"), "-o1", "-l", "+1 555 0001", "-h", "", "-v", "ewin",
                                     "-t", "2"};
    efax.insert(efax.end(), files.begin(), files.end());
    Child sender = Spawn(efax, Dir, "efax");
    Running.push_back(&sender);
    Wait(sender, 240);
    Wait(receiver, 30);
    Wait(line, 30);
    std::string json = ReadFileText(Path("faxline.out"));
    EXPECT_EQ(sender.Status, 0) << Logs();
    EXPECT_EQ(receiver.Status, 0) << Logs();
    EXPECT_EQ(line.Status, 0) << Logs();
    EXPECT_EQ(JsonField(json, "connected"), "true") << json;
    EXPECT_NE(JsonField(json, "rings"), "0") << json;   // answered on a ring, not before one
    for (size_t i = 0; i < doc.size(); i++) {
        std::string error;
        std::vector<Page> got = ReadTiff(Path("in.00" + std::to_string(i + 1)), error);
        ASSERT_EQ(error, "") << Logs();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(ComparePages(doc[i], got[0]), "") << "page " << i + 1;
    }
}

// ---------------------------------------------------------------------------
// The modem driven by hand

// A DTE of our own on the pty: writes commands, collects what the modem says.
struct HandDte {
    int Fd = -1;
    std::string Heard;

    bool Open(const std::string& path) {
        Fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (Fd < 0) return false;
        termios tio;
        tcgetattr(Fd, &tio);
        cfmakeraw(&tio);
        cfsetispeed(&tio, B38400);
        cfsetospeed(&tio, B38400);
        return tcsetattr(Fd, TCSANOW, &tio) == 0;
    }
    ~HandDte() {
        if (Fd >= 0) close(Fd);
    }
    // Echo off and fax class 1, each answered OK.
    bool Class1() {
        Send("ATE0\r");
        if (!Await("OK", 5)) return false;
        size_t mark = Heard.size();
        Send("AT+FCLASS=1\r");
        return Await("OK", 5, mark);
    }
    // Dials and waits for the answering terminal's first frame (its CSI)
    // and the OK after it.
    bool DialToFirstFrame() {
        size_t mark = Heard.size();
        Send("ATD1\r");
        return Await("\x10\x03\r\nOK\r\n", 15, mark);
    }
    // Starts page-data transmission at 9,600 bit/s.
    bool StartPageData() {
        size_t mark = Heard.size();
        Send("AT+FTM=96\r");
        return Await("CONNECT", 5, mark);
    }
    void Send(const std::string& s) { EXPECT_EQ(write(Fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // Reads until the text has been heard (after `from`); false on time-out.
    bool Await(const std::string& text, double seconds, size_t from = 0) {
        auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        while (Heard.find(text, from) == std::string::npos) {
            if (Clock::now() > end) return false;
            char buf[512];
            ssize_t n = read(Fd, buf, sizeof buf);
            if (n > 0) Heard.append(buf, static_cast<size_t>(n));
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // The modem-status lines the modem declares in the pty's window size
    // (ws_xpixel 0x4D4C, ws_ypixel bit 0 carrier, bit 1 CTS); -1 without a
    // declaration.
    int Lines() const {
        winsize w{};
        if (ioctl(Fd, TIOCGWINSZ, &w) != 0 || w.ws_xpixel != 0x4D4C) return -1;
        return w.ws_ypixel;
    }
    bool AwaitLines(int want, double seconds) const {
        auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        while (Lines() != want) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    void DropDtr() {
        termios tio;
        tcgetattr(Fd, &tio);
        cfsetospeed(&tio, B0);
        cfsetispeed(&tio, B0);
        tcsetattr(Fd, TCSANOW, &tio);
    }
};

constexpr int CtsOnly = 2;            // idle modem: no carrier, CTS on
constexpr int CarrierAndCts = 3;      // in a call

// The remote calls: RING, the caller identification lines, RING again; the
// DTE answers, the modem starts the fax answer and shows carrier, and the DTE
// drops DTR: the call ends and the carrier goes off.
TEST_F(FaxlineTest, RingsWithCallerIdThenDtrDropEndsTheCall) {
    std::vector<Page> doc = {MakePage(100, false, 1)};
    ASSERT_TRUE(WriteTiff(Path("document.tif"), doc));
    Child line = StartFaxline({"--send", Path("document.tif"), "--remote-calls", "--caller-number", "5551234",
                               "--caller-name", "FRONT DESK", "--call-delay", "0.3", "--ring-interval", "1",
                               "--time-limit", "60"});
    Running.push_back(&line);
    HandDte dte;
    ASSERT_TRUE(dte.Open(Path("modem")));
    ASSERT_TRUE(dte.Class1()) << dte.Heard;
    size_t mark = dte.Heard.size();
    ASSERT_TRUE(dte.Await("RING", 10, mark)) << dte.Heard;
    size_t first = dte.Heard.find("RING", mark);
    ASSERT_TRUE(dte.Await("RING", 10, first + 4)) << dte.Heard;
    std::string between = dte.Heard.substr(first + 4, dte.Heard.find("RING", first + 4) - first - 4);
    EXPECT_EQ(between, "\r\n\r\nNMBR = 5551234\r\n\r\nNAME = FRONT DESK\r\n\r\n");
    EXPECT_EQ(dte.Lines(), CtsOnly);                            // ringing is no carrier
    dte.Send("ATA\r");
    mark = dte.Heard.size();
    ASSERT_TRUE(dte.Await("CONNECT", 10, mark)) << dte.Heard;   // CED sent: the DTE may send its frames
    EXPECT_EQ(dte.Lines(), CarrierAndCts);
    dte.DropDtr();
    EXPECT_TRUE(dte.AwaitLines(CtsOnly, 2)) << "carrier still on after the DTR drop: " << dte.Lines();
    Wait(line, 20);
    std::string json = ReadFileText(Path("faxline.out"));
    EXPECT_EQ(line.Status, 1) << Logs();                        // no fax went through
    EXPECT_EQ(JsonField(json, "hangup"), "\"dtr\"") << json;
    EXPECT_EQ(JsonField(json, "rings"), "2") << json;
    EXPECT_EQ(JsonField(json, "pages_sent"), "0") << json;
    EXPECT_NE(JsonField(json, "completion"), "0") << json;
}

// The DTE dials; the fax terminal answers with its DIS; the DTE hangs up.
TEST_F(FaxlineTest, DialledCallAnswersWithDisAndEndsOnAth) {
    Child line = StartFaxline({"--receive", Path("received.tif"), "--answer-delay", "0.5", "--ident", "REMOTE 1",
                               "--time-limit", "60"});
    Running.push_back(&line);
    HandDte dte;
    ASSERT_TRUE(dte.Open(Path("modem")));
    ASSERT_TRUE(dte.Class1()) << dte.Heard;
    size_t mark = dte.Heard.size();
    EXPECT_EQ(dte.Lines(), CtsOnly);
    dte.Send("ATD5551234\r");
    mark = dte.Heard.size();
    ASSERT_TRUE(dte.Await("CONNECT", 15, mark)) << dte.Heard;
    EXPECT_EQ(dte.Lines(), CarrierAndCts);
    // The frames follow (CSI, then DIS with the final bit), DLE ETX and OK each.
    ASSERT_TRUE(dte.Await("\x10\x03\r\nOK\r\n", 10, mark)) << dte.Heard;
    std::string csi("1 ETOMER        ");   // the identity travels reversed, blank padded to 20
    EXPECT_NE(dte.Heard.find(csi, mark), std::string::npos) << dte.Heard;
    mark = dte.Heard.size();
    dte.Send("ATH\r");
    ASSERT_TRUE(dte.Await("OK", 5, mark)) << dte.Heard;
    EXPECT_EQ(dte.Lines(), CtsOnly) << "carrier still on when ATH was answered";
    Wait(line, 20);
    std::string json = ReadFileText(Path("faxline.out"));
    EXPECT_EQ(line.Status, 1) << Logs();
    EXPECT_EQ(JsonField(json, "hangup"), "\"dte\"") << json;
    EXPECT_EQ(JsonField(json, "pages_received"), "0") << json;
}

// Nobody answers: the caller gives up after the rings it was given.
TEST_F(FaxlineTest, UnansweredCallGivesUpAfterItsRings) {
    std::vector<Page> doc = {MakePage(100, false, 1)};
    ASSERT_TRUE(WriteTiff(Path("document.tif"), doc));
    Child line = StartFaxline({"--send", Path("document.tif"), "--remote-calls", "--rings", "3", "--call-delay", "0.2",
                               "--ring-interval", "0.5", "--time-limit", "60"});
    Running.push_back(&line);
    HandDte dte;
    ASSERT_TRUE(dte.Open(Path("modem")));
    dte.Send("AT\r");
    ASSERT_TRUE(dte.Await("OK", 5)) << dte.Heard;
    size_t at = 0;
    for (int ring = 0; ring < 3; ring++) {
        ASSERT_TRUE(dte.Await("RING", 10, at)) << dte.Heard;
        at = dte.Heard.find("RING", at) + 4;
    }
    dte.Await("RING", 1.5, at);   // a fourth would come within one interval
    Wait(line, 20);
    std::string json = ReadFileText(Path("faxline.out"));
    EXPECT_EQ(line.Status, 1) << Logs();
    EXPECT_EQ(JsonField(json, "hangup"), "\"no answer\"") << json;
    EXPECT_EQ(JsonField(json, "rings"), "3") << json;
    size_t rings = 0;
    for (size_t at = dte.Heard.find("RING"); at != std::string::npos; at = dte.Heard.find("RING", at + 1)) rings++;
    EXPECT_EQ(rings, 3u) << dte.Heard;
}

// With --xonxoff the modem tells the DTE in band when its transmit buffer is
// full (XOFF) and when it has room again (XON); page data sent in one burst
// goes out whole and the modem answers OK after the DLE ETX.
TEST_F(FaxlineTest, XonXoffPacesPageDataFromTheDte) {
    Child line = StartFaxline({"--receive", Path("received.tif"), "--answer-delay", "0.5", "--xonxoff",
                               "--time-limit", "60"});
    Running.push_back(&line);
    HandDte dte;
    ASSERT_TRUE(dte.Open(Path("modem")));
    ASSERT_TRUE(dte.Class1()) << dte.Heard;
    ASSERT_TRUE(dte.DialToFirstFrame()) << dte.Heard;
    ASSERT_TRUE(dte.StartPageData()) << dte.Heard;
    size_t mark = dte.Heard.size();
    // 6,000 bytes of white scan lines: more than the modem's buffer holds.
    std::string data(6000, '\0');
    size_t sent = 0;
    mark = dte.Heard.size();
    auto end = Clock::now() + std::chrono::seconds(30);
    while (sent < data.size() && Clock::now() < end) {
        ssize_t n = write(dte.Fd, data.data() + sent, std::min<size_t>(256, data.size() - sent));
        if (n > 0) sent += static_cast<size_t>(n);
        dte.Await("\x13", 0.01, mark);
        size_t xoff = dte.Heard.find('\x13', mark);
        if (xoff != std::string::npos) {   // hold back until XON
            ASSERT_TRUE(dte.Await("\x11", 20, xoff)) << "no XON after XOFF";
            mark = dte.Heard.find('\x11', xoff) + 1;
        }
    }
    ASSERT_EQ(sent, data.size());
    EXPECT_NE(dte.Heard.find('\x13'), std::string::npos) << "the modem never sent XOFF";
    dte.Send("\x10\x03");
    mark = dte.Heard.size();
    EXPECT_TRUE(dte.Await("OK", 15, mark)) << dte.Heard;
    dte.Send("ATH\r");
    Wait(line, 20);
    EXPECT_EQ(JsonField(ReadFileText(Path("faxline.out")), "hangup"), "\"dte\"") << Logs();
}

// Without --xonxoff the modem holds the DTE back by CTS alone: while its
// transmit buffer is full it declares CTS off and takes nothing from the pty;
// CTS comes back on once the line has sent part of the buffer. A DTE that
// writes on regardless fills the pty and is refused while CTS stays off.
TEST_F(FaxlineTest, CtsOffStopsTheModemReadingThePty) {
    constexpr int CarrierOnly = 1;
    Child line = StartFaxline({"--receive", Path("received.tif"), "--answer-delay", "0.5", "--time-limit", "90"});
    Running.push_back(&line);
    HandDte dte;
    ASSERT_TRUE(dte.Open(Path("modem")));
    ASSERT_TRUE(dte.Class1()) << dte.Heard;
    ASSERT_TRUE(dte.DialToFirstFrame()) << dte.Heard;
    ASSERT_TRUE(dte.StartPageData()) << dte.Heard;
    ASSERT_EQ(dte.Lines(), CarrierAndCts);
    // White scan lines, 256 bytes every 5 ms (faster than 9,600 bit/s), while CTS is on.
    const std::string block(256, '\0');
    auto fillUntilCtsOff = [&]() {
        auto end = Clock::now() + std::chrono::seconds(20);
        while (dte.Lines() == CarrierAndCts && Clock::now() < end) {
            if (write(dte.Fd, block.data(), block.size()) <= 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return dte.Lines() == CarrierOnly;
    };
    ASSERT_TRUE(fillUntilCtsOff()) << "CTS never went off: " << dte.Lines();
    EXPECT_TRUE(dte.AwaitLines(CarrierAndCts, 10)) << "CTS stayed off: " << dte.Lines();
    ASSERT_TRUE(fillUntilCtsOff()) << "CTS never went off again: " << dte.Lines();
    // CTS has just gone off; the line needs most of a second to make room.
    // Fill the pty, let it settle, and see that no more is taken from it.
    auto off = Clock::now();
    size_t queued = 0;
    ssize_t n = 0;
    for (int round = 0; round < 2; round++) {
        while (queued < 200000 && (n = write(dte.Fd, block.data(), block.size())) > 0) queued += static_cast<size_t>(n);
        ASSERT_TRUE(n < 0 && errno == EAGAIN) << "the pty took " << queued << " bytes and never filled";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ssize_t late = write(dte.Fd, block.data(), 1);
    double seconds = std::chrono::duration<double>(Clock::now() - off).count();
    ASSERT_LT(seconds, 0.6) << "the check took too long to be sure that CTS stayed off";
    EXPECT_LT(late, 0) << "the modem read from the pty while CTS was off";
    // A DTR drop ends the call: carrier off, CTS on again.
    dte.DropDtr();
    EXPECT_TRUE(dte.AwaitLines(CtsOnly, 2)) << dte.Lines();
    Wait(line, 20);
    EXPECT_EQ(JsonField(ReadFileText(Path("faxline.out")), "hangup"), "\"dtr\"") << Logs();
}

// Pair mode by hand: one DTE dials, the other modem rings and its DTE answers;
// both modems show carrier while the call lasts. The answering DTE drops DTR:
// the dialling one hears NO CARRIER with its carrier already off.
TEST_F(FaxlineTest, PairModeCarrierFollowsTheCallOnBothModems) {
    Child line = StartFaxline({"--pair", "--link2", Path("modem2"), "--ring-interval", "1", "--time-limit", "60"});
    Running.push_back(&line);
    ASSERT_TRUE(WaitForPath(Path("modem2"), 5));
    HandDte caller;
    HandDte callee;
    ASSERT_TRUE(caller.Open(Path("modem")));
    ASSERT_TRUE(callee.Open(Path("modem2")));
    ASSERT_TRUE(caller.Class1()) << caller.Heard;
    ASSERT_TRUE(callee.Class1()) << callee.Heard;
    size_t mark = callee.Heard.size();
    caller.Send("ATD2\r");
    ASSERT_TRUE(callee.Await("RING", 10, mark)) << callee.Heard;
    EXPECT_EQ(caller.Lines(), CtsOnly);
    EXPECT_EQ(callee.Lines(), CtsOnly);
    mark = callee.Heard.size();
    callee.Send("ATA\r");
    ASSERT_TRUE(callee.Await("CONNECT", 10, mark)) << callee.Heard;
    EXPECT_EQ(caller.Lines(), CarrierAndCts);
    EXPECT_EQ(callee.Lines(), CarrierAndCts);
    mark = caller.Heard.size();
    callee.DropDtr();
    ASSERT_TRUE(caller.Await("NO CARRIER", 5, mark)) << caller.Heard;
    EXPECT_EQ(caller.Lines(), CtsOnly);
    EXPECT_EQ(callee.Lines(), CtsOnly);
    Wait(line, 20);
    std::string json = ReadFileText(Path("faxline.out"));
    EXPECT_EQ(line.Status, 0) << Logs();
    EXPECT_EQ(JsonField(json, "connected"), "true") << json;
    EXPECT_EQ(JsonField(json, "hangup"), "\"dtr\"") << json;
}

// A run ends at its time limit even when no call ever comes.
TEST_F(FaxlineTest, TimeLimitEndsARunWithoutACall) {
    Child line = StartFaxline({"--receive", Path("received.tif"), "--time-limit", "1"});
    Running.push_back(&line);
    Wait(line, 20);
    std::string json = ReadFileText(Path("faxline.out"));
    EXPECT_EQ(line.Status, 1) << Logs();
    EXPECT_EQ(JsonField(json, "hangup"), "\"time limit\"") << json;
    EXPECT_EQ(JsonField(json, "completion"), "-1") << json;
    struct stat st;
    EXPECT_NE(lstat(Path("modem").c_str(), &st), 0) << "the link outlived the run";
}

// Wrong command lines end at once with status 2 and name what was wrong.
TEST_F(FaxlineTest, WrongCommandLinesAreRefused) {
    struct Case {
        std::vector<std::string> Args;
        const char* Message;
    };
    const Case cases[] = {
        {{"--receive", "x.tif", "--modems", "v34"}, "Unknown modem [v34]"},
        {{"--receive", "x.tif", "--resolutions", "ultra"}, "Unknown resolution [ultra]"},
        {{"--receive", "x.tif", "--send", "y.tif"}, "Give exactly one of --send and --receive"},
        {{"--send", "/nonexistent/doc.tif"}, "Cannot read the file to send [/nonexistent/doc.tif]"},
        {{"--receive", "x.tif", "--rings", "0"}, "Not a count from 1 to 1000 [0]"},
        {{"--receive", "x.tif", "--time-limit", "nan"}, "Not a number of seconds [nan]"},
        {{"--receive", "x.tif", "--colour"}, "Unknown option [--colour]"},
        {{"--receive", "x.tif", "--link", "document.tif"}, "not a symbolic link, left alone [document.tif]"},
        {{"--receive", "x.tif", "--noise", "loud"}, "Not a level in dBm0 from -90 to 3 [loud]"},
        {{"--receive", "x.tif", "--noise-burst-level", "10"}, "Not a level in dBm0 from -90 to 3 [10]"},
        {{"--receive", "x.tif", "--noise-seed", "60000"}, "Not a seed from 0 to 59999 [60000]"},
        {{"--receive", "x.tif", "--noise-burst", "5"}, "Not a list of bursts AT:LENGTH in seconds [5]"},
        {{"--receive", "x.tif", "--noise-burst", "5:1,"}, "Not a list of bursts AT:LENGTH in seconds [5:1,]"},
        {{"--receive", "x.tif", "--record", "/nonexistent/call.wav"},
         "Cannot write the recording file [/nonexistent/call.wav]"},
    };
    std::ofstream(Path("document.tif")) << "keep me";
    for (const Case& c : cases) {
        std::vector<std::string> args = c.Args;
        args.insert(args.begin(), FaxlineBinary);
        Child run = Spawn(args, Dir, "faxline");
        Wait(run, 10);
        EXPECT_EQ(run.Status, 2) << c.Message;
        EXPECT_NE(ReadFileText(Path("faxline.err")).find(c.Message), std::string::npos) << ReadFileText(Path("faxline.err"));
    }
    EXPECT_EQ(ReadFileText(Path("document.tif")), "keep me");
}

// The octets of the HDLC frame that follows `from` in what the modem said
// (CONNECT, the DLE-stuffed frame with its FCS, DLE ETX).
std::vector<uint8_t> FrameAfter(const std::string& heard, size_t from) {
    std::vector<uint8_t> frame;
    size_t at = heard.find("CONNECT\r\n", from);
    if (at == std::string::npos) return frame;
    for (size_t i = at + 9; i + 1 < heard.size(); i++) {
        uint8_t c = static_cast<uint8_t>(heard[i]);
        if (c == 0x10) {
            uint8_t next = static_cast<uint8_t>(heard[i + 1]);
            if (next == 0x03) break;
            frame.push_back(next);
            i++;
            continue;
        }
        frame.push_back(c);
    }
    return frame;
}

// The terminal's DIS offers only what it was given (V.29, normal resolution, no
// ECM); when the DTE ends the call with DCN, the terminal puts the phone down
// and the DTE waiting for a frame hears NO CARRIER.
TEST_F(FaxlineTest, DisFollowsTheOptionsAndTheRemoteHangsUpAfterDcn) {
    Child line = StartFaxline({"--receive", Path("received.tif"), "--answer-delay", "0.5", "--modems", "v29",
                               "--resolutions", "standard", "--no-ecm", "--time-limit", "60", "--verbose"});
    Running.push_back(&line);
    HandDte dte;
    ASSERT_TRUE(dte.Open(Path("modem")));
    ASSERT_TRUE(dte.Class1()) << dte.Heard;
    ASSERT_TRUE(dte.DialToFirstFrame()) << dte.Heard;   // CSI
    size_t mark = dte.Heard.size();
    dte.Send("AT+FRH=3\r");
    mark = dte.Heard.size();
    ASSERT_TRUE(dte.Await("\x10\x03\r\nOK\r\n", 10, mark)) << dte.Heard;
    std::vector<uint8_t> dis = FrameAfter(dte.Heard, mark);
    ASSERT_GE(dis.size(), 7u) << dte.Heard;
    EXPECT_EQ(dis[0], 0xFF);
    EXPECT_EQ(dis[1], 0x13);                 // the final frame
    EXPECT_EQ(dis[2] & 0xFE, 0x80);          // DIS
    EXPECT_EQ(dis[4] & 0x3C, 0x04);          // bits 11-14: V.29 only
    EXPECT_EQ(dis[4] & 0x40, 0);             // bit 15: no fine resolution
    EXPECT_EQ(dis[6] & 0x04, 0);             // bit 27: no error correction mode
    dte.Send("AT+FTH=3\r");
    mark = dte.Heard.size();
    ASSERT_TRUE(dte.Await("CONNECT", 5, mark)) << dte.Heard;
    dte.Send(std::string("\xFF\x13\xFB\x10\x03", 5));        // DCN
    mark = dte.Heard.size();
    ASSERT_TRUE(dte.Await("OK", 10, mark)) << dte.Heard;
    dte.Send("AT+FRH=3\r");
    mark = dte.Heard.size();
    EXPECT_TRUE(dte.Await("NO CARRIER", 10, mark)) << dte.Heard;
    EXPECT_EQ(dte.Lines(), CtsOnly) << "carrier still on after NO CARRIER";
    Wait(line, 20);
    std::string json = ReadFileText(Path("faxline.out"));
    EXPECT_EQ(line.Status, 1) << Logs();
    EXPECT_EQ(JsonField(json, "hangup"), "\"remote\"") << json;
    EXPECT_NE(JsonField(json, "completion"), "0") << json;
    EXPECT_NE(JsonField(json, "seconds_to_phase_e"), "null") << json;
    // --verbose: the terminal's T.30 trace, the DIS it sent decoded among it.
    std::string trace = ReadFileText(Path("faxline.err"));
    EXPECT_NE(trace.find("T.30 terminal DIS:"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Rx:  DCN"), std::string::npos) << trace;
}

// ---------------------------------------------------------------------------
// The noisy line

// faxline's recording of a call (--record): for each direction the audio as
// it was sent onto the line and as the far end heard it, from the moment the
// call connected. Direction 0 goes towards the fax terminal, 1 towards the DTE.
struct LineRecording {
    std::vector<int16_t> Sent[2], Heard[2];
    std::string Error;

    explicit LineRecording(const std::string& path) {
        std::string wav = ReadFileText(path);
        auto u16 = [&](size_t at) { return unsigned(uint8_t(wav[at])) | unsigned(uint8_t(wav[at + 1])) << 8; };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
            Error = "not a WAV file: " + path;
            return;
        }
        bool format = false;
        for (size_t at = 12; at + 8 <= wav.size();) {
            const std::string id = wav.substr(at, 4);
            const size_t size = u32(at + 4);
            const size_t body = at + 8;
            if (body + size > wav.size()) break;
            if (id == "fmt ") {
                format = size >= 16 && u16(body) == 1 && u16(body + 2) == 4 && u32(body + 4) == 8000 &&
                         u16(body + 14) == 16;
            } else if (id == "data" && format) {
                for (size_t i = body; i + 8 <= body + size; i += 8) {
                    Sent[0].push_back(int16_t(u16(i)));
                    Heard[0].push_back(int16_t(u16(i + 2)));
                    Sent[1].push_back(int16_t(u16(i + 4)));
                    Heard[1].push_back(int16_t(u16(i + 6)));
                }
                return;
            }
            at = body + size + (size & 1);
        }
        Error = format ? "no data in " + path : "not 8 kHz 16-bit 4-channel PCM: " + path;
    }
};

constexpr int SoundAbove = 16;     // a sample stands out of silence (about -60 dBm0 at its peak)

// The level in dBm0 of a stream of samples as spandsp's power meter reads
// it: the meter (a running mean square over about 2^10 samples) read every
// 256 samples once it has settled, the readings averaged and shown through
// the meter's own dBm0 conversion.
double MeterDbm0(const std::vector<int16_t>& samples) {
    power_meter_t meter;
    power_meter_init(&meter, 10);
    double sum = 0;
    int readings = 0;
    for (size_t i = 0; i < samples.size(); i++) {
        power_meter_update(&meter, samples[i]);
        if (i >= 4096 && i % 256 == 0) {
            sum += power_meter_current(&meter);
            readings++;
        }
    }
    if (readings == 0) return -100;
    power_meter_t mean = meter;
    mean.reading = int32_t(sum / readings);
    return power_meter_current_dbm0(&mean);
}

// What the line added to one direction: heard minus sent, where the sent
// signal carries sound (inside or outside the given stretch of samples).
std::vector<int16_t> AddedNoise(const LineRecording& rec, int dir, long from, long to, bool inside) {
    std::vector<int16_t> noise;
    for (size_t i = 0; i < rec.Sent[dir].size(); i++) {
        const bool within = long(i) >= from && long(i) < to;
        if (within != inside || std::abs(rec.Sent[dir][i]) <= SoundAbove) continue;
        noise.push_back(int16_t(rec.Heard[dir][i] - rec.Sent[dir][i]));
    }
    return noise;
}

class NoisyLineTest : public FaxlineTest {
protected:
    // A short call with noise: the DTE dials, takes the terminal's CSI and
    // DIS (after its CED), sends DCN and the terminal hangs up. Recorded
    // into <name>.wav; its result line in <name>/faxline.out.
    void RecordedCall(const std::string& name, std::vector<std::string> noise) {
        const std::string dir = Path(name);
        fs::create_directory(dir);
        std::vector<std::string> args = {FaxlineBinary, "--receive", dir + "/received.tif", "--answer-delay", "0.5",
                                         "--time-limit", "60", "--link", dir + "/modem", "--record", dir + ".wav"};
        args.insert(args.end(), noise.begin(), noise.end());
        Child line = Spawn(args, dir, "faxline");
        Running.push_back(&line);
        ASSERT_TRUE(WaitForPath(dir + "/modem", 5)) << ReadFileText(dir + "/faxline.err");
        HandDte dte;
        ASSERT_TRUE(dte.Open(dir + "/modem"));
        ASSERT_TRUE(dte.Class1()) << dte.Heard;
        ASSERT_TRUE(dte.DialToFirstFrame()) << dte.Heard;   // CSI
        size_t mark = dte.Heard.size();
        dte.Send("AT+FRH=3\r");
        ASSERT_TRUE(dte.Await("\x10\x03\r\nOK\r\n", 10, mark)) << dte.Heard;   // DIS
        dte.Send("AT+FTH=3\r");
        mark = dte.Heard.size();
        ASSERT_TRUE(dte.Await("CONNECT", 5, mark)) << dte.Heard;
        dte.Send(std::string("\xFF\x13\xFB\x10\x03", 5));   // DCN
        mark = dte.Heard.size();
        ASSERT_TRUE(dte.Await("OK", 10, mark)) << dte.Heard;
        Wait(line, 30);
        Running.pop_back();
        EXPECT_EQ(JsonField(ReadFileText(dir + "/faxline.out"), "hangup"), "\"remote\"")
            << ReadFileText(dir + "/faxline.err");
    }
};

// --noise lays white noise of its level over what each end hears while the
// other end sends, and nothing over silence; --noise-burst raises it to the
// burst level for its stretch of the call. spandsp's power meter reads the
// levels in the recording. The same seed lays the same noise over the same
// signals again; another seed does not.
TEST_F(NoisyLineTest, NoiseRidesOnTheSignalAtItsLevelAndRepeatsWithItsSeed) {
    const std::vector<std::string> noise = {"--noise", "-30", "--noise-seed", "7", "--noise-burst", "1.0:1.2",
                                            "--noise-burst-level", "-12"};
    ASSERT_NO_FATAL_FAILURE(RecordedCall("first", noise));
    LineRecording first(Path("first.wav"));
    ASSERT_EQ(first.Error, "");
    const long burstFrom = 8000, burstTo = long(2.2 * 8000);
    for (int dir = 0; dir < 2; dir++) {
        SCOPED_TRACE(dir == 0 ? "towards the terminal" : "towards the DTE");
        const std::vector<int16_t>& sent = first.Sent[dir];
        const std::vector<int16_t>& heard = first.Heard[dir];
        ASSERT_EQ(sent.size(), heard.size());
        // Steady noise on the signal, outside the burst.
        std::vector<int16_t> steady = AddedNoise(first, dir, burstFrom, burstTo, false);
        ASSERT_GT(steady.size(), 8000u) << "less than a second of signal";
        EXPECT_NEAR(MeterDbm0(steady), -30.0, 0.5);
        // Nothing where the line is silent: every sample 10 ms or more from
        // any sound is heard as sent, and sent as silence.
        long quiet = 0;
        int sinceSound = 1 << 20;
        std::vector<int> soundAhead(sent.size() + 1, 1 << 20);
        for (size_t i = sent.size(); i-- > 0;)
            soundAhead[i] = std::abs(sent[i]) > SoundAbove ? 0 : soundAhead[i + 1] + 1;
        for (size_t i = 0; i < sent.size(); i++) {
            sinceSound = std::abs(sent[i]) > SoundAbove ? 0 : sinceSound + 1;
            if (sinceSound < 80 || soundAhead[i] < 80) continue;
            quiet++;
            if (heard[i] != sent[i]) {
                ADD_FAILURE() << "noise in silence at sample " << i;
                break;
            }
        }
        EXPECT_GT(quiet, 8000) << "the call had less than a second of silence this way";
    }
    // The burst falls on the terminal's CED; the DTE is silent then.
    std::vector<int16_t> burst = AddedNoise(first, 1, burstFrom, burstTo, true);
    ASSERT_GT(burst.size(), 8000u);
    EXPECT_NEAR(MeterDbm0(burst), -12.0, 0.5);
    EXPECT_TRUE(AddedNoise(first, 0, burstFrom, burstTo, true).empty());

    // The same seed again: the same noise on every sample with sound; then
    // another seed.
    ASSERT_NO_FATAL_FAILURE(RecordedCall("again", noise));
    std::vector<std::string> other = noise;
    other[3] = "8";
    ASSERT_NO_FATAL_FAILURE(RecordedCall("other", other));
    LineRecording again(Path("again.wav")), third(Path("other.wav"));
    ASSERT_EQ(again.Error, "");
    ASSERT_EQ(third.Error, "");
    for (int dir = 0; dir < 2; dir++) {
        SCOPED_TRACE(dir == 0 ? "towards the terminal" : "towards the DTE");
        std::vector<int16_t> a = AddedNoise(first, dir, 0, 0, false);
        std::vector<int16_t> b = AddedNoise(again, dir, 0, 0, false);
        std::vector<int16_t> c = AddedNoise(third, dir, 0, 0, false);
        const size_t n = std::min({a.size(), b.size(), c.size()});
        ASSERT_GT(n, 8000u);
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + long(n), b.begin())) << "seed 7 laid other noise the second time";
        EXPECT_FALSE(std::equal(a.begin(), a.begin() + long(n), c.begin())) << "seeds 7 and 8 laid the same noise";
    }
}

// The rows of the sent page that arrived intact and in order: the longest
// common subsequence of the two pages' rows (a row lost or split by a line
// error shifts the rows after it without spoiling them).
int IntactRows(const Page& sent, const Page& got) {
    if (sent.Width != got.Width) return 0;
    auto row = [](const Page& p, int y) { return p.Black.begin() + long(y) * p.Width; };
    std::vector<int> previous(size_t(got.Height) + 1, 0), current(size_t(got.Height) + 1, 0);
    for (int i = 1; i <= sent.Height; i++) {
        for (int j = 1; j <= got.Height; j++)
            current[size_t(j)] = std::equal(row(sent, i - 1), row(sent, i), row(got, j - 1))
                                     ? previous[size_t(j) - 1] + 1
                                     : std::max(previous[size_t(j)], current[size_t(j) - 1]);
        std::swap(previous, current);
    }
    return previous.back();
}

// efax on the noisy line, as receiver (the terminal calls and sends) or as
// sender (to the terminal), with a fixed seed. Each level brings its own
// outcome: the training checks refused at the higher speeds, the speed the
// page finally goes at, and a page that arrives nearly whole.
struct NoisyEfaxCase {
    const char* Name;
    const char* Level;            // dBm0
    bool EfaxReceives;
    const char* Modems;           // the terminal's modulations
    const char* BitRate;          // the page's speed
    const char* PageModem;        // ... and modulation
    int Refused;                  // training checks answered FTT before it
};
// efax names V.17 at 9,600 bit/s with the rate bits 0000 (those of V.27 ter
// at 2,400) in its DCS: after FTT at 12,000 its training check goes to a
// terminal listening for another carrier, and the call fails. As sender it
// meets a terminal offering V.29 and V.27 ter only here.
const NoisyEfaxCase NoisyEfaxCases[] = {
    {"EfaxReceivesAt30", "-30", true, "v27ter,v29,v17", "9600", "V17", 2},
    {"EfaxReceivesAt28", "-28", true, "v27ter,v29,v17", "7200", "V17", 4},
    {"EfaxReceivesAt26", "-26", true, "v27ter,v29,v17", "2400", "V27ter", 7},
    {"EfaxSendsAt30", "-30", false, "v27ter,v29", "7200", "V29", 1},
    {"EfaxSendsAt28", "-28", false, "v27ter,v29", "4800", "V27ter", 2},
    {"EfaxSendsAt26", "-26", false, "v27ter,v29", "2400", "V27ter", 3},
};

void PrintTo(const NoisyEfaxCase& c, std::ostream* os) { *os << c.Name; }

// One session of efax and the terminal through the noise, in a directory of
// its own (so that several can run at once).
struct NoisySession {
    std::string Dir;
    Child Line, Efax;
    std::string Json, EfaxLog, Received;   // Received: the file the page went into
    std::string Logs() const {
        return "--- faxline stderr\n" + ReadFileText(Dir + "/faxline.err") + "--- faxline stdout\n" + Json +
               "--- efax stderr\n" + EfaxLog;
    }
};

NoisySession StartNoisySession(const NoisyEfaxCase& c, const Page& sent, int seed, const std::string& dir) {
    NoisySession s;
    s.Dir = dir;
    fs::create_directories(dir);
    std::vector<std::string> line = {FaxlineBinary, "--link", dir + "/modem", "--noise", c.Level, "--noise-seed",
                                     std::to_string(seed), "--modems", c.Modems, "--no-ecm", "--time-limit", "280"};
    std::vector<std::string> efax = {"efax", "-d", dir + "/modem", "-o1", "-v", "ewin"};
    if (c.EfaxReceives) {
        EXPECT_TRUE(WriteTiff(dir + "/document.tif", {sent}));
        line.insert(line.end(), {"--send", dir + "/document.tif", "--remote-calls"});
        efax.insert(efax.end(), {"-l", "+1 555 0199", "-r", dir + "/in"});
        s.Received = dir + "/in.001";
    } else {
        line.insert(line.end(), {"--receive", dir + "/received.tif"});
        std::vector<std::string> files = EfaxPages(dir, {sent});
        efax.insert(efax.end(), {"-l", "+1 555 0100", "-h", "", "-t", "5551234"});
        efax.insert(efax.end(), files.begin(), files.end());
        s.Received = dir + "/received.tif";
    }
    s.Line = Spawn(line, dir, "faxline");
    EXPECT_TRUE(WaitForPath(dir + "/modem", 5)) << ReadFileText(dir + "/faxline.err");
    s.Efax = Spawn(efax, dir, "efax");
    return s;
}

// Waits for both ends; the page as it arrived.
Page FinishNoisySession(NoisySession& s) {
    Wait(s.Efax, 280);
    Wait(s.Line, 30);
    s.Json = ReadFileText(s.Dir + "/faxline.out");
    s.EfaxLog = ReadFileText(s.Dir + "/efax.err");
    EXPECT_EQ(s.Efax.Status, 0) << s.Logs();
    EXPECT_EQ(s.Line.Status, 0) << s.Logs();
    std::string error;
    std::vector<Page> got = ReadTiff(s.Received, error);
    EXPECT_EQ(error, "") << s.Logs();
    EXPECT_EQ(got.size(), 1u) << s.Logs();
    return got.empty() ? Page{} : got[0];
}

class NoisySessions : public FaxlineTest {
protected:
    std::deque<NoisySession> Sessions;
    NoisySession& Start(const NoisyEfaxCase& c, const Page& sent, int seed, const std::string& dir) {
        Sessions.push_back(StartNoisySession(c, sent, seed, dir));
        Running.push_back(&Sessions.back().Line);
        Running.push_back(&Sessions.back().Efax);
        return Sessions.back();
    }
};

class NoisyEfaxTest : public NoisySessions, public ::testing::WithParamInterface<NoisyEfaxCase> {};

TEST_P(NoisyEfaxTest, TrainingFallsBackAndThePageArrives) {
    const NoisyEfaxCase& c = GetParam();
    const Page sent = MakePage(400, false, 1);
    NoisySession& s = Start(c, sent, 1, Dir);
    const Page got = FinishNoisySession(s);
    // What efax says of each training check it received, or of each answer
    // to one it sent.
    const int refused = Occurrences(s.EfaxLog, c.EfaxReceives ? "channel check (not OK" : "received FTT");
    EXPECT_EQ(refused, c.Refused) << s.EfaxLog;
    EXPECT_EQ(Occurrences(s.EfaxLog, c.EfaxReceives ? "sent CFR" : "received CFR"), 1) << s.EfaxLog;
    EXPECT_EQ(JsonField(s.Json, "bit_rate"), c.BitRate) << s.Json;
    EXPECT_EQ(JsonField(s.Json, "page_modems"), std::string("[\"") + c.PageModem + "\"]") << s.Json;
    // Nearly whole: at most 2 % of the rows damaged, against the sent page
    // and as the receiver counts them (efax: "received 400 lines, 3 errors").
    const int intact = IntactRows(sent, got);
    EXPECT_GE(intact, sent.Height * 98 / 100) << "rows intact: " << intact << "\n" << s.Logs();
    int bad = -1;
    if (c.EfaxReceives) {
        const size_t at = s.EfaxLog.find(" lines, ");
        if (at != std::string::npos) bad = std::atoi(s.EfaxLog.c_str() + at + 8);
    } else {
        bad = std::atoi(JsonField(s.Json, "page_bad_rows").c_str() + 1);
    }
    EXPECT_GE(bad, 0) << s.Logs();
    EXPECT_LE(bad, sent.Height / 50) << s.Logs();
}

// A run repeats exactly: two sessions at once on lines with the same noise
// and seed bring efax the same training checks and the same page.
TEST_F(NoisySessions, TheSameSeedBringsTheSameSession) {
    const NoisyEfaxCase& c = NoisyEfaxCases[1];   // efax receives at -28 dBm0
    const Page sent = MakePage(400, false, 1);
    NoisySession& a = Start(c, sent, 1, Path("a"));
    NoisySession& b = Start(c, sent, 1, Path("b"));
    const Page gotA = FinishNoisySession(a);
    const Page gotB = FinishNoisySession(b);
    auto reports = [](const std::string& log) {
        std::string lines;
        std::istringstream in(log);
        for (std::string row; std::getline(in, row);)
            if (row.find("channel check") != std::string::npos || row.find(" lines, ") != std::string::npos)
                lines += row.substr(row.find(' ', row.find(' ') + 1)) + "\n";   // without the time
        return lines;
    };
    EXPECT_GE(Occurrences(a.EfaxLog, "channel check (not OK"), 1) << a.EfaxLog;
    EXPECT_EQ(reports(a.EfaxLog), reports(b.EfaxLog));
    EXPECT_TRUE(gotA.Black == gotB.Black && gotA.Height == gotB.Height) << "the pages differ";
}

INSTANTIATE_TEST_SUITE_P(Levels, NoisyEfaxTest, ::testing::ValuesIn(NoisyEfaxCases),
                         [](const ::testing::TestParamInfo<NoisyEfaxCase>& info) { return std::string(info.param.Name); });

// orlix through a mild noise (-42 dBm0, where V.17 at 14,400 bit/s carries
// a page without a bit wrong): as receiving host it stores the terminal's
// page row for row, and its /SEND reaches the terminal at full speed with
// no row repaired.
TEST_F(FaxlineTest, OrlixWorksThroughAMildNoise) {
    const Page sent = MakePage(400, false, 3);
    ASSERT_TRUE(WriteTiff(Path("document.tif"), {sent}));
    const std::vector<std::string> noise = {"--noise", "-42", "--noise-seed", "1", "--no-ecm"};
    {
        SCOPED_TRACE("orlix /HOST receives");
        const std::string faxPath = Path("fax");
        fs::create_directory(faxPath);
        const FaxCallLine call = StartFaxCall(Dir, "line", Path("document.tif"), noise);
        std::ofstream(Path("HOST.CNF")) << HostNodeConfig(call.Link, faxPath, "");
        const pid_t orlix = StartHostNode(Dir, "host", Path("HOST.CNF"), Dir);
        const int level = WaitExit(orlix, 150);
        const int line = WaitExit(call.Line, 30);
        const std::string json = ReadFileText(Path("line-line.out"));
        EXPECT_EQ(level, 4) << ReadFileText(Path("ORLIX.LOG"));
        EXPECT_EQ(line, 0) << json;
        EXPECT_EQ(JsonField(json, "bit_rate"), "14400") << json;
        std::vector<std::string> files = FilesMatching(faxPath + "/*.FAX");
        ASSERT_EQ(files.size(), 1u) << ReadFileText(Path("ORLIX.LOG"));
        std::string error;
        std::vector<Page> got = ReadTiff(files[0], error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(ComparePages(sent, got[0]), "");
    }
    {
        SCOPED_TRACE("orlix /SEND");
        std::vector<std::string> args = {"--receive", Path("received.tif"), "--time-limit", "150"};
        args.insert(args.end(), noise.begin(), noise.end());
        Child line = StartFaxline(args);
        Running.push_back(&line);
        std::ofstream(Path("SEND.CNF")) << "PO=1\n";
        const pid_t orlix = StartIn(Dir, "send", {ORLIX_BINARY, "/SEND", Path("document.tif"), "5551234", "/NB",
                                                  "$" + Path("SEND.CNF")},
                                    {"ORLIX_COM1=" + Path("modem"), "ORLIX_LOCKDIR=" + Dir, "ORLIX=" + Dir});
        const int level = WaitExit(orlix, 150);
        Wait(line, 30);
        const std::string json = ReadFileText(Path("faxline.out"));
        EXPECT_EQ(level, 5) << ReadFileText(Path("ORLIX.LOG"));
        EXPECT_EQ(line.Status, 0) << json;
        EXPECT_EQ(JsonField(json, "bit_rate"), "14400") << json;
        EXPECT_EQ(JsonField(json, "page_bad_rows"), "[0]") << json;
        std::string error;
        std::vector<Page> got = ReadTiff(Path("received.tif"), error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(IntactRows(sent, got[0]), sent.Height);   // below the one white line orlix puts first
    }
}

// A modem that fails once its DTE has the terminal's answer to a page, as
// efax sees it. --mute-after-page 2: the terminal confirms both pages, then
// efax's AT+FTH=3 for its DCN gets no answer at all (efax times out on it)
// until the remote hangs up. --unplug-after-page 1: after the first MCF the
// pseudo-terminal closes and efax's next write fails; the terminal holds one page.
// (The document's second page is fine: efax sends EOM after the first.)
struct FailCase {
    const char* Name;
    const char* Option;
    const char* Page;
    const char* EfaxSaw;   // in efax's log
    int EfaxMcfs;          // the terminal's MCFs efax read
    const char* Hangup;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.Name; }

class FaxlineFailTest : public FaxlineTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FaxlineFailTest, EfaxSeesTheModemFailAfterTheAnswer) {
    const FailCase& c = GetParam();
    std::vector<Page> doc = Document();
    std::vector<std::string> files = EfaxPages(Dir, doc);
    Child line = StartFaxline({"--receive", Path("received.tif"), "--time-limit", "120", c.Option, c.Page});
    Running.push_back(&line);
    std::vector<std::string> efax = {"efax", "-d", Path("modem"), "-o1", "-h", "", "-v", "ewin", "-t", "5551234"};
    efax.insert(efax.end(), files.begin(), files.end());
    Child sender = Spawn(efax, Dir, "efax");
    Running.push_back(&sender);
    Wait(sender, 150);
    Wait(line, 30);
    const std::string heard = ReadFileText(Path("efax.err"));
    const std::string json = ReadFileText(Path("faxline.out"));
    // What efax read before the failure: every answer up to page N. (After an
    // unplugged modem efax itself keeps going a while; only its first error counts.)
    const std::size_t failed = heard.find(c.EfaxSaw);
    ASSERT_NE(failed, std::string::npos) << Logs();
    EXPECT_EQ(Occurrences(heard.substr(0, failed), "received MCF"), c.EfaxMcfs) << heard.substr(0, failed);
    EXPECT_EQ(JsonField(json, "pages_received"), c.Page) << json;
    EXPECT_EQ(JsonField(json, "hangup"), c.Hangup) << json;
}

const FailCase FailCases[] = {
    {"Mute", "--mute-after-page", "2", "timed out after command:  +FTH=3", 2, "\"remote\""},
    {"Unplug", "--unplug-after-page", "1", "Input/output error", 1, "\"unplugged\""},
};

INSTANTIATE_TEST_SUITE_P(Modems, FaxlineFailTest, ::testing::ValuesIn(FailCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
