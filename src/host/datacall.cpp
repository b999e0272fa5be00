#include "host/datacall.h"

#include <cerrno>
#include <cstdio>

#include "console/console.h"
#include "console/log.h"
#include "host/events.h"
#include "host/hostlink.h"
#include "host/hostloop.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "platform/wholefile.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/capability.h"

namespace {

constexpr uint16_t DataCallWaitSeconds = 40;
constexpr std::size_t EchoTextLimit = 78;
constexpr std::size_t BannerLineLimit = 255;
// The caller has this long to press Esc; a CR starts it again.
constexpr int64_t EscapeWaitMs = 10000;
constexpr int RejectionRepeats = 3;
constexpr int RejectionPauseMs = 2000;
constexpr uint8_t CallerByteColour = ColourGreenOnBlue;
constexpr uint8_t Bell = 7;
constexpr uint8_t LineFeed = 10;
constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t EscapeByte = 27;

// Markers of an error-correcting connection anywhere in the CONNECT line.
constexpr const char* ErrorCorrectionMarks[] = {"ARQ", "REL", "EC", "42", "M"};

// Rejects the caller: the message three times on screen and to the caller,
// then hang up and end with errorlevel 1.
[[noreturn]] void RejectCaller()
{
    const bool unwanted = Settings.RejectDataCallers;
    logwrite(unwanted ? "Rejecting caller, /ND mode" : "Caller DCE too slow");
    const Text& message = unwanted ? Settings.NoDataMessage : Settings.TooSlowMessage;
    for (int i = 0; i < RejectionRepeats; ++i) {
        writeln(message);
        sendstring(message + "\r\n", 0);
        delay(RejectionPauseMs);
    }
    disconnect(false);
    terminate(ErrorlevelFailure);
}

// The banner, then up to ten seconds for the caller's Esc. A CR sends the
// banner again and restarts the wait; the last two characters the caller
// typed are matched against the crash string of mail programs.
bool WaitForEscape()
{
    sendbanner(Settings.DataCallAction);
    Modem.LastByte = 0;
    Modem.LastResponse.clear();
    int64_t start = monoms();
    writeln("Waiting for remote <Esc>...");
    bool escaped = false;
    while (!escaped && MsSince(start) <= EscapeWaitMs) {
        if (!carrier()) {
            writeln("The user has dropped carrier.");
            logwrite("carrier loss");
            terminate(ErrorlevelFailure);
        }
        uint8_t b = 0;
        if (!readbyte(b)) {
            const int64_t limit = start + EscapeWaitMs + 1;
            rwait(monoms() + CarrierLookMs < limit ? monoms() + CarrierLookMs : limit);
            continue;
        }
        Modem.LastByte = b;
        if (b == CarriageReturn) {
            sendbanner(Settings.DataCallAction);
            start = monoms();
            continue;
        }
        // Seven bits: a caller with parity still gets its Esc through.
        b &= 0x7F;
        if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 'a' + 'A');
        if (b != Bell && b != LineFeed) {
            setcolor(CallerByteColour);
            write(Text(1, static_cast<char>(b)));
            setcolor(ColourNormal);
        }
        Text& typed = Modem.LastResponse;
        typed.push_back(static_cast<char>(b));
        if (typed.size() > 2) typed.erase(0, typed.size() - 2);
        if (typed == Settings.CrashString) {
            logwrite("incoming mail crash call");
            writeln("Inbound identified as mail crash call.");
            ++Statistics.MailCrashCalls;
            Modem.ResetModemOnExit = false;
            keepline();  // the call goes on to the mail program
            terminate(Settings.CrashErrorlevel);
        }
        if (b == EscapeByte) escaped = true;
    }
    return escaped;
}

bool IsBannerText(const Text& value)
{
    return value.find(' ') != Text::npos;
}

} // namespace

ConnectReport ReadConnectLine(const Text& line)
{
    ConnectReport report;
    Text rest = NormaliseSplitSpeed(TextFrom(line, 9), MaxTextLength);
    const std::size_t blank = rest.find(' ');
    if (blank != Text::npos) rest[blank] = '/';
    report.Rest = rest;
    const std::size_t slash = rest.find('/');
    report.SpeedText = rest.substr(0, slash);
    for (const char* mark : ErrorCorrectionMarks)
        if (rest.find(mark) != Text::npos) report.ErrorCorrecting = true;
    report.EchoText = CutText(slash == Text::npos ? rest : rest.substr(slash), EchoTextLimit);
    return report;
}

Text HandOffPortId()
{
    if (Settings.PassPortHandle) return CutText(NumberToText(Serial.Handle), 8);
    return Serial.PortId;
}

Text DataCallFileName()
{
    return Run.HomeDir + "/ZUDAD" + Settings.NodeNumber + ".BAT";
}

Text DataCallFileLine()
{
    const int32_t minutes = HandOffEventMinutes();
    Text caller = ShellWords(HostCall.CallerId);
    if (caller.empty()) caller = "N/A";
    return ShellWord(Run.HomeDir + "/EXEBBS.BAT") + " " + NumberToText(Session.BitRate) + " " +
           ShellWord(HandOffPortId()) + " " + NumberToText(minutes) + " " +
           ShellWord(Settings.ErrorCorrectionText) + " " + caller;
}

void WriteHandOffFile(const Text& file, const Text& line)
{
    // Written whole or not at all: the board's script never runs half a line.
    const int code = ReplaceWholeFile(file, line + "\n");
    if (code != 0) RuntimeIoError(code, file);
}

int32_t BannerLinePauseMs(std::size_t length, int32_t bitRate)
{
    const int32_t bits = static_cast<int32_t>(length + 2) * 10;
    if (bitRate >= 800) return bits / (bitRate / 800);
    // Below 800 bit/s the line's whole time on the wire.
    if (bitRate > 0) return static_cast<int32_t>(int64_t(bits) * 1000 / bitRate);
    return 0;
}

void sendbanner(const Text& value)
{
    if (IsBannerText(value)) {
        sendstring(value + "\r\n", 100);
        return;
    }
    std::FILE* f = std::fopen(value.c_str(), "rb");
    if (f == nullptr) {
        const Text code = NumberToText(errno);
        logwrite("Banner [" + value + "] Error [" + code + "]");
        writeln("Error [" + code + "] opening [" + value + "]");
        sendstring(Text(1, static_cast<char>(Bell)) + "Banner not found, please report to sysop!" + "\r\n", 0);
        return;
    }
    write("Sending banner [" + value + "]");
    Text line;
    bool open = false;  // a line has begun and is not sent yet
    auto sendLine = [&]() {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (char c : line) putbyte(static_cast<uint8_t>(c));
        putbyte(CarriageReturn);
        putbyte(LineFeed);
        sendsbytes();
        write(".");
        delay(BannerLinePauseMs(line.size(), Session.BitRate));
        line.clear();
        open = false;
    };
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == LineFeed) {
            sendLine();
            continue;
        }
        open = true;
        // The rest of a line beyond 255 characters is dropped.
        if (line.size() < BannerLineLimit) line.push_back(static_cast<char>(c));
    }
    if (open) sendLine();
    std::fclose(f);
    writeln("");
}

void datacall()
{
    Modem.ResponseTimeout = DataCallWaitSeconds;
    Modem.CallActive = true;
    setstatus("Inbound [" + Modem.LastResponse + "]");

    const ConnectReport report = ReadConnectLine(Modem.LastResponse);
    if (Session.BitRate == 0) Session.BitRate = TextToNumber(report.SpeedText);
    writeln("DCE link speed " + NumberToText(Session.BitRate) + ".");

    if (report.ErrorCorrecting) {
        writeln("Error correcting modem.");
        logwrite("reliable connection");
        if (UpperCase(Settings.ErrorCorrectionText) == "<ECHO>") Settings.ErrorCorrectionText = report.EchoText;
    } else {
        writeln("Non error correcting modem.");
        Settings.ErrorCorrectionText = "N/A";
    }

    if (Settings.DteSpeed == 2400 && Session.BitRate != 2400) {
        setdtespeed(Session.BitRate);
        writeln("Link speed changed to " + NumberToText(Session.BitRate) + " for data DCE-DTE (autobaud) lock.");
    }

    sendstring("\f" + Run.ProgramBanner + "\r\n\r\n\r\n", 100);

    if (Session.BitRate < Settings.MinimumDataSpeed || Settings.RejectDataCallers) RejectCaller();

    if (UpperCase(CutText(Settings.DataCallAction, 6)) != "<LOAD>") {
        const bool escaped = WaitForEscape();
        if (!escaped && Settings.HumanMustEscape) {
            logwrite("human did not escape");
            sendbanner("Disconnecting... Human did not follow instructions.");
            disconnect(false);
            terminate(ErrorlevelFailure);
        }
    }

    writeln("");
    Modem.ResetModemOnExit = false;  // the modem keeps the call for the board
    sendbanner(Settings.LoadingMessage);
    ++Statistics.DataCalls;
    WriteHandOffFile(DataCallFileName(), DataCallFileLine());
    keepline();  // the board takes the call over, directly or through its host library
    terminate(ErrorlevelDataCaller);
}
