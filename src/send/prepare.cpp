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

// One value of a capability range, blanks around it ignored; 0 when it is
// no number of its base.
int32_t ItemValue(const Text& item, bool hexadecimal)
{
    int32_t value = 0;
    bool digits = false;
    for (char c : item) {
        if (c == ' ') continue;
        int32_t digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hexadecimal && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (hexadecimal && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) return 0;
        value = value * (hexadecimal ? 16 : 10) + digit;
        if (value > 0xFFFF) return 0xFFFF;
        digits = true;
    }
    return digits ? value : 0;
}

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
    // The first parenthesised group is VR, the second BR.
    const std::size_t first = line.find('(');
    if (first == Text::npos) return;
    const std::size_t firstEnd = line.find(')', first);
    if (firstEnd == Text::npos) return;
    const std::size_t open = line.find('(', firstEnd);
    const std::size_t close = open == Text::npos ? Text::npos : line.find(')', open);
    // A line that closes no second range names no speed.
    if (close == Text::npos || close == open + 1) return;
    const Text group = line.substr(open + 1, close - open - 1);
    // Class 2.0 writes its values in hexadecimal, Class 2 in decimal; a
    // Class 2 modem whose values hold hexadecimal digits writes them so too.
    bool hexadecimal = Run.Dialect == FaxDialect::Class20;
    for (char c : group)
        if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) hexadecimal = true;
    // The highest value of the group's items: single values ("0,1,2") and
    // ranges ("0-D"). A value that is no number counts as 0.
    int32_t highest = 0;
    std::size_t at = 0;
    while (at <= group.size()) {
        std::size_t end = at;
        while (end < group.size() && group[end] != ',' && group[end] != '-') ++end;
        const Text item = group.substr(at, end - at);
        const int32_t value = ItemValue(item, hexadecimal);
        if (value > highest) highest = value;
        at = end + 1;
    }
    // A code above the table's top row (a V.34 modem, a modem that lists
    // faster modulations) sends at the table's fastest speed.
    if (highest > SpeedCount - 1) highest = SpeedCount - 1;
    Run.MaxSendSpeed = static_cast<uint8_t>(highest);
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
    } while (Modem.LastResponse != "OK" && Modem.LastResponse != "ERROR");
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

    // A modem answers its fax commands only in their class: the class is
    // set before the capability query.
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
        sendcommand("AT+FCLASS=2");
        LearnMaxSendSpeed("AT+FDCC=?\r");
        break;
    }
    Modem.ResponseTimeout = SendResponseTimeout;
}
