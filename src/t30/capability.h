// Session parameters shared by both fax directions: the speed table, the
// capability list and the values decoded from DIS/DCS frames and Class 2
// reports. One set per run.
#pragma once
#include <cstdint>

#include "base/text.h"

struct SessionRecord {
    uint8_t SpeedIndex = 0;      // row of SpeedTable, 0..5
    int32_t BitRate = 0;         // bit/s, from the row's name text
    uint8_t ScanLineMs = 0;      // minimum scan-line time: 0, 5, 10, 20 or 40 ms
    uint16_t PageFlags = 0;      // bit 0 fine resolution, bit 1 two-dimensional coding
    uint16_t ResolutionCode = 0; // receive side: 1 fine, 2 normal
    Text CapabilityList = "9,9,9,9,9,0,0,9";
    uint8_t RetrainCount = 0;    // FTT answers in this run, both directions; never reset
    uint8_t Modulation = 7;      // Class 1: row of ModulationTable (2400 V.27 ter at start)
    uint8_t RemoteModems = 0x07; // Class 1 sender: modulation families the remote's DIS offers
};

extern SessionRecord Session;

// PageFlags bits.
constexpr uint16_t PageFine = 0x01;        // 7.7 lines/mm
constexpr uint16_t PageTwoDim = 0x02;      // MR coding

// One row per modem speed. Index = SpeedIndex = Class 2 BR value.
struct SpeedRow {
    const char* Name;        // 15 characters, blank padded; bit rate before the first blank
    int32_t BitRate;         // bit/s
    uint16_t TcfLength;      // zero bytes filling 1.5 s at this rate
};

constexpr int SpeedCount = 6;
constexpr SpeedRow SpeedTable[SpeedCount] = {
    {"2400 bps v27ter", 2400, 450},
    {"4800 bps v27ter", 4800, 900},
    {"7200 bps v.29  ", 7200, 1350},
    {"9600 bps v.29  ", 9600, 1800},
    {"12000 bps v.17 ", 12000, 2250},
    {"14400 bps v.17 ", 14400, 2700},
};

// Modulation families, as a DIS offers them.
constexpr uint8_t ModemV27ter = 0x01;
constexpr uint8_t ModemV29 = 0x02;
constexpr uint8_t ModemV17 = 0x04;

// Class 1 modulations: one row per modulation and rate, with the T.31
// AT+FTM/AT+FRM codes (V.17 trains long for the TCF and short for page
// data) and the DCS rate bits (FIF octet 2 AND 0x3C, bits 11..14) that name
// it. The rows run from the fastest down in the order a sender falls back
// after FTT; at 9,600 and 7,200 bit/s V.17 comes before V.29.
struct ModulationRow {
    const char* Name;        // 15 characters, blank padded, for the session screen
    uint8_t SpeedIndex;      // SpeedTable row of the bit rate
    uint8_t Family;          // ModemV27ter, ModemV29 or ModemV17
    uint8_t TcfCode;         // AT+FTM/AT+FRM modulation for the training check
    uint8_t DataCode;        // AT+FTM/AT+FRM modulation for page data
    uint8_t DcsRateBits;     // DCS FIF octet 2, bits 11..14
};

constexpr int ModulationCount = 8;
constexpr ModulationRow ModulationTable[ModulationCount] = {
    {"14400 bps v.17 ", 5, ModemV17, 145, 146, 0x20},
    {"12000 bps v.17 ", 4, ModemV17, 121, 122, 0x28},
    {"9600 bps v.17  ", 3, ModemV17, 97, 98, 0x24},
    {"9600 bps v.29  ", 3, ModemV29, 96, 96, 0x04},
    {"7200 bps v.17  ", 2, ModemV17, 73, 74, 0x2C},
    {"7200 bps v.29  ", 2, ModemV29, 72, 72, 0x0C},
    {"4800 bps v27ter", 1, ModemV27ter, 48, 48, 0x08},
    {"2400 bps v27ter", 0, ModemV27ter, 24, 24, 0x00},
};

// The row a speed uses when nothing names its modulation: V.27 ter and
// V.29 below 12,000 bit/s, V.17 above (the last row of that speed).
uint8_t PlainModulation(uint8_t speedIndex);
// The modulation of the session: Session.Modulation when it is of the
// current SpeedIndex, otherwise the plain row of SpeedIndex (a speed set
// without a modulation, as the Class 2 reports and the speed limit do).
const ModulationRow& SessionModulation();
// The modulation families a DIS offers in its rate bits (FIF octet 2).
uint8_t DisModems(uint8_t octet2);
// The row a DCS names with its rate bits (FIF octet 2); false for bits that
// name no modulation a Class 1 modem has.
bool DcsModulation(uint8_t octet2, uint8_t& row);
// Class 1 sender: the first modulation to train with, the fastest the
// remote offers at or below SpeedIndex (the remote's best) and the limit;
// sets Session.Modulation and SpeedIndex.
void ChooseFirstModulation(uint8_t limit);
// After FTT: the next slower modulation among those the remote offers
// (Session.RemoteModems); false, and nothing changes, when there is none.
bool FallBackModulation();

// The start value of every decode: '9' marks a value the report did not give.
constexpr const char* EmptyCapabilityList = "9,9,9,9,9,0,0,9";

// Positions of the eight values in a capability list (VR, BR, WD, LN, DF, EC, BF, ST).
enum CapabilityPosition : int {
    CapVR = 0, CapBR = 1, CapWD = 2, CapLN = 3, CapDF = 4, CapEC = 5, CapBF = 6, CapST = 7,
};

// The character of one position of a list; '9' when the list is too short.
char CapabilityValue(const Text& list, int position);
// The list with one position replaced (the list is taken as long as it must be).
void SetCapabilityValue(Text& list, int position, char value);

// One character for the fax log columns from the session's PageFlags:
// blank normal 1-D, "*" fine 1-D, "%" normal 2-D, "#" fine 2-D.
char FaxModeMark();

// The list as decoded from the two capability octets of a DIS (remote's
// capabilities, asReceiver false) or a DCS (session choice, asReceiver true).
Text Class1CapabilityList(uint8_t octet2, uint8_t octet3, bool asReceiver);
// The list from a Class 2/2.0 +FDIS/+FIS/+FDCS/+FCS line; false (and the list
// untouched) when the line holds no comma. The Class 2.0 forms switch a
// Class 2 dialect to Class 2.0.
bool Class2CapabilityList(const Text& line, Text& list);
// The list from a ZyXEL "/S" status line.
Text ZyxelCapabilityList(const Text& line);

// The summary of a list; sets SpeedIndex, BitRate and ScanLineMs from it and
// shows the speed name on the session screen.
Text FormatCapabilities(const Text& list);
// The page width a list names ("2048 pixels"), "1728 pixels" when its WD
// value is not one the width table knows.
Text PageWidthText(const Text& list);
// Decodes the report of the dialect in use into the session parameters. As
// receiver, 2-D coding switches a QFX or TIFF-F session to ZFAX while the
// fax file holds no page; once it holds one, 2-D ends the call (abort
// reason 53, the pages kept).
void DecodeCapabilities(bool asReceiver);
// Fills the frame buffer with the DCS frame for SpeedIndex, PageFlags and ScanLineMs.
void BuildDcsFrame();
// Fills the frame buffer with the receiver's DIS frame (DisOctet as FIF octet
// 2), offering no 2-D coding once a QFX or TIFF-F fax file holds a page.
void BuildDisFrame();
