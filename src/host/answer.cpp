#include "host/answer.h"

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "faxfile/analyse.h"
#include "host/datacall.h"
#include "host/hostlink.h"
#include "host/hostloop.h"
#include "host/voice.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "receive/complete.h"
#include "receive/session.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"

namespace {

// Seconds the answering step waits for a line: for the first ring and for
// the modem's reply to the answer command, and between counted rings.
constexpr uint16_t AnswerWaitSeconds = 120;
constexpr uint16_t NextRingSeconds = 10;
constexpr std::size_t CallerIdLimit = 40;
// The start of a fax connection report in host mode (Class 2.0 +FCO, +FCON).
constexpr const char* HostConnectToken = "+FCO";

// Caller ID on the top border of the fax panel, after a blank.
constexpr std::size_t CallerIdField = 36;

// A caller identification line: its sixth character is "=", as in
// NMBR = 5551234, NAME = ..., DATE = ..., TIME = ..., MESG = .... Told by its
// form before any word in it is looked at: a caller named FAX SHOP or
// FAIRFAX is no fax connection.
bool IsCallerIdLine(const Text& line)
{
    return line.size() > 6 && line[5] == '=';
}

// A ring report: counts it and, while the answer has not gone out, answers
// on the configured ring if the report is the answer pattern; the voice
// pattern is a voice call.
void TakeRing(uint16_t& rings, bool& answerSent)
{
    const Text& line = Modem.LastResponse;
    if (!HostCall.CallerId.empty()) {
        HostCall.CallerId = TrimRight(HostCall.CallerId);
        logwrite("caller id [" + HostCall.CallerId + "]");
        ShowCallerId();
    }
    ++rings;
    // Once the answer command has gone out the modem is taking the call: a
    // later ring report (one still queued, or the line ringing on) leaves the
    // reply's wait as it is and sends nothing.
    if (answerSent) return;
    if (rings < Settings.RingsToAnswer) {
        writeln("-> Ring " + NumberToText(rings) + " out of " + NumberToText(Settings.RingsToAnswer));
        Modem.ResponseTimeout = NextRingSeconds;
        return;
    }
    if (line == Settings.RingPattern) {
        answerSent = true;
        Modem.ResponseTimeout = AnswerWaitSeconds;
        ResetElapsed();
        writeln("<< Answering >>");
        logwrite("Answering phone");
        setstatus("Answering phone");
        sendstring(Settings.AnswerCommand + "\r", 100);
        return;
    }
    if (line == Settings.VoiceRingPattern) voicecall();
    logshow("Unidentified ring pattern!");
}

} // namespace

void ShowCallerId()
{
    ShowField(FieldPanelTitle, " " + FitText(HostCall.CallerId, CallerIdField));
}

Text CallerIdValue(const Text& line)
{
    Text value = TrimRight(TextFrom(line, 8));
    for (char& c : value)
        if (c == ' ') c = '_';
    if (StartsWith(line, "MESG") && StartsWith(value, "03")) {
        // Type and length first, then two hex digits per character: the
        // second digit of each pair is the digit itself.
        const Text coded = TextFrom(value, 5);
        value.clear();
        for (std::size_t i = 1; i < coded.size(); i += 2) value += coded[i];
    }
    return value;
}

void answercall(bool answerSent)
{
    ShowFaxPanel();
    statusscreen();
    setstatus("Awaiting modem response");
    ResetElapsed();
    uint16_t rings = 0;
    Modem.ResponseTimeout = AnswerWaitSeconds;

    for (;;) {
        readresponse();
        Text& line = Modem.LastResponse;
        if (IsCallerIdLine(line)) {
            HostCall.CallerId = CutText(HostCall.CallerId + CallerIdValue(line) + " ", CallerIdLimit);
            continue;
        }
        if (line == "CONNECT" && Settings.BareConnectIs300) line = "CONNECT 300";

        if (IsHangupReport()) {
            writeln("Unable to establish connection.");
            logwrite("Unable to establish connection.");
            terminate(ErrorlevelFailure);
        }
        if (line == "NO CARRIER") {
            writeln("Data connection failed.");
            logwrite("NO CARRIER");
            terminate(ErrorlevelFailure);
        }
        if (StartsWith(line, "RING")) {
            TakeRing(rings, answerSent);
            continue;
        }
        if (line.find("FAX") != Text::npos || line == "CONNECT" || StartsWith(line, HostConnectToken)) {
            // A bare CONNECT: the modem answered as a Class 1 fax modem.
            if (line == "CONNECT") Run.Dialect = FaxDialect::Class1;
            Modem.CallActive = true;
            // The session counts received and aborted faxes in the host's statistics.
            FaxCounters.ReceivedFaxes = &Statistics.ReceivedFaxes;
            FaxCounters.AbortedFaxes = &Statistics.AbortedFaxes;
            setstatus("Incoming fax call");
            logwrite("Incoming fax call");
            ReceiveSession();
            continue;
        }
        if (StartsWith(line, "CONNECT")) {
            datacall();
            continue;
        }
        if (line == "DATA") {
            if (Settings.OnlineAfterData) {
                writeln("Taking modem out of command mode.");
                sendstring("ATO\r", 100);
            }
            continue;
        }
        if (StartsWith(line, "CARRIER")) {
            Session.BitRate = TextToNumber(TextFrom(line, 9));
            continue;
        }
        if (line == Settings.AnswerCommand) continue;  // the modem's echo
        logwrite("extra id [" + line + "]");
        if (line == "ERROR") LiveAbort();
    }
}
