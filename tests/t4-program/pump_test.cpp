// The page data pump on a recording port: DLE doubling, the Class 1
// minimum-line fill, the first-block EOL search, the end of the page stream,
// the initial XON wait, and a whole page whose wire bytes follow the page
// layout and decode with libtiff to the banner stacked on the page.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "faxfile/faxfile.h"
#include "filetext.h"
#include "platform/runend.h"
#include "serial/serial.h"
#include "shell/records.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/hdlc.h"   // the page engine uses frames and the pump side by side
#include "t4/banner.h"
#include "t4/eolscan.h"
#include "t4/pump.h"
#include "t4fixture.h"
#include "t4receiver.h"

namespace {

using Dialect = FaxDialect;
using enum FaxDialect;

class PumpTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetRunRecords();
        Port = std::make_unique<RecordingPort>();
        Port->Open();
        Use(Class2, 0);
        Session.PageFlags = 0;
        Settings.FaxFormat = 'Q';
    }
    void TearDown() override
    {
        CloseFaxFile();
        if (BannerFile.File != nullptr) std::fclose(BannerFile.File);
        BannerFile.File = nullptr;
    }
    // The dialect, and a scan-line time and bit rate that ask for
    // `minLineBits` bits a line.
    static void Use(Dialect d, int32_t minLineBits)
    {
        ::Run.Dialect = d;
        Session.ScanLineMs = 1;
        Session.BitRate = minLineBits * 1000;
    }
    // A fax file of `before` junk bytes, the page, and junk after it.
    void PageFile(const Bytes& page, int before = 37, bool lsbFirst = true)
    {
        Bytes file(before, 0x10);
        file.insert(file.end(), page.begin(), page.end());
        file.insert(file.end(), 50, 0x10);
        WriteBytes(Dir.File("FAX.ZFX"), file);
        ASSERT_EQ(OpenFaxFileForReading(Dir.File("FAX.ZFX")), 0);
        PageSource.CurrentPage = 1;
        Pages.PageStart[1] = before;
        Pages.PageEnd[1] = before + int32_t(page.size());
        Pages.FileBytes = Pages.PageEnd[1];
        Pages.StoredLsbFirst = lsbFirst;
        Pump.SendOffset = before;
        Pump.PageStartMs = monoms();
    }
    void Block(const Bytes& data)
    {
        std::copy(data.begin(), data.end(), Pump.Block.begin());
        Pump.BlockCount = int32_t(data.size());
        Pump.BlockIndex = 0;
        SendBlock();
    }
    // The wire bytes after the preamble (its fill and EOL byte).
    Bytes AfterPreamble()
    {
        const size_t preamble = PreambleZeroBytes + 1;
        Bytes wire = Port->Stop();
        EXPECT_GE(wire.size(), preamble);
        if (wire.size() < preamble) return {};
        return Bytes(wire.begin() + preamble, wire.end());
    }
    ScratchDir Dir;
    std::unique_ptr<RecordingPort> Port;
};

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Zeros(int n) { return Bytes(n, 0); }
Bytes Of(std::initializer_list<uint8_t> b) { return Bytes(b); }

TEST_F(PumpTest, PreambleIsFillAndOneUncountedEol)
{
    for (uint16_t flags : {0, 2}) {
        Session.PageFlags = flags;
        ResetEolScanner();
        EolScanner.TotalLineCount = 5;
        SendPreamble();
        EXPECT_EQ(EolScanner.LineCount, 0);
        EXPECT_EQ(EolScanner.TotalLineCount, 5);
        // The line starts at the preamble EOL's final 1 (2-D: its tag bit follows).
        EXPECT_EQ(Pump.LineBits, flags ? 1 : 0);
    }
    // No fill beyond the zero bits an EOL needs after the modem's ones.
    EXPECT_EQ(Port->Stop(), Cat({Zeros(1), Of({0x80}), Zeros(1), Of({0xC0})}));
}

// A page that ended in an EOL (ZFAX data stop before the RTC) leaves an EOL
// run open: the next preamble's EOL then starts no line, and the session
// total must not lose one.
TEST_F(PumpTest, PreambleAfterAnOpenEolRunKeepsTheTotal)
{
    for (uint16_t flags : {0, 2}) {
        Session.PageFlags = flags;
        ResetEolScanner();
        EolScanner.TotalLineCount = 5;
        EolScanner.EolRun = 1;
        SendPreamble();
        EXPECT_EQ(EolScanner.TotalLineCount, 5) << flags;
        EXPECT_EQ(EolScanner.LineCount, 0) << flags;
    }
    Port->Stop();
}

// Data after the preamble: EOL A at index 1, EOL B ten bytes later.
const Bytes TwoEols = {0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x10, 0xFF};

TEST_F(PumpTest, DleDoublingAndTheClassOneMinimumLineFill)
{
    struct Case {
        Dialect D;
        int32_t MinBits;
        std::vector<Bytes> Blocks;   // SendBlock calls, in order
        Bytes Wire;                  // after the preamble
    };
    const Bytes tail = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    // EOL A ends in bit 7, EOL B in bit 0 of a byte: a line of 25 bits.
    const Bytes shortLine = {0x00, 0x80, 0xFF, 0x0F, 0x00, 0x01};
    const Case cases[] = {
        // Class 2 and 2.0: the modem pads lines itself; only DLE doubling.
        {Class2, 200, {TwoEols}, Cat({Of({0x00, 0x80}), tail, Of({0x80, 0x10, 0x10, 0xFF})})},
        {Class20, 200, {TwoEols}, Cat({Of({0x00, 0x80}), tail, Of({0x80, 0x10, 0x10, 0xFF})})},
        // Class 1, 200 bits a line: A ends 16 bits after the preamble's EOL
        // (23 zero bytes make it 200), B ends an 80-bit line (15 make 200).
        {Class1, 200, {TwoEols}, Cat({Of({0x00}), Zeros(23), Of({0x80}), tail, Zeros(15), Of({0x80, 0x10, 0x10, 0xFF})})},
        // The same with the blocks cut between the fill and the EOL byte.
        {Class1, 200, {Bytes(TwoEols.begin(), TwoEols.begin() + 11), Bytes(TwoEols.begin() + 11, TwoEols.end())},
         Cat({Of({0x00}), Zeros(23), Of({0x80}), tail, Zeros(15), Of({0x80, 0x10, 0x10, 0xFF})})},
        {Class1, 80, {TwoEols}, Cat({Of({0x00}), Zeros(8), Of({0x80}), tail, Of({0x80, 0x10, 0x10, 0xFF})})},
        {Class1, 0, {TwoEols}, Cat({Of({0x00, 0x80}), tail, Of({0x80, 0x10, 0x10, 0xFF})})},
        // A DLE counts once towards the line length.
        {Class1, 40, {Of({0x10, 0x10, 0x00, 0x80})}, Cat({Of({0x10, 0x10, 0x10, 0x10, 0x00}), Zeros(1), Of({0x80})})},
        // 60 bits (12,000 bit/s, 5 ms): the 25-bit line needs 35 bits more,
        // five zero bytes; whole bytes from EOL byte to EOL byte would stop
        // at four (57 bits).
        {Class1, 60, {shortLine}, Cat({Of({0x00}), Zeros(6), Of({0x80, 0xFF, 0x0F, 0x00}), Zeros(5), Of({0x01})})},
    };
    for (const Case& c : cases) {
        SetUp();
        Use(c.D, c.MinBits);
        SendPreamble();
        for (const Bytes& b : c.Blocks) Block(b);
        EXPECT_EQ(AfterPreamble(), c.Wire) << "dialect " << int(c.D) << " min " << c.MinBits << " blocks " << c.Blocks.size();
    }
}

TEST_F(PumpTest, EolByteHeldForTheFillIsScannedOnce)
{
    Use(Class1, 200);
    SendPreamble();
    Block({0x00, 0x80, 0xFF, 0x00, 0x80});
    // A second look at the last byte would find only 7 zero bits before its
    // 1 and break the run of EOLs.
    EXPECT_EQ(EolScanner.EolRun, 1);
    EXPECT_EQ(EolScanner.LineCount, 1);
    EXPECT_EQ(AfterPreamble(), Cat({Of({0x00}), Zeros(23), Of({0x80, 0xFF, 0x00}), Zeros(22), Of({0x80})}));
}

TEST_F(PumpTest, LongStretchWithoutEolNeedsNoFill)
{
    // 40,000 bytes with no EOL, then an EOL: the line is long enough, so no
    // zero byte may go in before the EOL byte.
    Use(Class1, 200);
    SendPreamble();
    for (int i = 0; i < 20; ++i) Block(Bytes(2000, 0xFF));
    Block({0x00, 0x80});
    Bytes wire = AfterPreamble();
    ASSERT_EQ(wire.size(), 40002u);
    EXPECT_EQ(Bytes(wire.end() - 2, wire.end()), Of({0x00, 0x80}));
}

TEST_F(PumpTest, FirstBlockStartsAtTheFirstEolAfterTheWhiteLine)
{
    struct Case {
        Bytes Page;
        bool LsbFirst;
        Bytes Wire;   // after the preamble, up to DLE ETX
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x80, 0x5A}, true, {0xB2, 0x59, 0x01, 0x00, 0x00, 0x80, 0x5A}},
        {{0x12, 0x34, 0x00, 0x80, 0x77}, true, {0xB2, 0x59, 0x01, 0x00, 0x00, 0x00, 0x80, 0x77}},
        // No EOL in the block at all: it all becomes fill.
        {{0x12, 0x34, 0x56}, true, {0xB2, 0x59, 0x01, 0x00, 0x00, 0x00}},
        // Stored the other way round: 0x01 goes out as 0x80 (and is the EOL).
        {{0x00, 0x01, 0x55}, false, {0xB2, 0x59, 0x01, 0x00, 0x80, 0xAA}},
    };
    for (const Case& c : cases) {
        SetUp();
        PageFile(c.Page, 37, c.LsbFirst);
        SendPreamble();
        SendPageData();
        EndPageStream();
        EXPECT_EQ(AfterPreamble(), Cat({c.Wire, Of({0x10, 0x03})}));
        EXPECT_EQ(Pump.SendOffset, Pages.PageEnd[1]);
        EXPECT_EQ(Pump.PageBytes, int32_t(c.Page.size()));
    }
}

TEST_F(PumpTest, TheFirstEolSearchLeavesTheCountingToTheSend)
{
    // Four EOLs open the page; with the preamble's EOL that makes five in a
    // row, one short of an RTC. Counting the first one twice would make six.
    PageFile({0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x5A});
    SendPreamble();
    SendPageData();
    EXPECT_EQ(EolScanner.EolRun, 0);
    EXPECT_FALSE(EolScanner.RtcSeen);
    Port->Stop();
}

TEST_F(PumpTest, OnlyTheFirstBlockIsSearchedForTheFirstEol)
{
    Bytes page(3000, 0xFF);   // no EOL in the first 2058 bytes
    page[2500] = 0x00;
    PageFile(page);
    SendPreamble();
    SendPageData();
    Bytes wire = AfterPreamble();
    Bytes expected = Cat({Of({0xB2, 0x59, 0x01}), Zeros(2058), Bytes(page.begin() + 2058, page.end())});
    EXPECT_EQ(wire, expected);
}

TEST_F(PumpTest, EndOfPageStreamPerDialect)
{
    struct Case {
        Dialect D;
        bool TwoD;
        bool LastPage;
        Bytes Wire;
    };
    const Bytes rtc1(std::begin(Class1RtcBytes1D), std::end(Class1RtcBytes1D));
    const Bytes rtc2(std::begin(Class1RtcBytes2D), std::end(Class1RtcBytes2D));
    const Case cases[] = {
        {Class1, false, true, Cat({rtc1, Zeros(10), Of({0x10, 0x03})})},
        {Class1, true, false, Cat({rtc2, Zeros(10), Of({0x10, 0x03})})},
        {Class2, false, false, {0x10, 0x03}},
        {Class2, true, true, {0x10, 0x03}},
        {Class20, false, true, {0x10, '.'}},
        {Class20, false, false, {0x10, ','}},
    };
    for (const Case& c : cases) {
        SetUp();
        Use(c.D, 20);
        Session.PageFlags = c.TwoD ? 2 : 0;
        // The page count says which page is the last; the offsets say the
        // opposite here (a TIFF file may hold its pages' data in any order).
        PageSource.CurrentPage = 2;
        Pages.TotalNumberOfPages = c.LastPage ? 2 : 3;
        Pages.PageEnd[2] = 1000;
        Pages.FileBytes = c.LastPage ? 5000 : 1000;
        EndPageStream();
        EXPECT_EQ(Port->Stop(), c.Wire) << int(c.D) << c.TwoD << c.LastPage;
    }
}

// Each return-to-control sequence after one coded line: the program's
// scanner sees six EOLs in a row, and spandsp's receiver (for the coding the
// sequence is sent with) ends the page inside it, after that one row.
TEST(PumpConstants, ReturnToControlSequencesEndThePage)
{
    struct Case {
        const char* Name;
        const uint8_t* Data;
        size_t Size;
        uint16_t Flags;
    };
    const Case cases[] = {
        {"Class 1, 1-D", Class1RtcBytes1D, sizeof Class1RtcBytes1D, 0},
        {"Class 1, 2-D", Class1RtcBytes2D, sizeof Class1RtcBytes2D, 2},
        {"ZFAX, 1-D", ZfaxRtcBytes, sizeof ZfaxRtcBytes, 0},
        {"ZFAX, 2-D", ZfaxRtcBytes2D, sizeof ZfaxRtcBytes2D, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool twoD = c.Flags & 2;
        // EOL (2-D: tag 1), one white line (make-up 1728, terminating 0), as
        // the pump's white line is coded; then the sequence.
        Bytes stream = twoD ? Bytes{0x00, 0x80, 0x65, 0xB3, 0x02} : Bytes{0x00, 0x80, 0xB2, 0x59, 0x01};
        const size_t begin = stream.size();
        stream.insert(stream.end(), c.Data, c.Data + c.Size);
        stream.insert(stream.end(), 4, 0x00);

        Session.PageFlags = c.Flags;
        ResetEolScanner();
        for (size_t i = 0; i < begin; ++i) ScanEolByte(stream[i]);
        for (size_t i = 0; i < c.Size; ++i) ScanEolByte(c.Data[i]);
        EXPECT_TRUE(EolScanner.RtcSeen);

        const T4ReceiverResult rx = ReceiveT4Page(stream, twoD);
        EXPECT_TRUE(rx.PageEnded);
        EXPECT_GE(rx.EndByte, long(begin));
        EXPECT_LE(rx.EndByte, long(begin + c.Size));
        EXPECT_EQ(rx.Rows, 1);
        EXPECT_EQ(rx.BadRows, 0);
    }
    Session.PageFlags = 0;
    EXPECT_EQ(ReversedBits[0x01], 0x80);
    EXPECT_EQ(ReversedBits[0x35], 0xAC);
}

TEST_F(PumpTest, ProgressStatusAndCountsAfterThePage)
{
    // 1-D lines of a libtiff page: line count starts at 0 after the preamble,
    // and the RTC libtiff writes at the end sets RtcSeen and counts once.
    Bitmap image = WhiteRows(30);
    for (int y = 0; y < 30; ++y)
        for (int x = 100 + y; x < 400; ++x) image.Pixels[size_t(y) * 1728 + x] = 1;
    Bytes page = EncodeG3(image, false);
    const uint8_t rtc[] = {0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};  // six EOLs
    page.insert(page.end(), std::begin(rtc), std::end(rtc) - 1);
    PageFile(page);
    PageSource.CurrentPage = 2;
    ::Run.LastPageSuccessfullySent = 0;
    Pages.PageStart[2] = Pages.PageStart[1];
    Pages.PageEnd[2] = Pages.PageEnd[1];
    Pump.PageStartMs = monoms() - 1000000;
    SendPreamble();
    SendPageData();
    Port->Stop();
    EXPECT_TRUE(EolScanner.RtcSeen);
    EXPECT_EQ(EolScanner.LineCount, 30);
    EXPECT_EQ(EolScanner.TotalLineCount, 30);
    // A page's data going out is no page sent: only the remote's answer counts.
    EXPECT_EQ(::Run.LastPageSuccessfullySent, 0);
    EXPECT_EQ(Pump.CpsText, NumberToText(int64_t(page.size()) / 1000));
    EXPECT_NE(ScreenRowText(::Run.StatusRow).find("Sending Page 2 " + std::string(20, '\xDB')), std::string::npos)
        << ScreenRowText(::Run.StatusRow);
    EXPECT_NE(ScreenRowText(10).find(std::to_string(page.size()) + "/" + std::to_string(page.size())),
              std::string::npos);
}

// The whole page: preamble, banner record, white line, page data, the RTC of
// the dialect and the end of the stream, for each fax file format and coding
// the pump sends, with lines that end on byte boundaries and lines that do
// not. spandsp's receiver reads the whole stream as the far end would.
struct WholePage {
    const char* Name;
    Dialect D;
    uint16_t Flags;
    char Format;
    bool Aligned;     // the page's EOLs end on byte boundaries
    bool Banner;
    uint8_t ScanMs;   // Class 1: minimum scan-line time and bit rate
    int32_t Rate;
};

void PrintTo(const WholePage& p, std::ostream* os) { *os << p.Name; }

class WholePageTest : public PumpTest, public testing::WithParamInterface<WholePage> {};

TEST_P(WholePageTest, WireFollowsThePageLayoutAndDecodesToBannerOnPage)
{
    const WholePage p = GetParam();
    const bool twoD = p.Flags & 2, fine = p.Flags & 1;
    ::Run.Dialect = p.D;
    Session.ScanLineMs = p.ScanMs;
    Session.BitRate = p.Rate;
    Session.PageFlags = p.Flags;
    Settings.FaxFormat = p.Format;
    const int32_t minBits = (int32_t(p.ScanMs) * p.Rate + 999) / 1000;

    // The banner.
    const Bytes font = BuildFont();
    ASSERT_EQ(font.size(), 8192u);
    const std::string line = "To: 5551234              From: ORLIX           Pg 02/03";
    Bytes body;
    if (p.Banner) {
        WriteBytes(Dir.File("FAX.H$$"), Bytes(line.begin(), line.end()));
        WriteBytes(Dir.File("ORLIX.FNT"), font);
        RenderBanners(1, p.Flags, Dir.File("FAX.H$$"), Dir.File("ORLIX.FNT"), Dir.File("FAX.HH$"));
        const Bytes bannerFile = ReadBytes(Dir.File("FAX.HH$"));
        body = Bytes(bannerFile.begin() + 6, bannerFile.end());
        BannerFile.File = std::fopen(Dir.File("FAX.HH$").c_str(), "rb");
    }

    // The page: random blocks of ink, coded by libtiff, with junk before its
    // first EOL that the pump must zero. A TIFF-F file stores the bytes the
    // other way round.
    // Then eight rows of one black pixel at x = 1: 35 bits each in 1-D, so
    // that where such a line starts moves by 3 bits a line and meets every
    // place in a byte.
    Bitmap image = WhiteRows(70);
    std::mt19937 random(7);
    for (int block = 0; block < 40; ++block) {
        int x0 = int(random() % 1600), y0 = int(random() % 55), w = 1 + int(random() % 120), h = 1 + int(random() % 5);
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) image.Pixels[size_t(y) * 1728 + x] = 1;
    }
    for (int y = 60; y < 68; ++y) image.Pixels[size_t(y) * 1728 + 1] = 1;
    const Bytes coded = EncodeG3(image, twoD, p.Aligned);
    Bytes page = Cat({Of({0x12, 0x34}), coded});
    if (p.Format == 'F')
        for (uint8_t& b : page) b = ReversedBits[b];
    PageFile(page, 37, p.Format != 'F');

    SendPreamble();
    if (p.Banner) SendBannerRecord();
    SendPageData();
    EndPageStream();
    const Bytes wire = Port->Stop();

    uint8_t end = 0;
    const Bytes stream = UndoDle(wire, end);
    const uint8_t ending = p.D == Class20 ? '.' : 0x03;   // the only page is the last
    EXPECT_EQ(end, ending);
    EXPECT_EQ(Bytes(wire.end() - 2, wire.end()), Of({0x10, ending}));
    // Every DLE in the data went out twice.
    size_t dles = 0;
    for (uint8_t b : stream) dles += b == 0x10;
    EXPECT_EQ(wire.size(), stream.size() + dles + 2);

    // The layout in line order.
    const Bytes zfaxRtc = twoD ? Bytes(std::begin(ZfaxRtcBytes2D), std::end(ZfaxRtcBytes2D))
                               : Bytes(std::begin(ZfaxRtcBytes), std::end(ZfaxRtcBytes));
    const Bytes class1Rtc = twoD ? Bytes(std::begin(Class1RtcBytes2D), std::end(Class1RtcBytes2D))
                                 : Bytes(std::begin(Class1RtcBytes1D), std::end(Class1RtcBytes1D));
    Bytes tailExpected;
    if (p.Format == 'Z') tailExpected = zfaxRtc;
    if (p.D == Class1) tailExpected = Cat({tailExpected, Zeros(100), class1Rtc, Zeros(10)});
    const Bytes preamble = Cat({Zeros(PreambleZeroBytes), Of({uint8_t(twoD ? 0xC0 : 0x80)})});
    ASSERT_GT(stream.size(), preamble.size() + tailExpected.size());
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + preamble.size()), preamble);
    EXPECT_EQ(Bytes(stream.end() - tailExpected.size(), stream.end()), tailExpected);
    const size_t dataEnd = stream.size() - tailExpected.size();
    if (p.D != Class1) {
        // No fill: the banner body and the page (first two bytes zeroed) as stored.
        EXPECT_EQ(stream, Cat({preamble, body, Of({0xB2, 0x59, 0x01, 0x00, 0x00}), coded, tailExpected}));
    }

    // Where the page must end for a receiver: in the ZFAX sequence, else in
    // the Class 1 one; a Class 2 modem closes other pages itself, so its RTC
    // is put after the stream here.
    Bytes received = stream;
    size_t rtcAt = dataEnd, rtcSize = zfaxRtc.size();
    if (p.Format != 'Z') {
        if (p.D == Class1) {
            rtcAt = dataEnd + 100;
        } else {
            received = Cat({stream, class1Rtc, Zeros(4)});
            rtcAt = stream.size();
        }
        rtcSize = class1Rtc.size();
    }

    Bitmap expected;
    if (p.Banner) {
        expected = WhiteRows(fine ? 2 : 1);
        expected.Append(ExpectedTextRows(font, line + " ", fine));
        expected.Append(BlackRows(1));
    }
    expected.Append(WhiteRows(1));
    expected.Append(image);

    // spandsp's receiver: the page ends inside that sequence, with every row
    // decoded as drawn.
    const T4ReceiverResult rx = ReceiveT4Page(received, twoD);
    EXPECT_TRUE(rx.PageEnded) << "no end of page seen";
    EXPECT_GE(rx.EndByte, long(rtcAt));
    EXPECT_LE(rx.EndByte, long(rtcAt + rtcSize));
    EXPECT_EQ(rx.BadRows, 0);
    ASSERT_EQ(rx.Rows, expected.Rows);
    ASSERT_EQ(rx.Pixels.size(), size_t(expected.Rows));
    for (int y = 0; y < expected.Rows; ++y)
        for (int x = 0; x < 1728; ++x)
            ASSERT_EQ((rx.Pixels[y][x / 8] >> (7 - x % 8)) & 1, expected.At(x, y)) << "row " << y << " pixel " << x;

    // libtiff sees the same rows.
    Bitmap decoded;
    std::string messages;
    ASSERT_TRUE(DecodeG3(stream, 1728, expected.Rows, twoD, decoded, messages)) << messages;
    EXPECT_EQ(decoded.Pixels, expected.Pixels);

    if (p.D != Class1) return;
    // Class 1: every line, from the preamble's EOL to the first EOL of the
    // RTC that ends the last row, has at least the scan-line time's bits,
    // measured bit by bit; spandsp's shortest row agrees.
    const std::vector<int64_t> eols = EolBitOffsets(stream);
    std::vector<int64_t> lineEnds;
    for (int64_t at : eols) {
        lineEnds.push_back(at);
        if (at >= int64_t(rtcAt) * 8) break;
    }
    ASSERT_GE(lineEnds.size(), size_t(expected.Rows) + 1);
    int64_t shortest = INT64_MAX;
    for (size_t i = 1; i < lineEnds.size(); ++i) shortest = std::min(shortest, lineEnds[i] - lineEnds[i - 1]);
    EXPECT_GE(shortest, minBits) << "shortest line in bits";
    EXPECT_LT(shortest, minBits + 8) << "no more fill than a byte short of the next bit count";
    EXPECT_GE(rx.MinRowBits, minBits);
}

const WholePage WholePages[] = {
    {"Class1QfxNotAligned12000At5ms", Class1, 0, 'Q', false, true, 5, 12000},
    {"Class1QfxFine9600At20msNoBanner", Class1, 1, 'Q', true, false, 20, 9600},
    {"Class1Zfax1DNotAligned7200At5ms", Class1, 0, 'Z', false, true, 5, 7200},
    {"Class1Zfax2DFineNotAligned12000At5ms", Class1, 3, 'Z', false, true, 5, 12000},
    {"Class1Zfax2D14400At10msNoBanner", Class1, 2, 'Z', true, false, 10, 14400},
    {"Class1Tiff1D4800At40ms", Class1, 0, 'F', true, true, 40, 4800},
    {"Class1Tiff2DFine2400At10ms", Class1, 3, 'F', true, true, 10, 2400},
    {"Class2Zfax2DNotAligned", Class2, 2, 'Z', false, true, 0, 0},
    {"Class2Zfax1DNoBanner", Class2, 0, 'Z', true, false, 0, 0},
    {"Class2Tiff2D", Class2, 2, 'F', true, true, 0, 0},
    {"Class20QfxFineNotAlignedNoBanner", Class20, 1, 'Q', false, false, 0, 0},
    {"Class20Zfax2DFine", Class20, 3, 'Z', true, true, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Pages, WholePageTest, testing::ValuesIn(WholePages),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PumpTest, BannerRecordsAreSentOnePerPageAndAMissingOneSendsNothing)
{
    ScratchDir dir;
    Bytes file = {0x1A, 0x1A, 9, 0, 0, 0, 0x10, 0x22, 0x33, 0x1A, 0x1A, 200, 0, 0, 0, 0x44};
    // The second record claims to end past the end of the file.
    WriteBytes(dir.File("b"), file);
    BannerFile.File = std::fopen(dir.File("b").c_str(), "rb");
    SendBannerRecord();
    SendBannerRecord();
    SendBannerRecord();   // no third record
    EXPECT_EQ(Port->Stop(), Of({0x10, 0x10, 0x22, 0x33, 0x44}));
}

TEST_F(PumpTest, InitialXonWait)
{
    hardflowcontrol();   // the session's flow control before the page
    Port->Send({0x13, 0x41, 0x11});
    EXPECT_TRUE(WaitInitialXon());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitInitialXon());   // silence: gives up after about 4 seconds
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(waited, 3.9);
    EXPECT_LT(waited, 6.5);
    Port->Stop();
}

// A fax file that cannot be read during page data is a failed send: errorlevel 1.
TEST(PumpDeathTest, ShortReadFromTheFaxFileEndsTheProgramWithErrorlevelOne)
{
    ScratchDir dir;
    WriteBytes(dir.File("f"), Bytes(60, 0));
    ASSERT_EQ(OpenFaxFileForReading(dir.File("f")), 0);
    PageSource = PageSourceRecord();
    Pages = PagesRecord();
    Pages.PageStart[1] = 10;
    Pages.PageEnd[1] = 110;   // the file ends at 60
    Pages.FileBytes = 110;
    Pump = PumpRecord();
    Pump.SendOffset = 10;
    const std::string out = dir.File("out");
    EXPECT_EXIT((StdoutToFile(out), SendPageData()), testing::ExitedWithCode(1), "");
    EXPECT_NE(ReadFileText(out).find("Disk Read Error??"), std::string::npos);
    CloseFaxFile();
}

}  // namespace
