// The virtual fax line's Class 2 and Class 2.0 modem (faxline --class 2|2.0)
// against independent fax programs from Debian, before it judges anything of
// ours: mgetty's sendfax and HylaFAX's faxsend send through it to the line's
// spandsp terminal and, in pair mode, over a second (Class 1) modem to efax;
// HylaFAX's faxgetty receives through it from the terminal. Every page is
// decoded with libtiff and compared pixel for pixel with the page sent.
// Shorter checks drive the modem by hand: the classes it lists and the fax
// commands it refuses outside its class, and the ranges its quirk options give.
//
// The programs come unpacked from their Debian packages under
// $ORLIX_DTE_ROOT (tools/scripts/install-deps.sh); mgetty and HylaFAX only
// open serial ports under /dev, so the modem's link is made there (root).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "faxcall.h"
#include "faxpages.h"
#include "filetext.h"
#include "lineresult.h"
#include "t4receiver.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string FaxlineBinary = std::string(ORLIX_BINARY_DIR) + "/tools/faxline/faxline";

std::string DteRoot() {
    const char* root = std::getenv("ORLIX_DTE_ROOT");
    return root && *root ? root : "/opt/orlix-dtes";
}
std::string MgettySendfax() { return DteRoot() + "/mgetty-fax/usr/sbin/sendfax"; }
std::string HylafaxBin(const std::string& name) { return DteRoot() + "/hylafax-server/usr/lib/hylafax/bin/" + name; }
std::string HylafaxGetty() { return DteRoot() + "/hylafax-server/usr/sbin/faxgetty"; }
std::string HylafaxLibraries() { return "LD_LIBRARY_PATH=" + DteRoot() + "/hylafax-client/usr/lib/hylafax"; }

// The pages of every session: fine resolution (mgetty sends every page of a
// run at one resolution, and HylaFAX keeps the first page's after an MCF).
std::vector<Bitmap> Document() { return {DrawPage(1, 420), DrawPage(2, 360)}; }

// The received page holds the sent one row for row, perhaps with white rows
// added below it.
std::string ComparePage(const Bitmap& sent, const Bitmap& got) {
    if (got.Width != sent.Width) return "width " + std::to_string(got.Width);
    if (got.Height < sent.Height) return "height " + std::to_string(got.Height) + ", sent " + std::to_string(sent.Height);
    const size_t rowBytes = sent.Width / 8;
    for (int y = 0; y < got.Height; y++) {
        for (size_t x = 0; x < rowBytes; x++) {
            uint8_t want = y < sent.Height ? sent.Bits[y * rowBytes + x] : 0;
            if (got.Bits[y * rowBytes + x] != want) return "row " + std::to_string(y) + " differs";
        }
    }
    return "";
}

bool TiffIsFine(const std::string& path, int directory) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    TIFFSetDirectory(tif, static_cast<tdir_t>(directory));
    float yres = 0;
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
    TIFFClose(tif);
    return yres > 150;
}

// The DTE that sends, the modem's class, and the far end.
enum class Dte { Mgetty, Hylafax };
enum class FarEnd { Terminal, Efax };
struct SendCase {
    const char* Name;
    Dte Program;
    const char* Class;
    FarEnd To;
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.Name; }

class Class2ModemTest : public ::testing::Test {
protected:
    std::string Dir;
    std::string Device;     // the modem's link under /dev, e.g. ttyC2x1234a
    std::vector<pid_t> Running;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mgetty and HylaFAX open modems under /dev only; run as root";
        char tmpl[] = "/tmp/faxline-class2-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
        chmod(Dir.c_str(), 0755);
        static int serial = 0;
        Device = "ttyC2x" + std::to_string(getpid()) + static_cast<char>('a' + serial++ % 26);
    }
    void TearDown() override {
        for (pid_t pid : Running) WaitExit(pid, 0);
        if (!Device.empty()) unlink(("/dev/" + Device).c_str());
        if (Dir.empty()) return;
        if (!HasFailure()) fs::remove_all(Dir);
        else std::fprintf(stderr, "session files kept in %s\n", Dir.c_str());
    }
    std::string Path(const std::string& name) const { return Dir + "/" + name; }
    std::string Link() const { return "/dev/" + Device; }

    pid_t Start(const std::string& name, const std::vector<std::string>& args, const std::string& dir = "",
                const std::vector<std::string>& env = {}) {
        pid_t pid = StartIn(dir.empty() ? Dir : dir, name, args, env);
        Running.push_back(pid);
        return pid;
    }
    // faxline with its (first) modem linked at /dev/<Device>.
    pid_t StartLine(std::vector<std::string> args) {
        args.insert(args.begin(), FaxlineBinary);
        args.push_back("--link");
        args.push_back(Link());
        pid_t pid = Start("faxline", args);
        EXPECT_TRUE(WaitForPath(Link(), 5)) << ReadFileText(Path("faxline.err"));
        return pid;
    }
    std::string Logs(const std::string& spool = "") const {
        std::string text = "--- faxline stderr\n" + ReadFileText(Path("faxline.err")) + "--- faxline stdout\n" +
                           ReadFileText(Path("faxline.out")) + "--- dte\n" + ReadFileText(Path("dte.out")) +
                           ReadFileText(Path("dte.err")) + "--- efax\n" + ReadFileText(Path("efax.err"));
        if (!spool.empty())
            for (const std::string& log : FilesMatching(spool + "/log/c*")) text += "--- " + log + "\n" + ReadFileText(log);
        return text;
    }

    // A private HylaFAX spool for the modem: its configuration, the
    // directories faxsend and faxgetty use, owned by the fax user.
    std::string MakeSpool(const char* modemClass) {
        std::string s = Path("spool");
        for (const char* d : {"etc", "recvq", "sendq", "doneq", "docq", "log", "status", "info", "tmp", "bin",
                              "client", "archive", "pollq", "lock"})
            fs::create_directories(s + "/" + d);
        mkfifo((s + "/FIFO").c_str(), 0600);
        std::ofstream(s + "/etc/config") << "LogFacility: daemon\n";
        std::ofstream(s + "/etc/dialrules");
        const bool class20 = std::string(modemClass) == "2.0";
        std::ofstream(s + "/etc/config." + Device)
            << "CountryCode: 1\nAreaCode: 555\nFAXNumber: +1 555 0123\nLongDistancePrefix: 1\n"
            << "InternationalPrefix: 011\nDialStringRules: etc/dialrules\nLocalIdentifier: \"HYLAFAX TEST\"\n"
            << "ServerTracing: 0xFFFFF\nSessionTracing: 0xFFFFF\nLogFileMode: 0644\nRecvFileMode: 0644\n"
            << "RingsBeforeAnswer: 1\nUUCPLockDir: " << s << "/lock\n"
            << "ModemType: " << (class20 ? "Class2.0" : "Class2") << "\n"
            << "Class2Cmd: AT+FCLASS=" << modemClass << "\n"
            << "ModemRate: 38400\nModemFlowControl: rtscts\nModemResetCmds: \"\"\n"
            // The modem delivers received page data in the direct bit
            // order its command set defines; HylaFAX assumes the reversed
            // order of Rockwell's Class 2 modems unless told.
            << "ModemRecvFillOrder: LSB2MSB\n";
        for (const char* script : {"faxrcvd", "notify", "pollrcvd"}) {
            std::string path = s + "/bin/" + script;
            std::ofstream(path) << "#!/bin/sh\nexit 0\n";
            chmod(path.c_str(), 0755);
        }
        if (passwd* fax = getpwnam("uucp")) {
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(s))
                EXPECT_EQ(chown(e.path().c_str(), fax->pw_uid, fax->pw_gid), 0) << e.path();
            EXPECT_EQ(chown(s.c_str(), fax->pw_uid, fax->pw_gid), 0);
        }
        return s;
    }

    // Starts the DTE sending the document to number 5551234.
    pid_t StartSender(Dte program, const char* modemClass, const std::vector<Bitmap>& pages) {
        if (program == Dte::Mgetty) {
            // sendfax takes raw G3 pages with the first bit in bit 7 and
            // picks the class from AT+FCLASS=?.
            EXPECT_TRUE(fs::exists(MgettySendfax())) << "run tools/scripts/install-deps.sh";
            std::vector<std::string> args = {MgettySendfax(), "-v", "-l", Device, "5551234"};
            for (size_t i = 0; i < pages.size(); i++) {
                CodingOptions o;
                o.FillOrder = 1;
                o.FillBits = false;
                std::string g3 = Path("page" + std::to_string(i + 1) + ".g3");
                WriteAll(g3, EncodeWithLibtiff(pages[i], o));
                args.push_back(g3);
            }
            return Start("dte", args);
        }
        EXPECT_TRUE(fs::exists(HylafaxBin("faxsend"))) << "run tools/scripts/install-deps.sh";
        std::string spool = MakeSpool(modemClass);
        WriteTiffWithLibtiff(spool + "/docq/doc1.tif", pages, CodingOptions{}, 196, 1);
        // The job as HylaFAX's queuer writes it; pagehandling holds per page
        // its session values (VR 1, WD 0, LN 2, DF 0: 0x21) and what follows
        // it (S: another page, P: the end).
        std::string handling;
        for (size_t i = 0; i < pages.size(); i++) handling += std::string("21") + (i + 1 < pages.size() ? "S" : "P");
        std::ofstream(spool + "/sendq/q1") << "jobid:1\ngroupid:1\nstate:6\nnumber:5551234\nexternal:5551234\n"
                                          << "sender:ORLIX test\nmailaddr:root@localhost\nowner:root\nclient:localhost\n"
                                          << "modem:" << Device << "\nmaxdials:1\nmaxtries:1\ntotpages:" << pages.size()
                                          << "\npagehandling:" << handling << "\ndesiredbr:5\ndesireddf:0\ndesiredec:0\n"
                                          << "desiredst:0\nminbr:0\nuseccover:0\npagechop:none\nfax:0::docq/doc1.tif\n";
        if (passwd* fax = getpwnam("uucp")) {
            EXPECT_EQ(chown((spool + "/sendq/q1").c_str(), fax->pw_uid, fax->pw_gid), 0);
            EXPECT_EQ(chown((spool + "/docq/doc1.tif").c_str(), fax->pw_uid, fax->pw_gid), 0);
        }
        return Start("dte", {HylafaxBin("faxsend"), "-m", Device, "sendq/q1"}, spool, {HylafaxLibraries()});
    }
};

class Class2SendTest : public Class2ModemTest, public ::testing::WithParamInterface<SendCase> {};

// The DTE sends two pages through the Class 2 (2.0) modem; the far end
// receives them pixel-exact.
TEST_P(Class2SendTest, SendsTwoPagesPixelExact) {
    const SendCase& c = GetParam();
    std::vector<Bitmap> doc = Document();
    pid_t line;
    pid_t efax = -1;
    if (c.To == FarEnd::Terminal) {
        line = StartLine({"--class", c.Class, "--receive", Path("received.tif"), "--time-limit", "200"});
    } else {
        line = StartLine({"--class", c.Class, "--pair", "--link2", Path("modem2"), "--ring-interval", "2",
                          "--time-limit", "200"});
        ASSERT_TRUE(WaitForPath(Path("modem2"), 5));
        efax = Start("efax", {"efax", "-d", Path("modem2"), "-o1", "-jS0=1", "-w", "-l", "+1 555 0002", "-v", "ewin",
                              "-r", Path("in")});
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    pid_t dte = StartSender(c.Program, c.Class, doc);
    int dteStatus = WaitExit(dte, 200);
    int efaxStatus = efax > 0 ? WaitExit(efax, 30) : 0;
    int lineStatus = WaitExit(line, 30);
    std::string json = ReadFileText(Path("faxline.out"));
    std::string spool = c.Program == Dte::Hylafax ? Path("spool") : "";
    // sendfax ends with 0 when every page went through; faxsend with 2 (send_done).
    EXPECT_EQ(dteStatus, c.Program == Dte::Mgetty ? 0 : 2) << Logs(spool);
    EXPECT_EQ(lineStatus, 0) << Logs(spool);
    std::vector<std::string> files;
    if (c.To == FarEnd::Terminal) {
        EXPECT_EQ(JsonField(json, "completion"), "0") << json;
        EXPECT_EQ(JsonField(json, "pages_received"), "2") << json;
        EXPECT_EQ(JsonField(json, "page_bad_rows"), "[0,0]") << json;
        files = {Path("received.tif"), Path("received.tif")};
    } else {
        EXPECT_EQ(efaxStatus, 0) << Logs(spool);
        EXPECT_EQ(JsonField(json, "connected"), "true") << json;
        files = {Path("in.001"), Path("in.002")};
    }
    for (size_t i = 0; i < doc.size(); i++) {
        int directory = c.To == FarEnd::Terminal ? static_cast<int>(i) : 0;
        ASSERT_TRUE(fs::exists(files[i])) << Logs(spool);
        EXPECT_TRUE(TiffIsFine(files[i], directory)) << "page " << i + 1;
        EXPECT_EQ(ComparePage(doc[i], ReadTiffPage(files[i], directory)), "") << "page " << i + 1;
    }
}

const SendCase SendCases[] = {
    {"MgettyClass2ToTerminal", Dte::Mgetty, "2", FarEnd::Terminal},
    {"MgettyClass20ToTerminal", Dte::Mgetty, "2.0", FarEnd::Terminal},
    {"MgettyClass2ToEfax", Dte::Mgetty, "2", FarEnd::Efax},
    {"MgettyClass20ToEfax", Dte::Mgetty, "2.0", FarEnd::Efax},
    {"HylafaxClass2ToTerminal", Dte::Hylafax, "2", FarEnd::Terminal},
    {"HylafaxClass20ToTerminal", Dte::Hylafax, "2.0", FarEnd::Terminal},
    {"HylafaxClass2ToEfax", Dte::Hylafax, "2", FarEnd::Efax},
    {"HylafaxClass20ToEfax", Dte::Hylafax, "2.0", FarEnd::Efax},
};
INSTANTIATE_TEST_SUITE_P(Dtes, Class2SendTest, ::testing::ValuesIn(SendCases),
                         [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.Name); });

class Class2ReceiveTest : public Class2ModemTest, public ::testing::WithParamInterface<const char*> {};

// The terminal calls; HylaFAX's faxgetty answers through the modem and
// stores both pages pixel-exact.
TEST_P(Class2ReceiveTest, FaxgettyReceivesTwoPagesPixelExact) {
    const char* modemClass = GetParam();
    ASSERT_TRUE(fs::exists(HylafaxGetty())) << "run tools/scripts/install-deps.sh";
    std::vector<Bitmap> doc = Document();
    WriteTiffWithLibtiff(Path("document.tif"), doc, CodingOptions{}, 196, 1);
    std::string spool = MakeSpool(modemClass);
    // faxgetty sets the modem up first; the terminal calls once it is quiet.
    pid_t line = StartLine({"--class", modemClass, "--send", Path("document.tif"), "--remote-calls", "--call-delay", "4",
                            "--ident", "FAXLINE TEST", "--time-limit", "200"});
    pid_t getty = Start("dte", {HylafaxGetty(), "-q", spool, Device}, spool, {HylafaxLibraries()});
    int lineStatus = WaitExit(line, 200);
    WaitExit(getty, 0);
    std::string json = ReadFileText(Path("faxline.out"));
    EXPECT_EQ(lineStatus, 0) << Logs(spool);
    EXPECT_EQ(JsonField(json, "completion"), "0") << json;
    EXPECT_EQ(JsonField(json, "pages_sent"), "2") << json;
    EXPECT_EQ(JsonField(json, "remote_id"), "\"HYLAFAX TEST        \"") << json;
    std::string received = spool + "/recvq/fax000000001.tif";
    ASSERT_TRUE(fs::exists(received)) << Logs(spool);
    for (size_t i = 0; i < doc.size(); i++) {
        EXPECT_TRUE(TiffIsFine(received, static_cast<int>(i))) << "page " << i + 1;
        EXPECT_EQ(ComparePage(doc[i], ReadTiffPage(received, static_cast<int>(i))), "") << "page " << i + 1 << Logs(spool);
    }
    std::string log = ReadFileText(FilesMatching(spool + "/log/c*").empty() ? "" : FilesMatching(spool + "/log/c*")[0]);
    EXPECT_NE(log.find("REMOTE TSI \"FAXLINE TEST\""), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Classes, Class2ReceiveTest, ::testing::Values("2", "2.0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "2" ? std::string("Class2") : std::string("Class20");
                         });

// ---------------------------------------------------------------------------
// The modem by hand

// A DTE of our own on the modem: one command line at a time.
struct Terminal {
    int Fd = -1;
    std::string Heard;
    bool Open(const std::string& path) {
        Fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (Fd < 0) return false;
        termios tio;
        tcgetattr(Fd, &tio);
        cfmakeraw(&tio);
        return tcsetattr(Fd, TCSANOW, &tio) == 0;
    }
    ~Terminal() {
        if (Fd >= 0) close(Fd);
    }
    // The modem's answer to one command, up to its final OK or ERROR.
    std::string Command(const std::string& cmd) {
        size_t mark = Heard.size();
        std::string line = cmd + "\r";
        if (write(Fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "write failed";
        auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end) {
            char buf[256];
            ssize_t n = read(Fd, buf, sizeof buf);
            if (n > 0) Heard.append(buf, static_cast<size_t>(n));
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::string got = Heard.substr(mark);
            if (got.find("\r\nOK\r\n") != std::string::npos || got.find("\r\nERROR\r\n") != std::string::npos) {
                // Answers without the line breaks around each line.
                std::string tidy;
                for (size_t at = 0; at < got.size();) {
                    size_t next = got.find("\r\n", at);
                    std::string part = got.substr(at, next == std::string::npos ? std::string::npos : next - at);
                    if (!part.empty()) tidy += (tidy.empty() ? "" : "|") + part;
                    if (next == std::string::npos) break;
                    at = next + 2;
                }
                return tidy;
            }
        }
        return "no answer: " + Heard.substr(mark);
    }
};

struct CommandCase {
    const char* Class;       // the modem's class
    const char* Quirks;      // its --quirks, or ""
    const char* Command;
    const char* Answer;      // the lines before and with the result, joined by |
};

// Each modem lists only 0 and its own class, answers the fax commands of its
// class only once it is in that class (ERROR before, as the manuals say),
// never those of the other, and reports its capability ranges as its
// command set writes them; the quirk options change what they say.
TEST_F(Class2ModemTest, CommandsFollowTheClassAndItsQuirks) {
    const CommandCase cases[] = {
        {"2", "", "AT+FCLASS=?", "0,2|OK"},
        {"2", "", "AT+FDCC=?", "ERROR"},                 // still in class 0
        {"2", "", "AT+FLID=\"X\"", "ERROR"},
        {"2", "", "AT+FCLASS=2.0", "ERROR"},
        {"2", "", "AT+FCLASS=2", "OK"},
        {"2", "", "AT+FCLASS?", "2|OK"},
        {"2", "", "AT+FDCC=?", "(0,1),(0-5),(0),(0-2),(0,1),(0),(0),(0-7)|OK"},
        {"2", "", "AT+FDCC=1,3,0,2,0,0,0,0", "OK"},
        {"2", "", "AT+FDIS?", "1,3,0,2,0,0,0,0|OK"},
        {"2", "", "AT+FDIS=1,5,0,2,0,0,0,0", "OK"},      // above +FDCC: cut to it
        {"2", "", "AT+FDIS?", "1,3,0,2,0,0,0,0|OK"},
        {"2", "", "AT+FDCC=1,6,0,2,0,0,0,0", "ERROR"},   // out of range
        {"2", "", "AT+FCC=?", "ERROR"},                  // a Class 2.0 command
        {"2", "", "AT+FLI=\"X\"", "ERROR"},
        {"2", "", "AT+FBOR=1", "OK"},
        {"2", "", "AT+FBO=1", "ERROR"},
        {"2", "", "AT+FDT", "ERROR"},                    // no call
        {"2.0", "", "AT+FCLASS=?", "0,2.0|OK"},
        {"2.0", "", "AT+FCC=?", "ERROR"},
        {"2.0", "", "AT+FCLASS=2", "ERROR"},
        {"2.0", "", "AT+FCLASS=2.0", "OK"},
        {"2.0", "", "AT+FCLASS?", "2.0|OK"},
        {"2.0", "", "AT+FCC=?", "(0,1),(0-5),(0),(0-2),(0,1),(0),(0),(0-7)|OK"},
        {"2.0", "", "AT+FDCC=?", "ERROR"},
        {"2.0", "", "AT+FLID=\"X\"", "ERROR"},
        {"2.0", "", "AT+FNR?", "0,0,0,0|OK"},
        {"2.0", "", "AT+FNR=1,1,1,1", "OK"},
        {"2.0", "v34", "AT+FCLASS=2.0", "OK"},
        {"2.0", "v34", "AT+FCC=?", "(0,1),(0-D),(0),(0-2),(0,1),(0),(0),(0-7)|OK"},
        {"2.0", "v34", "AT+FCC=1,D,0,2,0,0,0,0", "OK"},
        {"2.0", "v34", "AT+FCC?", "1,D,0,2,0,0,0,0|OK"},
        {"2", "hex,v34", "AT+FCLASS=2", "OK"},
        {"2", "hex,v34", "AT+FDCC=?", "(0,1),(0-D),(0),(0-2),(0,1),(0),(0),(0-7)|OK"},
        {"2", "any-class", "AT+FDCC=?", "(0,1),(0-5),(0),(0-2),(0,1),(0),(0),(0-7)|OK"},
        {"2", "any-class", "AT+FLID=\"X\"", "OK"},
        {"2", "fcc-min-speed", "AT+FCLASS=2", "OK"},
        {"2", "fcc-min-speed", "AT+FDCC=1,3,0,2,0,0,0,0", "OK"},
        {"2", "fcc-min-speed", "AT+FMINSP?", "3|OK"},    // the speed became the lowest
        {"2", "fcc-min-speed", "AT+FDCC?", "1,5,0,2,0,0,0,0|OK"},
    };
    std::string running;     // class and quirks of the modem open now
    pid_t line = -1;
    Terminal* dte = nullptr;
    for (const CommandCase& c : cases) {
        std::string kind = std::string(c.Class) + "/" + c.Quirks;
        if (kind != running) {
            delete dte;
            dte = nullptr;
            if (line > 0) WaitExit(line, 0);
            unlink(Link().c_str());
            std::vector<std::string> args = {"--class", c.Class, "--receive", Path("unused.tif"), "--time-limit", "30"};
            if (*c.Quirks) {
                args.push_back("--quirks");
                args.push_back(c.Quirks);
            }
            line = StartLine(args);
            dte = new Terminal();
            ASSERT_TRUE(dte->Open(Link()));
            ASSERT_EQ(dte->Command("ATE0"), "ATE0\r|OK");   // echoed, then echo off
            running = kind;
        }
        EXPECT_EQ(dte->Command(c.Command), c.Answer) << "class " << c.Class << " quirks [" << c.Quirks << "]: " << c.Command;
    }
    delete dte;
    if (line > 0) WaitExit(line, 0);
}

// ---------------------------------------------------------------------------
// Sessions driven by hand: what the modem does on the line for the values
// and quirks it is given, and the hang-up reports of failed calls.

// A Class 2 / 2.0 DTE of our own, enough to send and receive one page at a time.
struct HandFaxDte : Terminal {
    bool Class20 = false;
    // Waits for one of the texts after `from`; returns it, or "" on time-out.
    std::string Await(const std::vector<std::string>& any, double seconds, size_t from) {
        auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        for (;;) {
            for (const std::string& t : any)
                if (Heard.find(t, from) != std::string::npos) return t;
            if (Clock::now() > end) return "";
            char buf[4096];
            ssize_t n = read(Fd, buf, sizeof buf);
            if (n > 0) Heard.append(buf, static_cast<size_t>(n));
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void Send(const std::string& s) {
        size_t done = 0;
        auto end = Clock::now() + std::chrono::seconds(60);
        while (done < s.size() && Clock::now() < end) {
            ssize_t n = write(Fd, s.data() + done, std::min<size_t>(256, s.size() - done));
            if (n > 0) done += static_cast<size_t>(n);
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
            char buf[4096];
            ssize_t r = read(Fd, buf, sizeof buf);   // the modem's XOFF/XON; CTS holds back the rest
            if (r > 0) Heard.append(buf, static_cast<size_t>(r));
        }
    }
    // A command whose answer ends in OK, ERROR or a hang-up report's OK; the
    // transcript from the command on.
    std::string Act(const std::string& cmd, double seconds) {
        size_t mark = Heard.size();
        Send(cmd + "\r");
        Await({"\r\nOK\r\n", "\r\nERROR\r\n", "CONNECT\r\n", "NO CARRIER"}, seconds, mark);
        return Heard.substr(mark);
    }
    bool Setup(const char* modemClass) {
        Class20 = std::string(modemClass) == "2.0";
        return Command("ATE0").find("OK") != std::string::npos &&
               Command(std::string("AT+FCLASS=") + modemClass) == "OK" &&
               Command(Class20 ? "AT+FLI=\"HAND DTE\"" : "AT+FLID=\"HAND DTE\"") == "OK" &&
               (!Class20 || Command("AT+FNR=1,1,1,1") == "OK");
    }
    // One page after CONNECT: its data DLE-doubled, then the page's end; the
    // transcript up to the final result (OK or ERROR, after the hang-up
    // report when the call ends).
    std::string SendPage(const std::vector<uint8_t>& data, bool last) {
        std::string stream;
        for (uint8_t b : data) {
            stream += static_cast<char>(b);
            if (b == 0x10) stream += '\x10';
        }
        size_t mark = Heard.size();
        if (Class20) {
            Send(stream + (last ? "\x10." : "\x10,"));
            Await({"\r\nOK\r\n", "\r\nERROR\r\n"}, 60, mark);
            return Heard.substr(mark);
        }
        Send(stream + "\x10\x03");
        Await({"\r\nOK\r\n", "\r\nERROR\r\n"}, 60, mark);
        return Heard.substr(mark) + Act(last ? "AT+FET=2" : "AT+FET=0", 60);
    }
    // After CONNECT for +FDR: DC2, then the page data up to DLE ETX, undone.
    std::vector<uint8_t> ReceivePage() {
        size_t start = Heard.rfind("CONNECT\r\n");
        if (start == std::string::npos) return {};
        start += 9;
        Send("\x12");
        std::vector<uint8_t> data;
        auto end = Clock::now() + std::chrono::seconds(60);
        size_t at = start;
        while (Clock::now() < end) {
            Await({"\x10\x03"}, 0.05, at);
            while (at + 1 < Heard.size()) {
                uint8_t c = static_cast<uint8_t>(Heard[at]);
                if (c != 0x10) {
                    data.push_back(c);
                    at++;
                    continue;
                }
                uint8_t next = static_cast<uint8_t>(Heard[at + 1]);
                at += 2;
                if (next == 0x03) return data;
                if (next == 0x10) data.push_back(0x10);
            }
        }
        return {};
    }
};

// Pages of these tests: short, so that a session takes seconds.
Bitmap ShortPage(int seed) { return DrawPage(seed, 120); }

std::vector<uint8_t> PageData(const Bitmap& page, bool rtc) {
    CodingOptions o;
    o.FillBits = false;
    o.Rtc = rtc;
    return EncodeWithLibtiff(page, o);
}

struct RateCase {
    const char* Name;
    const char* Class;
    const char* Quirks;
    const char* Capabilities;   // +FCC/+FDCC the DTE sets
    const char* Modems;         // the terminal's
    const char* BitRate;        // the page's rate at the terminal ("" none)
    const char* Hangup;         // the report after AT+FDT ("" none)
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.Name; }
class Class2RateTest : public Class2ModemTest, public ::testing::WithParamInterface<RateCase> {};

// The speeds the DTE allows are the speeds on the line: BR 0 is 2,400 bit/s,
// not the top of V.27 ter; with the fcc-min-speed quirk the same BR is the
// lowest speed, and a remote that cannot reach it ends the call with the
// training failure's hang-up code.
TEST_P(Class2RateTest, TheLineRunsTheSpeedsTheDteAllows) {
    const RateCase& c = GetParam();
    std::vector<std::string> args = {"--class", c.Class, "--receive", Path("received.tif"), "--modems", c.Modems,
                                     "--time-limit", "120"};
    if (*c.Quirks) {
        args.push_back("--quirks");
        args.push_back(c.Quirks);
    }
    pid_t line = StartLine(args);
    HandFaxDte dte;
    ASSERT_TRUE(dte.Open(Link()));
    ASSERT_TRUE(dte.Setup(c.Class)) << dte.Heard;
    ASSERT_EQ(dte.Command(std::string(dte.Class20 ? "AT+FCC=" : "AT+FDCC=") + c.Capabilities), "OK");
    std::string dial = dte.Act("ATD5551234", 30);
    ASSERT_NE(dial.find(dte.Class20 ? "+FCO" : "+FCON"), std::string::npos) << dial;
    std::string fdt = dte.Act("AT+FDT", 60);
    if (*c.Hangup) {
        EXPECT_NE(fdt.find(c.Hangup), std::string::npos) << fdt;
        EXPECT_EQ(fdt.find("CONNECT"), std::string::npos) << fdt;
    } else {
        ASSERT_NE(fdt.find("CONNECT"), std::string::npos) << fdt;
        std::string end = dte.SendPage(PageData(ShortPage(3), true), true);
        EXPECT_NE(end.find(dte.Class20 ? "+FHS:00" : "+FHNG:0"), std::string::npos) << end;
    }
    WaitExit(line, 30);
    std::string json = ReadFileText(Path("faxline.out"));
    if (*c.BitRate) {
        EXPECT_EQ(JsonField(json, "completion"), "0") << json;
        EXPECT_EQ(JsonField(json, "bit_rate"), c.BitRate) << json;
        EXPECT_EQ(ComparePage(ShortPage(3), ReadTiffPage(Path("received.tif"), 0)), "");
    } else {
        EXPECT_EQ(JsonField(json, "pages_received"), "0") << json;
    }
}

const RateCase RateCases[] = {
    {"Class20At2400", "2.0", "", "0,0,0,2,0,0,0,0", "v27ter,v29,v17", "2400", ""},
    {"Class2At4800", "2", "", "0,1,0,2,0,0,0,0", "v27ter,v29,v17", "4800", ""},
    {"Class2At9600", "2", "", "0,3,0,2,0,0,0,0", "v27ter,v29,v17", "9600", ""},
    {"Class2MinimumSpeedTooHigh", "2", "fcc-min-speed", "0,5,0,2,0,0,0,0", "v27ter,v29", "", "+FHNG:27"},
    {"Class20MinimumSpeedMet", "2.0", "fcc-min-speed", "0,3,0,2,0,0,0,0", "v27ter,v29", "9600", ""},
};
INSTANTIATE_TEST_SUITE_P(Rates, Class2RateTest, ::testing::ValuesIn(RateCases),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.Name); });

struct OrderCase {
    const char* Name;
    const char* Class;
    const char* Quirks;
    int Bor;            // +FBOR / +FBO the DTE sets
    int FillOrder;      // how the page data reach it: 2 first bit in bit 0, 1 in bit 7
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.Name; }
class Class2OrderTest : public Class2ModemTest, public ::testing::WithParamInterface<OrderCase> {};

// The terminal sends a page; the hand DTE receives it through the modem in
// the bit order +FBOR/+FBO and the reversed-rx quirk give, and the page
// decodes pixel-exact in that order; the modem's +FPTS/+FPS line and +FET
// report follow the DLE ETX.
TEST_P(Class2OrderTest, ReceivedPageDataComeInTheBitOrderAsked) {
    const OrderCase& c = GetParam();
    Bitmap page = ShortPage(4);
    WriteTiffWithLibtiff(Path("document.tif"), {page}, CodingOptions{}, 98, 1);
    std::vector<std::string> args = {"--class", c.Class, "--send", Path("document.tif"), "--remote-calls",
                                     "--call-delay", "0.5", "--time-limit", "120"};
    if (*c.Quirks) {
        args.push_back("--quirks");
        args.push_back(c.Quirks);
    }
    pid_t line = StartLine(args);
    HandFaxDte dte;
    ASSERT_TRUE(dte.Open(Link()));
    ASSERT_TRUE(dte.Setup(c.Class)) << dte.Heard;
    ASSERT_EQ(dte.Command(std::string(dte.Class20 ? "AT+FBO=" : "AT+FBOR=") + std::to_string(c.Bor)), "OK");
    ASSERT_FALSE(dte.Await({"RING"}, 20, 0).empty()) << dte.Heard;
    std::string answer = dte.Act("ATA", 40);
    ASSERT_NE(answer.find(dte.Class20 ? "+FCS:0,5" : "+FDCS:0,5"), std::string::npos) << answer;
    std::string fdr = dte.Act("AT+FDR", 30);
    ASSERT_NE(fdr.find("CONNECT"), std::string::npos) << fdr;
    std::vector<uint8_t> data = dte.ReceivePage();
    ASSERT_FALSE(data.empty()) << dte.Heard;
    size_t after = dte.Heard.size();
    ASSERT_FALSE(dte.Await({"\r\nOK\r\n"}, 30, after > 200 ? after - 200 : 0).empty());
    std::string tail = dte.Heard.substr(dte.Heard.rfind("\x10\x03"));
    // 120 rows: 0x78 in Class 2.0's hexadecimal.
    EXPECT_NE(tail.find(dte.Class20 ? "+FPS:1,78," : "+FPTS:1,120,"), std::string::npos) << tail;
    EXPECT_NE(tail.find("+FET:2"), std::string::npos) << tail;
    std::string end = dte.Act("AT+FDR", 30);
    EXPECT_NE(end.find(dte.Class20 ? "+FHS:00" : "+FHNG:0"), std::string::npos) << end;
    WaitExit(line, 30);
    CodingOptions o;
    o.FillOrder = c.FillOrder;
    o.FillBits = false;
    int rows = 0;
    Bitmap got = DecodeWithLibtiff(data, page.Height, o, &rows);
    EXPECT_EQ(rows, page.Height);
    EXPECT_EQ(ComparePage(page, got), "");
    EXPECT_EQ(JsonField(ReadFileText(Path("faxline.out")), "completion"), "0") << Logs();
}

const OrderCase OrderCases[] = {
    {"Class2Direct", "2", "", 0, 2},
    {"Class2Reversed", "2", "", 1, 1},
    {"Class2RockwellQuirk", "2", "reversed-rx", 0, 1},
    {"Class20Direct", "2.0", "", 0, 2},
    {"Class20QuirkAndReversed", "2.0", "reversed-rx", 1, 2},
};
INSTANTIATE_TEST_SUITE_P(Orders, Class2OrderTest, ::testing::ValuesIn(OrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.Name); });

struct DropCase {
    const char* Name;
    const char* Class;
    bool DteSends;      // the hand DTE sends (else it receives from the terminal)
    const char* Hangup; // the report that ends page 2
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.Name; }
class Class2DropTest : public Class2ModemTest, public ::testing::WithParamInterface<DropCase> {};

// The remote hangs up in page 2: the page's end (DLE ETX from the DTE that
// sends, from the modem to the DTE that receives) is answered with the
// hang-up report of phase C (40 sending, 90 receiving) and OK.
TEST_P(Class2DropTest, RemoteHangsUpInPageTwo) {
    const DropCase& c = GetParam();
    std::vector<Bitmap> pages = {ShortPage(5), DrawPage(6, 900)};
    // Two seconds after page 1 the terminal hangs up, in the middle of page 2.
    std::vector<std::string> args = {"--class", c.Class, "--hangup-after-pages", "1", "--hangup-delay", "2.5",
                                     "--time-limit", "120"};
    if (c.DteSends) {
        args.insert(args.end(), {"--receive", Path("received.tif")});
    } else {
        WriteTiffWithLibtiff(Path("document.tif"), pages, CodingOptions{}, 98, 1);
        args.insert(args.end(), {"--send", Path("document.tif"), "--remote-calls", "--call-delay", "0.5"});
    }
    pid_t line = StartLine(args);
    HandFaxDte dte;
    ASSERT_TRUE(dte.Open(Link()));
    ASSERT_TRUE(dte.Setup(c.Class)) << dte.Heard;
    ASSERT_EQ(dte.Command(dte.Class20 ? "AT+FCC=0,5,0,2,0,0,0,0" : "AT+FDCC=0,5,0,2,0,0,0,0"), "OK");
    std::string second;
    if (c.DteSends) {
        ASSERT_NE(dte.Act("ATD5551234", 30).find("OK"), std::string::npos) << dte.Heard;
        ASSERT_NE(dte.Act("AT+FDT", 60).find("CONNECT"), std::string::npos) << dte.Heard;
        std::string first = dte.SendPage(PageData(pages[0], false), false);
        ASSERT_NE(first.find(dte.Class20 ? "+FPS:1" : "+FPTS:1"), std::string::npos) << first;
        ASSERT_NE(dte.Act("AT+FDT", 60).find("CONNECT"), std::string::npos) << dte.Heard;
        second = dte.SendPage(PageData(pages[1], true), true);
    } else {
        ASSERT_FALSE(dte.Await({"RING"}, 20, 0).empty()) << dte.Heard;
        ASSERT_NE(dte.Act("ATA", 40).find("OK"), std::string::npos) << dte.Heard;
        ASSERT_NE(dte.Act("AT+FDR", 30).find("CONNECT"), std::string::npos) << dte.Heard;
        ASSERT_FALSE(dte.ReceivePage().empty()) << dte.Heard;
        ASSERT_FALSE(dte.Await({"+FET:0\r\n\r\nOK\r\n"}, 30, 0).empty()) << dte.Heard;
        ASSERT_NE(dte.Act("AT+FDR", 30).find("CONNECT"), std::string::npos) << dte.Heard;
        size_t mark = dte.Heard.size();
        std::vector<uint8_t> partial = dte.ReceivePage();
        EXPECT_FALSE(partial.empty()) << "no part of page 2 came";
        dte.Await({"\r\nOK\r\n"}, 30, mark);
        second = dte.Heard.substr(dte.Heard.rfind("\x10\x03"));
    }
    EXPECT_NE(second.find(std::string("\r\n") + c.Hangup + "\r\n\r\nOK\r\n"), std::string::npos) << second;
    WaitExit(line, 30);
    std::string json = ReadFileText(Path("faxline.out"));
    EXPECT_EQ(JsonField(json, "hangup"), "\"remote\"") << Logs();
    EXPECT_EQ(JsonField(json, c.DteSends ? "pages_received" : "pages_sent"), "1") << json;
}

const DropCase DropCases[] = {
    {"Class2Sending", "2", true, "+FHNG:40"},
    {"Class20Sending", "2.0", true, "+FHS:40"},
    {"Class2Receiving", "2", false, "+FHNG:90"},
    {"Class20Receiving", "2.0", false, "+FHS:90"},
};
INSTANTIATE_TEST_SUITE_P(Drops, Class2DropTest, ::testing::ValuesIn(DropCases),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.Name); });

class Class2RtnTest : public Class2ModemTest, public ::testing::WithParamInterface<const char*> {};

// A page so damaged that the terminal answers RTN: the modem reports the
// answer as page transfer status 2 (+FPTS:2, +FPS:2), and Class 2.0 ends
// the page with ERROR as its command set has it.
TEST_P(Class2RtnTest, RemoteRtnIsReportedAsStatusTwo) {
    const char* modemClass = GetParam();
    pid_t line = StartLine({"--class", modemClass, "--receive", Path("received.tif"), "--time-limit", "90"});
    HandFaxDte dte;
    ASSERT_TRUE(dte.Open(Link()));
    ASSERT_TRUE(dte.Setup(modemClass)) << dte.Heard;
    ASSERT_EQ(dte.Command(dte.Class20 ? "AT+FCC=0,5,0,2,0,0,0,0" : "AT+FDCC=0,5,0,2,0,0,0,0"), "OK");
    ASSERT_NE(dte.Act("ATD5551234", 30).find("OK"), std::string::npos) << dte.Heard;
    ASSERT_NE(dte.Act("AT+FDT", 60).find("CONNECT"), std::string::npos) << dte.Heard;
    std::vector<uint8_t> data = PageData(ShortPage(8), true);
    for (size_t i = 8; i + 20 < data.size(); i += 9) data[i] ^= 0x5A;   // most rows hit, the RTC kept
    std::string end = dte.SendPage(data, true);
    if (dte.Class20) {
        EXPECT_NE(end.find("\r\n+FPS:2\r\n\r\nERROR\r\n"), std::string::npos) << end;
    } else {
        EXPECT_NE(end.find("\r\n+FPTS:2\r\n"), std::string::npos) << end;
        EXPECT_NE(end.find("\r\nOK\r\n"), std::string::npos) << end;
    }
    dte.Command("ATH");
    WaitExit(line, 30);
    std::string json = ReadFileText(Path("faxline.out"));
    EXPECT_GT(std::atoi(JsonField(json, "page_bad_rows").c_str() + 1), 18) << json;   // over 15% of 120 rows
}
INSTANTIATE_TEST_SUITE_P(Classes, Class2RtnTest, ::testing::Values("2", "2.0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "2" ? std::string("Class2") : std::string("Class20");
                         });

class Class2PairTest : public Class2ModemTest, public ::testing::WithParamInterface<bool> {};

// Pair mode with a Class 2 modem calling a Class 2.0 one, each driven by a
// hand DTE: the page the caller ends without RTC arrives with the six EOLs
// of one, which the calling modem added; with the no-rtc quirk it arrives
// without them.
TEST_P(Class2PairTest, CallerModemAppendsTheRtcUnlessTheQuirkSaysNot) {
    const bool noRtc = GetParam();
    std::vector<std::string> args = {"--class", "2", "--second-class", "2.0", "--pair", "--link2", Path("modem2"),
                                     "--ring-interval", "1", "--time-limit", "90"};
    if (noRtc) args.insert(args.end(), {"--quirks", "no-rtc"});
    pid_t line = StartLine(args);
    ASSERT_TRUE(WaitForPath(Path("modem2"), 5));
    HandFaxDte caller;
    HandFaxDte callee;
    ASSERT_TRUE(caller.Open(Link()));
    ASSERT_TRUE(callee.Open(Path("modem2")));
    ASSERT_TRUE(caller.Setup("2")) << caller.Heard;
    ASSERT_TRUE(callee.Setup("2.0")) << callee.Heard;
    ASSERT_EQ(caller.Command("AT+FDCC=0,5,0,2,0,0,0,0"), "OK");
    ASSERT_EQ(callee.Command("AT+FCR=1"), "OK");
    std::vector<uint8_t> received;
    std::string calleeEnd;
    std::thread answering([&]() {
        if (callee.Await({"RING"}, 20, 0).empty()) return;
        if (callee.Act("ATA", 40).find("OK") == std::string::npos) return;
        if (callee.Act("AT+FDR", 30).find("CONNECT") == std::string::npos) return;
        received = callee.ReceivePage();
        callee.Await({"+FET:2\r\n\r\nOK\r\n"}, 30, 0);
        calleeEnd = callee.Act("AT+FDR", 30);
    });
    std::string dial = caller.Act("ATD2", 30);
    std::string sent;
    if (dial.find("OK") != std::string::npos && caller.Act("AT+FDT", 60).find("CONNECT") != std::string::npos)
        sent = caller.SendPage(PageData(ShortPage(9), false), true);
    answering.join();
    WaitExit(line, 30);
    EXPECT_NE(sent.find("+FHNG:0"), std::string::npos) << caller.Heard;
    EXPECT_NE(calleeEnd.find("+FHS:00"), std::string::npos) << callee.Heard;
    ASSERT_FALSE(received.empty()) << callee.Heard;
    // The page's rows, pixel-exact, and what follows the last one.
    CodingOptions o;
    o.FillBits = false;
    int rows = 0;
    EXPECT_EQ(ComparePage(ShortPage(9), DecodeWithLibtiff(received, ShortPage(9).Height, o, &rows)), "");
    std::vector<int64_t> eols = EolBitOffsets(received);
    int emptyAtEnd = 0;
    for (size_t i = eols.size(); i >= 2 && eols[i - 1] - eols[i - 2] == 12; i--) emptyAtEnd++;
    EXPECT_EQ(emptyAtEnd, noRtc ? 0 : 5) << "EOLs of an RTC at the page's end (6 EOLs: 5 gaps of 12 bits)";
}
INSTANTIATE_TEST_SUITE_P(Rtc, Class2PairTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "NoRtcQuirk" : "ModemAppendsRtc");
                         });

class Class2SilentTest : public Class2ModemTest, public ::testing::WithParamInterface<bool> {};

// The other end of the call never answers the T.30 handshake (a Class 1
// modem whose DTE stays silent after connecting): the Class 2 modem that
// dialled reports no answer (+FHNG:11) as the result of ATD, the one that
// answered the failed receive phase B (+FHNG:70) as the result of ATA.
TEST_P(Class2SilentTest, NoHandshakeFromTheFarEnd) {
    const bool weDial = GetParam();
    pid_t line = StartLine({"--class", "2", "--pair", "--link2", Path("modem2"), "--ring-interval", "1",
                            "--time-limit", "120"});
    ASSERT_TRUE(WaitForPath(Path("modem2"), 5));
    HandFaxDte ours;
    HandFaxDte silent;
    ASSERT_TRUE(ours.Open(Link()));
    ASSERT_TRUE(silent.Open(Path("modem2")));
    ASSERT_TRUE(ours.Setup("2")) << ours.Heard;
    ASSERT_EQ(silent.Command("ATE0"), "ATE0\r|OK");
    ASSERT_EQ(silent.Command("AT+FCLASS=1"), "OK");
    std::string result;
    if (weDial) {
        std::thread answering([&]() {
            if (!silent.Await({"RING"}, 20, 0).empty()) silent.Send("ATA\r");   // and nothing after
        });
        result = ours.Act("ATD2", 90);
        answering.join();
    } else {
        silent.Send("ATD1\r");
        ASSERT_FALSE(ours.Await({"RING"}, 20, 0).empty()) << ours.Heard;
        result = ours.Act("ATA", 90);
    }
    EXPECT_NE(result.find(weDial ? "\r\n+FHNG:11\r\n\r\nOK\r\n" : "\r\n+FHNG:70\r\n\r\nOK\r\n"), std::string::npos)
        << result;
    WaitExit(line, 30);
}
INSTANTIATE_TEST_SUITE_P(Sides, Class2SilentTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Dialling" : "Answering");
                         });

// slow-connect=S: CONNECT comes at least S seconds after AT+FDT, and the
// page still goes through.
TEST_F(Class2ModemTest, SlowConnectQuirkDelaysConnect) {
    pid_t line = StartLine({"--class", "2", "--quirks", "slow-connect=8", "--receive", Path("received.tif"),
                            "--time-limit", "120"});
    HandFaxDte dte;
    ASSERT_TRUE(dte.Open(Link()));
    ASSERT_TRUE(dte.Setup("2")) << dte.Heard;
    ASSERT_NE(dte.Act("ATD5551234", 30).find("OK"), std::string::npos) << dte.Heard;
    auto start = Clock::now();
    std::string fdt = dte.Act("AT+FDT", 60);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_NE(fdt.find("CONNECT"), std::string::npos) << fdt;
    EXPECT_GE(seconds, 8.0);
    std::string end = dte.SendPage(PageData(ShortPage(7), true), true);
    EXPECT_NE(end.find("+FHNG:0"), std::string::npos) << end;
    WaitExit(line, 30);
    EXPECT_EQ(JsonField(ReadFileText(Path("faxline.out")), "completion"), "0") << Logs();
    EXPECT_EQ(ComparePage(ShortPage(7), ReadTiffPage(Path("received.tif"), 0)), "");
}

} // namespace
