// The frame-name table, the FIF reading of short and long frames and the DLE
// transparency of frames on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "t30/hdlc.h"

namespace {

TEST(FrameNames, EveryControlValueMapsOntoItsCanonicalForm)
{
    struct Expected { const char* Name; uint8_t Stored; };
    const std::map<int, Expected> expected = {
        {0x1A, {"CRP", 0x1A}}, {0x1B, {"crp", 0x1A}}, {0x20, {"NSF", 0x20}},
        {0x2C, {"PIN", 0xFB}}, {0x2D, {"PIN", 0xFB}},
        {0x2E, {"eop", 0x2F}}, {0x3E, {"eop", 0x2F}}, {0x3F, {"eop", 0x2F}}, {0x2F, {"EOP", 0x2F}},
        {0x40, {"CSI", 0x40}}, {0x42, {"tsi", 0x43}}, {0x43, {"TSI", 0x43}},
        {0x44, {"FTT", 0x44}}, {0x45, {"ftt", 0x44}}, {0x4C, {"RTN", 0x4C}}, {0x4D, {"rtn", 0x4C}},
        {0x4E, {"mps", 0x4F}}, {0x5E, {"mps", 0x4F}}, {0x5F, {"mps", 0x4F}}, {0x4F, {"MPS", 0x4F}},
        {0x80, {"DIS", 0x80}}, {0x81, {"DTC", 0x81}}, {0x82, {"dcs", 0x83}}, {0x83, {"DCS", 0x83}},
        {0x84, {"CFR", 0x84}}, {0x85, {"cfr", 0x84}}, {0x8C, {"MCF", 0x8C}}, {0x8D, {"mcf", 0x8C}},
        {0x8E, {"eom", 0x8F}}, {0x9E, {"eom", 0x8F}}, {0x9F, {"eom", 0x8F}}, {0x8F, {"EOM", 0x8F}},
        {0xAC, {"PIP", 0xFB}}, {0xAD, {"PIP", 0xFB}}, {0xCC, {"RTP", 0xCC}}, {0xCD, {"rtp", 0xCC}},
        {0xFA, {"dcn", 0xFB}}, {0xFB, {"DCN", 0xFB}},
    };
    for (int fcf = 0; fcf < 256; ++fcf) {
        const FrameName* row = LookupFrame(uint8_t(fcf));
        auto it = expected.find(fcf);
        if (it == expected.end()) {
            EXPECT_EQ(row, nullptr) << "0x" << std::hex << fcf;
            continue;
        }
        ASSERT_NE(row, nullptr) << "0x" << std::hex << fcf;
        EXPECT_STREQ(row->Name, it->second.Name) << "0x" << std::hex << fcf;
        EXPECT_EQ(row->Stored, it->second.Stored) << "0x" << std::hex << fcf;
        EXPECT_NE(std::strlen(row->Meaning), 0u);
    }
    // The values this program sends are the canonical ones (CRP excepted).
    for (uint8_t sent : {FcfTsi, FcfDcs, FcfMps, FcfEop, FcfDcn, FcfCsi, FcfDis, FcfCfr, FcfFtt, FcfMcf})
        EXPECT_EQ(LookupFrame(sent)->Stored, sent);
    EXPECT_EQ(LookupFrame(FcfCrpSent)->Stored, FcfCrp);
}

// A received frame as the layer stores it: octets, two check octets, DLE ETX.
void StoreFrame(std::initializer_list<uint8_t> octets, bool checkOctets = true)
{
    std::memset(Frame.FrameBuffer, 0, sizeof Frame.FrameBuffer);
    int n = 0;
    for (uint8_t b : octets) Frame.FrameBuffer[n++] = b;
    if (checkOctets) {
        Frame.FrameBuffer[n++] = 0xA5;
        Frame.FrameBuffer[n++] = 0x5A;
    }
    Frame.FrameBuffer[n++] = 0x10;
    Frame.FrameBuffer[n++] = 0x03;
    Frame.FrameLength = uint8_t(n);
}

TEST(FrameFif, OctetsOutsideTheFrameReadAsZero)
{
    StoreFrame({0xFF, 0x13, 0x80, 0x00, 0x6F, 0xF8, 0x00});
    EXPECT_EQ(FifLength(), 4);
    EXPECT_EQ(FifOctet(1), 0x00);
    EXPECT_EQ(FifOctet(2), 0x6F);
    EXPECT_EQ(FifOctet(3), 0xF8);
    EXPECT_EQ(FifOctet(4), 0x00);
    EXPECT_EQ(FifOctet(5), 0x00);   // the check octets are no FIF
    EXPECT_EQ(FifOctet(0), 0x00);

    // A DIS with one FIF octet: octets 2 and 3 are missing, not the check octets.
    StoreFrame({0xFF, 0x13, 0x80, 0x00, 0x6F});
    EXPECT_EQ(FifLength(), 2);
    EXPECT_EQ(FifOctet(2), 0x6F);
    EXPECT_EQ(FifOctet(3), 0x00);
    StoreFrame({0xFF, 0x13, 0x80});
    EXPECT_EQ(FifLength(), 0);
    EXPECT_EQ(FifOctet(2), 0x00);
    Frame.FrameLength = 0;
    EXPECT_EQ(FifLength(), 0);
    EXPECT_EQ(FifOctet(1), 0x00);
}

TEST(FrameFif, IdentityReadsTwentyOctetsBackwards)
{
    // 12 blanks, then 4 3 2 1 blank X A F: "FAX 1234".
    StoreFrame({0xFF, 0x03, 0x43, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                '4', '3', '2', '1', ' ', 'X', 'A', 'F'});
    EXPECT_EQ(FrameIdText(), "FAX 1234            ");
    // Fewer than 20 octets: the missing ones read as blanks.
    StoreFrame({0xFF, 0x03, 0x43, 'C', 'B', 'A'});
    EXPECT_EQ(FrameIdText(), Text(17, ' ') + "ABC");
    // More than 20: octets after the 20th are not part of the identity.
    StoreFrame({0xFF, 0x03, 0x43, 'T', 'S', 'R', 'Q', 'P', 'O', 'N', 'M', 'L', 'K',
                'J', 'I', 'H', 'G', 'F', 'E', 'D', 'C', 'B', 'A', 'x', 'y'});
    EXPECT_EQ(FrameIdText(), "ABCDEFGHIJKLMNOPQRST");
    StoreFrame({0xFF, 0x03, 0x43});
    EXPECT_EQ(FrameIdText(), Text(20, ' '));
}

TEST(FrameWire, DleDoublingRoundTrip)
{
    const uint8_t frame[] = {0xFF, 0x13, 0x10, 0x10, 0x03, 0x00, 0x10};
    const Text wire = DleEncode(frame, sizeof frame);
    EXPECT_EQ(wire, Text("\xFF\x13\x10\x10\x10\x10\x03\x00\x10\x10", 10));
    // Undo it the way a receiving modem does.
    Text back;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        back.push_back(wire[i]);
        if (wire[i] == '\x10') ++i;
    }
    EXPECT_EQ(back, Text(reinterpret_cast<const char*>(frame), sizeof frame));
    EXPECT_EQ(DleEncode(frame, 0), "");
}

} // namespace
