#include "t30/hdlc.h"

#include <cstring>

#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/outcome.h"

FrameRecord Frame;

namespace {

constexpr uint8_t LineFeed = 0x0A;
constexpr int IdLength = 20;            // FIF octets of a TSI or CSI
constexpr int IdFrameLength = 25;
constexpr int CheckOctets = 2;          // passed on by the modem after the FIF
// Bytes of a received frame kept in the buffer; DLE ETX follows them.
constexpr int MaxFrameBytes = FrameCapacity - 2;
constexpr int HeaderBytes = 3;          // address, control, FCF
// Frames read on after a damaged one before its sequence counts as ended.
constexpr int MaxSequenceFrames = 16;

void AppendTrace(const Text& piece)
{
    if (Frame.FrameTrace.size() + piece.size() <= MaxTextLength) Frame.FrameTrace += piece;
}

// AT+FRH=3 until CONNECT, retrying NO CARRIER. False when the FrameWait limit
// expired and no frame is coming.
bool RequestFrame()
{
    int noCarrier = 0;
    sendstring("AT+FRH=3\r", CommandGuard);
    for (;;) {
        const uint16_t saved = Modem.ResponseTimeout;
        Modem.ResponseTimeout = Frame.FrameLineSeconds;
        readresponse();
        Modem.ResponseTimeout = saved;
        if (!Modem.FrameArrived) return false;
        if (Modem.LastResponse == "NO CARRIER") {
            if (++noCarrier > Frame.MaxCarrierRetries) AbortSession(AbortHdlcTimeout);
            writeln("Carrier not present, retrying...");
            sendstring("AT+FRH=3\r", CommandGuard);
        } else if (Modem.LastResponse == "CONNECT") {
            return true;
        }
    }
}

// Takes the frame bytes from the port up to DLE ETX, undoing the DLE doubling.
// Returns false when the frame did not fit the buffer (its excess is dropped).
bool ReadFrameBytes()
{
    int count = 0;
    bool fits = true;
    bool dlePending = false;
    auto store = [&](uint8_t b) {
        if (count >= MaxFrameBytes) {
            fits = false;
            return;
        }
        Frame.FrameBuffer[count++] = b;
        AppendTrace("." + NumberToText(b));
    };

    Frame.FrameLength = 0;
    writeln("Receiving HDLC frame...");
    const int64_t start = monoms();
    // The frame must be whole before its guard time has passed.
    const int64_t guardEnd = start + (int64_t(Frame.FrameGuardSeconds) + 1) * 1000;
    for (;;) {
        uint8_t b;
        if (takebyte(b)) {
            if (dlePending) {
                dlePending = false;
                if (b == Etx) break;
                if (b != Dle) store(Dle);   // a DLE pair T.31 does not define stays as it came
                store(b);
            } else if (b == Dle) {
                dlePending = true;
            } else if (!(b == LineFeed && count == 0)) {
                store(b);
            }
            Frame.FrameLength = uint8_t(count);
        } else {
            rwait(guardEnd);
        }
        if (MsSince(start) / 1000 > Frame.FrameGuardSeconds) {
            logdebug("HR=[" + Frame.FrameTrace + "]");
            AbortSession(AbortHdlcTimeout);
        }
    }
    // A frame too short for address, control and FCF reads as zeros there.
    if (count < HeaderBytes) count = HeaderBytes;
    Frame.FrameBuffer[count] = Dle;
    Frame.FrameBuffer[count + 1] = Etx;
    Frame.FrameLength = uint8_t(count + 2);
    AppendTrace(".16.3");
    return fits;
}

// One frame from the modem: its bytes, its name with the canonical value,
// and the modem's verdict on its check sequence.
FrameResult TakeFrame(bool reissue)
{
    Modem.FrameArrived = true;
    Frame.FrameTrace.clear();
    std::memset(Frame.FrameBuffer, 0, sizeof Frame.FrameBuffer);
    Frame.FrameLength = 0;

    if (reissue && !RequestFrame()) return FrameMissing;
    const bool fits = ReadFrameBytes();

    const FrameName* row = LookupFrame(Frame.FrameBuffer[2]);
    const Text name = row ? row->Name : UnknownFrameName;
    if (row) Frame.FrameBuffer[2] = row->Stored;

    if (!Frame.FrameTrace.empty()) Frame.FrameTrace.erase(0, 1);
    logdebug("hr=" + name + ":[" + Frame.FrameTrace + "]");
    if (!row) logwrite("UNKNOWN T.30 FRAME");
    if (!fits) logwrite("HDLC frame longer than the frame buffer, discarded");

    // The verdict is not part of the wait for a frame: ResponseTimeout
    // bounds it, not FrameWait. Its ERROR is the frame's, not the line's.
    const bool frameWait = Modem.FrameWait;
    Modem.FrameWait = false;
    Modem.FrameVerdict = true;
    ReadUntil("OK", "ERROR");
    Modem.FrameVerdict = false;
    RemoteSignalEnded();
    Modem.FrameWait = frameWait;

    const bool damaged = Modem.ErrorTest || Modem.LastResponse == "ERROR" || !fits;
    Modem.ErrorTest = false;
    if (damaged) {
        logwrite("Damaged <" + name + "> frame");
        return FrameDamaged;
    }
    setcolor(ColourMagentaOnBlue);
    writeln("Received <" + name + "> frame");
    setcolor(ColourNormal);
    return FrameGood;
}

// After a damaged frame: the rest of its sequence is read and dropped, so
// that nothing is sent while the remote is still sending. A final frame
// ends the sequence; so does a pause longer than SequenceGapSeconds (the
// damaged frame was the last one, its control octet not to be trusted).
// The modem is in command mode afterwards.
void ReadToSequenceEnd()
{
    if (Frame.FrameBuffer[1] == FrameControlFinal) return;
    const bool frameWait = Modem.FrameWait;
    const uint8_t limit = Modem.ConnectWaitSeconds;
    Modem.FrameWait = true;
    Modem.ConnectWaitSeconds = Frame.SequenceGapSeconds;
    for (int n = 0; n < MaxSequenceFrames; ++n) {
        if (TakeFrame(true) == FrameMissing) {
            // The modem still waits for a frame; a command line stops it.
            sendcommand("AT");
            break;
        }
        if (Frame.FrameBuffer[1] == FrameControlFinal) break;
    }
    Modem.FrameWait = frameWait;
    Modem.ConnectWaitSeconds = limit;
    Modem.FrameArrived = true;
}

// CRP: the remote is asked to send its last command sequence again.
void RequestRepeat()
{
    const Text note = "REQUESTING FRAME REPEAT!";
    logwrite(note);
    writeln(note);
    StartHdlcTransmit();
    BuildShortFrame(FcfCrpSent);
    SendFrame("crp");
    ReadUntil("OK");
}

} // namespace

const FrameName* LookupFrame(uint8_t fcf)
{
    for (const FrameName& row : FrameNames)
        if (row.Received == fcf) return &row;
    return nullptr;
}

int FifLength()
{
    int n = int(Frame.FrameLength) - HeaderBytes - CheckOctets - 2;
    return n > 0 ? n : 0;
}

uint8_t FifOctet(int n)
{
    if (n < 1 || n > FifLength()) return 0;
    return Frame.FrameBuffer[HeaderBytes + n - 1];
}

Text FrameIdText()
{
    Text id;
    for (int n = IdLength; n >= 1; --n)
        id.push_back(n <= FifLength() ? char(FifOctet(n)) : ' ');
    return id;
}

Text DleEncode(const uint8_t* bytes, int count)
{
    Text wire;
    for (int i = 0; i < count; ++i) {
        wire.push_back(char(bytes[i]));
        if (bytes[i] == Dle) wire.push_back(char(Dle));
    }
    return wire;
}

void BuildShortFrame(uint8_t fcf)
{
    const uint8_t frame[] = {FrameAddress, FrameControlFinal, fcf, Dle, Etx};
    std::memcpy(Frame.FrameBuffer, frame, sizeof frame);
    Frame.FrameLength = sizeof frame;
}

void StartHdlcTransmit()
{
    sendturnaround("AT+FTH=3\r");
    for (;;) {
        readresponse();
        if (Modem.LastResponse == "CONNECT") return;
        if (Modem.LastResponse == "ERROR") sendstring("AT+FTH=3\r", CommandGuard);
    }
}

void SendFrame(const Text& name)
{
    setcolor(ColourMagentaOnBlue);
    writeln("Sending <" + name + "> frame");
    setcolor(ColourNormal);

    // The buffer ends with the DLE ETX that closes the frame; everything in
    // front of it goes out with its DLE octets doubled.
    const int length = Frame.FrameLength;
    int body = length;
    if (length >= 2 && Frame.FrameBuffer[length - 2] == Dle && Frame.FrameBuffer[length - 1] == Etx) body = length - 2;
    Frame.FrameTrace.clear();
    for (int i = 0; i < length; ++i) AppendTrace(NumberToText(Frame.FrameBuffer[i]) + " ");
    for (char c : DleEncode(Frame.FrameBuffer, body)) putbyte(uint8_t(c));
    putbyte(Dle);
    putbyte(Etx);
    sendsbytes();

    if (!Frame.FrameTrace.empty()) Frame.FrameTrace.pop_back();
    logdebug("hs=" + name + ":[" + Frame.FrameTrace + "]");
}

void ExpectOkAfterFinalFrame()
{
    readresponse();
    if (Modem.LastResponse == "OK") return;
    const Text failure = "no \"OK\" for <DIS>";
    writeln(failure);
    logwrite(failure);
    terminate(ErrorlevelFailure);
}

void SendIdFrame(const Text& name)
{
    if (name == "TSI") StartHdlcTransmit();
    const Text id = CutText(Settings.StationId, IdLength);
    Frame.FrameBuffer[0] = FrameAddress;
    Frame.FrameBuffer[1] = FrameControlMore;
    Frame.FrameBuffer[2] = name == "TSI" ? FcfTsi : FcfCsi;
    // The identity last character first, then the blanks: the first
    // character goes out just before the padding, as T.30 has it.
    const int length = int(id.size());
    for (int n = 1; n <= IdLength; ++n)
        Frame.FrameBuffer[HeaderBytes + n - 1] = n <= length ? uint8_t(id[std::size_t(length - n)]) : uint8_t(' ');
    Frame.FrameBuffer[HeaderBytes + IdLength] = Dle;
    Frame.FrameBuffer[HeaderBytes + IdLength + 1] = Etx;
    Frame.FrameLength = IdFrameLength;

    SendFrame(name);
    readresponse();
    if (Modem.LastResponse != "CONNECT") {
        const Text failure = "no CONNECT for <CSI>";
        writeln(failure);
        logwrite(failure);
        terminate(ErrorlevelFailure);
    }
}

void ReceiveFrame(bool reissue)
{
    for (;;) {
        if (TakeFrame(reissue) != FrameDamaged) return;
        ReadToSequenceEnd();
        RequestRepeat();
        reissue = true;
    }
}

FrameResult ReceiveResponseFrame(bool reissue)
{
    const FrameResult result = TakeFrame(reissue);
    if (result == FrameDamaged) ReadToSequenceEnd();
    return result;
}

void ShowNsf()
{
    Text text;
    if (Frame.FrameLength >= 7) {
        const int count = Frame.FrameLength - 6;
        for (int i = 2; i < 2 + count; ++i) {
            const uint8_t b = Frame.FrameBuffer[i];
            if (b >= 0x20 && b <= 0x7E) text.push_back(char(b));
        }
    }
    setcolor(ColourYellowOnBlue);
    writeln(text);
    setcolor(ColourNormal);
    logwrite("<NSF> [" + text + "]");
}

void RequestDisconnect()
{
    switch (Run.Dialect) {
    case FaxDialect::Class1:
        StartHdlcTransmit();
        BuildShortFrame(FcfDcn);
        SendFrame("DCN");
        ReadUntil("OK");
        break;
    case FaxDialect::Class20:
        sendcommand("AT+FKS");
        break;
    case FaxDialect::Class2:
    case FaxDialect::Zyxel:
        sendcommand("AT+FK");
        break;
    }
}
