#include "modem/modem.h"

#include "console/console.h"
#include "console/fields.h"
#include "console/log.h"
#include "platform/runend.h"
#include "serial/serial.h"
#include "base/settings.h"

ModemRecord Modem;
ResponseHookRecord ResponseHooks;

const ResultCodeRow ResultCodes[] = {
    {'0', "OK", "command accepted"},
    {'1', "CONNECT", "connection made"},
    {'2', "RING", "incoming ring"},
    {'3', "NO CARRIER", "no carrier or carrier lost"},
    {'4', "ERROR", "command refused"},
    {'6', "NO DIALTONE", "no dial tone"},
    {'7', "BUSY", "line busy"},
    {'8', "NO ANSWER", "no answer"},
};
const std::size_t ResultCodeCount = sizeof(ResultCodes) / sizeof(ResultCodes[0]);

namespace {

constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t LineFeed = 10;
constexpr uint8_t EscapeKey = 27;
// In-band flow control a modem sends between its lines (a Class 2 modem's
// XON after CONNECT, XOFF/XON while it takes page data).
constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;
// A run of this many bytes with the top bit set in one line means the DTE
// speed and the modem's speed disagree.
constexpr int SpeedMismatchBytes = 15;

// A "line" of nothing but XON and XOFF is flow control that a CR happened
// to follow, not a response.
bool OnlyFlowControl(const Text& line)
{
    return !line.empty() && line.find_first_not_of(Text{Xon, Xoff}) == Text::npos;
}

// Bytes past the length limit are dropped silently; the callers still take them from the port, so
// the line end is found.
void AppendResponseByte(uint8_t b)
{
    if (Modem.LastResponse.size() < MaxResponseLength) Modem.LastResponse.push_back(static_cast<char>(b));
}

// Reads an Alt key's scan code so that it is not taken as a key of its own.
uint8_t ReadKeyWhole()
{
    uint8_t key = readkey();
    if (key == 0 && keypressed()) readkey();
    return key;
}

// Normalises a raw response line; `changed` tells whether the debug line
// shows both forms.
Text NormaliseResponse(const Text& raw, bool& changed)
{
    std::size_t skip = 0;
    while (skip < raw.size() && static_cast<uint8_t>(raw[skip]) < 32) ++skip;
    Text line = raw.substr(skip);
    bool translated = false;
    // Only a line that is a single character can be a numeric code: "2" becomes "RING", while "25"
    // stays as it is.
    if (line.size() == 1) {
        for (std::size_t i = 0; i < ResultCodeCount; ++i) {
            if (ResultCodes[i].Code == line[0]) {
                line = ResultCodes[i].Name;
                translated = true;
                break;
            }
        }
    }
    // Stripping alone counts as a change only for longer lines, so an untranslated single
    // character is logged in one form even if control characters preceded it.
    changed = translated || (skip > 0 && line.size() != 1);
    return line;
}

// What the keys do, shown when another key is pressed: while a modem line is
// awaited (with Space while dialling), and while a command awaits its OK or
// page data flow. Ctrl-C is a key here, not the interrupt signal. Lines fit
// the narrowest message window (34 columns).
constexpr const char* SessionKeysHelp =
    "Keys here: Esc ends the run and\r\n"
    "resets the modem; Esc Esc while\r\n"
    "pages flow aborts at once.\r\n"
    "Ctrl-C does nothing here.";
constexpr const char* DiallingKeysHelp =
    "Keys here: Space stops dialling,\r\n"
    "Esc ends the run and resets the\r\n"
    "modem. Ctrl-C does nothing here.";
constexpr const char* EmergencyKeysHelp =
    "Keys here: Esc, then Esc again,\r\n"
    "aborts at once (emergency abort).\r\n"
    "Ctrl-C does nothing here.";

void ShowKeysHelp(const char* help)
{
    setcolor(ColourYellowOnBlue);
    writeln(help);
    setcolor(ColourNormal);
}

// An attempt of sendcommand waits this long for its OK (at most 4 whole
// seconds have passed when it gives up).
constexpr int64_t AttemptMs = 5000;

// When a wait of readresponse that has waited `waited` whole seconds must
// look at its clock again: when the FrameWait limit or the response time-out
// runs out, or at the counter's next second while it is shown or limited.
int64_t ResponseWaitEnd(uint16_t waited)
{
    const int64_t nextSecond = Modem.ElapsedMark + 1000;
    if ((ScreenOnTerminal() && Settings.ScreenMode == 0) || Settings.MaxElapsedSeconds != 0) return nextSecond;
    int32_t limit = Modem.ResponseTimeout;
    if (Modem.FrameWait && Modem.ConnectWaitSeconds < limit) limit = Modem.ConnectWaitSeconds;
    // A limit runs out when more than `limit` whole seconds have passed.
    const int32_t seconds = limit + 1 - waited;
    return seconds <= 1 ? nextSecond : Modem.ElapsedMark + int64_t(seconds) * 1000;
}

// Reason 0 of the session abort: no line within ResponseTimeout.
constexpr uint8_t ResponseTimeoutReason = 0;

[[noreturn]] void ResponseTimedOut()
{
    // The hook is expected not to come back; the two lines below end the run when none is
    // installed.
    if (ResponseHooks.SessionAbort) ResponseHooks.SessionAbort(ResponseTimeoutReason);
    logwrite(NumberToText(Modem.ResponseTimeout) + " second timeout");
    terminate(ErrorlevelFailure);
}

} // namespace

Text DteDisplayText(int32_t speed)
{
    // Six digits do not fit the five-column display field, hence the shortened form.
    if (speed == 115200) return "115.2";
    return FitText(NumberToText(speed), 5);
}

Text ElapsedDisplayText(uint16_t seconds)
{
    // 3725 seconds gives 62:05, as minutes are not carried into hours. From 6000 seconds the
    // minutes need three digits, and the cut keeps the field width.
    return CutText(PadZero(NumberToText(seconds / 60), 2) + ":" + PadZero(NumberToText(seconds % 60), 2), 5);
}

void ResetElapsed()
{
    // Count, mark and text change together; a mark left at an older time would make the next tick
    // add the seconds before the reset.
    Modem.ElapsedSeconds = 0;
    Modem.ElapsedMark = monoms();
    Modem.ElapsedText = ElapsedDisplayText(0);
}

void sendstring(const Text& text, int guardMs)
{
    if (guardMs == CommandGuard) delay(Settings.CommandPauseMs);
    else if (guardMs > 0) delay(guardMs - 10);
    for (char c : text) putbyte(static_cast<uint8_t>(c));
    sendsbytes();
    if (!text.empty() && text.back() == '\r') logdebug("->[" + text.substr(0, text.size() - 1) + "]");
}

void RemoteSignalEnded()
{
    Modem.RemoteSignalEnd = monoms();
}

void sendturnaround(const Text& command)
{
    int64_t at = monoms() + Settings.CommandPauseMs;
    // The mark is a whole millisecond at most one short of the report: one
    // more keeps the turnaround from ever coming short of its setting.
    const int64_t turned = Modem.RemoteSignalEnd + Settings.TurnaroundMs + 1;
    if (Modem.RemoteSignalEnd >= 0 && turned > at) at = turned;
    Modem.RemoteSignalEnd = -1;
    delay(MsUntil(at));
    sendstring(command, 0);
}

bool sendcommand(const Text& command)
{
    int confirm = 0;
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1) {
            setcolor(ColourYellowOnBlue);
            writeln("String failed [" + command + "]");
            setcolor(ColourNormal);
        }
        if (attempt > 3) {
            logwrite("unable to initialize [" + command + "]");
            return false;
        }

        // Whatever the modem said before the command is shown and dropped.
        // A line that readresponse finished is no partial line: only bytes
        // taken without their CR yet are continued by the answer.
        if (Modem.LastByte == CarriageReturn || Modem.LastByte == LineFeed) Modem.LastResponse.clear();
        uint8_t b = 0;
        while (readbyte(b)) {
            Modem.LastByte = b;
            if (b == CarriageReturn) {
                if (!Modem.LastResponse.empty() && !OnlyFlowControl(Modem.LastResponse)) {
                    logdebug("a=[" + Modem.LastResponse + "]");
                    showbracketed(Modem.LastResponse, ColourNormal, ColourWarning);
                }
                Modem.LastResponse.clear();
            } else if (b != LineFeed) {
                AppendResponseByte(b);
            }
        }

        sendstring(command + "\r", 100);

        int64_t start = monoms();
        bool success = false;
        // An attempt lasts five seconds (at most 4 whole seconds waited).
        while (!success && MsSince(start) < AttemptMs) {
            if (keypressed()) emergencykey(confirm);
            if (!readbyte(b)) {
                rwait(start + AttemptMs);
                continue;
            }
            Modem.LastByte = b;
            if (b == CarriageReturn) {
                const Text& line = Modem.LastResponse;
                if (!line.empty() && !OnlyFlowControl(line)) {
                    logdebug("i=[" + line + "]");
                    showbracketed(line, ColourNormal, ColourMagentaOnBlue);
                    if (line == "OK" || line == "0") success = true;
                    // An error answer shortens the wait for this attempt.
                    if (line == "ERROR" || line == "4") start -= 3000;
                }
                Modem.LastResponse.clear();
            } else if (b != LineFeed) {
                AppendResponseByte(b);
            }
        }
        if (success) return true;
    }
}

void readresponse()
{
    Modem.UserInterrupt = false;
    tickelapsed();
    const uint16_t start = Modem.ElapsedSeconds;
    Modem.LastResponse.clear();
    int highBytes = 0;
    Text raw;

    for (;;) {
        uint8_t b = 0;
        bool idle = false;
        // Inside a fax session a termination signal ends the session the way
        // a time-out does: the pages already received are kept.
        static bool signalTaken = false;
        if (InFaxSession() && StopRequested() && !signalTaken) {
            signalTaken = true;
            logwrite("termination signal");
            ResponseTimedOut();
        }
        if (keypressed()) {
            userkey();
        } else if (takebyte(b)) {
            Modem.LastByte = b;
            if (b != CarriageReturn && b != LineFeed) {
                // The rest of an over-long line is dropped up to its CR.
                if (raw.size() < MaxResponseLength) raw.push_back(static_cast<char>(b));
                if (b >= 128) {
                    setcolor(ColourWarning);
                    write(Text(1, static_cast<char>(b)));
                    setcolor(ColourNormal);
                    if (++highBytes == SpeedMismatchBytes) {
                        writeln("");
                        logshow("Modem/ORLIX DTE speed mismatch");
                    }
                }
            }
        } else {
            tickelapsed();
            idle = true;
        }
        Modem.LastResponse = raw;
        const uint16_t waited = static_cast<uint16_t>(Modem.ElapsedSeconds - start);
        if (Modem.FrameWait && waited > Modem.ConnectWaitSeconds) {
            Modem.FrameArrived = false;
            return;
        }
        if (waited > Modem.ResponseTimeout) ResponseTimedOut();
        if (!raw.empty() && Modem.LastByte == CarriageReturn) {
            if (!OnlyFlowControl(raw)) break;
            raw.clear();
        }
        // Both limits count whole seconds of the elapsed-time counter: the
        // next byte, key or signal ends the wait, or the second in which a
        // limit runs out (each second while the counter is on the screen or
        // /EM watches it).
        if (idle) rwait(ResponseWaitEnd(waited));
    }

    showbracketed(raw, ColourNormal, ColourGreenOnBlue);
    bool changed = false;
    Modem.LastResponse = NormaliseResponse(raw, changed);
    const Text& line = Modem.LastResponse;
    if (changed) logdebug("f={{" + line + "}} [" + raw + "]");
    else logdebug("f=[" + line + "]");

    // An empty voice response (VM= without a text) never matches: a line of
    // control characters alone is not a voice call.
    if (!line.empty() && line == Settings.VoiceResponse && ResponseHooks.VoiceCall) ResponseHooks.VoiceCall();

    if (StartsWith(line, "+FTSI") || StartsWith(line, "+FCSI")) {
        if (ResponseHooks.RemoteId) ResponseHooks.RemoteId(6);
    } else if (StartsWith(line, "+FTI") || StartsWith(line, "+FCI")) {
        if (ResponseHooks.RemoteId) ResponseHooks.RemoteId(5);
    } else if (StartsWith(line, "+FPTS") || StartsWith(line, "+FPS")) {
        logwrite("Page transfer status [" + line + "]");
    }

    const bool lineDropped =
        StartsWith(Modem.LastResponse, "RING") || (Modem.LastResponse == "ERROR" && !Modem.FrameVerdict);
    if (Modem.CallActive && lineDropped && ResponseHooks.OnLiveAbort)
        ResponseHooks.OnLiveAbort();
}

void ReadUntil(const char* first, const char* second)
{
    for (;;) {
        readresponse();
        if (Modem.LastResponse == first) return;
        if (second != nullptr && Modem.LastResponse == second) return;
    }
}

void tickelapsed()
{
    const int64_t now = monoms();
    if (Modem.ElapsedMark < 0) {
        Modem.ElapsedMark = now;
        return;
    }
    // Whole seconds since the mark; the mark moves on by as many, so the
    // part of a second not yet counted carries over to the next tick.
    const int64_t step = (now - Modem.ElapsedMark) / 1000;
    if (step <= 0) return;
    Modem.ElapsedSeconds = static_cast<uint16_t>(Modem.ElapsedSeconds + step);
    Modem.ElapsedMark += step * 1000;
    if (Settings.MaxElapsedSeconds != 0 && Modem.ElapsedSeconds > Settings.MaxElapsedSeconds) {
        logwrite("max elap seconds expired!");
        EndRun(ErrorlevelFailure);
    }
    Modem.ElapsedText = ElapsedDisplayText(Modem.ElapsedSeconds);
    if (Settings.ScreenMode == 0) ShowField(FieldElapsed, Modem.ElapsedText);
}

void emergencykey(int& counter)
{
    if (ReadKeyWhole() != EscapeKey) {
        ShowKeysHelp(EmergencyKeysHelp);
        return;
    }
    // A termination signal (what a service manager sends once) is the
    // confirmed Esc at once.
    if (counter == 0 && !KeyFromSignal()) {
        setstatus("Press <Esc> to confirm abort");
        counter = 1;
        return;
    }
    logwrite("emergency abort");
    setstatus("Emergency Abort... You might want to power-cycle the modem!");
    EndRun(Settings.ExtendedResults ? ErrorlevelEmergency : ErrorlevelNone);
}

void userkey()
{
    const uint8_t key = ReadKeyWhole();
    if (key == 'e') {
        Modem.ErrorTest = true;
        writeln("ERRORTEST mode engaged!!!");
    } else if (key == EscapeKey) {
        logwrite("user escape");
        setcolor(ColourWhiteOnRed);
        write(" <<< Escape >>> ");
        setcolor(ColourNormal);
        writeln("");
        abortmodem();
        terminate(ErrorlevelNone);
    } else if (key == ' ' && Modem.SpaceInterrupts) {
        Modem.UserInterrupt = true;
        logwrite("user interrupt");
        putbyte(' ');
        sendsbytes();
        setcolor(ColourWhiteOnRed);
        write(" <<< Interrupt >>> ");
        setcolor(ColourNormal);
        writeln("");
    } else {
        ShowKeysHelp(Modem.SpaceInterrupts ? DiallingKeysHelp : SessionKeysHelp);
    }
}

void abortmodem()
{
    putbyte(' ');
    sendsbytes();
    for (char& c : Modem.LastResponse)
        if (c == 0x1A) c = '!';
    // Logged before the hang-up command, because sendcommand clears LastResponse.
    logshow("debug [" + Modem.LastResponse + "]");
    sendcommand("ATH0");
    disconnect(true);
}

void setdtespeed(int32_t speed)
{
    if (speed != Settings.DteSpeed) logwrite("DTE speed " + NumberToText(speed));
    setdte(speed);
    const int32_t actual = getdte();
    if (actual != speed) logshow("WARNING: DTE stuck at " + NumberToText(actual));
    Modem.DteText = DteDisplayText(actual);
    ShowField(FieldDte, Modem.DteText);
    setcolor(ColourWhiteOnBlue);
    writeln("DTE reset to " + Modem.DteText);
    setcolor(ColourNormal);
}

void dtrtoggle()
{
    logwrite("DTR Toggle");
    setcolor(ColourWhiteOnBlue);
    write("{DTR drop}");
    dropdtr();
    delay(500);
    raisedtr();
    write(" {DTR raise}");
    writeln("");
    delay(500);
    setcolor(ColourNormal);
}

bool busyout()
{
    writeln("Busying out phone line.");
    Modem.ModemOk = sendcommand(Settings.BusyCommand);
    // Cleared even when the command failed; otherwise terminate would send ATH0 and put the line
    // back on hook.
    Modem.ResetModemOnExit = false;
    return Modem.ModemOk;
}

void disconnect(bool reset)
{
    const int64_t start = monoms();
    setstatus("Disconnecting");
    dtrtoggle();
    if (reset && Serial.DteShift) {
        switch (Run.Dialect) {
        case FaxDialect::Class1:
        case FaxDialect::Class2:
        case FaxDialect::Class20:
            setdtespeed(19200);
            break;
        case FaxDialect::Zyxel:   // the ZyXEL fax mode keeps the speed it runs at
            break;
        }
        sendcommand("ATH0Z");
    }
    dtrtoggle();
    delay(500);
    dropdtr();
    for (;;) {
        tickelapsed();
        if (!carrier()) break;
        if (MsSince(start) / 1000 > 3) break;
        delay(50);
    }
    raisedtr();
    if (carrier()) {
        writeln("Modem refuses to drop carrier, may require manual reset.");
        logwrite("cannot drop carrier");
        terminate(ErrorlevelFailure);
    }
}

void terminate(uint16_t errorlevel)
{
    // InitializeModem sets the flag and busyout clears it. The reset is best effort: each result
    // overwrites the one before, only the last is tested, and the run ends with the caller's
    // errorlevel either way.
    if (Run.RunMode != RunModeInit && Modem.ResetModemOnExit) {
        setstatus("Terminating communications");
        Modem.ModemOk = sendcommand("ATH0");
        dtrtoggle();
        if (Settings.DteSpeed < 19200) setdtespeed(Settings.DteSpeed);
        delay(500);
        Modem.ModemOk = sendcommand("AT+FCLASS=0");
        setdtespeed(Settings.DteSpeed);
        Modem.ModemOk = sendcommand(Settings.TerminateCommand);
        if (!Modem.ModemOk) {
            writeln("Cannot terminate communications.");
            logwrite("cannot terminate communications");
            dtrtoggle();
        }
    }
    ExitProgram(errorlevel);
}
