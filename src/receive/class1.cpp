// Class 1 reception: the program conducts phase B itself (CSI and DIS out,
// TSI and DCS in, the training check), starts the page carrier, and confirms
// every page after the remote's MPS, EOP or EOM.
#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "receive/page.h"
#include "receive/receive.h"
#include "serial/serial.h"
#include "shell/settings.h"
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

// The TCF verdict: more than 25 % of the bytes other than 0 asks for a
// retrain (integer percent, as the check has always counted).
bool TcfNeedsRetrain(uint16_t bad, uint16_t total)
{
    return total > 0 && uint32_t(bad) * 100 / total > 25;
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
    uint16_t total = 0;
    uint16_t bad = 0;
    uint8_t window[2] = {0, 0};
    int slot = 0;
    bool seenData = false;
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
        if (!readbyte(b)) continue;
        // The line feed that ends the CONNECT line is not training data.
        if (total == 0 && b == 0x0A && !seenData) {
            seenData = true;
            continue;
        }
        seenData = true;
        ++total;
        if (total % 100 == 0) write("#");
        if (b == 0) continue;
        ++bad;
        window[slot] = b;
        slot ^= 1;
        if ((window[0] == Dle && window[1] == Etx) || (window[0] == Etx && window[1] == Dle)) break;
    }
    delay(10);
    bad = bad >= 2 ? uint16_t(bad - 2) : 0;
    writeln("");
    const Text quality = "TCF Quality=" + NumberToText(bad) + "/" + NumberToText(total) + " bad/total";
    writeln(quality);
    logwrite(quality);

    ReadUntil("NO CARRIER");
    StartHdlcTransmit();
    if (Settings.RetrainOnErrors && TcfNeedsRetrain(bad, total)) {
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
    if (Receive.PagesReceived == 0 || Receive.NewDocument) {
        if (!PhaseB()) return false;
    }
    // A remote that did not hear the CFR sends DCS and TCF again instead
    // of the page.
    while (!StartCarrier(SessionModulation().DataCode, "--> FAKE-RETRAIN", "+fcerror!! (image)", "Receive Train Okay")) {
        CarrierLost("page");
        if (!FrameLoop(false)) return false;
    }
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
    // The page is confirmed whatever frame came, once it is in the file on
    // disk: a run killed after the confirmation still has it.
    KeepPageBeforeConfirming();
    StartHdlcTransmit();
    BuildShortFrame(FcfMcf);
    SendFrame("MCF");
    ReadUntil("OK");
    if (Receive.EopReceived) {
        delay(200);
        Receive.SessionEnded = true;
    }
}
