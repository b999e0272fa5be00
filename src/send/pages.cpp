#include "send/pages.h"

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "modem/modem.h"
#include "send/pageack.h"
#include "send/sendlog.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/hdlc.h"
#include "t30/outcome.h"
#include "t4/eolscan.h"
#include "t4/pump.h"

SendStateRecord SendState;

namespace {

constexpr uint8_t Xoff = 0x13;
constexpr int MaxRetrains = 6;        // the seventh FTT of a run ends it
constexpr int PostPageTries = 4;      // MPS/EOP sent this often before abort 50
// TSI/DCS with the training check sent this often without a usable answer
// before the call ends (a first try and three repeats, as for MPS/EOP).
constexpr int TrainingTries = 4;
// A damaged opening DIS sequence is waited out this often (the remote
// repeats its DIS when nobody answers) before the call ends.
constexpr int DisTries = 4;
// After the training check and after MPS/EOP, before listening for the
// remote's answer (it comes after the remote's turnaround, behind a second
// of flags).
constexpr int AnswerListenPauseMs = 200;
// How long a response to the training check may take to start.
constexpr uint8_t TrainingAnswerWaitSeconds = 3;
// A modem that stopped the training check with XOFF gets this long to send
// the next byte (normally its XON) before the check goes on without it: the
// whole check is 1.5 seconds of line time, so a longer pause means the XON
// was lost, and waiting for ever would hang the call.
constexpr int64_t XoffWaitMs = 10000;
constexpr int XoffLookBytes = 64;
// After the remote's answer to the last page (or to a page it refused) the
// outcome is known and the remote needs no answer to DCN: the modem's
// CONNECT and OK around it are each waited for this long at most.
constexpr uint8_t DisconnectWaitSeconds = 5;

// The page engine blanks the page size field from its first cell to the panel's edge.
constexpr int PageBytesClearWidth = 25;

// The send log reads how far the run got from its own record.
void SyncProgress()
{
    SendProgress.SendOffset = Pump.SendOffset;
    SendProgress.CurrentPage = PageSource.CurrentPage;
}

bool IsDisconnect(uint8_t fcf) { return fcf >= 0xFA; }

// The session abort of a sender's protocol failure; it shows the modem's last line.
[[noreturn]] void AbortSend(uint8_t reason)
{
    Outcome.AbortText = Modem.LastResponse;
    AbortSession(reason);
}

// Holds screen updates back during a training exchange (quiet screens stay quiet).
void HoldScreen()
{
    if (Settings.ScreenMode == 0) Settings.ScreenMode = 1;
}

void ReleaseScreen()
{
    if (Settings.ScreenMode == 1) Settings.ScreenMode = 0;
}

// The remote's opening frames up to the final one: NSF shown, CSI taken as
// the remote's identity, DIS decoded as the remote's capabilities. The first
// frame of the call needs no AT+FRH=3: the dial result left the modem
// receiving frames. A sequence with a damaged frame is dropped unanswered:
// the remote sends its DIS again when no command comes.
void ReceiveRemoteCapabilities()
{
    int damaged = 0;
    for (;;) {
        const FrameResult result = ReceiveResponseFrame(SendState.FirstFrameSeen);
        SendState.FirstFrameSeen = true;
        if (result != FrameGood) {
            logwrite("damaged dis, waiting for its repeat");
            if (++damaged >= DisTries) AbortSend(AbortHdlcTimeout);
            continue;
        }
        const uint8_t fcf = Frame.FrameBuffer[2];
        if (fcf == FcfNsf) ShowNsf();
        else if (fcf == FcfCsi) TakeRemoteId(0);
        else if (fcf == FcfDis) DecodeCapabilities(false);
        if (Frame.FrameBuffer[1] == FrameControlFinal) return;
    }
}

// The remote's response to a command, up to its final frame: the final
// frame's control value, or 0 when a frame of it came damaged or none began
// within the FrameWait limit. After 0 the command is due again; the modem
// may still be waiting for a frame, which the next command line stops.
uint8_t ReceiveResponse()
{
    Modem.FrameWait = true;
    FrameResult result;
    do result = ReceiveResponseFrame(true);
    while (result == FrameGood && Frame.FrameBuffer[1] != FrameControlFinal);
    Modem.FrameWait = false;
    return result == FrameGood ? Frame.FrameBuffer[2] : 0;
}

// The first modulation to train with: the fastest the remote's DIS offers,
// never above the modem's (or the command line's) speed limit.
void ChooseFirstSpeed()
{
    ChooseFirstModulation(Run.MaxSendSpeed < SpeedCount ? Run.MaxSendSpeed : SpeedCount - 1);
}

// The bit rate of the modulation the next training uses.
void ShowSpeed()
{
    const ModulationRow& row = SessionModulation();
    Session.BitRate = SpeedTable[row.SpeedIndex].BitRate;
    if (Session.BitRate != SendState.LastLoggedRate) {
        logwrite("new dce [" + NumberToText(Session.BitRate) + "]");
        SendState.LastLoggedRate = Session.BitRate;
    }
    ShowField(FieldSpeed, row.Name);
}

// The training check: zero bytes for 1.5 seconds at the row's rate. An XOFF
// from the modem pauses it until the modem's next byte.
void SendTrainingCheck()
{
    const uint16_t length = SpeedTable[SessionModulation().SpeedIndex].TcfLength;
    writeln("Doing <TCF> training check(X1X0)");
    HoldScreen();
    sendstring("AT+FTM=" + NumberToText(SessionModulation().TcfCode) + "\r", CommandGuard);
    ReadUntil("CONNECT");
    putbyte(0);
    for (int i = 0; i < length; ++i) {
        putbyte(0);
        uint8_t b = 0;
        // The bytes go out 512 at a time: a look at the port every 64 bytes
        // finds an XOFF before the next block as surely as one a byte.
        if (i % XoffLookBytes == 0 && readbyte(b) && b == Xoff) {
            write("{XOFF}");
            const int64_t start = monoms();
            uint8_t next = 0;
            while (!readbyte(next)) {
                if (MsSince(start) > XoffWaitMs) {
                    logwrite("no XON after XOFF in the training check, going on");
                    break;
                }
                rwait(start + XoffWaitMs + 1);
            }
        }
    }
    putbyte(Dle);
    putbyte(Etx);
    sendsbytes();
    ReleaseScreen();
    ReadUntil("OK");
}

// Phase B: the remote's DIS, then TSI, DCS and the training check until the
// remote confirms (CFR). FTT steps down to the next slower modulation the
// remote offers (V.17 9600 before V.29 9600, V.17 7200 before V.29 7200)
// and tries again; at the slowest one the same training is repeated. No
// answer, or a damaged one, sends the same TSI, DCS and training check again.
void Class1PhaseB()
{
    ReceiveRemoteCapabilities();
    ChooseFirstSpeed();
    int tries = 0;
    for (;;) {
        HoldScreen();
        SendIdFrame("TSI");
        ShowSpeed();
        BuildDcsFrame();
        SendFrame("DCS");
        ExpectOkAfterFinalFrame();
        SendTrainingCheck();
        delay(AnswerListenPauseMs);
        const uint8_t limit = Modem.ConnectWaitSeconds;
        Modem.ConnectWaitSeconds = TrainingAnswerWaitSeconds;
        const uint8_t answer = ReceiveResponse();
        Modem.ConnectWaitSeconds = limit;
        if (answer == 0) {
            if (++tries >= TrainingTries) AbortSend(AbortResponseTimeout);
            writeln("No response, resending...");
            logwrite("no response (dcs), resending frames");
            sendcommand("AT");
            continue;
        }
        tries = 0;
        if (answer == FcfFtt) {
            logshow("Remote requests RETRAIN(FTT)");
            FallBackModulation();
            if (++Session.RetrainCount > MaxRetrains) AbortSend(AbortRetrain);
        } else if (IsDisconnect(answer)) {
            AbortSend(AbortGotDcn);
        }
        if (answer == FcfCfr) {
            logwrite("transmit train (" + NumberToText(SpeedTable[Session.SpeedIndex].TcfLength) + " bytes) okay");
            return;
        }
    }
}

void Class1OpenPage()
{
    sendturnaround("AT+FTM=" + NumberToText(SessionModulation().DataCode) + "\r");
    ReadUntil("CONNECT");
    putbyte(0);
    sendsbytes();
}

// MPS or EOP for `page`, up to four times, until the remote answers with a
// frame that says what became of the page: MCF or RTP (accepted), RTN (not
// accepted) or DCN (the call ends). No answer, a damaged one, CRP or any
// other frame brings the same command again.
void Class1PostPage(int kind, uint16_t page)
{
    const bool last = kind == PostPageLast;
    for (int attempt = 1;; ++attempt) {
        if (attempt > PostPageTries) AbortSend(AbortNoMcf);
        if (attempt > 1) {
            writeln("No response, resending...");
            logwrite("no reponse (mps|eop), resending frame");
            sendcommand("AT");
            StartHdlcTransmit();
        }
        BuildShortFrame(last ? FcfEop : FcfMps);
        delay(500);
        SendFrame(last ? "EOP" : "MPS");
        ReadUntil("OK");

        delay(AnswerListenPauseMs);
        const uint8_t answer = ReceiveResponse();
        if (answer == FcfMcf || answer == FcfRtp) {
            if (answer == FcfRtp) logshow("WARNING: Retrain Postive");
            ConfirmPage(page);
            return;
        }
        if (answer == FcfRtn) {
            logshow("WARNING: Retrain NEGATIVE");
            RefusePage(page);
            return;
        }
        if (IsDisconnect(answer)) AbortSend(AbortGotDcn);
    }
}

// One line of the modem within `seconds`: true when it is `want`; false
// when the time ran out or the modem said the call has gone.
bool AwaitLineWithin(const char* want, uint8_t seconds)
{
    const bool frameWait = Modem.FrameWait;
    const uint8_t limit = Modem.ConnectWaitSeconds;
    Modem.FrameWait = true;
    Modem.ConnectWaitSeconds = seconds;
    const int64_t start = monoms();
    bool got = false;
    for (;;) {
        Modem.FrameArrived = true;
        readresponse();
        if (!Modem.FrameArrived) break;
        if (Modem.LastResponse == want) {
            got = true;
            break;
        }
        if (Modem.LastResponse == "ERROR" || Modem.LastResponse == "NO CARRIER") break;
        if (MsSince(start) > int64_t(seconds) * 1000) break;
    }
    Modem.FrameWait = frameWait;
    Modem.ConnectWaitSeconds = limit;
    return got;
}

// Class 1: DCN once the remote has answered the last page (or refused one).
// Every wait is short: whatever the modem says or leaves unsaid (a modem
// whose remote stays on the line may say nothing), the run hangs up after it.
void Class1Disconnect()
{
    sendturnaround("AT+FTH=3\r");
    if (AwaitLineWithin("CONNECT", DisconnectWaitSeconds)) {
        BuildShortFrame(FcfDcn);
        SendFrame("DCN");
        if (AwaitLineWithin("OK", DisconnectWaitSeconds)) return;
    }
    logwrite("no answer from the modem to the disconnect, hanging up");
}

// The call ends at a page the remote did not accept: the page counter shows
// that page again (the send log's page), and the remote is told.
void EndAtRefusedPage()
{
    PageSource.CurrentPage = SendState.RefusedPage;
    SyncProgress();
    switch (Run.Dialect) {
    case FaxDialect::Class1:
        Class1Disconnect();
        break;
    case FaxDialect::Class2:
    case FaxDialect::Class20:
    case FaxDialect::Zyxel:
        RequestDisconnect();
        break;
    }
}

}  // namespace

void PageEngine()
{
    writeln("Starting Page: " + NumberToText(Run.StartPage));
    ResetElapsed();
    PageSource.CurrentPage = Run.StartPage;
    Pump.SendOffset = 0;
    SendState.FirstFrameSeen = false;
    EolScanner.TotalLineCount = 0;
    SyncProgress();

    for (;;) {
        const bool firstPage = PageSource.CurrentPage == Run.StartPage && !SendState.EndOfDocument;
        switch (Run.Dialect) {
        case FaxDialect::Class1:
            if (firstPage) Class1PhaseB();
            break;
        case FaxDialect::Class20:   // the modem's reports come before the first page only
            if (firstPage && !Class2ReportWait()) return;
            break;
        case FaxDialect::Class2:
        case FaxDialect::Zyxel:
            if (!Class2ReportWait()) return;
            break;
        }

        if (SendState.RefusedPage != 0) {
            EndAtRefusedPage();
            return;
        }
        if (SendState.EndOfDocument) {
            switch (Run.Dialect) {
            case FaxDialect::Class1:
                Class1Disconnect();
                break;
            case FaxDialect::Class2:   // the modem ends the call itself
            case FaxDialect::Class20:
            case FaxDialect::Zyxel:
                break;
            }
            return;
        }

        ShowField(FieldPageNumber, NumberToText(PageSource.CurrentPage) + "/" + NumberToText(Run.TotalNumberOfPages));
        ShowField(FieldPageBytes, RepeatChar(' ', PageBytesClearWidth));
        Pump.SendOffset = PageStartOffset();
        SyncProgress();
        logwrite("Page boundries [" + NumberToText(PageStartOffset()) + ".." + NumberToText(PageEndOffset()) + "]");

        switch (Run.Dialect) {
        case FaxDialect::Class1:
            Class1OpenPage();
            break;
        case FaxDialect::Class2:
        case FaxDialect::Class20:
        case FaxDialect::Zyxel:
            if (!Class2OpenPage()) return;
            break;
        }

        Pump.PageBytes = 0;
        // The dialect as the modem's answer to AT+FDT left it (a +FCS report
        // makes a Class 2 modem Class 2.0): a Class 2 modem says with XON
        // that it takes the page data.
        switch (Run.Dialect) {
        case FaxDialect::Class2:
        case FaxDialect::Zyxel:
            if (Settings.WaitForXon && !WaitInitialXon()) return;
            break;
        case FaxDialect::Class1:
        case FaxDialect::Class20:
            break;
        }
        softflowcontrol();
        Pump.PageStartMs = monoms();
        NotePageStart();
        SendPreamble();
        if (Settings.SendBanner) SendBannerRecord();
        SendPageData();
        SyncProgress();
        EndPageStream();

        logwrite("[Page " + NumberToText(PageSource.CurrentPage) + "] size [" + NumberToText(Pump.PageBytes) +
                 "]  cps [" + Pump.CpsText + "]");
        setstatus("Waiting for modem to acknowledge end of page stream");
        const bool lastPage = LastPageOfDocument();
        switch (Run.Dialect) {
        case FaxDialect::Class20:   // the remote's answer comes before the modem's OK
            SendState.PendingPage = PageSource.CurrentPage;
            break;
        case FaxDialect::Class1:
        case FaxDialect::Class2:
        case FaxDialect::Zyxel:
            break;
        }
        if (!AwaitPageAcknowledged(lastPage)) return;
        SendPostPage(lastPage ? PostPageLast : PostPageMore);
    }
}

void SendPostPage(int kind)
{
    const uint16_t page = PageSource.CurrentPage;
    const char* status = "End of fax document";
    if (kind == PostPageMore) {
        ++PageSource.CurrentPage;
        SyncProgress();
        status = "Waiting for next page";
    } else {
        SendState.EndOfDocument = true;
    }
    switch (Run.Dialect) {
    case FaxDialect::Class1:
        StartHdlcTransmit();
        setstatus(status);
        Class1PostPage(kind, page);
        break;
    case FaxDialect::Class2:
    case FaxDialect::Zyxel:
        setstatus(status);
        // The modem reports the page's post-page response after AT+FET;
        // the report wait before the next step reads it.
        SendState.PendingPage = page;
        Class2PostPage(kind);
        break;
    case FaxDialect::Class20:   // the page's end carried its post-page code
        setstatus(status);
        break;
    }
}

void ConfirmPage(uint16_t page)
{
    Run.LastPageSuccessfullySent = static_cast<int16_t>(page);
    StoreSendStatusLogged();
    if (!FaxDelivered()) return;
    logwrite("last page [" + NumberToText(page) + "] confirmed by the remote: fax delivered");
    SyncProgress();
    WriteSendLog("Finished");
}

void RefusePage(uint16_t page)
{
    if (SendState.RefusedPage == 0) SendState.RefusedPage = page;
    logwrite("page [" + NumberToText(page) + "] not accepted by the remote");
}

bool FaxDelivered()
{
    return Run.RunMode == RunModeSend && Run.TotalNumberOfPages > 0 &&
           Run.LastPageSuccessfullySent >= static_cast<int16_t>(Run.TotalNumberOfPages);
}

const PageStatusRow* PageStatusOf(const Text& line)
{
    if (!StartsWith(line, "+FPTS") && !StartsWith(line, "+FPS")) return nullptr;
    std::size_t at = line.find(':');
    if (at == Text::npos) return nullptr;
    ++at;
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size() || line[at] < '0' || line[at] > '9') return nullptr;
    const int code = TextToNumber(line.substr(at, line.find_first_not_of("0123456789", at) - at));
    for (const PageStatusRow& row : PageStatuses)
        if (row.Code == code) return &row;
    return nullptr;
}
