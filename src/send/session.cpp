#include "send/session.h"

#include <algorithm>

#include "console/console.h"
#include "console/log.h"
#include "faxfile/faxfile.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "send/pages.h"
#include "send/sendlog.h"
#include "send/setup.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t4/pump.h"

namespace {

constexpr uint8_t EscapeKey = 27;
constexpr std::size_t DialCommandLimit = 138;
constexpr int32_t FaxDteSpeed = 19200;

// What the keys do in the redial wait, shown when another key is pressed.
constexpr const char* RedialKeysHelp =
    "Keys here: Space redials at once,\r\n"
    "Esc ends the run and resets the\r\n"
    "modem. Ctrl-C does nothing here.";

// The wait before a redial, counted down on the status line. Space ends it
// at the end of the current second, Esc ends the run. A wait of 0 seconds
// still waits one second: the modem has just hung up and is given a moment
// before it dials again.
void RedialWait()
{
    uint16_t counter = std::max<uint16_t>(Settings.RedialWait, 1);
    for (;;) {
        tickelapsed();
        setstatus("Waiting to redial, " + NumberToText(counter) + " seconds");
        --counter;
        delay(1000);
        uint8_t key = 0;
        if (keypressed()) {
            key = readkey();
            if (key == EscapeKey) {
                if (!KeyFromSignal()) logwrite("Esc pressed: the run ends");
                terminate(ErrorlevelNone);
            }
            if (key != ' ') writeln(RedialKeysHelp);
        }
        if (counter == 0 || key == ' ') return;
    }
}

// A line of the dial result that is not the result: rings, numeric
// reports, the answer and calling tones, the echo of the dial command.
bool IsSkippedDialLine(const Text& line)
{
    if (line.find("RING") != Text::npos) return true;
    if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        line.find_first_not_of('0') != Text::npos)
        return true;
    return line == "CED" || line == "CNG" || StartsWith(line, "AT");
}

// Reads the dial result; Space interrupts the dialling only while the first
// line is awaited.
Text ReadDialResult()
{
    bool first = true;
    for (;;) {
        Modem.SpaceInterrupts = first;
        readresponse();
        Modem.SpaceInterrupts = false;
        first = false;
        if (!IsSkippedDialLine(Modem.LastResponse)) return Modem.LastResponse;
    }
}

[[noreturn]] void EndSend(const char* note, uint16_t plain, uint16_t extended)
{
    if (note) WriteSendLog(note);
    terminate(Settings.ExtendedResults ? extended : plain);
}

// Selects the class at a DTE speed of at least 19200.
void SelectClassAtFaxSpeed(const char* command, const char* connectToken)
{
    sendcommand(command);
    if (getdte() < FaxDteSpeed) setdtespeed(FaxDteSpeed);
    SendState.ConnectToken = connectToken;
}

// The class of the attempt: Class 1 and Class 2 are selected again (a
// redial follows a hang-up, which may have reset the modem) at a DTE speed of
// at least 19200, before the set-up, whose fax commands a modem answers only
// in their class; a Class 2.0 modem was put into its class before the
// session.
void SelectClass()
{
    switch (Run.Dialect) {
    case FaxDialect::Class1:
        SelectClassAtFaxSpeed("AT+FCLASS=1", "CONN");
        break;
    case FaxDialect::Class2:
    case FaxDialect::Zyxel:
        SelectClassAtFaxSpeed("AT+FCLASS=2", "+FCO");
        break;
    case FaxDialect::Class20:
        SendState.ConnectToken = "+FCO";
        break;
    }
}

}  // namespace

void SendSession()
{
    SendState.EndOfDocument = false;
    PageSource.CurrentPage = 0;
    SendProgress.CurrentPage = 0;
    uint16_t busyCount = 0;
    uint16_t attempt = 0;
    Text result;

    for (;;) {
        if (attempt > 0) RedialWait();
        ResetElapsed();
        ++attempt;
        SelectClass();
        SendSetup();

        const Text dial = CutText(Run.ManualDial ? Settings.ManualDialString
                                                 : Settings.DialPrefix + Run.FaxTelephoneNumber,
                                  DialCommandLimit);
        if (Settings.SmdTestMode) writeln("SMD test mode.");
        if (Settings.ExtendedResults) writeln("\"Extended Results\" mode.");
        logwrite("***** dial attempt [#" + NumberToText(attempt) + "]");
        setstatus("Dial Attempt #" + NumberToText(attempt) + " [" + dial + "]  BUSY=" + NumberToText(busyCount));

        Modem.ResponseTimeout = Settings.DialTimeout;
        delay(200);
        sendstring(dial + "\r", 100);
        result = ReadDialResult();
        logwrite("dial result [" + result + "]");

        if (StartsWith(result, "BLACK")) {
            writeln("The number is black listed.");
            EndSend("BlackLst", ErrorlevelFailure, ErrorlevelBlackListed);
        }
        if (result == "BUSY" || StartsWith(result, "NO DIAL")) {
            ++busyCount;
            if (Settings.ExtendedResults) {
                if (result == "BUSY") EndSend("Busy", ErrorlevelFailure, ErrorlevelBusy);
                EndSend("No Dial", ErrorlevelFailure, ErrorlevelNoDial);
            }
        } else if (!StartsWith(result, SendState.ConnectToken)) {
            writeln("Connection not established.");
            logwrite("dial result [" + result + "]");
            EndSend("No Fcon", ErrorlevelFailure, ErrorlevelNoFaxConnect);
        }

        if (busyCount == Settings.MaxDialAttempts) break;
        if (StartsWith(result, SendState.ConnectToken)) break;
    }

    Modem.ResponseTimeout = SendResponseTimeout;
    if (!StartsWith(result, SendState.ConnectToken)) {
        logwrite("no fax was sent properly this session");
        writeln("Problematic fax transmission.");
        EndSend("Max Busy", ErrorlevelFailure, ErrorlevelFailure);
    }

    // From here a termination signal ends the call like a time-out.
    SetFaxSessionSignals(true);
    setstatus("Handshaking");
    PageEngine();
    tickelapsed();
    logwrite("size [" + NumberToText(Pump.SendOffset) + "] elapsed time [" + Modem.ElapsedText + "]");

    if (SendState.RefusedPage != 0) {
        writeln(PageRefusedMessage + NumberToText(SendState.RefusedPage));
        EndSend(PageRefusedNote, ErrorlevelFailure, ErrorlevelNoConfirmation);
    }
    if (!FaxDelivered()) {
        writeln("Lost contact with remote.");
        EndSend("Bad Conn", ErrorlevelFailure, ErrorlevelLostContact);
    }

    CloseFaxFile();
    setstatus("Successful fax transmission");
    logwrite("successful conclusion to send fax session");
    EndSend("Finished", ErrorlevelFaxSent, ErrorlevelFaxSent);
}

uint16_t SendRunErrorlevel(uint16_t asked)
{
    if (!FaxDelivered() || asked == ErrorlevelFaxSent) return asked;
    if (!SendState.DeliveryNoted)
        logwrite("the remote confirmed every page: errorlevel 5, not " + NumberToText(asked));
    SendState.DeliveryNoted = true;
    return ErrorlevelFaxSent;
}
