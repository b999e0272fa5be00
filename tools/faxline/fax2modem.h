// A Class 2 or Class 2.0 fax modem for the virtual fax line: the AT command
// interpreter with the +F fax commands of its class on the pseudo-terminal,
// and spandsp's T.30 engine doing phases B to E over spandsp's V.21, V.27 ter,
// V.29 and V.17 modems on the line. Page data stream through it in both
// directions as the DTE and the line deliver them.
//
// The line (faxline.cpp) owns the pseudo-terminal and the call; it hands the
// modem the DTE's bytes, the call's events and the line's audio, and the
// modem answers through the hooks of its Host record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fax2 {

enum class Kind { Class2, Class20 };

// Ways in which real modems differ from the command sets; each is off
// unless asked for.
struct Quirks {
    bool ReversedReceive = false;   // received page data reach the DTE bit-reversed (Rockwell Class 2)
    bool MinimumSpeed = false;      // the BR of +FCC/+FDCC is taken as the lowest speed, not the highest
    bool NoRtc = false;             // the modem appends no RTC to a page the DTE ended without one
    bool Hex = false;               // capability reports and ranges in hexadecimal (Class 2)
    bool V34 = false;               // capability ranges of a V.34 modem: BR (0-D)
    bool AnyClass = false;          // fax commands are accepted in any class (else ERROR outside it)
    double SlowConnect = 0;         // seconds between AT+FDT and the start of phase B
};

// One row per quirk name of the command line.
struct QuirkRow {
    const char* Name;
    const char* Meaning;
};
extern const QuirkRow QuirkTable[];
extern const int QuirkCount;

// Sets the quirk named in `item` ("slow-connect=S" carries its seconds);
// false for an unknown name or a bad value.
bool SetQuirk(Quirks& quirks, const std::string& item);

// What the modem asks of the line.
struct Host {
    void* User = nullptr;
    // Bytes for the DTE.
    void (*Output)(void* user, const uint8_t* bytes, size_t len) = nullptr;
    // Dial (AT_MODEM_CONTROL_CALL with the number), answer, go on hook, and
    // CTS on (text non-null) or off (AT_MODEM_CONTROL_CTS).
    void (*Control)(void* user, int op, const char* text) = nullptr;
    // A line for the trace on standard error.
    void (*Log)(void* user, const char* text) = nullptr;
};

struct Modem;

// Opens a modem of the kind; files of its own (the T.30 engine's copy of a
// received page) go into `workDir`. Returns null when it cannot.
Modem* Open(Kind kind, const Quirks& quirks, const Host& host, int index, int verbose, const std::string& workDir);
void Close(Modem* m);

// Bytes from the DTE; the modem takes them all.
void FromDte(Modem& m, const uint8_t* bytes, size_t len);

// A call event of the line (AT_CALL_EVENT_ALERTING, _CONNECTED, _ANSWERED,
// _BUSY, _NO_ANSWER, _HANGUP).
void CallEvent(Modem& m, int event);

// 20 ms (or any length) of audio to the line and from it.
int Transmit(Modem& m, int16_t* amp, int len);
void Receive(Modem& m, int16_t* amp, int len);

// The modulation the modem sends now (a T30_MODEM_* value).
int SignalType(const Modem& m);

} // namespace fax2
