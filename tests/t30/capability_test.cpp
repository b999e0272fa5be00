// Capability lists from the three dialects, the summary line, the minimum
// scan-line bytes and the DCS frame this program sends.
#include <gtest/gtest.h>

#include "shell/records.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/hdlc.h"

namespace {

// Checks the conversions between what a modem or remote fax sends and the comma-separated
// capability list, whose fields run VR, BR, WD, LN, DF, two further values and ST. Three parsers,
// one per dialect, produce that list, CapabilityValue picks single values out of it, and
// FormatCapabilities turns it into the summary line while also storing speed and scan time in
// Session. In the other direction BuildDcsFrame and BuildDisFrame fill Frame from Session and
// Settings. These records are global, so tests set the fields they depend on before each call.
class Capability : public ::testing::Test {
protected:
    void SetUp() override
    {
        // FormatCapabilities keeps earlier Session values when a field is out of range, so
        // leftovers from another test would change the results here.
        ResetRunRecords();
        ::Run.Dialect = FaxDialect::Class2;
    }
};

TEST_F(Capability, SpeedRowsAgreeWithTheirNamesAndTheTrainingTime)
{
    // The digits before the first space of a name must equal the row's bit rate. For 14400 the
    // training length is 14400 * 3 / 2 / 8 = 2700 bytes.
    for (const SpeedRow& row : SpeedTable) {
        const Text name = row.Name;
        EXPECT_EQ(name.size(), 15u) << name;
        EXPECT_EQ(TextToNumber(name.substr(0, name.find(' '))), row.BitRate) << name;
        // 1.5 seconds of zero bytes at the row's rate.
        EXPECT_EQ(row.TcfLength, row.BitRate * 3 / 2 / 8) << name;
    }
}

// Every pattern of the rate bits 11..14 in both directions.
TEST_F(Capability, Class1RateBitsInBothDirections)
{
    struct Case { uint8_t Bits; char Dis; char Dcs; };
    // The same bits can read differently by direction: 0x0C in a DIS gives '3' (9600), but in a
    // DCS '2' (7200). '9' marks a pattern that gives no speed row.
    const Case cases[] = {
        {0x00, '0', '0'}, {0x04, '3', '3'}, {0x08, '1', '1'}, {0x0C, '3', '2'},
        {0x10, '9', '5'}, {0x14, '9', '9'}, {0x18, '9', '4'}, {0x1C, '3', '9'},
        {0x20, '9', '5'}, {0x24, '9', '3'}, {0x28, '9', '4'}, {0x2C, '5', '2'},
        {0x30, '9', '9'}, {0x34, '9', '9'}, {0x38, '9', '9'}, {0x3C, '9', '9'},
    };
    for (const Case& c : cases) {
        // The last argument selects the direction, false for DIS and true for DCS. Octet 3 stays
        // at 0x70 so that only the rate bits vary.
        EXPECT_EQ(CapabilityValue(Class1CapabilityList(c.Bits, 0x70, false), CapBR), c.Dis) << int(c.Bits);
        EXPECT_EQ(CapabilityValue(Class1CapabilityList(c.Bits, 0x70, true), CapBR), c.Dcs) << int(c.Bits);
    }
}

TEST_F(Capability, Class1ScanWidthLengthResolutionCoding)
{
    struct Scan { uint8_t Bits; char Dis; char Dcs; };
    // ST '2', '4' and '6' stand for times that depend on the resolution. A DIS may offer them, but
    // in a DCS the same bits give '9'.
    const Scan scans[] = {
        {0x00, '5', '5'}, {0x10, '1', '1'}, {0x20, '3', '3'}, {0x30, '4', '9'},
        {0x40, '7', '7'}, {0x50, '6', '9'}, {0x60, '2', '9'}, {0x70, '0', '0'},
    };
    for (const Scan& s : scans) {
        EXPECT_EQ(CapabilityValue(Class1CapabilityList(0, s.Bits, false), CapST), s.Dis) << int(s.Bits);
        EXPECT_EQ(CapabilityValue(Class1CapabilityList(0, s.Bits, true), CapST), s.Dcs) << int(s.Bits);
    }
    // Width is in the lowest two bits of octet 3 and length in the next two. The fourth pattern of
    // either gives '9'.
    const char widths[] = {'0', '1', '2', '9'};
    const char lengths[] = {'0', '1', '2', '9'};
    for (uint8_t v = 0; v < 4; ++v) {
        EXPECT_EQ(CapabilityValue(Class1CapabilityList(0, v, true), CapWD), widths[v]);
        EXPECT_EQ(CapabilityValue(Class1CapabilityList(0, uint8_t(v << 2), true), CapLN), lengths[v]);
    }
    EXPECT_EQ(Class1CapabilityList(0x00, 0x00, false), "0,0,0,0,0,0,0,5");
    // Bit 0x40 sets VR and bit 0x80 sets DF, so 0xC0 turns on both and leaves the rate at '0'.
    EXPECT_EQ(Class1CapabilityList(0xC0, 0x00, false), "1,0,0,0,1,0,0,5");
    // The default DIS of this program, as a remote would send it.
    EXPECT_EQ(Class1CapabilityList(0x6F, 0xF8, false), "1,5,0,2,0,0,0,0");
}

TEST_F(Capability, SummaryOfTheDefaultDis)
{
    EXPECT_EQ(FormatCapabilities("1,5,0,2,0,0,0,0"), "[1,5,0,2,0,0,0,0] High Res, 14400, 1D-MH, 0 ms/sl");
    EXPECT_EQ(Session.SpeedIndex, 5);
    EXPECT_EQ(Session.BitRate, 14400);
    EXPECT_EQ(Session.ScanLineMs, 0);
    // ST '4' means 20 ms here because PageFlags has no fine bit; with PageFine set it would be 10
    // ms.
    EXPECT_EQ(FormatCapabilities("0,3,0,2,1,0,0,4"), "[0,3,0,2,1,0,0,4] Low Res, 9600, 2D-MR, 20 ms/sl");
}

TEST_F(Capability, ScanTimesDependOnFineResolution)
{
    struct Case { char St; uint8_t Normal; uint8_t Fine; };
    const Case cases[] = {
        {'0', 0, 0}, {'1', 5, 5}, {'2', 10, 5}, {'3', 10, 10},
        {'4', 20, 10}, {'5', 20, 20}, {'6', 40, 20}, {'7', 40, 40},
    };
    for (const Case& c : cases) {
        // VR stays '0' in both passes, which shows that the resolution comes from
        // Session.PageFlags and not from the list. ST '6' gives 40 ms first and 20 ms once
        // PageFine is set.
        const Text list = Text("0,3,0,0,0,0,0,") + c.St;
        Session.PageFlags = 0;
        FormatCapabilities(list);
        EXPECT_EQ(Session.ScanLineMs, c.Normal) << c.St;
        Session.PageFlags = PageFine;
        FormatCapabilities(list);
        EXPECT_EQ(Session.ScanLineMs, c.Fine) << c.St;
    }
    // Any other ST keeps the time of the session so far.
    Session.ScanLineMs = 10;
    FormatCapabilities("0,3,0,0,0,0,0,9");
    EXPECT_EQ(Session.ScanLineMs, 10);
    FormatCapabilities("0,3,0,0,0,0,0,A");
    EXPECT_EQ(Session.ScanLineMs, 10);
}

// A BR or DF outside the tables is never looked up: the speed stays what it
// was and the coding shows as unknown.
TEST_F(Capability, ValuesOutsideTheTables)
{
    // BR '9' has no row, so row 3 stays selected and BitRate is filled from it as 9600.
    Session.SpeedIndex = 3;
    EXPECT_EQ(FormatCapabilities("0,9,0,0,3,0,0,0"), "[0,9,0,0,3,0,0,0] Low Res, 9600, unknown, 0 ms/sl");
    EXPECT_EQ(Session.SpeedIndex, 3);
    EXPECT_EQ(Session.BitRate, 9600);
    // '6' is the first digit past the table and '/' is the character just before '0', so both
    // edges are covered. The last two lists have no BR field at all.
    for (const char* list : {"0,6,0,0,0,0,0,0", "0,D,0,0,0,0,0,0", "0,/,0,0,0,0,0,0", "", "0"}) {
        FormatCapabilities(list);
        EXPECT_EQ(Session.SpeedIndex, 3) << list;
    }
    // A speed index gone bad elsewhere is not used as a row either.
    Session.SpeedIndex = 200;
    // BR gives no row and index 200 is no row either, so the speed falls back to row 0, 2400
    // bit/s.
    FormatCapabilities("0,9,0,0,0,0,0,0");
    EXPECT_EQ(Session.SpeedIndex, 0);
    EXPECT_EQ(Session.BitRate, 2400);
}

TEST_F(Capability, SummaryIsCutTo60BeforeTheRateAndAfterTheCoding)
{
    const Text longList = "1,5,0,2,0,0,0,0,1,2,3,4,5,6,7,8,9,0,1,2,3,4,5";  // 45 characters
    // The 60 characters kept end after the "14" of the rate, and the 7 characters of "0 ms/sl"
    // follow directly, 67 in all.
    const Text summary = FormatCapabilities(longList);
    // "[" + list + "] " is 48 characters; "High Res, " makes 58, cut to 60 is a no-op;
    // "14400, " makes 65; the coding cut brings it back to 60; then the scan time.
    EXPECT_EQ(summary, ("[" + longList + "] High Res, 14400, 1D-MH, ").substr(0, 60) + "0 ms/sl");
}

TEST_F(Capability, Class2Lines)
{
    struct Case { const char* Line; const char* List; FaxDialect After; };
    const Case cases[] = {
        {"+FDCS: 1,3,0,2,0,0,0,0", "1,3,0,2,0,0,0,0", FaxDialect::Class2},
        {"+FDIS: 0,5,0,2,1,0,0,7", "0,5,0,2,1,0,0,7", FaxDialect::Class2},
        {"+FDCS:1, 2, 0, 0, 0, 0, 0, 4", "1,2,0,0,0,0,0,4", FaxDialect::Class2},
        {"+FCS:1,5,0,2,1,0,0,0", "1,5,0,2,1,0,0,0", FaxDialect::Class20},
        {"+FIS:0,3,0,2,0,0,0,0", "0,3,0,2,0,0,0,0", FaxDialect::Class20},
    };
    // The dialect is set back for each line because a +FCS or +FIS line leaves it at Class20,
    // which would hide whether the next line changed it.
    for (const Case& c : cases) {
        ::Run.Dialect = FaxDialect::Class2;
        Text list = "unchanged";
        ASSERT_TRUE(Class2CapabilityList(c.Line, list)) << c.Line;
        EXPECT_EQ(list, c.List) << c.Line;
        EXPECT_EQ(::Run.Dialect, c.After) << c.Line;
    }
    // Only the first 42 characters count.
    Text list;
    // The count starts after the prefix: 30 ones, the comma and 11 twos make 42.
    ASSERT_TRUE(Class2CapabilityList("+FDIS:" + Text(30, '1') + "," + Text(30, '2'), list));
    EXPECT_EQ(list, Text(30, '1') + "," + Text(11, '2'));
    // Class 2.0 is never switched off again.
    ::Run.Dialect = FaxDialect::Class20;
    ASSERT_TRUE(Class2CapabilityList("+FDCS:1,3,0,2,0,0,0,0", list));
    EXPECT_EQ(::Run.Dialect, FaxDialect::Class20);
}

TEST_F(Capability, Class2LineWithoutCommaChangesNothing)
{
    for (const char* line : {"+FDIS:", "+FDIS: 1 3 0 2", "+FCS", ""}) {
        Text list = "kept";
        EXPECT_FALSE(Class2CapabilityList(line, list)) << line;
        EXPECT_EQ(list, "kept");
    }
}

TEST_F(Capability, ZyxelLines)
{
    // Fields sit at fixed characters: rate 3..6, VR 8, DF 10, WD 12, LN 14, ST 16.
    EXPECT_EQ(ZyxelCapabilityList("/S9600 1 0 0 2 0 REMOTE"), "1,3,0,2,0,0,0,0");
    // The line gives DF before WD and LN, while the list puts it after them, so the values change
    // places.
    EXPECT_EQ(ZyxelCapabilityList("/S2400 0 1 1 0 5 X"), "0,0,1,0,1,0,0,5");
    EXPECT_EQ(ZyxelCapabilityList("/S4800 0 0 3 1 3"), "0,1,3,1,0,0,0,3");
    EXPECT_EQ(ZyxelCapabilityList("/S7200 1 0 0 0 7"), "1,2,0,0,0,0,0,7");
    // The rate field holds four characters, so "1200" stands for 12000 (index 4) and "1440" below
    // for 14400 (index 5).
    EXPECT_EQ(ZyxelCapabilityList("/S1200 1 0 0 0 0"), "1,4,0,0,0,0,0,0");
    EXPECT_EQ(ZyxelCapabilityList("/S1440 1 1 0 0 0"), "1,5,0,0,1,0,0,0");
    // An unknown rate becomes '9', while a VR of '2' is reported as '1'.
    EXPECT_EQ(ZyxelCapabilityList("/S2000 2 0 0 0 0"), "1,9,0,0,0,0,0,0");
    // A line cut short leaves the missing fields not given.
    EXPECT_EQ(ZyxelCapabilityList("/S9600"), "9,3,9,9,9,0,0,9");
    EXPECT_EQ(ZyxelCapabilityList("/S"), "9,9,9,9,9,0,0,9");
}

// Every speed, resolution, coding and scan time.
TEST_F(Capability, DcsFrameBytes)
{
    // Indexed by SpeedIndex, these are the rate bits expected in octet 2, for example 0x04 for
    // 9600 and 0x20 for 14400.
    const uint8_t rateValue[SpeedCount] = {0x00, 0x08, 0x0C, 0x04, 0x28, 0x20};
    struct Scan { uint8_t Ms; uint8_t Bits; char St; };
    // 15 ms has no code of its own and goes out as 0x00, which the receiver reads as ST '5', 20
    // ms.
    const Scan scans[] = {{0, 0x70, '0'}, {5, 0x10, '1'}, {10, 0x20, '3'}, {20, 0x00, '5'}, {40, 0x40, '7'}, {15, 0x00, '5'}};
    for (uint8_t speed = 0; speed < SpeedCount; ++speed)
        for (uint16_t flags = 0; flags < 4; ++flags)
            for (const Scan& scan : scans) {
                Session.SpeedIndex = speed;
                Session.PageFlags = flags;
                Session.ScanLineMs = scan.Ms;
                BuildDcsFrame();
                // With speed 5 and both flags set this is 0x02 | 0x40 | 0x80 | 0x20 = 0xE2.
                const uint8_t octet2 = uint8_t(0x02 | (flags & 1 ? 0x40 : 0) | (flags & 2 ? 0x80 : 0) | rateValue[speed]);
                const uint8_t octet3 = uint8_t(0x88 | scan.Bits);
                const uint8_t expected[] = {0xFF, 0x13, 0x83, 0x00, octet2, octet3, 0x00, 0x10, 0x03};
                // Seven frame octets and the closing 0x10 0x03 make 9. The assertion ends the test
                // on a wrong length, before bytes beyond the frame are compared.
                ASSERT_EQ(Frame.FrameLength, 9);
                for (int i = 0; i < 9; ++i)
                    EXPECT_EQ(Frame.FrameBuffer[i], expected[i]) << "speed " << int(speed) << " flags " << flags
                                                                  << " ms " << int(scan.Ms) << " byte " << i;
                // A receiver decoding this DCS finds the same session again.
                const Text list = Class1CapabilityList(octet2, octet3, true);
                EXPECT_EQ(CapabilityValue(list, CapBR), char('0' + speed));
                EXPECT_EQ(CapabilityValue(list, CapVR), flags & 1 ? '1' : '0');
                EXPECT_EQ(CapabilityValue(list, CapDF), flags & 2 ? '1' : '0');
                EXPECT_EQ(CapabilityValue(list, CapST), scan.St);
                EXPECT_EQ(CapabilityValue(list, CapWD), '0');
                EXPECT_EQ(CapabilityValue(list, CapLN), '2');
            }
}

TEST_F(Capability, DisFrameBytes)
{
    // 111 is 0x6F and appears unchanged as the fifth byte of the frame.
    Settings.DisOctet = 111;
    BuildDisFrame();
    const uint8_t expected[] = {0xFF, 0x13, 0x80, 0x00, 0x6F, 0xF8, 0x00, 0x10, 0x03};
    ASSERT_EQ(Frame.FrameLength, 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Frame.FrameBuffer[i], expected[i]) << i;
}

} // namespace
