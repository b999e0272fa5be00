#include "t30/capability.h"

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "modem/modem.h"
#include "base/settings.h"
#include "t30/hdlc.h"
#include "t30/outcome.h"

namespace {

constexpr int ScanFieldWidth = 8;           // "40 ms/sl"
constexpr std::size_t SummaryLimit = 60;
constexpr std::size_t Class2ListLimit = 42;
constexpr std::size_t BadListLimit = 63;

// FIF octet 2 of DIS and DCS (first bit on the line in bit 0): bit 16 of
// the frame, two-dimensional coding.
constexpr uint8_t Octet2TwoDimensional = 0x80;

// QFX and TIFF-F files hold 1-D pages only (a 2-D session is stored as
// ZFAX). Once such a file holds a page, a later document must be 1-D too.
bool FileTakesOnlyOneDimensional()
{
    return Settings.FaxFormat != 'Z' && FaxFile.Handle >= 0 && FaxFile.PagesWritten > 0;
}

// Coding names by DF value.
struct CodingRow { char Value; const char* Name; };
constexpr CodingRow CodingNames[] = {
    {'0', "1D-MH"},
    {'1', "2D-MR"},
};
// What a list shows for a DF outside the table (Class 2 modems report 2 and 3).
constexpr const char* UnknownCodingName = "unknown";

// Scan-line times by ST value: normal resolution, fine resolution.
struct ScanRow { char Value; uint8_t NormalMs; uint8_t FineMs; };
constexpr ScanRow ScanTimes[] = {
    {'0', 0, 0},   {'1', 5, 5},   {'2', 10, 5},  {'3', 10, 10},
    {'4', 20, 10}, {'5', 20, 20}, {'6', 40, 20}, {'7', 40, 40},
};

// Widths by WD value. A Class 1 list names only 0 to 2; 3 and 4 can come only from the reports of
// the other dialects.
struct WidthRow { char Value; const char* Text; };
constexpr WidthRow WidthNames[] = {
    {'0', "1728 pixels"}, {'1', "2048 pixels"}, {'2', "2432 pixels"},
    {'3', "1216 pixels"}, {'4', "864 pixels"},
};
struct LengthRow { char Value; const char* Text; };
constexpr LengthRow LengthNames[] = {
    {'0', "A4"}, {'1', "B4"}, {'2', "any length"},
};

// Class 1 rate bits of a DIS (FIF octet 2 AND 0x3C): the fastest speed and
// the modulation families offered. 1,1,1,0 (V.33 in older editions) is
// taken as V.27 ter and V.29: no Class 1 modem trains V.33.
struct DisRateRow { uint8_t Bits; char Value; uint8_t Modems; };
constexpr DisRateRow DisRates[] = {
    {0x00, '0', ModemV27ter},   // V.27 ter fall-back mode, 2400 bit/s only
    {0x08, '1', ModemV27ter},
    {0x04, '3', ModemV29},
    {0x0C, '3', ModemV27ter | ModemV29},
    {0x1C, '3', ModemV27ter | ModemV29},
    {0x2C, '5', ModemV27ter | ModemV29 | ModemV17},
};

// DCS rate bits that name no row of ModulationTable: V.33 at 14,400 and
// 12,000 bit/s, which no Class 1 modem trains, received as V.17 at the rate.
struct DcsRateRow { uint8_t Bits; uint8_t Modulation; };
constexpr DcsRateRow DcsV33Rates[] = {
    {0x10, 0},   // 14400 V.33
    {0x18, 1},   // 12000 V.33
};

// Class 1 scan-time bits (FIF octet 3 AND 0x70) to ST. The last three rows
// exist only in a capability report: a DCS names one time.
struct ScanBitsRow { uint8_t Bits; char Value; bool CapabilityOnly; };
constexpr ScanBitsRow ScanBits[] = {
    {0x00, '5', false}, {0x10, '1', false}, {0x20, '3', false}, {0x40, '7', false},
    {0x70, '0', false}, {0x30, '4', true},  {0x50, '6', true},  {0x60, '2', true},
};

// Scan-time bits of the DCS this program sends, by ScanLineMs.
struct DcsScanRow { uint8_t Ms; uint8_t Bits; };
constexpr DcsScanRow DcsScanBits[] = {
    {0, 0x70}, {5, 0x10}, {10, 0x20}, {40, 0x40}, {20, 0x00},
};
constexpr uint8_t DcsScanDefault = 0x00;   // 20 ms

const char* CodingName(char df)
{
    for (const CodingRow& row : CodingNames)
        if (row.Value == df) return row.Name;
    return UnknownCodingName;
}

void ShowScanTime()
{
    ShowField(FieldScanTime, PadBlank(NumberToText(Session.ScanLineMs) + " ms/sl", ScanFieldWidth));
}

// Sender side: the remote cannot take the document. Disconnect and end.
[[noreturn]] void RefuseRemote(const char* reason, uint8_t abortReason)
{
    // The disconnect and the stored reason come first because AbortSession does not return.
    RequestDisconnect();
    Outcome.AbortText = reason;
    logwrite(Outcome.AbortText);
    AbortSession(abortReason);
}

} // namespace

uint8_t PlainModulation(uint8_t speedIndex)
{
    // The last match wins: index 3 matches rows 2 (V.17) and 3 (V.29) and gives 3. An index
    // without a row gives the last one, 2400 bit/s.
    uint8_t found = ModulationCount - 1;
    for (uint8_t row = 0; row < ModulationCount; ++row)
        if (ModulationTable[row].SpeedIndex == speedIndex) found = row;
    return found;
}

const ModulationRow& SessionModulation()
{
    // A modulation left over from another speed is recognised by its SpeedIndex: with Modulation 0
    // and SpeedIndex 3, row 0 no longer fits and row 3 is used. The range test must come first, as
    // it guards the table access.
    if (Session.Modulation < ModulationCount && ModulationTable[Session.Modulation].SpeedIndex == Session.SpeedIndex)
        return ModulationTable[Session.Modulation];
    return ModulationTable[PlainModulation(Session.SpeedIndex)];
}

uint8_t DisModems(uint8_t octet2)
{
    const uint8_t rate = octet2 & 0x3C;
    for (const DisRateRow& row : DisRates)
        if (row.Bits == rate) return row.Modems;
    // A pattern T.30 does not list: each bit read for itself (bit 11 V.29,
    // bit 12 V.27 ter, bit 14 V.17), V.27 ter's fall-back mode always.
    uint8_t modems = ModemV27ter;
    // For example, 0x24 has no row in DisRates; its bits 0x04 and 0x20 add V.29 and V.17, which
    // gives 0x07.
    if (rate & 0x04) modems |= ModemV29;
    if (rate & 0x20) modems |= ModemV17;
    return modems;
}

bool DcsModulation(uint8_t octet2, uint8_t& row)
{
    // The mask drops the resolution and coding bits, so 0x62 gives 0x20 and row 0. A V.33 pattern
    // such as 0x18 is found only in the second table and gives row 1.
    const uint8_t rate = octet2 & 0x3C;
    for (uint8_t r = 0; r < ModulationCount; ++r)
        if (ModulationTable[r].DcsRateBits == rate) {
            row = r;
            return true;
        }
    for (const DcsRateRow& v33 : DcsV33Rates)
        if (v33.Bits == rate) {
            row = v33.Modulation;
            return true;
        }
    // Nothing has been written to row here, so a caller must test the result before using it.
    return false;
}

void ChooseFirstModulation(uint8_t limit)
{
    // SpeedIndex and RemoteModems must already hold what the remote's DIS gave.
    const uint8_t top = Session.SpeedIndex < limit ? Session.SpeedIndex : limit;
    uint8_t chosen = PlainModulation(top);
    // Runs from the slowest row to the fastest, so the last hit is the best one. With top 3,
    // RemoteModems 0x07 ends at row 2 (9600 V.17) and 0x03 at row 3 (9600 V.29). The decrement
    // sits in the condition because an unsigned row is never below zero.
    for (uint8_t row = ModulationCount; row-- > 0;)
        if (ModulationTable[row].SpeedIndex <= top && (ModulationTable[row].Family & Session.RemoteModems)) chosen = row;
    Session.Modulation = chosen;
    Session.SpeedIndex = ModulationTable[chosen].SpeedIndex;
}

bool FallBackModulation()
{
    const ModulationRow& now = SessionModulation();
    // The row comes from the distance into the table, since Session.Modulation may belong to
    // another speed. The next row can have the same bit rate: after 9600 V.17, a remote that
    // offers V.29 gets 9600 V.29.
    const uint8_t from = uint8_t(&now - ModulationTable);
    for (uint8_t row = uint8_t(from + 1); row < ModulationCount; ++row)
        if (ModulationTable[row].Family & Session.RemoteModems) {
            Session.Modulation = row;
            Session.SpeedIndex = ModulationTable[row].SpeedIndex;
            return true;
        }
    return false;
}

Text Class1CapabilityList(uint8_t octet2, uint8_t octet3, bool asReceiver)
{
    Text list = EmptyCapabilityList;
    SetCapabilityValue(list, CapVR, (octet2 & 0x40) ? '1' : '0');

    uint8_t rate = octet2 & 0x3C;
    if (asReceiver) {
        uint8_t row = 0;
        if (DcsModulation(octet2, row)) SetCapabilityValue(list, CapBR, char('0' + ModulationTable[row].SpeedIndex));
    } else {
        for (const DisRateRow& row : DisRates)
            if (row.Bits == rate) SetCapabilityValue(list, CapBR, row.Value);
    }

    uint8_t width = octet3 & 0x03;
    if (width < 3) SetCapabilityValue(list, CapWD, char('0' + width));
    uint8_t length = (octet3 & 0x0C) >> 2;
    if (length < 3) SetCapabilityValue(list, CapLN, char('0' + length));

    uint8_t scan = octet3 & 0x70;
    for (const ScanBitsRow& row : ScanBits)
        if (row.Bits == scan && !(row.CapabilityOnly && asReceiver))
            SetCapabilityValue(list, CapST, row.Value);

    SetCapabilityValue(list, CapDF, (octet2 & Octet2TwoDimensional) ? '1' : '0');
    return list;
}

bool Class2CapabilityList(const Text& line, Text& list)
{
    Text rest;
    Text head = CutText(line, 4);
    if (head == "+FIS" || head == "+FCS") {
        rest = TextFrom(line, 6);
        switch (Run.Dialect) {
        case FaxDialect::Class2:   // a Class 2 modem that reports in Class 2.0 speaks it
            Run.Dialect = FaxDialect::Class20;
            writeln("Switched to Class 2.0 fax mode.");
            break;
        case FaxDialect::Class20:
        case FaxDialect::Class1:   // these read no +F report lines
        case FaxDialect::Zyxel:
            break;
        }
    } else {
        rest = TextFrom(line, 7);
    }
    Text packed;
    for (char c : rest)
        if (c != ' ') packed += c;
    if (packed.find(',') == Text::npos) {
        logshow("Invalid +FDIS response!");
        return false;
    }
    list = CutText(packed, Class2ListLimit);
    return true;
}

Text ZyxelCapabilityList(const Text& line)
{
    Text list = EmptyCapabilityList;
    // Character n of the line (1-based); '\0' when the line is shorter.
    auto at = [&line](std::size_t n) { return n <= line.size() ? line[n - 1] : '\0'; };

    struct ZyxelRate { int32_t Number; char Value; };
    static constexpr ZyxelRate rates[] = {
        {2400, '0'}, {4800, '1'}, {7200, '2'}, {9600, '3'}, {1200, '4'}, {1440, '5'},
    };
    // Characters 3 to 6 hold only four digits, so the two highest speeds appear cut: 1200 gives BR
    // '4', 12000 bit/s, and 1440 gives '5', 14400 bit/s.
    int32_t number = TextToNumber(TextFrom(CutText(line, 6), 3));
    for (const ZyxelRate& row : rates)
        if (row.Number == number) SetCapabilityValue(list, CapBR, row.Value);

    // A line cut short before a field leaves that field not given.
    if (at(8) != '\0') SetCapabilityValue(list, CapVR, at(8) == '0' ? '0' : '1');
    if (at(12) != '\0') SetCapabilityValue(list, CapWD, at(12));
    if (at(14) != '\0') SetCapabilityValue(list, CapLN, at(14));
    if (at(10) != '\0') SetCapabilityValue(list, CapDF, at(10));
    if (at(16) != '\0') SetCapabilityValue(list, CapST, at(16));
    return list;
}

Text FormatCapabilities(const Text& list)
{
    Text summary = CutText("[" + list + "] ", SummaryLimit);
    summary = CutText(summary + (CapabilityValue(list, CapVR) == '1' ? "High Res, " : "Low Res, "),
                      SummaryLimit);

    // A BR outside the table keeps the speed of the session so far.
    char br = CapabilityValue(list, CapBR);
    if (br >= '0' && br < char('0' + SpeedCount)) Session.SpeedIndex = uint8_t(br - '0');
    if (Session.SpeedIndex >= SpeedCount) Session.SpeedIndex = 0;
    const SpeedRow& speed = SpeedTable[Session.SpeedIndex];
    ShowField(FieldSpeed, speed.Name);
    Text name = speed.Name;
    Session.BitRate = TextToNumber(name.substr(0, name.find(' ')));
    summary += NumberToText(Session.BitRate) + ", ";

    summary = CutText(summary + CodingName(CapabilityValue(list, CapDF)) + ", ", SummaryLimit);

    char st = CapabilityValue(list, CapST);
    bool fine = (Session.PageFlags & PageFine) != 0;
    for (const ScanRow& row : ScanTimes)
        if (row.Value == st) Session.ScanLineMs = fine ? row.FineMs : row.NormalMs;
    summary += NumberToText(Session.ScanLineMs) + " ms/sl";
    return summary;
}

Text PageWidthText(const Text& list)
{
    const char wd = CapabilityValue(list, CapWD);
    for (const WidthRow& row : WidthNames)
        if (row.Value == wd) return row.Text;
    return WidthNames[0].Text;
}

void DecodeCapabilities(bool asReceiver)
{
    Text list = EmptyCapabilityList;
    Text prefix;
    switch (Run.Dialect) {
    case FaxDialect::Class1:
        list = Class1CapabilityList(FifOctet(2), FifOctet(3), asReceiver);
        prefix = "c1dcsf ";
        break;
    case FaxDialect::Class2:
    case FaxDialect::Class20:
        if (!Class2CapabilityList(Modem.LastResponse, list)) return;
        prefix = "c2dcsf ";
        break;
    case FaxDialect::Zyxel:
        list = ZyxelCapabilityList(Modem.LastResponse);
        prefix = "zydcsf ";
        break;
    }
    Session.CapabilityList = list;

    logwrite(prefix + FormatCapabilities(list));
    switch (Run.Dialect) {
    case FaxDialect::Class1:
        if (asReceiver) {
            // The modulation the sender named, shown in place of the speed's name.
            uint8_t row = 0;
            Session.Modulation = DcsModulation(FifOctet(2), row) ? row : PlainModulation(Session.SpeedIndex);
            ShowField(FieldSpeed, ModulationTable[Session.Modulation].Name);
        } else {
            Session.RemoteModems = DisModems(FifOctet(2));
        }
        break;
    case FaxDialect::Zyxel:   // the status line names the remote from its 17th character on
        TakeRemoteId(17);
        break;
    case FaxDialect::Class2:
    case FaxDialect::Class20:
        break;
    }

    char vr = CapabilityValue(list, CapVR);
    if (vr == '0') {
        if (asReceiver) {
            ShowField(FieldResolution, ResolutionNormalText);
            Session.ResolutionCode = 2;
            Session.PageFlags = 0;
        }
    } else if (vr == '1') {
        if (asReceiver) {
            ShowField(FieldResolution, ResolutionFineText);
            Session.ResolutionCode = 1;
            Session.PageFlags = PageFine;
        }
    } else {
        logwrite("bad resolution code [" + CutText(list, BadListLimit) + "]");
        ShowField(FieldResolution, "Cannot determine", ToneWarning);
        Session.ResolutionCode = 2;
        // The sender's flags describe its own document and stay as they are.
        if (asReceiver) Session.PageFlags = 0;
    }

    ShowScanTime();

    char df = CapabilityValue(list, CapDF);
    if (!asReceiver) {
        if (vr == '0' && (Session.PageFlags & PageFine))
            RefuseRemote("remote does not accept high res documents", 52);
        if (Session.PageFlags > 1 && df == '0')
            RefuseRemote("remote does not accept 2d faxes", 53);
        return;
    }

    Text dimensions = PageWidthText(list) + "/";
    char ln = CapabilityValue(list, CapLN);
    for (const LengthRow& row : LengthNames)
        if (row.Value == ln) dimensions += row.Text;
    ShowField(FieldDimensions, dimensions);
    ShowField(FieldCoding, CodingName(df));

    if (df == '1') {
        // A caller that asks for 2-D although our DIS for this document
        // offered none: its pages cannot join the 1-D ones already stored.
        // The call ends; the pages stored are kept as a partial fax.
        if (FileTakesOnlyOneDimensional()) RefuseRemote("2-D document after 1-D pages refused", Abort2dRefused);
        Settings.AlignScanLines = false;
        Session.PageFlags |= PageTwoDim;
        if (Settings.FaxFormat != 'Z') {
            logshow("2D-MR! Switching to ZFAX format!");
            Settings.FaxFormat = 'Z';
            ShowFaxFile('Z', "");
        }
    }
}

void BuildDcsFrame()
{
    uint8_t octet2 = 0x02;
    if (Session.PageFlags & PageFine) octet2 += 0x40;
    if (Session.PageFlags & PageTwoDim) octet2 += Octet2TwoDimensional;
    octet2 += SessionModulation().DcsRateBits;

    uint8_t octet3 = 0x88;
    uint8_t scanBits = DcsScanDefault;
    for (const DcsScanRow& row : DcsScanBits)
        if (row.Ms == Session.ScanLineMs) scanBits = row.Bits;
    octet3 += scanBits;

    const uint8_t frame[] = {FrameAddress, FrameControlFinal, FcfDcs, 0x00, octet2, octet3, 0x00, Dle, Etx};
    for (std::size_t i = 0; i < sizeof frame; ++i) Frame.FrameBuffer[i] = frame[i];
    Frame.FrameLength = sizeof frame;
}

void BuildDisFrame()
{
    uint8_t octet2 = Settings.DisOctet;
    if (FileTakesOnlyOneDimensional()) octet2 &= uint8_t(~Octet2TwoDimensional);
    const uint8_t frame[] = {FrameAddress, FrameControlFinal, FcfDis, 0x00, octet2, 0xF8, 0x00, Dle, Etx};
    for (std::size_t i = 0; i < sizeof frame; ++i) Frame.FrameBuffer[i] = frame[i];
    Frame.FrameLength = sizeof frame;
}
