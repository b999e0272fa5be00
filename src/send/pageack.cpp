#include "send/pageack.h"

#include <algorithm>

#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "send/pages.h"
#include "serial/serial.h"
#include "shell/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/pump.h"

PageAckRecord PageAck;

namespace {

constexpr int32_t SlowestBitRate = 2400;
constexpr uint32_t LongestWaitSeconds = 65535;   // ResponseTimeout's range

}  // namespace

void NotePageStart()
{
    PageAck.StartBytes = Serial.BytesWritten;
}

uint32_t LineBacklogSeconds(int64_t bytes, int64_t elapsedMs, int32_t bitRate)
{
    const int64_t rate = bitRate > 0 ? bitRate : SlowestBitRate;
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
    for (;;) {
        readresponse();
        // Class 2.0: the page's end carried its post-page command; the modem
        // reports the remote's answer (+FPS) before its OK.
        if (UseClass20()) TakePageStatus();
        if (IsHangupReport()) {
            if (UseClass20()) {
                // The call ended after the remote answered the page: what it
                // answered decides.
                SettlePendingPage(true);
                acknowledged = SendState.RefusedPage != 0 || (lastPage && FaxDelivered());
            } else {
                acknowledged = lastPage && Outcome.HangupCode == 0;
            }
            break;
        }
        if (Modem.LastResponse == "OK") {
            if (UseClass20()) SettlePendingPage(false);
            break;
        }
        // Class 2.0 ends a page the remote did not accept, or one that
        // failed, with ERROR: the page is not confirmed.
        if (UseClass20() && Modem.LastResponse == "ERROR") {
            SendState.PendingPage = 0;
            acknowledged = SendState.RefusedPage != 0;
            break;
        }
        // A Class 1 modem that is sending page data says NO CARRIER only
        // when the call has gone: the page did not reach the remote.
        if (UseClass1() && Modem.LastResponse == "NO CARRIER") {
            acknowledged = false;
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
