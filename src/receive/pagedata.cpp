#include "receive/pagedata.h"

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "faxfile/faxfile.h"
#include "modem/modem.h"
#include "receive/receive.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/hdlc.h"   // Dle, Etx: page data ends as a frame does
#include "t30/outcome.h"
#include "t4/bitorder.h"
#include "t4/codec.h"
#include "t4/eolscan.h"

PageDataRecord PageData;

namespace {

constexpr int SpinnerEvery = 512;

// The rows of the page as they arrive, for its copy quality.
T4DecoderRecord PageDecoder;

void DecodeByte(uint8_t lineOrder)
{
    int32_t taken = 0;
    for (;;) {
        taken += T4Decode(PageDecoder, &lineOrder + taken, 1 - taken);
        if (!PageDecoder.RowReady) break;
    }
}
constexpr uint16_t RtcEols = 6;

// The page figures fill their fields.
constexpr int PanelFigureWidth = 9;

// Writes PageBufferCount bytes of PageBuffer at the fax file's position,
// counts them in SessionBytes and updates the speed and the displays. The
// caller resets PageBufferCount. A short write (disk full) keeps the pages
// already received and ends the run (KeepPagesAndFail).
void WriteFaxBuffer();

bool TiffOutput()
{
    return Settings.FaxFormat == 'F';
}

// The ZyXEL fax mode hands the page data raw: no DLE escapes and no DLE ETX
// at its end; the page ends with its RTC or with the carrier. The other
// dialects frame it with DLE.
bool RawPageData()
{
    bool raw = false;
    switch (Run.Dialect) {
    case FaxDialect::Zyxel:
        raw = true;
        break;
    case FaxDialect::Class1:
    case FaxDialect::Class2:
    case FaxDialect::Class20:
        break;
    }
    return raw;
}

uint8_t LineOrder(uint8_t b)
{
    return PageData.InputLsbFirst ? b : ReversedBits[b];
}

uint8_t StoredOrder(uint8_t v)
{
    return TiffOutput() ? ReversedBits[v] : v;
}

// Position, counted from 1 at bit 0, of the lowest 1 bit of v (8 for 0).
uint8_t LowestOneBit(uint8_t v)
{
    for (uint8_t k = 1; k <= 8; ++k)
        if (v & (1u << (k - 1))) return k;
    return 8;
}

// Waits for the byte after a DLE. False when the line stayed silent for the
// silence limit (the stream is then taken as ended).
bool ReadDleFollower(uint8_t& n)
{
    const int64_t start = monoms();
    while (!readbyte(n)) {
        if (MsSince(start) > PageData.SilenceLimitMs) return false;
        rwait(start + PageData.SilenceLimitMs + 1);
    }
    return true;
}

void EndOfStream()
{
    PageData.PageBytes += PageData.PageBufferCount;
    if (EolScanner.LineCount == 0) logwrite("zero scan lines");
    logwrite("page [#" + NumberToText(Receive.PagesReceived) + "]  size [" + NumberToText(PageData.PageBytes) +
             "]  cps [" + PageData.CpsText + "]  lines [" + NumberToText(EolScanner.LineCount) + "]");
    PageData.EndOfStream = true;
    writeln("<End_of_Stream>");
}

void Append(uint8_t v)
{
    PageData.PageBuffer[PageData.PageBufferCount++] = v;
}

void FlushFullBuffer()
{
    PageData.PageBytes += PageData.PageBufferCount;
    ShowField(FieldPageBytes, FitText(NumberToText(PageData.PageBytes), 7));
    WriteFaxBuffer();
    PageData.PageBufferCount = 0;
    if (keypressed()) userkey();
}

// Stores one byte (line order or not, as received) in the page buffer.
void StoreByte(uint8_t b)
{
    const uint8_t in = LineOrder(b);
    uint8_t v = in;
    if (Settings.AlignScanLines) {
        if (ScanEolByte(in)) {
            // The bits left over from before the EOL fill a byte of their
            // own; the EOL then ends on the last bit of the next one.
            Append(StoredOrder(PageData.Carry));
            PageData.Shift = LowestOneBit(in);
            PageData.Carry = uint8_t(in >> PageData.Shift);
            if (PageData.Carry != 0) ++Receive.RealignedLines;
            v = 0x80;
        } else {
            const uint8_t k = PageData.Shift;
            const unsigned low = in & ((1u << k) - 1u);
            v = uint8_t((low << (8 - k)) + PageData.Carry);
            PageData.Carry = uint8_t(unsigned(in) >> k);
        }
        v = StoredOrder(v);
    } else {
        ScanEolByte(in);
    }
    Append(v);
    if (PageData.PageBufferCount % SpinnerEvery == 0) spinner();
    if (PageData.PageBufferCount >= PageBufferFlush) FlushFullBuffer();
}

// ZyXEL: after the RTC the modem's line settles; everything is dropped until
// the line has been quiet for ZyxelSettleMs.
void SettleZyxelLine()
{
    writeln("\rWaiting for line to settle.");
    int64_t quietSince = monoms();
    for (;;) {
        uint8_t b;
        if (readbyte(b)) {
            quietSince = monoms();
            continue;
        }
        if (keypressed()) userkey();
        tickelapsed();
        if (MsSince(quietSince) > PageData.ZyxelSettleMs) return;
        rwait(quietSince + PageData.ZyxelSettleMs + 1);
    }
}

} // namespace

void ResetPageState()
{
    PageData.EndOfStream = false;
    EolScanner.EolRun = 0;
    EolScanner.LineCount = 0;
    EolScanner.ZeroRun = 0;
    EolScanner.RtcSeen = false;
    EolScanner.TagPending = false;
    PageData.EopBytes = 0;
    PageData.BopBytes = 0;
    PageData.PageBufferCount = 0;
    PageData.PageBytes = 0;
    PageData.Shift = 8;
    PageData.Carry = 0;
    // Every dialect delivers line order: Class 1, ZyXEL and Class 2.0 by
    // their command sets, Class 2 because the receiver asks for it (AT+FBOR=0).
    PageData.InputLsbFirst = true;
    PageData.PageComplete = false;
}

namespace {

// One data byte after the DLE handling: the start-of-page and fill rules,
// the store, the RTC count.
void HandleDataByte(uint8_t b)
{
    DecodeByte(LineOrder(b));
    bool store = true;
    if (Settings.AlignScanLines) {
        if (EolScanner.LineCount == 0) {
            // Nothing before the page's first EOL is kept; the page starts
            // with an EOL that ends on a byte boundary.
            store = false;
            const uint8_t in = LineOrder(b);
            if (ScanEolByte(in)) {
                writeln("Initial EOL detected.");
                Append(StoredOrder(0x00));
                Append(StoredOrder(0x80));
                PageData.Shift = LowestOneBit(in);
                PageData.Carry = uint8_t(in >> PageData.Shift);
            } else {
                ++PageData.BopBytes;
            }
        } else if (b == 0 && EolScanner.ZeroRun > 12) {
            store = false;   // surplus fill
        }
    }

    if (store && PageData.EopBytes == 0) StoreByte(b);

    if (EolScanner.RtcSeen) {
        ++PageData.EopBytes;
        if (RawPageData() && !PageData.EndOfStream) {
            PageData.EndOfStream = true;
            SettleZyxelLine();
        }
    }
}

} // namespace

void ProcessPageByte(uint8_t b)
{
    if (RawPageData() || b != Dle) {
        HandleDataByte(b);
        return;
    }
    uint8_t n = 0;
    if (!ReadDleFollower(n)) {
        logshow("No data after DLE, page ended");
        EndOfStream();
        return;
    }
    if (n == Etx) {
        EndOfStream();
    } else if (n == Dle) {
        HandleDataByte(Dle);
    } else if (Settings.ExarDleMode) {
        // These modems pass DLE on unescaped: both bytes are data.
        HandleDataByte(Dle);
        HandleDataByte(n);
    } else {
        writeln("DLE/error -> {" + NumberToText(n) + "}");
        logwrite("unknown dle escape sequence [" + NumberToText(n) + "]");
    }
}

void ReceivePageData()
{
    // A 2-D session switches the format to ZFAX while the file is still
    // without pages: the file starts again in the format the pages need.
    if (FaxFile.Handle >= 0 && FaxFile.Format != Settings.FaxFormat && FaxFile.PagesWritten == 0) {
        MakeTemporaryFaxFile();
        Receive.SessionBytes = int32_t(Pages.PageStart[1]);
        Receive.KeptBytes = int32_t(Pages.PageStart[1]);
    }

    ++Receive.PagesReceived;
    PageData.PageStartMs = monoms();
    if (PageData.PageStartMs == 0) PageData.PageStartMs = 1;
    ShowField(FieldPageNumber, NumberToText(Receive.PagesReceived));
    switch (Run.Dialect) {
    case FaxDialect::Class2:
    case FaxDialect::Class20:   // DC2 tells the modem to start the page data
        putbyte(Dc2);
        sendsbytes();
        break;
    case FaxDialect::Class1:
    case FaxDialect::Zyxel:
        break;
    }
    T4StartDecoder(PageDecoder, (Session.PageFlags & PageTwoDim) ? CodingMr : CodingMh,
                   WidthFromText(PageWidthText(Session.CapabilityList)));
    PageData.EmergencyCount = 0;
    int64_t lastData = monoms();
    setstatus("Receiving Page " + NumberToText(Receive.PagesReceived));

    // A page cut short (image time-out, silent line, carrier lost, a
    // termination signal) still gets what was received and its RTC below: it
    // counts as received.
    bool stopped = false;
    for (;;) {
        if (PageData.PageBytes > 0 && MsSince(lastData) > PageData.ImageTimeoutMs) {
            logshow("5-Second IMAGE Timeout!!!");
            Receive.SessionEnded = true;
            break;
        }
        if (MsSince(lastData) > PageData.SilenceLimitMs) {
            logshow("No page data for " + NumberToText(PageData.SilenceLimitMs / 1000) + " seconds");
            Receive.SessionEnded = true;
            break;
        }
        if (InFaxSession() && StopRequested()) {
            stopped = true;
            Receive.SessionEnded = true;
            break;
        }
        if (keypressed()) emergencykey(PageData.EmergencyCount);
        if (RawPageData() && !carrier()) {
            logshow("Loss of fax carrier!");
            Receive.SessionEnded = true;
            break;
        }
        uint8_t b = 0;
        bool took = false;
        while (takebyte(b)) {
            took = true;
            if (PageData.EndOfStream) break;   // the byte after the end is dropped
            ProcessPageByte(b);
        }
        if (took) lastData = monoms();
        if (PageData.EndOfStream) break;
        // The next bytes, a key or signal, or the first of the limits above.
        int64_t deadline = lastData + PageData.SilenceLimitMs + 1;
        if (PageData.PageBytes > 0 && lastData + PageData.ImageTimeoutMs + 1 < deadline)
            deadline = lastData + PageData.ImageTimeoutMs + 1;
        if (Run.Dialect == FaxDialect::Zyxel && monoms() + CarrierLookMs < deadline) deadline = monoms() + CarrierLookMs;
        rwait(deadline);
    }

    if (!PageData.EndOfStream) PageData.PageBytes += PageData.PageBufferCount;
    while (T4DecodeEnd(PageDecoder)) {
    }
    CopyQuality.Rows = PageDecoder.Rows;
    CopyQuality.BadRows = PageDecoder.BadRows;
    CopyQuality.LongestBadRun = PageDecoder.LongestBadRun;
    logwrite("page [#" + NumberToText(Receive.PagesReceived) + "]  rows [" + NumberToText(PageDecoder.Rows) +
             "]  bad rows [" + NumberToText(PageDecoder.BadRows) + "]  longest bad run [" +
             NumberToText(PageDecoder.LongestBadRun) + "]");
    WriteFaxBuffer();
    PageData.PageBufferCount = 0;
    write("\r");
    if (!EolScanner.RtcSeen) {
        logshow("WARNING: RTC not detected (" + NumberToText(EolScanner.EolRun) + ")");
        // Bits of a cut line still waiting for their byte go out first.
        if (Settings.AlignScanLines && PageData.Carry != 0) Append(StoredOrder(PageData.Carry));
        const bool twoD = (Session.PageFlags & PageTwoDim) != 0;
        const uint16_t missing = EolScanner.EolRun < RtcEols ? uint16_t(RtcEols - EolScanner.EolRun) : 0;
        for (uint16_t i = 0; i < missing; ++i) {
            Append(StoredOrder(0x00));
            if (twoD && Settings.AlignScanLines) {
                // The EOL ends on the byte boundary like every other; its
                // tag bit starts the next byte.
                Append(StoredOrder(0x80));
                Append(StoredOrder(0x01));
            } else {
                Append(StoredOrder(twoD ? 0xC0 : 0x80));
            }
        }
        WriteFaxBuffer();
        EolScanner.EolRun = 0;
    }
    logwrite("Extra Bytes; BOP=" + NumberToText(PageData.BopBytes) + ", EOP=" + NumberToText(PageData.EopBytes));
    PageData.PageBufferCount = 0;
    PageData.PageComplete = true;
    if (stopped) {
        // A termination signal ends the session as a time-out does, with
        // this page kept.
        logwrite("termination signal");
        AbortSession(AbortResponseTimeout);
    }
}

namespace {

void WriteFaxBuffer()
{
    tickelapsed();
    Receive.SessionBytes += PageData.PageBufferCount;
    if (PageData.PageStartMs != 0) {
        const int64_t elapsed = MsSince(PageData.PageStartMs);
        PageData.CpsText = elapsed == 0 ? Text("9999")
                                        : CutText(NumberToText(int32_t(int64_t(PageData.PageBytes) * 1000 / elapsed)), 5);
        ShowField(FieldCps, PadBlank(PageData.CpsText + " cps", PanelFigureWidth));
        ShowField(FieldPageLines, PadBlank(NumberToText(EolScanner.LineCount) + " lct", PanelFigureWidth));
        ShowField(FieldTotalLines, PadBlank(NumberToText(EolScanner.TotalLineCount) + " lct", PanelFigureWidth));
    }
    ShowField(FieldBinarySize, NumberToText(Receive.SessionBytes));
    if (PageData.PageBufferCount > 0) {
        const int32_t written = WriteFaxData(PageData.PageBuffer, PageData.PageBufferCount);
        if (written < PageData.PageBufferCount) {
            writeln("Disk Write Error??");
            logwrite("Disk Write Error??");
            KeepPagesAndFail();
        }
    }
    if (Receive.PagesReceived != 0)
        setstatus("Receiving Page " + NumberToText(Receive.PagesReceived) + " (" + PageData.CpsText + " cps, " +
                  NumberToText(EolScanner.LineCount) + " scan lines, " + NumberToText(Receive.SessionBytes / 1024) +
                  "K)");
}

} // namespace
