#include "send/prepare.h"

#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "send/session.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/faxclass.h"

namespace {

constexpr uint16_t ClassProbeTimeout = 4;
constexpr uint8_t SpeedUnknown = 6;
constexpr uint8_t SpeedWhenUnknown = 1;   // 4800 bit/s

bool Contains(const Text& t, const char* part) { return t.find(part) != Text::npos; }

}  // namespace

void TakeClassLine(const Text& line)
{
    if (line.find(',') == Text::npos) return;
    Text list = line;
    if (!list.empty() && list.front() == '(') list.erase(0, 1);
    if (!list.empty() && list.back() == ')') list.pop_back();
    if (Contains(list, "2.0")) {
        switch (Run.Dialect) {
        case FaxDialect::Class1:   // a Class 1 list elsewhere in the answer wins
            break;
        case FaxDialect::Class2:
        case FaxDialect::Class20:
        case FaxDialect::Zyxel:
            Run.Dialect = FaxDialect::Class20;
            break;
        }
    } else if (CutText(list, 3) == "0,1" && list.find('2') == Text::npos) {
        Run.Dialect = FaxDialect::Class1;
    }
}

void TakeCapabilityRangeLine(const Text& line)
{
    const std::size_t first = line.find(')');
    if (first == Text::npos) return;
    const Text rest = line.substr(first + 1);
    const std::size_t next = rest.find(')');
    // A line that closes no second range names no speed.
    if (next == Text::npos || next == 0) return;
    int32_t code = TextToNumber(Text(1, rest[next - 1]));
    // A code above the table's top row (a modem that also lists faster
    // modulations) sends at the table's fastest speed.
    if (code > SpeedCount - 1) code = SpeedCount - 1;
    Run.MaxSendSpeed = static_cast<uint8_t>(code);
}

namespace {

// The upper end of the bit-rate range from the modem's capability ranges,
// unless the command line named a speed.
void LearnMaxSendSpeed(const char* query)
{
    if (Run.MaxSendSpeed != SpeedUnknown) return;
    sendstring(query, 100);
    do {
        readresponse();
        TakeCapabilityRangeLine(Modem.LastResponse);
    } while (Modem.LastResponse != "OK");
    if (Run.MaxSendSpeed == SpeedUnknown) {
        logshow(NoSendSpeedLine);
        Run.MaxSendSpeed = SpeedWhenUnknown;
    }
}

}  // namespace

void PrepareSendModem()
{
    // The fax command sets are driven at 19200 bit/s at most. A port that
    // reported no speed is not given 0 (the line's hang-up here).
    const int32_t dte = Settings.DteSpeed;
    setdtespeed(dte >= SendDteSpeedLimit || dte < 1 ? SendDteSpeedLimit : dte);
    sendcommand(Settings.SendSetupString);
    setstatus(InitialisingStatus);
    delay(500);

    Modem.ResponseTimeout = ClassProbeTimeout;
    sendstring("AT+FCLASS=?\r", 100);
    do {
        readresponse();
        TakeClassLine(Modem.LastResponse);
    } while (Modem.LastResponse != "OK");

    if (Settings.ForceClass1) {
        writeln(Class1ForcedLine);
        Run.Dialect = FaxDialect::Class1;
    }
    if (Settings.ForceClass2) {
        Run.Dialect = FaxDialect::Class2;
        writeln(Class2ForcedLine);
    }

    switch (Run.Dialect) {
    case FaxDialect::Class1:
        ShowClass(FaxDialect::Class1);
        break;
    case FaxDialect::Class20:
        ShowClass(FaxDialect::Class20);
        sendcommand("AT+FCLASS=2.0");
        LearnMaxSendSpeed("AT+FCC=?\r");
        break;
    case FaxDialect::Class2:
    case FaxDialect::Zyxel:   // not probed for: driven as Class 2
        ShowClass(FaxDialect::Class2);
        LearnMaxSendSpeed("AT+FDCC=?\r");
        break;
    }
    Modem.ResponseTimeout = SendResponseTimeout;
}
