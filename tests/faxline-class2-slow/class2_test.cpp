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

} // namespace
