#include "t4/pump.h"

#include <algorithm>
#include <cstdint>

#include "console/console.h"
#include "console/status.h"
#include "console/log.h"
#include "faxfile/faxfile.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t4/banner.h"
#include "t4/eolscan.h"

PageSourceRecord PageSource;
PumpRecord Pump;

const uint8_t WhiteLineBytes[3] = {0xB2, 0x59, 0x01};
const uint8_t ZfaxRtcBytes[11] = {0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
const uint8_t ZfaxRtcBytes2D[12] = {0x00, 0x80, 0x01, 0x30, 0x00, 0x60, 0x00, 0xC0, 0x00, 0x18, 0x00, 0x03};
const uint8_t Class1RtcBytes1D[13] = {0x00, 0x00, 0x00, 0x80, 0x00, 0x08, 0x80,
                                      0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
const uint8_t Class1RtcBytes2D[14] = {0x00, 0x00, 0x00, 0x80, 0x01, 0x30, 0x00,
                                      0x60, 0x00, 0xC0, 0x00, 0x18, 0x00, 0x03};

int32_t MinLineBits()
{
    if (Session.BitRate <= 0) return 0;
    return static_cast<int32_t>((int64_t(Session.ScanLineMs) * Session.BitRate + 999) / 1000);
}

int32_t PageStartOffset()
{
    return PageSource.CurrentPage <= PageTableSize ? Pages.PageStart[PageSource.CurrentPage] : 0;
}

int32_t PageEndOffset()
{
    return PageSource.CurrentPage <= PageTableSize ? Pages.PageEnd[PageSource.CurrentPage] : 0;
}

int32_t DocumentEndOffset()
{
    return Pages.FileBytes;
}

bool LastPageOfDocument()
{
    return PageSource.CurrentPage >= Pages.TotalNumberOfPages;
}

namespace {

constexpr uint8_t ProgressFull = 0xDB;    // code page 437 full block
constexpr uint8_t ProgressEmpty = 0xB1;   // code page 437 medium shade
constexpr int ProgressSteps = 20;

// A fill can only go in before the whole byte that holds an EOL, so the
// line's length depends on where in that byte the EOL's final 1 lies: the
// first 1 bit that follows eleven 0 bits, counted from the scanner's state
// before the byte (after a pending tag bit the count starts afresh).
int EolBitInByte(uint8_t b, uint16_t zeroRunBefore, bool tagPendingBefore)
{
    int zeros = tagPendingBefore ? 0 : zeroRunBefore;
    for (int i = tagPendingBefore ? 1 : 0; i < 8; ++i) {
        if (((b >> i) & 1) == 0) {
            ++zeros;
        } else if (zeros >= 11) {
            return i;
        } else {
            zeros = 0;
        }
    }
    return 0;   // not reached for a byte the scanner found an EOL in
}

constexpr int32_t ZfaxRtcFirstEolBits = 16;
constexpr int32_t LineBitsCap = INT32_MAX - 16;

void CountSentBits(int32_t bits)
{
    Pump.LineBits = Pump.LineBits < LineBitsCap - bits ? Pump.LineBits + bits : LineBitsCap;
}

template <std::size_t N>
void PutBytes(const uint8_t (&bytes)[N])
{
    for (uint8_t b : bytes) putbyte(b);
}

void ShowProgress()
{
    const int64_t elapsedMs = MsSince(Pump.PageStartMs);
    if (elapsedMs <= 0)
        Pump.CpsText = "9999";
    else
        Pump.CpsText = CutText(NumberToText(int64_t(Pump.PageBytes) * 1000 / elapsedMs), 5);
    int32_t pageSize = PageEndOffset() - PageStartOffset();
    // An empty page has nothing left to send: it shows as complete.
    int progress = pageSize > 0 ? static_cast<int>(static_cast<int64_t>(Pump.PageBytes) * ProgressSteps / pageSize)
                                : ProgressSteps;
    progress = std::clamp(progress, 0, ProgressSteps);
    setstatus("Sending Page " + NumberToText(PageSource.CurrentPage) + " " +
              RepeatChar(static_cast<char>(ProgressFull), progress) +
              RepeatChar(static_cast<char>(ProgressEmpty), ProgressSteps - progress));
    ShowField(FieldPageBytes, NumberToText(Pump.PageBytes) + "/" + NumberToText(pageSize));
    ShowField(FieldBinarySize, NumberToText(Pump.SendOffset) + "/" + NumberToText(DocumentEndOffset()));
    ShowField(FieldCps, PadBlank(Pump.CpsText + " cps", 9));
    ShowField(FieldPageLines, PadBlank(NumberToText(EolScanner.LineCount) + " lct", 9));
    ShowField(FieldTotalLines, PadBlank(NumberToText(EolScanner.TotalLineCount) + " lct", 9));
}

}  // namespace

void SendBlock()
{
    // In Class 1 the program itself gives every line its minimum bits and
    // fills the page's end; a Class 2, 2.0 or ZyXEL modem does both.
    int32_t minLineBits = 0;
    bool pageEndFill = false;
    switch (Run.Dialect) {
    case FaxDialect::Class1:
        minLineBits = MinLineBits();
        pageEndFill = true;
        break;
    case FaxDialect::Class2:
    case FaxDialect::Class20:
    case FaxDialect::Zyxel:
        break;
    }
    while (Pump.BlockIndex < Pump.BlockCount) {
        const uint8_t b = Pump.Block[Pump.BlockIndex++];
        const uint16_t zeroRun = EolScanner.ZeroRun;
        const bool tagPending = EolScanner.TagPending;
        if (ScanEolByte(b)) {
            // Class 1: zero bytes before the EOL's byte lengthen its zero run
            // (and so the line it ends) until the line has its minimum bits.
            const int eolBit = EolBitInByte(b, zeroRun, tagPending);
            int32_t lineBits = Pump.LineBits + eolBit + 1;
            for (; lineBits < minLineBits; lineBits += 8) putbyte(0);
            Pump.LineBits = 7 - eolBit;
        } else {
            CountSentBits(8);
        }
        putbyte(b);
        if (b == Dle) putbyte(Dle);
    }
    if (Pump.InPageData && Pump.SendOffset == PageEndOffset()) {
        writeln(SendingRtcMessage);
        if (Settings.FaxFormat == 'Z') {
            // The sequence's first EOL ends the page's last line, which needs
            // its minimum bits like every other (the EOL's final 1 is the
            // 16th bit of both sequences).
            for (int32_t bits = Pump.LineBits + ZfaxRtcFirstEolBits; bits < minLineBits; bits += 8) putbyte(0);
            if (Session.PageFlags & PageTwoDim)
                PutBytes(ZfaxRtcBytes2D);
            else
                PutBytes(ZfaxRtcBytes);
        }
        if (pageEndFill)
            for (int i = 0; i < Class1PageEndZeroBytes; ++i) putbyte(0);
    }
    sendsbytes();
}

void SendPreamble()
{
    EolScanner.ZeroRun = 0;
    EolScanner.TagPending = false;
    EolScanner.LineCount = 0;
    // What comes before the page's first EOL is no scan line: it is never
    // stretched to the minimum line time.
    Pump.LineBits = LineBitsCap;
    Pump.InPageData = false;
    std::fill(Pump.Block.begin(), Pump.Block.begin() + PreambleZeroBytes, 0);
    Pump.Block[PreambleZeroBytes] = (Session.PageFlags & 2) ? 0xC0 : 0x80;
    Pump.BlockCount = PreambleZeroBytes + 1;
    Pump.BlockIndex = 0;
    // The preamble's EOL is no line of the page. It starts a line only when
    // no EOL run is open (the page before may have ended in one, a ZFAX page
    // does), so the session total is put back rather than counted down.
    const int32_t totalBefore = EolScanner.TotalLineCount;
    // The first line starts at the preamble's EOL (SendBlock counts its bits
    // from there).
    SendBlock();
    EolScanner.LineCount = 0;
    EolScanner.TotalLineCount = totalBefore;
}

void SendBannerRecord()
{
    std::FILE* f = BannerFile.File;
    uint8_t header[6];
    if (f == nullptr || std::fread(header, 1, sizeof header, f) != sizeof header) {
        logwrite(NoBannerRecordMessage);
        return;
    }
    int32_t end = static_cast<int32_t>(header[2] | header[3] << 8 | header[4] << 16 |
                                       static_cast<uint32_t>(header[5]) << 24);
    // A record that ends before its own start or past the end of the file
    // (a damaged file) is sent as far as the file goes.
    for (;;) {
        long at = std::ftell(f);
        if (at < 0 || at >= end) break;
        int32_t want = std::min<int32_t>(PumpBlockBytes, end - static_cast<int32_t>(at));
        std::size_t got = std::fread(Pump.Block.data(), 1, want, f);
        if (got == 0) break;
        Pump.BlockCount = static_cast<int32_t>(got);
        Pump.BlockIndex = 0;
        SendBlock();
    }
}

void SendPageData()
{
    const int32_t endOffset = PageEndOffset();
    Pump.FirstBlock = true;
    Pump.InPageData = true;
    do {
        tickelapsed();
        int32_t count = std::min<int32_t>(PumpBlockBytes, endOffset - Pump.SendOffset);
        if (count < 0) count = 0;
        if (ReadFaxBytes(Pump.SendOffset, Pump.Block.data(), count) < count) {
            ExitWithReason(DiskReadErrorMessage, ErrorlevelFailure);
        }
        if (!Pages.StoredLsbFirst)
            for (int32_t i = 0; i < count; ++i) Pump.Block[i] = ReversedBits[Pump.Block[i]];
        Pump.SendOffset += count;
        Pump.PageBytes += count;
        Pump.BlockCount = count;
        Pump.BlockIndex = 0;
        if (Pump.FirstBlock) {
            // Find the first EOL of the page; what comes before it would
            // continue the white line, so it becomes fill. The scanner is put
            // back afterwards: SendBlock counts these bytes.
            EolScannerRecord before = EolScanner;
            int32_t eolAt = 0;
            while (eolAt < count && !ScanEolByte(Pump.Block[eolAt])) ++eolAt;
            std::fill(Pump.Block.begin(), Pump.Block.begin() + eolAt, 0);
            EolScanner = before;
            PutBytes(WhiteLineBytes);
            CountSentBits(8 * int32_t(sizeof WhiteLineBytes));
            sendsbytes();
            Pump.FirstBlock = false;
        }
        SendBlock();
        if (keypressed()) userkey();
        ShowProgress();
    } while (Pump.SendOffset < endOffset);
    Pump.InPageData = false;
}

void EndPageStream()
{
    switch (Run.Dialect) {
    case FaxDialect::Class1:
        if (Session.PageFlags & 2)
            PutBytes(Class1RtcBytes2D);
        else
            PutBytes(Class1RtcBytes1D);
        for (int i = 0; i < Class1RtcTrailBytes; ++i) putbyte(0);
        putbyte(Dle);
        putbyte(Etx);
        break;
    case FaxDialect::Class20:
        // The post-page code goes with the end of the data: "." after the last page.
        putbyte(Dle);
        putbyte(LastPageOfDocument() ? '.' : ',');
        break;
    case FaxDialect::Class2:
    case FaxDialect::Zyxel:
        putbyte(Dle);
        putbyte(Etx);
        break;
    }
    sendsbytes();
    hardflowcontrol();
}

bool WaitInitialXon()
{
    setstatus(XonWaitStatus);
    const int64_t start = monoms();
    for (;;) {
        uint8_t b = 0;
        if (readbyte(b)) {
            if (b == Xon) return true;
            continue;
        }
        tickelapsed();
        if (MsSince(start) / 1000 > InitialXonSeconds) {
            logwrite(XonMissingMessage);
            return false;
        }
        // The XON, or the elapsed counter's next second (it enforces /EM).
        const int64_t limit = start + (InitialXonSeconds + 1) * 1000;
        rwait(Modem.ElapsedMark + 1000 < limit ? Modem.ElapsedMark + 1000 : limit);
    }
}
