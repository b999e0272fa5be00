// Fax reception in Class 1 on the virtual fax line: the spandsp fax terminal
// calls, the test answers the call (ATA) and hands the answered line to
// `orlix /FHAY` as an open descriptor (H<n>), as a front-end mailer does. The
// stored pages are decoded by libtiff and compared pixel for pixel with what
// the terminal sent; the errorlevel, the names and the logs are checked as a
// sysop would check them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "eolreference.h"
#include "faxcall.h"
#include "faxpages.h"
#include "lineresult.h"
#include "filetext.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string FaxlineBinary = std::string(ORLIX_BINARY_DIR) + "/tools/faxline/faxline";

// The DTE side of the line before ORLIX takes it: set up Class 1, wait for
// the ring, answer.
struct Answerer {
    int Fd = -1;
    std::string Heard;

    bool Open(const std::string& path)
    {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Fd < 0 && Clock::now() < end) {
            Fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            if (Fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (Fd < 0) return false;
        termios t {};
        tcgetattr(Fd, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL;
        t.c_cflag &= ~HUPCL;
        cfsetspeed(&t, B19200);
        tcsetattr(Fd, TCSANOW, &t);
        return true;
    }
    void Send(const std::string& s) { ASSERT_EQ(write(Fd, s.data(), s.size()), ssize_t(s.size())); }
    bool Await(const std::string& text, double seconds)
    {
        const std::size_t from = Heard.size();
        const auto end = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        while (Clock::now() < end) {
            if (Heard.find(text, from) != std::string::npos) return true;
            pollfd p {Fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[256];
                const ssize_t n = read(Fd, buf, sizeof buf);
                if (n > 0) Heard.append(buf, std::size_t(n));
                else std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        return Heard.find(text, from) != std::string::npos;
    }
    bool Answer()
    {
        Send("ATE0\r");
        if (!Await("OK", 5)) return false;
        Send("AT+FCLASS=1\r");
        if (!Await("OK", 5)) return false;
        if (!Await("RING", 30)) return false;
        Send("ATA\r");
        return Await("CONNECT", 15);
    }
    ~Answerer()
    {
        if (Fd >= 0) close(Fd);
    }
};

struct Reception {
    int Errorlevel = -1;
    std::string Output;      // orlix's standard output
    std::string Log;         // ORLIX.LOG
    std::string FaxIn;       // FAXIN.LOG
    std::string LineResult;  // faxline's JSON line
    std::vector<std::string> Files;   // fax files in the fax directory (final names)
};

struct SessionSetup {
    std::vector<Bitmap> Pages;
    std::vector<bool> Fine;
    std::string Modems = "v27ter,v29,v17";
    char Format = 'F';
    std::vector<std::string> Extra;      // more orlix switches
    std::vector<std::string> LineExtra;  // more faxline options
    long FileSizeLimit = 0;
    // Called while orlix runs (every 100 ms) with the home directory; true
    // when it has done what it meant to (the session is then left alone).
    std::function<bool(const std::string&, pid_t)> During;
};

class ReceiveSlowTest : public ::testing::Test {
protected:
    std::string Dir;
    void SetUp() override { Dir = MakeFaxTempDir(); }
    void TearDown() override
    {
        if (!HasFailure()) std::filesystem::remove_all(Dir);
        else std::printf("kept %s\n", Dir.c_str());
    }

    Reception Receive(const SessionSetup& s)
    {
        Reception r;
        // The sender's document: pages of their own resolution, one directory
        // each. Without pages the terminal calls to receive (to poll).
        const std::string doc = Dir + "/doc.tif";
        if (!s.Pages.empty()) {
            CodingOptions o;
            o.FillOrder = 1;
            for (std::size_t i = 0; i < s.Pages.size(); ++i) {
                const std::string one = Dir + "/page" + std::to_string(i) + ".tif";
                WriteTiffWithLibtiff(one, {s.Pages[i]}, o, s.Fine[i] ? 196 : 98, 1);
            }
            std::string cmd = "tiffcp";
            for (std::size_t i = 0; i < s.Pages.size(); ++i) cmd += " '" + Dir + "/page" + std::to_string(i) + ".tif'";
            cmd += " '" + doc + "'";
            EXPECT_EQ(RunCommand(cmd), 0) << cmd;
        }
        std::vector<std::string> lineArgs = {FaxlineBinary, s.Pages.empty() ? "--receive" : "--send",
                                             s.Pages.empty() ? Dir + "/polled.tif" : doc, "--remote-calls", "--link", Dir + "/modem",
                                             "--call-delay", "0.3", "--modems", s.Modems, "--time-limit", "200"};
        lineArgs.insert(lineArgs.end(), s.LineExtra.begin(), s.LineExtra.end());
        const pid_t line = StartIn(Dir, "faxline", lineArgs);
        Answerer dte;
        if (!dte.Open(Dir + "/modem") || !dte.Answer()) {
            ADD_FAILURE() << "the call was not answered: " << dte.Heard;
            WaitExit(line, 1);
            return r;
        }
        std::vector<std::string> args = {ORLIX_BINARY, "/FHAY", Dir, "H" + std::to_string(dte.Fd),
                                         std::string(1, s.Format)};
        args.insert(args.end(), s.Extra.begin(), s.Extra.end());
        const pid_t orlix =
            StartIn(Dir, "orlix", args, {"ORLIX=" + Dir, "ORLIX_LOCKDIR=" + Dir}, s.FileSizeLimit, dte.Fd);
        if (s.During) {
            const auto end = Clock::now() + std::chrono::seconds(150);
            while (Clock::now() < end && !HasEnded(orlix)) {
                if (s.During(Dir, orlix)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        r.Errorlevel = WaitExit(orlix, 180);
        WaitExit(line, 30);
        r.Output = ReadFileText(Dir + "/orlix.out");
        r.Log = ReadFileText(Dir + "/ORLIX.LOG");
        r.FaxIn = ReadFileText(Dir + "/FAXIN.LOG");
        r.LineResult = ReadFileText(Dir + "/faxline.out");
        for (const char* pattern : {"/FX*.FAX", "/FAX*.QFX", "/FAX*.FAX"})
            for (const std::string& f : FilesMatching(Dir + pattern)) r.Files.push_back(f);
        return r;
    }
};

std::string Context(const Reception& r)
{
    return "--- output\n" + r.Output + "\n--- log\n" + r.Log + "\n--- line\n" + r.LineResult;
}

// The page data of every page of a stored fax, in line order.
std::vector<std::vector<uint8_t>> StoredPages(const std::string& path, char format)
{
    const std::vector<uint8_t> file = ReadAll(path);
    std::vector<std::vector<uint8_t>> pages;
    auto get32 = [&](std::size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    if (format == 'Q') {
        const int count = file[8] | file[9] << 8;
        for (int i = 1; i <= count; ++i) {
            const uint32_t start = get32(32 + 4 * (i - 1)), end = get32(32 + 4 * i);
            pages.emplace_back(file.begin() + start, file.begin() + end);
        }
    } else {
        const ReferenceZfaxPages z = ReferenceZfaxScan(file);
        for (int i = 1; i <= z.CountedPages; ++i)
            pages.emplace_back(file.begin() + z.Start[i], file.begin() + z.End[i]);
    }
    return pages;
}

// Every page the terminal sent is in the file, decoded by libtiff to exactly
// its pixels.
void ExpectPagesEqual(const std::string& path, char format, const std::vector<Bitmap>& sent, bool morePages = false)
{
    if (format == 'F') {
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const Bitmap got = ReadTiffPage(path, int(i));
            EXPECT_EQ(got.Height, sent[i].Height) << "page " << i + 1;
            EXPECT_TRUE(got == sent[i]) << "page " << i + 1 << " differs";
        }
        return;
    }
    const auto pages = StoredPages(path, format);
    if (morePages) ASSERT_GE(pages.size(), sent.size());
    else ASSERT_EQ(pages.size(), sent.size());
    CodingOptions o;   // line order, EOLs where the sender put them
    o.FillBits = false;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        int rows = 0;
        const Bitmap got = DecodeWithLibtiff(pages[i], sent[i].Height, o, &rows);
        EXPECT_EQ(rows, sent[i].Height) << "page " << i + 1;
        EXPECT_TRUE(got == sent[i]) << "page " << i + 1 << " differs";
    }
}

TEST_F(ReceiveSlowTest, OnePageNormalAt14400IntoTiffF)
{
    SessionSetup s;
    s.Pages = {DrawPage(1, 600)};
    s.Fine = {false};
    s.Format = 'F';
    const Reception r = Receive(s);
    EXPECT_EQ(r.Errorlevel, 4) << Context(r);
    EXPECT_NE(r.Log.find("c1dcsf [0,5,"), std::string::npos) << r.Log;   // 14,400 bit/s
    EXPECT_NE(r.Log.find("Remote Identity [FAXLINE]"), std::string::npos) << r.Log;
    EXPECT_NE(r.Log.find("TCF Quality="), std::string::npos) << r.Log;
    EXPECT_NE(r.Log.find("eop frame"), std::string::npos) << r.Log;
    ASSERT_EQ(r.Files.size(), 1u) << Context(r);
    EXPECT_EQ(std::filesystem::path(r.Files[0]).filename(), "FX000001.FAX");
    EXPECT_FALSE(std::filesystem::exists(Dir + "/ORLIX.$$$"));
    EXPECT_NE(r.FaxIn.find("FX000001.FAX"), std::string::npos) << r.FaxIn;
    EXPECT_EQ(JsonField(r.LineResult, "completion"), "0") << r.LineResult;
    EXPECT_EQ(JsonField(r.LineResult, "bit_rate"), "14400") << r.LineResult;
    // The caller shows our CSI as it was given, without padding blanks.
    EXPECT_EQ(JsonField(r.LineResult, "remote_id"), "\"ORLIX 60ph\"") << r.LineResult;
    ExpectPagesEqual(r.Files[0], 'F', s.Pages);
}

// The first training checks reach us spoilt (line errors), we answer FTT,
// and spandsp's sender falls back 14,400 V.17 -> 12,000 V.17 -> 9,600 V.17
// -> 9,600 V.29 -> 7,200 V.17, naming each in its DCS. The page must come
// in with the modulation the last DCS named, whole.
struct V17FallBack {
    const char* Spoilt;     // training checks spoilt on the line
    const char* BitRate;
    const char* Listed;     // the summary of the DCS the page came with
    const char* Modem;      // the terminal's modulation for the page
    const char* Dcs;        // the start of that DCS as the frame trace shows it
};

class ReceiveV17FallBack : public ReceiveSlowTest, public ::testing::WithParamInterface<V17FallBack> {};

TEST_P(ReceiveV17FallBack, PageComesInAtTheNamedV17Rate)
{
    const V17FallBack& c = GetParam();
    SessionSetup s;
    s.Pages = {DrawPage(21, 300)};
    s.Fine = {false};
    s.Format = 'F';
    s.LineExtra = {"--spoil-tcf", c.Spoilt};
    const Reception r = Receive(s);
    EXPECT_EQ(r.Errorlevel, 4) << Context(r);
    EXPECT_EQ(Occurrences(r.Log, "ORLIX requests RETRAIN(FTT)"), std::atoi(c.Spoilt)) << r.Log;
    EXPECT_NE(r.Log.find(c.Listed), std::string::npos) << r.Log;
    EXPECT_NE(r.Log.find(c.Dcs), std::string::npos) << r.Log;
    EXPECT_EQ(r.Log.find("+fcerror"), std::string::npos) << r.Log;
    EXPECT_EQ(JsonField(r.LineResult, "completion"), "0") << r.LineResult;
    EXPECT_EQ(JsonField(r.LineResult, "bit_rate"), c.BitRate) << r.LineResult;
    EXPECT_EQ(JsonField(r.LineResult, "page_modems"), std::string("[\"") + c.Modem + "\"]") << r.LineResult;
    ASSERT_EQ(r.Files.size(), 1u) << Context(r);
    ExpectPagesEqual(r.Files[0], 'F', s.Pages);
}

INSTANTIATE_TEST_SUITE_P(Rates, ReceiveV17FallBack,
                         ::testing::Values(V17FallBack{"2", "9600", "Low Res, 9600", "V17", "hr=DCS:[255.19.131.0.38.120."},
                                           V17FallBack{"3", "9600", "Low Res, 9600", "V29", "hr=DCS:[255.19.131.0.6.120."},
                                           V17FallBack{"4", "7200", "Low Res, 7200", "V17", "hr=DCS:[255.19.131.0.46.120."}),
                         [](const auto& info) { return std::string(info.param.Modem) + "At" + info.param.BitRate; });

// Rows of the sent page found intact and in order in the stored one.
int IntactRows(const Bitmap& sent, const Bitmap& got)
{
    if (sent.Width != got.Width) return 0;
    const std::size_t stride = std::size_t(sent.Width / 8);
    auto row = [&](const Bitmap& b, int y) { return b.Bits.begin() + long(std::size_t(y) * stride); };
    std::vector<int> previous(std::size_t(got.Height) + 1, 0), current(std::size_t(got.Height) + 1, 0);
    for (int i = 1; i <= sent.Height; ++i) {
        for (int j = 1; j <= got.Height; ++j)
            current[std::size_t(j)] = std::equal(row(sent, i - 1), row(sent, i), row(got, j - 1))
                                          ? previous[std::size_t(j) - 1] + 1
                                          : std::max(previous[std::size_t(j)], current[std::size_t(j) - 1]);
        std::swap(previous, current);
    }
    return previous.back();
}

// The noisy line (seed 1): a training check that lets a damaged page through
// is answered FTT, and the terminal falls back to the speed efax takes on the
// same line (its tests in tools/faxline-slow): -30 dBm0 V.17 at 9,600, -28
// V.17 at 7,200. The page arrives nearly whole.
struct NoisyReceive {
    const char* Level;
    const char* BitRate;
    int Refused;   // FTT answers before the check that is taken
};

class ReceiveOnNoise : public ReceiveSlowTest, public ::testing::WithParamInterface<NoisyReceive> {};

TEST_P(ReceiveOnNoise, TrainingRefusedUntilThePageWillArrive)
{
    const NoisyReceive& c = GetParam();
    SessionSetup s;
    s.Pages = {DrawPage(3, 400)};
    s.Fine = {false};
    s.Format = 'F';
    s.LineExtra = {"--noise", c.Level, "--noise-seed", "1", "--no-ecm"};
    const Reception r = Receive(s);
    EXPECT_EQ(r.Errorlevel, 4) << Context(r);
    EXPECT_EQ(Occurrences(r.Log, "ORLIX requests RETRAIN(FTT)"), c.Refused) << r.Log;
    EXPECT_EQ(JsonField(r.LineResult, "bit_rate"), c.BitRate) << r.LineResult;
    ASSERT_EQ(r.Files.size(), 1u) << Context(r);
    const Bitmap got = ReadTiffPage(r.Files[0], 0);
    EXPECT_GE(IntactRows(s.Pages[0], got), s.Pages[0].Height * 98 / 100) << Context(r);
}

INSTANTIATE_TEST_SUITE_P(Levels, ReceiveOnNoise,
                         ::testing::Values(NoisyReceive{"-30", "9600", 2}, NoisyReceive{"-28", "7200", 4}),
                         [](const auto& info) { return std::string("At") + (info.param.Level + 1) + "dBm0"; });

// A caller that wants to poll a document: the default DIS offers none, so
// the caller gives up at once ("not able to transmit") and sends DCN, the
// run ends without a fax and without waiting for a training that never comes.
TEST_F(ReceiveSlowTest, DefaultDisOffersNoDocumentToPoll)
{
    SessionSetup s;
    const Reception r = Receive(s);
    EXPECT_EQ(r.Errorlevel, 1) << Context(r);
    EXPECT_EQ(JsonField(r.LineResult, "completion_text"), "\"Far end is not able to transmit\"") << r.LineResult;
    EXPECT_NE(r.Log.find("dcn frame"), std::string::npos) << r.Log;
    EXPECT_EQ(r.Log.find("TCF Quality"), std::string::npos) << r.Log;
    EXPECT_TRUE(r.Files.empty()) << Context(r);
}

// The terminal's frames with a bad check sequence on the line (faxline
// --damage-frame; its frames: 1 TSI, 2 DCS, 3 MPS, and so on): ORLIX asks for
// each damaged command sequence once the sequence has ended, the terminal
// repeats it, and the fax arrives whole. A damaged TSI is not answered while
// the DCS is still coming.
TEST_F(ReceiveSlowTest, DamagedFramesAreAskedForAgain)
{
    struct Case {
        const char* Frames;
        int Repeats;   // CRP frames ORLIX sends
    };
    const Case cases[] = {
        {"1", 1},     // TSI, another frame follows it
        {"2", 1},     // DCS, the last of its sequence
        {"1,3", 2},   // TSI, and the TSI of the repeat
        {"4", 1},     // MPS after page 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Frames);
        SessionSetup s;
        s.Pages = {DrawPage(1, 300), DrawPage(2, 300)};
        s.Fine = {false, false};
        s.Format = 'F';
        s.LineExtra = {"--damage-frame", c.Frames, "--verbose"};
        const Reception r = Receive(s);
        EXPECT_EQ(r.Errorlevel, 4) << Context(r);
        EXPECT_EQ(Occurrences(r.Log, "REQUESTING FRAME REPEAT!"), int(c.Repeats)) << r.Log;
        EXPECT_EQ(r.Log.find("Live abort"), std::string::npos) << r.Log;
        if (std::string(c.Frames) == "1") {
            // The DCS after the damaged TSI was read before the CRP went out.
            const std::size_t damaged = r.Log.find("Damaged <TSI> frame");
            EXPECT_NE(damaged, std::string::npos) << r.Log;
            if (damaged != std::string::npos) {
                EXPECT_LT(r.Log.find("hr=DCS:[", damaged), r.Log.find("REQUESTING FRAME REPEAT!")) << r.Log;
            }
        }
        EXPECT_EQ(JsonField(r.LineResult, "completion"), "0") << r.LineResult;
        EXPECT_EQ(r.Files.size(), 1u) << Context(r);
        if (r.Files.size() == 1) ExpectPagesEqual(r.Files[0], 'F', s.Pages);
        // The next case in a directory of its own; a failed one is kept.
        if (!HasFailure()) std::filesystem::remove_all(Dir);
        else std::printf("kept %s\n", Dir.c_str());
        Dir = MakeFaxTempDir();
    }
}

TEST_F(ReceiveSlowTest, ThreeFinePagesAt9600IntoQfx)
{
    SessionSetup s;
    s.Pages = {DrawPage(2, 400), DrawPage(3, 300), DrawPage(4, 350)};
    s.Fine = {true, true, true};
    s.Modems = "v27ter,v29";
    s.Format = 'Q';
    const Reception r = Receive(s);
    EXPECT_EQ(r.Errorlevel, 4) << Context(r);
    EXPECT_NE(r.Log.find("High Res, 9600"), std::string::npos) << r.Log;
    ASSERT_EQ(r.Files.size(), 1u) << Context(r);
    EXPECT_EQ(std::filesystem::path(r.Files[0]).filename(), "FAX0001.QFX");
    const std::vector<uint8_t> file = ReadAll(r.Files[0]);
    ASSERT_GE(file.size(), 18u);
    EXPECT_EQ(file[8], 3);    // pages
    EXPECT_EQ(file[16], 1);   // fine
    EXPECT_EQ(JsonField(r.LineResult, "pages_sent"), "3") << r.LineResult;
    EXPECT_EQ(JsonField(r.LineResult, "bit_rate"), "9600") << r.LineResult;
    ExpectPagesEqual(r.Files[0], 'Q', s.Pages);
}

// A page of another resolution makes the terminal end its document with EOM:
// phase B runs again for the second document.
TEST_F(ReceiveSlowTest, TwoDocumentsAt4800IntoZfax)
{
    SessionSetup s;
    s.Pages = {DrawPage(5, 200), DrawPage(6, 300)};
    s.Fine = {false, true};
    s.Modems = "v27ter";
    s.Format = 'Z';
    const Reception r = Receive(s);
    EXPECT_EQ(r.Errorlevel, 4) << Context(r);
    EXPECT_NE(r.Log.find("eom/multidocument frame"), std::string::npos) << r.Log;
    EXPECT_NE(r.Output.find("<<< NEW DOCUMENT FOLLOWS >>>"), std::string::npos) << r.Output;
    EXPECT_NE(r.Log.find("Low Res, 4800"), std::string::npos) << r.Log;
    EXPECT_NE(r.Log.find("High Res, 4800"), std::string::npos) << r.Log;
    ASSERT_EQ(r.Files.size(), 1u) << Context(r);
    EXPECT_EQ(std::filesystem::path(r.Files[0]).filename(), "FAX0001.FAX");
    EXPECT_EQ(JsonField(r.LineResult, "completion"), "0") << r.LineResult;
    ExpectPagesEqual(r.Files[0], 'Z', s.Pages);
}

// The terminal puts the phone down after the first of three pages (while
// the second begins): what came is kept as a partial fax whose header names
// exactly the pages it holds, page 1 whole. The modem answers the next
// command with ERROR, the live abort: errorlevel 1, with /ER too.
TEST_F(ReceiveSlowTest, RemoteHangingUpAfterPageOneLeavesAPartialFax)
{
    SessionSetup s;
    s.Pages = {DrawPage(7, 500), DrawPage(8, 500), DrawPage(9, 500)};
    s.Fine = {false, false, false};
    s.Format = 'Q';
    s.Extra = {"/ER"};
    s.LineExtra = {"--hangup-after-pages", "1"};
    const Reception r = Receive(s);
    EXPECT_EQ(r.Errorlevel, 1) << Context(r);
    EXPECT_NE(r.Log.find("partial fax, could be corrupted"), std::string::npos) << r.Log;
    ASSERT_EQ(r.Files.size(), 1u) << Context(r);
    EXPECT_NE(r.FaxIn.find("Not Done"), std::string::npos) << r.FaxIn;
    const auto pages = StoredPages(r.Files[0], 'Q');
    ASSERT_GE(pages.size(), 1u);
    ASSERT_LE(pages.size(), 2u);
    const std::string logged = "pages [" + std::to_string(pages.size()) + "]";
    EXPECT_NE(r.Log.find(logged), std::string::npos) << logged << "\n" << r.Log;
    ExpectPagesEqual(r.Files[0], 'Q', {s.Pages[0]}, true);
}

// Sends `signal` to orlix two seconds into page 2's data (the second
// "Receive Train Okay" starts it).
std::function<bool(const std::string&, pid_t)> SignalDuringPageTwo(int signal)
{
    return [signal](const std::string& dir, pid_t pid) {
        const std::string log = ReadFileText(dir + "/ORLIX.LOG");
        const std::size_t first = log.find("Receive Train Okay");
        if (first == std::string::npos || log.find("Receive Train Okay", first + 1) == std::string::npos) return false;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        kill(pid, signal);
        return true;
    };
}

// Killed during page 2: the temporary file holds page 1, whole.
TEST_F(ReceiveSlowTest, KillDuringPageTwoLeavesPageOneReadable)
{
    SessionSetup s;
    s.Pages = {DrawPage(10, 400), DrawPage(11, 2000)};
    s.Fine = {false, false};
    s.Format = 'F';
    s.During = SignalDuringPageTwo(SIGKILL);
    const Reception r = Receive(s);
    EXPECT_EQ(r.Errorlevel, 128 + SIGKILL) << Context(r);
    const std::string temp = Dir + "/ORLIX.$$$";
    ASSERT_TRUE(std::filesystem::exists(temp)) << Context(r);
    const Bitmap page1 = ReadTiffPage(temp, 0);
    EXPECT_TRUE(page1 == s.Pages[0]) << "page 1 differs";
    EXPECT_THROW(ReadTiffPage(temp, 1), std::runtime_error);   // page 2 was never finished
}

// SIGTERM during page 2 ends the session as a time-out does: page 2 is
// closed with what came of it, and both pages are kept as a partial fax.
TEST_F(ReceiveSlowTest, TerminationSignalDuringPageTwoKeepsThePages)
{
    SessionSetup s;
    s.Pages = {DrawPage(14, 300), DrawPage(15, 2000)};
    s.Fine = {false, false};
    s.Format = 'F';
    s.During = SignalDuringPageTwo(SIGTERM);
    const Reception r = Receive(s);
    EXPECT_EQ(r.Errorlevel, 1) << Context(r);
    EXPECT_NE(r.Log.find("termination signal"), std::string::npos) << r.Log;
    ASSERT_EQ(r.Files.size(), 1u) << Context(r);
    EXPECT_NE(r.FaxIn.find("Not Done"), std::string::npos) << r.FaxIn;
    EXPECT_TRUE(ReadTiffPage(r.Files[0], 0) == s.Pages[0]) << "page 1 differs";
    const Bitmap cut = ReadTiffPage(r.Files[0], 1);   // what came of page 2, closed with an RTC
    EXPECT_GT(cut.Height, 0);
    EXPECT_LT(cut.Height, s.Pages[1].Height);
}

// A disk that fills up during page 2 (a file size limit here): page 1 stays
// in a numbered, readable fax, the call is hung up and the run fails.
TEST_F(ReceiveSlowTest, DiskFullDuringPageTwoKeepsPageOne)
{
    SessionSetup s;
    s.Pages = {DrawPage(12, 300), DrawPage(13, 2200)};
    s.Fine = {false, false};
    s.Format = 'F';
    {
        // the limit lies inside page 2: page 1's coded size plus a margin
        CodingOptions o;
        o.FillOrder = 1;
        s.FileSizeLimit = long(EncodeWithLibtiff(s.Pages[0], o).size()) + 6000;
    }
    const Reception r = Receive(s);
    EXPECT_EQ(r.Errorlevel, 1) << Context(r);
    EXPECT_NE(r.Output.find("Disk Write Error??"), std::string::npos) << r.Output;
    EXPECT_NE(r.Log.find("Disk Write Error??"), std::string::npos) << r.Log;
    ASSERT_EQ(r.Files.size(), 1u) << Context(r);
    ExpectPagesEqual(r.Files[0], 'F', {s.Pages[0]});
    EXPECT_THROW(ReadTiffPage(r.Files[0], 1), std::runtime_error);
    EXPECT_NE(r.FaxIn.find("Not Done"), std::string::npos) << r.FaxIn;
}

} // namespace
