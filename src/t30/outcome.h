// How a fax call ends and whom it was with, for both directions: the
// end-of-call report of the modem, the remote station's identity, the live
// abort on an unexpected RING or ERROR, and the session abort that every
// time-out and protocol failure ends in.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/text.h"

constexpr std::size_t RemoteIdLength = 20;

struct OutcomeRecord {
    // 0: the last hangup report gave code 0; 1: any other code; 255: "NO
    // CARRIER" was taken as the hangup report.
    uint16_t HangupCode = 0;
    // The status code of the last +FHNG/+FHS report as the modem gave it,
    // blanks removed ("00", "4A"); empty until one comes.
    Text HangupStatus;
    // The remote's identity, exactly 20 characters, blank padded.
    Text RemoteId = "Unknown             ";
    // What a protocol abort (reasons from 50 on) shows on screen; the code
    // that decides the abort sets it before AbortSession. LiveAbort sets it
    // to "<<< Live abort " + the line + " >>>". Shown once, then emptied
    // together with LastResponse.
    Text AbortText;
};

extern OutcomeRecord Outcome;

// The receive side's fax file as the session abort sees it. The receive
// session sets FaxFileOpen and FaxFileName when it creates its temporary fax
// file, clears FaxFileOpen when it closes the file itself, and installs the
// two steps below. While FaxFileOpen is false (before the file exists, or in
// send mode) the abort leaves files alone.
struct PartialFaxRecord {
    bool FaxFileOpen = false;
    Text FaxFileName;
    // Closes the open fax file with everything written so far and returns
    // the number of pages the closed file holds (whatever its format).
    uint16_t (*CloseFaxFile)() = nullptr;
    // Numbers, renames and logs the kept partial fax like a complete one.
    void (*CompleteReception)() = nullptr;
    // Set by the abort: size of the closed file, 0 when it holds no page.
    int32_t SessionBytes = 0;
};

extern PartialFaxRecord PartialFax;

// Installed by the send side (InstallLayerHooks): writes the send-log line
// of an abort reason's note. Without it an abort writes no send-log line.
extern void (*SendLogHook)(const Text& note);

// The partial-fax step of the session abort, which every other way out of
// the run takes too: an open fax file is closed; one that holds at least one
// page ("partial fax, could be corrupted" in the log) is completed like a
// finished one, one without a page is deleted, whatever its size (a header
// made for one format when the session has switched to another, bytes of a
// page never finished). Nothing while no file is open or no close step is
// installed.
void KeepPartialFax();

// Abort reasons: the argument of AbortSession. Their meanings, log texts,
// send-log notes and errorlevels are the rows of AbortReasons below.
enum AbortReason : uint8_t {
    AbortResponseTimeout = 0,
    AbortHdlcTimeout = 1,
    AbortZyxelSync = 2,
    AbortNoMcf = 50,
    AbortGotDcn = 51,
    AbortNoFine = 52,
    Abort2dRefused = 53,
    AbortNoDcs = 54,
    AbortUnsecure = 56,
    AbortRetrain = 57,
    AbortLive = 58,
};

// One row per abort reason: its meaning, what the log says, the send-log
// note and the errorlevel with ExtendedResults (every abort gives 1 without
// it). A log text of nullptr logs nothing; reason 0 logs ResponseTimeout
// followed by its text; a note of nullptr writes no send-log line.
struct AbortReasonRow {
    uint8_t Reason;
    const char* Meaning;
    const char* LogText;
    const char* SendLogNote;
    uint8_t ExtendedErrorlevel;
};
extern const AbortReasonRow AbortReasons[];
extern const std::size_t AbortReasonCount;
// The row of a reason; an unknown reason gets a row with no texts and 1.
AbortReasonRow AbortReasonFor(uint8_t reason);

// Bare header size of a fax file of a format ('F' TIFF-F, 'Q' QFX, 'Z'
// ZFAX): a file of exactly this size holds no page data.
int32_t BareHeaderSize(char faxFormat);

// True when LastResponse is an end-of-call report ("+FHNG" and "+FHS" with
// their status code in HangupStatus, or NO CARRIER outside Class 1); the
// line itself stays as the modem sent it.
bool IsHangupReport();
// Takes the remote's ID: in Class 1 from the last received frame, otherwise
// from LastResponse without its first `skip` characters.
void TakeRemoteId(uint8_t skip);
// Takes the remote's ID from a raw identity text (already in reading order).
void TakeRemoteIdText(const Text& raw);
// Takes the remote's ID from a modem line without its first `skip`
// characters, its quotes dropped.
void TakeRemoteIdFrom(const Text& line, uint8_t skip);
[[noreturn]] void LiveAbort();
[[noreturn]] void AbortSession(uint8_t reason);
