#include "send/pageack.h"

#include <algorithm>

#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "send/pages.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/pump.h"

PageAckRecord PageAck;

namespace {

constexpr int32_t SlowestBitRate = 2400;
constexpr uint32_t LongestWaitSeconds = 65535;   // ResponseTimeout's range

// Class 2.0, one modem line after a page's data: true when it ends the wait,
// with `acknowledged` set. The page's end carried its post-page command; the
// modem reports the remote's answer (+FPS) before its OK.
bool TakeClass20PageAnswer(bool lastPage, bool& acknowledged)
{
    TakePageStatus();
    if (IsHangupReport()) {
        // The call ended after the remote answered the page: what it
        // answered decides.
        SettlePendingPage(true);
        acknowledged = SendState.RefusedPage != 0 || (lastPage && FaxDelivered());
        return true;
    }
    if (Modem.LastResponse == "OK") {
        SettlePendingPage(false);
        return true;
    }
    // A page the remote did not accept, or one that failed, ends with ERROR:
    // the page is not confirmed.
    if (Modem.LastResponse == "ERROR") {
        SendState.PendingPage = 0;
        acknowledged = SendState.RefusedPage != 0;
        return true;
    }
    return false;
}

// Class 1 and Class 2, the same for one line: the remote's answer to the
// page comes later (the post-page exchange, the report after AT+FET).
bool TakePageAnswer(bool lastPage, bool& acknowledged)
{
    if (IsHangupReport()) {
        acknowledged = lastPage && Outcome.HangupCode == 0;
        return true;
    }
    if (Modem.LastResponse == "OK") return true;
    // A NO CARRIER that is no hang-up report: a Class 1 modem that is
    // sending page data says it only when the call has gone, so the page did
    // not reach the remote.
    if (Modem.LastResponse == "NO CARRIER") {
        acknowledged = false;
        return true;
    }
    return false;
}

}  // namespace

void NotePageStart()
{
    PageAck.StartBytes = Serial.BytesWritten;
}

uint32_t LineBacklogSeconds(int64_t bytes, int64_t elapsedMs, int32_t bitRate)
{
    // An unknown rate counts as the slowest, which gives the longest wait.
    const int64_t rate = bitRate > 0 ? bitRate : SlowestBitRate;
    // 36000 bytes at 14400 bit/s take 20000 ms; with 5500 elapsed, 14500 remain, rounded up to 15
    // seconds.
    const int64_t lineMs = bytes * 8000 / rate;
    const int64_t backlogMs = lineMs - std::max<int64_t>(elapsedMs, 0);
    if (backlogMs <= 0) return 0;
    return static_cast<uint32_t>(std::min<int64_t>((backlogMs + 999) / 1000, LongestWaitSeconds));
}

bool AwaitPageAcknowledged(bool lastPage)
{
    const uint16_t responseTimeout = Modem.ResponseTimeout;
    const uint32_t backlog =
        LineBacklogSeconds(Serial.BytesWritten - PageAck.StartBytes, MsSince(Pump.PageStartMs), Session.BitRate);
    Modem.ResponseTimeout = static_cast<uint16_t>(std::min<uint32_t>(responseTimeout + backlog, LongestWaitSeconds));
    bool acknowledged = true;
    bool answered = false;
    while (!answered) {
        readresponse();
        switch (Run.Dialect) {
        case FaxDialect::Class20:
            answered = TakeClass20PageAnswer(lastPage, acknowledged);
            break;
        case FaxDialect::Class1:
        case FaxDialect::Class2:
        case FaxDialect::Zyxel:
            answered = TakePageAnswer(lastPage, acknowledged);
            break;
        }
    }
    Modem.ResponseTimeout = responseTimeout;
    if (!acknowledged) {
        writeln(PageNotAcknowledgedMessage);
        logwrite(PageNotAcknowledgedLog);
    }
    return acknowledged;
}
