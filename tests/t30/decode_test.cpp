// The whole decode of one report: the log line, the session screen, the
// resolution handling and the receiver's switch to ZFAX. The sender checks,
// which disconnect and end the run, are tested against a modem in
// frame_session_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "shell/records.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t4/pump.h"
#include "t30/hdlc.h"
#include "t30/outcome.h"

namespace {

class Decode : public ::testing::Test {
protected:
    std::string Dir;

    void SetUp() override
    {
        char pattern[] = "/tmp/orlix-t30-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        ResetRunRecords();
        ::Run.HomeDir = Dir;
        ::Run.Dialect = FaxDialect::Class2;
        Settings.NodeNumber = "";
        Settings.LogEnabled = true;
        Settings.DebugLog = true;
        Settings.FaxFormat = 'Q';
        Settings.AlignScanLines = true;
        Settings.RequiredRemoteId = "";
        window(1, 19, 80, 23);   // messages scroll below the session fields
        for (int row = 5; row <= 15; ++row) Fwrite(1, row, ColourNormal, std::string(80, ' '));
        logopen();
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }

    // The activity log so far, without its time stamps.
    std::string LogText()
    {
        logshutdown();
        std::ifstream in(Dir + "/ORLIX.LOG");
        std::stringstream all;
        std::string line;
        while (std::getline(in, line))
            if (line.size() > 10 && line[2] == ':') all << line.substr(10) << "\n";
        logopen();
        return all.str();
    }

    static std::string ScreenText(int column, int row, int width)
    {
        return ScreenRowText(row).substr(std::size_t(column - 1), std::size_t(width));
    }

    // A received Class 1 frame as the frame layer leaves it.
    static void Received(std::initializer_list<uint8_t> octets)
    {
        int n = 0;
        for (uint8_t b : octets) Frame.FrameBuffer[n++] = b;
        Frame.FrameBuffer[n++] = 0x12;   // check octets
        Frame.FrameBuffer[n++] = 0x34;
        Frame.FrameBuffer[n++] = 0x10;
        Frame.FrameBuffer[n++] = 0x03;
        Frame.FrameLength = uint8_t(n);
    }
};

TEST_F(Decode, RemoteDisWithTheDefaultCapabilities)
{
    ::Run.Dialect = FaxDialect::Class1;
    Received({0xFF, 0x13, 0x80, 0x00, 0x6F, 0xF8, 0x00});
    DecodeCapabilities(false);
    EXPECT_NE(LogText().find("c1dcsf [1,5,0,2,0,0,0,0] High Res, 14400, 1D-MH, 0 ms/sl\n"), std::string::npos);
    EXPECT_EQ(Session.CapabilityList, "1,5,0,2,0,0,0,0");
    EXPECT_EQ(Session.SpeedIndex, 5);
    EXPECT_EQ(Session.BitRate, 14400);
    EXPECT_EQ(Session.ScanLineMs, 0);
    EXPECT_EQ(MinLineBits(), 0);
    EXPECT_EQ(ScreenText(16, 5, 24), "14400 bps v.17   0 ms/sl");
    // The sender's own document flags are not touched by the remote's list.
    EXPECT_EQ(Session.PageFlags, 0);
}

TEST_F(Decode, RemoteDisRatesAndScanTimes)
{
    ::Run.Dialect = FaxDialect::Class1;
    struct Case { uint8_t Octet2, Octet3; uint16_t Flags; uint8_t Speed; uint8_t Ms; int32_t MinBits; };
    const Case cases[] = {
        {0x47, 0x88, 1, 3, 20, 192},    // V.29 only, 20 ms
        {0x4B, 0x98, 1, 1, 5, 24},     // V.27 ter, 5 ms
        {0x6F, 0xE8, 0, 5, 10, 144},    // ST '2' at normal resolution: 10 ms
        {0x6F, 0xE8, 1, 5, 5, 72},      // and at fine: 5 ms
        {0xCF, 0xB8, 3, 3, 20, 192},    // ST '4' at fine: 10 ms -- see below
    };
    for (const Case& c : cases) {
        Session.PageFlags = c.Flags;
        Received({0xFF, 0x13, 0x80, 0x00, c.Octet2, c.Octet3, 0x00});
        DecodeCapabilities(false);
        EXPECT_EQ(Session.SpeedIndex, c.Speed) << int(c.Octet2);
        if (c.Octet3 == 0xB8) continue;
        EXPECT_EQ(Session.ScanLineMs, c.Ms) << int(c.Octet3);
        EXPECT_EQ(MinLineBits(), c.MinBits) << int(c.Octet3);
    }
    EXPECT_EQ(Session.ScanLineMs, 10);
    EXPECT_EQ(MinLineBits(), 96);
}

TEST_F(Decode, ReceivedDcsInTwoDimensionsForcesZfax)
{
    ::Run.Dialect = FaxDialect::Class1;
    for (char format : {'Q', 'F'}) {
        Settings.FaxFormat = format;
        Settings.AlignScanLines = true;
        Session.PageFlags = 0;
        // DCS with the other X bit already mapped; fine, 2-D, 12000 bit/s, 10 ms, A4... any length.
        Received({0xFF, 0x13, 0x83, 0x00, 0xEA, 0xA8, 0x00});
        DecodeCapabilities(true);
        const std::string log = LogText();
        EXPECT_NE(log.find("c1dcsf [1,4,0,2,1,0,0,3] High Res, 12000, 2D-MR, 10 ms/sl\n"), std::string::npos) << log;
        EXPECT_NE(log.find("2D-MR! Switching to ZFAX format!\n"), std::string::npos);
        EXPECT_EQ(Settings.FaxFormat, 'Z');
        EXPECT_FALSE(Settings.AlignScanLines);
        EXPECT_EQ(Session.PageFlags, PageFine | PageTwoDim);
        EXPECT_EQ(Session.ResolutionCode, 1);
        EXPECT_EQ(MinLineBits(), 120);
        EXPECT_EQ(ScreenText(16, 6, 20), "High, 196 lpi  2D-MR");
        EXPECT_EQ(ScreenText(16, 7, 22), "1728 pixels/any length");
        EXPECT_EQ(ScreenText(16, 15, 25), "ZyXEL ZFAX version 2     ");
    }
    // Already ZFAX: no third switch message.
    Received({0xFF, 0x13, 0x83, 0x00, 0xEA, 0xA8, 0x00});
    DecodeCapabilities(true);
    const std::string log = LogText();
    std::size_t count = 0;
    for (std::size_t at = log.find("Switching"); at != std::string::npos; at = log.find("Switching", at + 1)) ++count;
    EXPECT_EQ(count, 2u);
}

TEST_F(Decode, ReceivedDcsAtNormalResolution)
{
    ::Run.Dialect = FaxDialect::Class1;
    Session.PageFlags = PageFine | PageTwoDim;   // left from an earlier document
    Received({0xFF, 0x13, 0x83, 0x00, 0x06, 0x81, 0x00});   // 9600, 20 ms, 2048 wide, A4
    DecodeCapabilities(true);
    EXPECT_NE(LogText().find("c1dcsf [0,3,1,0,0,0,0,5] Low Res, 9600, 1D-MH, 20 ms/sl\n"), std::string::npos);
    EXPECT_EQ(Session.PageFlags, 0);
    EXPECT_EQ(Session.ResolutionCode, 2);
    EXPECT_EQ(MinLineBits(), 192);
    EXPECT_EQ(Settings.FaxFormat, 'Q');
    EXPECT_TRUE(Settings.AlignScanLines);
    EXPECT_EQ(ScreenText(16, 6, 20), "Normal, 98 lpi 1D-MH");
    EXPECT_EQ(ScreenText(16, 7, 15), "2048 pixels/A4 ");
    EXPECT_EQ(ScreenText(16, 5, 24), "9600 bps v.29   20 ms/sl");
}

TEST_F(Decode, ShortDcsReadsMissingOctetsAsZero)
{
    ::Run.Dialect = FaxDialect::Class1;
    Received({0xFF, 0x13, 0x83, 0x00, 0x46});   // octet 3 missing
    DecodeCapabilities(true);
    EXPECT_EQ(Session.CapabilityList, "1,3,0,0,0,0,0,5");
    Received({0xFF, 0x13, 0x83});               // no FIF at all
    DecodeCapabilities(true);
    EXPECT_EQ(Session.CapabilityList, "0,0,0,0,0,0,0,5");
    EXPECT_EQ(Session.SpeedIndex, 0);
    EXPECT_EQ(Session.ScanLineMs, 20);
}

TEST_F(Decode, Class2Lines)
{
    Modem.LastResponse = "+FDCS: 1,3,0,2,0,0,0,0";
    DecodeCapabilities(true);
    EXPECT_NE(LogText().find("c2dcsf [1,3,0,2,0,0,0,0] High Res, 9600, 1D-MH, 0 ms/sl\n"), std::string::npos);
    EXPECT_EQ(::Run.Dialect, FaxDialect::Class2);

    Modem.LastResponse = "+FCS:1,5,0,2,1,0,0,0";
    DecodeCapabilities(true);
    EXPECT_EQ(::Run.Dialect, FaxDialect::Class20);
    EXPECT_EQ(Settings.FaxFormat, 'Z');
    EXPECT_EQ(Session.PageFlags, PageFine | PageTwoDim);

    // Class 2 coding values beyond MR are shown but change nothing.
    Settings.FaxFormat = 'F';
    Modem.LastResponse = "+FDCS:0,3,0,2,3,0,0,0";
    DecodeCapabilities(true);
    EXPECT_NE(LogText().find("c2dcsf [0,3,0,2,3,0,0,0] Low Res, 9600, unknown, 0 ms/sl\n"), std::string::npos);
    EXPECT_EQ(Settings.FaxFormat, 'F');
    EXPECT_EQ(Session.PageFlags, 0);
}

TEST_F(Decode, Class2LineWithoutCommaIsOnlyAWarning)
{
    Session.SpeedIndex = 2;
    Session.ScanLineMs = 10;
    Session.CapabilityList = "0,2,0,2,0,0,0,3";
    Modem.LastResponse = "+FDIS:";
    DecodeCapabilities(false);
    const std::string log = LogText();
    EXPECT_NE(log.find("Invalid +FDIS response!\n"), std::string::npos);
    EXPECT_EQ(log.find("dcsf"), std::string::npos);
    EXPECT_EQ(Session.SpeedIndex, 2);
    EXPECT_EQ(Session.ScanLineMs, 10);
    EXPECT_EQ(Session.CapabilityList, "0,2,0,2,0,0,0,3");
}

TEST_F(Decode, BadResolutionCode)
{
    Session.PageFlags = PageFine | PageTwoDim;
    Modem.LastResponse = "+FDCS:7,3,0,2,1,0,0,0";
    DecodeCapabilities(true);
    EXPECT_NE(LogText().find("bad resolution code [7,3,0,2,1,0,0,0]\n"), std::string::npos);
    // The coding name at column 31 covers the last letter.
    EXPECT_EQ(ScreenText(16, 6, 20), "Cannot determin2D-MR");
    EXPECT_EQ(ScreenAt(16, 6).Attribute, ColourWarning);
    EXPECT_EQ(Session.ResolutionCode, 2);
    // DF '1' sets the 2-D bit again after the fall-back.
    EXPECT_EQ(Session.PageFlags, PageTwoDim);

    // On the sending side the document's own flags stay.
    Session.PageFlags = PageFine | PageTwoDim;
    Modem.LastResponse = "+FDIS:A,5,0,2,1,0,0,0";
    DecodeCapabilities(false);
    EXPECT_NE(LogText().find("bad resolution code [A,5,0,2,1,0,0,0]\n"), std::string::npos);
    EXPECT_EQ(Session.ResolutionCode, 2);
    EXPECT_EQ(Session.PageFlags, PageFine | PageTwoDim);
}

TEST_F(Decode, ZyxelStatusLineWithRemoteId)
{
    ::Run.Dialect = FaxDialect::Zyxel;
    Modem.LastResponse = "/S9600 1 0 0 2 4 FAX 1234";
    DecodeCapabilities(true);
    const std::string log = LogText();
    const std::size_t summary = log.find("zydcsf [1,3,0,2,0,0,0,4] High Res, 9600, 1D-MH, 20 ms/sl\n");
    const std::size_t id = log.find("Remote Identity [FAX 1234]\n");
    ASSERT_NE(summary, std::string::npos) << log;
    ASSERT_NE(id, std::string::npos) << log;
    EXPECT_LT(summary, id);
    EXPECT_EQ(Outcome.RemoteId, "FAX 1234            ");
    EXPECT_EQ(MinLineBits(), 192);
}

// DCS frames as spandsp 0.0.6 and efax 0.9a send them (FIF octets 1-3; the
// check octets follow), one per modulation of spandsp's fall-back: each
// selects its own AT+FRM codes, V.17 at 9,600 and 7,200 bit/s too.
TEST_F(Decode, DcsFramesAsPeersSendThemSelectTheirModulation)
{
    ::Run.Dialect = FaxDialect::Class1;
    struct Case {
        uint8_t Octet2, Octet3;
        const char* Summary;    // the log line's list and speed
        int TcfCode, DataCode;
        const char* Shown;      // the session screen's speed field
    };
    const Case cases[] = {
        {0x22, 0x78, "[0,5,0,2,0,0,0,0] Low Res, 14400", 145, 146, "14400 bps v.17 "},
        {0x2A, 0x78, "[0,4,0,2,0,0,0,0] Low Res, 12000", 121, 122, "12000 bps v.17 "},
        {0x26, 0x78, "[0,3,0,2,0,0,0,0] Low Res, 9600", 97, 98, "9600 bps v.17  "},
        {0x06, 0x78, "[0,3,0,2,0,0,0,0] Low Res, 9600", 96, 96, "9600 bps v.29  "},
        {0x2E, 0x78, "[0,2,0,2,0,0,0,0] Low Res, 7200", 73, 74, "7200 bps v.17  "},
        {0x0E, 0x78, "[0,2,0,2,0,0,0,0] Low Res, 7200", 72, 72, "7200 bps v.29  "},
        {0x0A, 0x78, "[0,1,0,2,0,0,0,0] Low Res, 4800", 48, 48, "4800 bps v27ter"},
        {0x02, 0x78, "[0,0,0,2,0,0,0,0] Low Res, 2400", 24, 24, "2400 bps v27ter"},
        {0x62, 0x78, "[1,5,0,2,0,0,0,0] High Res, 14400", 145, 146, "14400 bps v.17 "},   // efax, fine
        {0x66, 0x78, "[1,3,0,2,0,0,0,0] High Res, 9600", 97, 98, "9600 bps v.17  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Summary);
        Session = SessionRecord();
        Received({0xFF, 0x13, 0x83, 0x00, c.Octet2, c.Octet3});
        DecodeCapabilities(true);
        EXPECT_NE(LogText().find(std::string("c1dcsf ") + c.Summary + ", 1D-MH, 0 ms/sl\n"), std::string::npos);
        EXPECT_EQ(SessionModulation().TcfCode, c.TcfCode);
        EXPECT_EQ(SessionModulation().DataCode, c.DataCode);
        EXPECT_EQ(ScreenText(16, 5, 15), c.Shown);
    }
}

// DIS frames as spandsp offers its modulations (--modems v27ter / v29 /
// v17, where V.17 always comes with the other two) and as this program
// sends its own: the first modulation a sender trains with and each one it
// falls back to after FTT, never one the DIS does not offer.
TEST_F(Decode, DisFramesAsPeersSendThemBoundTheFallBack)
{
    ::Run.Dialect = FaxDialect::Class1;
    struct Case {
        uint8_t Octet2;
        uint8_t Limit;              // the modem's speed limit (SpeedIndex)
        const char* Sequence;       // TCF codes from the first training on
    };
    const Case cases[] = {
        {0xEE, 5, "145 121 97 96 73 72 48 24"},   // spandsp, every modem: V.27 ter, V.29, V.17
        {0x6E, 5, "145 121 97 96 73 72 48 24"},   // this program's default DIS
        {0xC6, 5, "96 72"},                       // spandsp --modems v29: V.29 alone
        {0xCA, 5, "48 24"},                       // spandsp --modems v27ter
        {0x4E, 5, "96 72 48 24"},                 // V.27 ter and V.29
        {0x42, 5, "24"},                          // V.27 ter fall-back mode
        {0xEE, 3, "97 96 73 72 48 24"},           // a modem held to 9600
        {0xC6, 1, "48"},                          // held below all the remote offers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Octet2));
        Session = SessionRecord();
        Received({0xFF, 0x13, 0x80, 0x00, c.Octet2, 0xF8, 0x00});
        DecodeCapabilities(false);
        ChooseFirstModulation(c.Limit);
        std::string sequence = std::to_string(SessionModulation().TcfCode);
        while (FallBackModulation()) sequence += " " + std::to_string(SessionModulation().TcfCode);
        EXPECT_EQ(sequence, c.Sequence);
        EXPECT_EQ(Session.SpeedIndex, SessionModulation().SpeedIndex);
    }
}

} // namespace
