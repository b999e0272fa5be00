// A front-end mailer answers a fax call itself and hands the connected line
// to orlix: the test plays the mailer on the virtual fax line (ATA, CONNECT),
// then starts `orlix /FHAY` with the open line as descriptor H<fd>, which
// receives the fax from the spandsp terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "faxcall.h"
#include "faxpages.h"
#include "filetext.h"
#include "lineresult.h"

namespace {

const std::string FaxlineBinary = std::string(ORLIX_BINARY_DIR) + "/tools/faxline/faxline";

// The mailer's side of the line.
struct Mailer {
    // Stays -1 until Open succeeds. The destructor closes it, so the line remains open in the test
    // process for as long as orlix works on it.
    int Fd = -1;
    // All bytes read so far, never trimmed; a search says from which offset its match may begin.
    std::string Heard;
    ~Mailer()
    {
        if (Fd >= 0) close(Fd);
    }
    // Raw mode keeps the terminal layer from echoing commands or translating carriage returns,
    // which would corrupt both the modem dialogue and the fax data that follows. O_NOCTTY stops
    // the line from becoming the test's controlling terminal.
    bool Open(const std::string& path)
    {
        Fd = open(path.c_str(), O_RDWR | O_NOCTTY);  // inherited by orlix: no close-on-exec
        if (Fd < 0) return false;
        termios tio;
        tcgetattr(Fd, &tio);
        cfmakeraw(&tio);
        cfsetispeed(&tio, B38400);
        cfsetospeed(&tio, B38400);
        return tcsetattr(Fd, TCSANOW, &tio) == 0;
    }
    void Send(const std::string& s) { ASSERT_EQ(write(Fd, s.data(), s.size()), ssize_t(s.size())); }
    // Searches the whole text from `from` after each read, so an answer split over two reads is
    // still found. The poll's 50 ms timeout lets the deadline be checked while the line is silent.
    bool Await(const std::string& text, int seconds, std::size_t from)
    {
        const int64_t start = monoms();
        while (Heard.find(text, from) == std::string::npos) {
            if (MsSince(start) > seconds * 1000LL) return false;
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[256];
                const ssize_t n = read(Fd, buf, sizeof buf);
                if (n > 0) Heard.append(buf, std::size_t(n));
            }
        }
        return true;
    }
    bool Command(const std::string& command, const std::string& answer, int seconds)
    {
        // Taken before sending, so an answer to an earlier command cannot match: the OK after ATE0
        // lies before this mark when AT+FCLASS=1 waits for its own.
        const std::size_t mark = Heard.size();
        Send(command + "\r");
        return Await(answer, seconds, mark);
    }
};

TEST(FrontEndMailer, AnsweredCallHandedOverAsADescriptorIsReceived)
{
    const std::string dir = MakeFaxTempDir();
    const std::string doc = dir + "/document.tif";
    const std::vector<Bitmap> pages = {DrawPage(5, 300), DrawPage(6, 200)};
    WriteTiffWithLibtiff(doc, pages, CodingOptions{}, 98, 1);
    const pid_t line = StartIn(dir, "faxline",
                               {FaxlineBinary, "--send", doc, "--remote-calls", "--ident", "MAILER TEST",
                                "--ring-interval", "1", "--time-limit", "120", "--link", dir + "/modem"});
    ASSERT_GT(line, 0);
    // The link must exist before the mailer can open it.
    WaitForPath(dir + "/modem", 5);

    Mailer mailer;
    ASSERT_TRUE(mailer.Open(dir + "/modem"));
    ASSERT_TRUE(mailer.Command("ATE0", "OK", 5)) << mailer.Heard;
    ASSERT_TRUE(mailer.Command("AT+FCLASS=1", "OK", 5)) << mailer.Heard;
    // Searched from the start of Heard, because a RING may already have been read while the
    // commands above waited for their OK.
    ASSERT_TRUE(mailer.Await("RING", 20, 0)) << mailer.Heard;
    ASSERT_TRUE(mailer.Command("ATA", "CONNECT", 15)) << mailer.Heard;

    // The mailer has the call; orlix takes the line as it is.
    const std::string handle = "H" + std::to_string(mailer.Fd);
    // The number in the H argument means something to orlix only if it inherits the descriptor
    // under that same number. The test stops reading here: both processes share one input queue,
    // and a byte taken by the test would be missing from orlix's reception.
    const pid_t orlix = StartIn(dir, "orlix", {ORLIX_BINARY, "/FHAY", dir, handle, "Q"},
                                {"ORLIX=" + dir, "ORLIX_LOCKDIR=" + dir}, 0, mailer.Fd);
    ASSERT_GT(orlix, 0);
    const int level = WaitExit(orlix, 150);
    const int faxline = WaitExit(line, 20);

    const std::string all = ReadFileText(dir + "/orlix.out") + "\n--- log\n" + ReadFileText(dir + "/ORLIX.LOG") +
                            "\n--- faxline\n" + ReadFileText(dir + "/faxline.out") + ReadFileText(dir + "/faxline.err");
    EXPECT_EQ(level, 4) << all;
    EXPECT_EQ(faxline, 0) << all;
    const std::string fax = dir + "/FAX0001.QFX";
    ASSERT_TRUE(std::filesystem::exists(fax)) << all;
    // The QFX pages through their page table, decoded by libtiff.
    const std::vector<uint8_t> file = ReadAll(fax);
    // Reads a little-endian 32-bit value. Each byte is widened to unsigned before its shift, so a
    // top byte of 0x80 or more does not overflow a signed int. The bytes 00 06 00 00 give 1536.
    auto get32 = [&](std::size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24;
    };
    ASSERT_EQ(file[8], 2) << "page count";
    for (int p = 0; p < 2; ++p) {
        // The offsets start at byte 32, four bytes each, and a page ends where the next entry
        // points: page 0 uses the entries at 32 and 36, page 1 those at 36 and 40.
        const uint32_t start = get32(32 + 4 * std::size_t(p)), end = get32(36 + 4 * std::size_t(p));
        ASSERT_LE(end, file.size());
        CodingOptions lineOrder;
        lineOrder.FillBits = false;
        EXPECT_TRUE(DecodeWithLibtiff({file.begin() + start, file.begin() + end}, pages[std::size_t(p)].Height,
                                      lineOrder) == pages[std::size_t(p)])
            << "page " << p + 1;
    }
    const std::string faxIn = ReadFileText(dir + "/FAXIN.LOG");
    // Matches the column spacing too, so a changed FAXIN.LOG layout fails here as well as a wrong
    // name, identity or page count.
    EXPECT_NE(faxIn.find(" FAX0001.QFX  MAILER TEST            2  Finished"), std::string::npos) << faxIn;
    if (!HasFailure()) std::filesystem::remove_all(dir);
    else std::fprintf(stderr, "call files kept in %s\n", dir.c_str());
}

} // namespace
