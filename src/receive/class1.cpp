// Class 1 reception: the program conducts phase B itself (CSI and DIS out,
// TSI and DCS in, the training check), starts the page carrier, and confirms
// every page after the remote's MPS, EOP or EOM.
#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "receive/page.h"
#include "receive/receive.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/hdlc.h"
#include "t30/outcome.h"

Class1LimitsRecord Class1Limits;

namespace {

constexpr int CsiDisTries = 3;
constexpr uint8_t MaxRetrains = 6;
constexpr int RepeatPauseMs = 30;
constexpr uint8_t PostPageWaitSeconds = 5;
// +FCERROR (+F4) means the modem hears another carrier than the one asked
// for, mostly the remote's V.21 frames. A few repeats ride out the end of a
// frame; then the remote is taken to be sending frames, which are received.
constexpr int CarrierRepeats = 4;
// After a DLE in received data: SUB stands for two DLE data bytes.
constexpr uint8_t Sub = 0x1A;

// Sends AT+FRM=<code> and waits for its CONNECT; a +FCERROR or +F4 on the
// way repeats the command, up to CarrierRepeats times: false when the modem
// still hears another carrier then (it is back in command state). The modem
// answers each line within ResponseTimeout; the repeats together get the
// same bound.
bool StartCarrier(uint8_t code, const char* screenText, const char* logText, const char* sentText = nullptr)
{
    const Text command = "AT+FRM=" + NumberToText(code) + "\r";
    const int64_t start = monoms();
    sendstring(command, 0);
    if (sentText) logwrite(sentText);
    for (int repeats = 0;;) {
        readresponse();
        if (Modem.LastResponse == "CONNECT") return true;
        if (Modem.LastResponse == "+FCERROR" || Modem.LastResponse == "+F4") {
            writeln(screenText);
            logwrite(logText);
            if (MsSince(start) > Class1Limits.CarrierWaitMs) AbortSession(AbortResponseTimeout);
            if (++repeats > CarrierRepeats) return false;
            sendstring(command, RepeatPauseMs);
        }
    }
}

// A training check or page that never came: the remote sends frames (its
// DCS again). Counted as a retrain, so a remote that never gets through
// ends the session as too many FTTs do.
void CarrierLost(const char* what)
{
    logwrite(Text("no ") + what + " carrier, the remote sends frames");
    if (++Session.RetrainCount > MaxRetrains) AbortSession(AbortRetrain);
}

// Identification and capabilities, up to three tries; returns once a frame came.
void SendCsiDis()
{
    for (int tries = 1;; ++tries) {
        if (tries > CsiDisTries) AbortSession(AbortNoDcs);
        if (tries > 1) {
            writeln("No response, resending...");
            logwrite("no reponse (csi/dis), resending frames");
            sendcommand("AT");
        }
        // On the first try of a call the modem is already sending flags
        // after answering.
        if (Receive.PagesReceived > 0 || tries > 1) StartHdlcTransmit();
        SendIdFrame("CSI");
        BuildDisFrame();
        SendFrame("DIS");
        ExpectOkAfterFinalFrame();
        Modem.FrameWait = true;
        ReceiveFrame(true);
        Modem.FrameWait = false;
        if (Modem.FrameArrived) return;
    }
}

// The remote's frames up to a confirmed training check: false when the
// remote disconnected. The first pass takes the frame already received.
bool FrameLoop(bool haveFrame)
{
    for (bool first = haveFrame;; first = false) {
        if (!first) ReceiveFrame(true);
        const uint8_t fcf = Frame.FrameBuffer[2];
        if (fcf >= 0xFA) {
            logwrite("dcn frame");
            Receive.SessionEnded = true;
            return false;
        }
        if (fcf == FcfNsf) {
            ShowNsf();
        } else if (fcf == FcfTsi) {
            logwrite("tsi frame");
            TakeRemoteId(0);
        } else if (fcf == FcfDcs) {
            logwrite("dcs frame");
            DecodeCapabilities(true);
        }
        if (Frame.FrameBuffer[1] != FrameControlFinal) continue;
        if (TrainingCheck()) return true;
    }
}

// Phase B: false when the remote disconnected.
bool PhaseB()
{
    SendCsiDis();
    return FrameLoop(true);
}

// What a training check showed: its data bytes (DLE stuffing undone) and
// those of them other than zero, over the whole check and over its first
// 1.5 s at the rate (the check as sent; a modem hands over some bytes of the
// carrier's end after it), and the longest run of zero bytes in those 1.5 s.
struct TcfMeasure {
    uint16_t Window = 0;       // bytes in 1.5 s at the rate
    uint16_t Total = 0;
    uint16_t Bad = 0;
    uint16_t WindowBad = 0;
    uint16_t Run = 0;
    uint16_t LongestRun = 0;
};

void CountTcfByte(TcfMeasure& m, uint8_t b)
{
    const bool inWindow = m.Total < m.Window;
    ++m.Total;
    if (m.Total % 100 == 0) write("#");
    if (b == 0) {
        if (inWindow && ++m.Run > m.LongestRun) m.LongestRun = m.Run;
        return;
    }
    ++m.Bad;
    if (inWindow) ++m.WindowBad;
    m.Run = 0;
}

// The check's verdict: the page will arrive when the zeros ran unbroken for
// at least half the check and at most 0.5 % of its bytes were wrong (a rule
// measured on the noisy line: weaker checks were followed by damaged pages).
bool TcfNeedsRetrain(const TcfMeasure& m)
{
    const uint32_t runMs = uint32_t(m.LongestRun) * 1500 / (m.Window ? m.Window : 1);
    return runMs < Class1Limits.TcfZeroRunMs || uint32_t(m.WindowBad) * 1000 > uint32_t(m.Window) * Class1Limits.TcfBadPerMille;
}

// MCF, RTP or RTN for the page just received, by its bad rows against the
// copy-quality settings. A page the decoder found no row in (a white line
// is stored for it) is confirmed as before.
uint8_t PageAnswer()
{
    const CopyQualityRecord& q = CopyQuality;
    if (q.Rows == 0) return FcfMcf;
    const int64_t bad = int64_t(q.BadRows) * 100;
    if (q.LongestBadRun > Settings.CopyQualityRtnRun || bad > int64_t(Settings.CopyQualityRtnPercent) * q.Rows)
        return FcfRtn;
    if (bad > int64_t(Settings.CopyQualityRtpPercent) * q.Rows) return FcfRtp;
    return FcfMcf;
}

} // namespace

bool TrainingCheck()
{
    setstatus("Training");
    writeln("Waiting to train.");
    if (!StartCarrier(SessionModulation().TcfCode, "Fax devices not synchronized!", "+fcerror!! (train)")) {
        CarrierLost("training check");
        return false;
    }

    writeln("Checking line quality.");
    TcfMeasure m;
    m.Window = SpeedTable[SessionModulation().SpeedIndex].TcfLength;
    bool seenData = false;
    bool afterDle = false;
    const int64_t start = monoms();
    for (;;) {
        if (InFaxSession() && StopRequested()) {
            logwrite("termination signal");
            AbortSession(AbortResponseTimeout);
        }
        // A TCF whose DLE ETX never comes must not hold the line for ever.
        if (MsSince(start) > Class1Limits.TcfGuardMs) {
            writeln("");
            logwrite("training check: no end of data within " + NumberToText(Class1Limits.TcfGuardMs / 1000) +
                     " seconds");
            AbortSession(AbortHdlcTimeout);
        }
        uint8_t b;
        if (!takebyte(b)) {
            rwait(start + Class1Limits.TcfGuardMs + 1);
            continue;
        }
        // The line feed that ends the CONNECT line is not training data.
        if (!seenData) {
            seenData = true;
            if (b == 0x0A) continue;
        }
        if (afterDle) {
            afterDle = false;
            if (b == Etx) break;
            if (b == Dle) CountTcfByte(m, Dle);
            else if (b == Sub) {   // DLE SUB: two DLE data bytes
                CountTcfByte(m, Dle);
                CountTcfByte(m, Dle);
            }
            continue;
        }
        if (b == Dle) afterDle = true;
        else CountTcfByte(m, b);
    }
    writeln("");
    const uint32_t runMs = uint32_t(m.LongestRun) * 1500 / (m.Window ? m.Window : 1);
    const Text quality = "TCF Quality=" + NumberToText(m.Bad) + "/" + NumberToText(m.Total) + " bad/total";
    writeln(quality);
    logwrite(quality + ", zeros for " + NumberToText(int32_t(runMs)) + " ms, " + NumberToText(m.WindowBad) +
             " bad in 1.5 s");

    ReadUntil("NO CARRIER");
    // The training check's carrier is gone: CFR or FTT keeps the turnaround.
    RemoteSignalEnded();
    StartHdlcTransmit();
    if (Settings.RetrainOnErrors && TcfNeedsRetrain(m)) {
        BuildShortFrame(FcfFtt);
        SendFrame("FTT");
        logshow("ORLIX requests RETRAIN(FTT)");
        // The sender names its next modulation in its DCS; until then the
        // next slower one is expected.
        FallBackModulation();
        ++Session.RetrainCount;
        if (Session.RetrainCount > MaxRetrains) AbortSession(AbortRetrain);
        ReadUntil("OK");
        return false;
    }
    BuildShortFrame(FcfCfr);
    SendFrame("CFR");
    ReadUntil("OK");
    return true;
}

bool BeforePageClass1()
{
    writeln("{Video shutoff}");
    if (Settings.ScreenMode == 0) Settings.ScreenMode = 1;
    // After an RTN the sender trains again with DCS and TCF, no DIS first.
    if ((Receive.PagesReceived == 0 && !CopyQuality.Held) || Receive.NewDocument) {
        if (!PhaseB()) return false;
    }
    // A remote that did not hear the CFR sends DCS and TCF again instead
    // of the page; so does one that sends a page answered RTN again.
    bool retrained = false;
    while (!StartCarrier(SessionModulation().DataCode, "--> FAKE-RETRAIN", "+fcerror!! (image)", "Receive Train Okay")) {
        CarrierLost("page");
        if (!FrameLoop(false)) return false;
        retrained = true;
    }
    // A sender that goes on after RTN without training again sends the next
    // page: the held one is a page of its own, kept as it came.
    if (!retrained) KeepHeldPage();
    return true;
}

void AfterPageClass1()
{
    ReadUntil("NO CARRIER");
    writeln("Page data received.");
    Modem.ConnectWaitSeconds = PostPageWaitSeconds;
    Modem.FrameWait = true;
    ReceiveFrame(true);
    Modem.FrameWait = false;
    if (!Modem.FrameArrived) {
        Receive.SessionEnded = true;
        return;
    }
    switch (Frame.FrameBuffer[2]) {
    case FcfMps:
        setstatus("Waiting for next page");
        logwrite("mps frame");
        Receive.SessionEnded = false;
        Receive.NewDocument = false;
        break;
    case FcfEop:
        setstatus("End of fax document");
        logwrite("eop frame");
        Receive.EopReceived = true;
        Receive.NewDocument = false;
        break;
    case FcfEom:
        writeln("<<< NEW DOCUMENT FOLLOWS >>>");
        logwrite("eom/multidocument frame");
        Receive.SessionEnded = false;
        Receive.NewDocument = true;
        break;
    default:
        break;
    }
    // The page held after an RTN has come again: one copy of it stays.
    TakeBetterCopy();
    // The answer follows the page's copy quality; a page confirmed (MCF,
    // RTP) is in the file on disk first: a run killed after the
    // confirmation still has it. A page answered RTN waits for its copy
    // sent again, and the session goes on to see whether it comes.
    const uint8_t answer = PageAnswer();
    if (answer == FcfRtn) {
        HoldPageForResend();
        Receive.EopReceived = false;
        Receive.NewDocument = false;
        Receive.SessionEnded = false;
    } else {
        KeepPageBeforeConfirming();
    }
    StartHdlcTransmit();
    BuildShortFrame(answer);
    SendFrame(answer == FcfMcf ? "MCF" : answer == FcfRtp ? "RTP" : "RTN");
    ReadUntil("OK");
    if (Receive.EopReceived) {
        delay(200);
        Receive.SessionEnded = true;
    }
}
