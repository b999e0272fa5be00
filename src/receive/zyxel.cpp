// ZyXEL fax mode reception before each page: the modem needs CTS, then is
// kept asking with DC2 until it sends; the first page starts after the "/S"
// session line, a later one either with its first data bytes or with the
// modem's end-of-fax line (CR LF "DI...").
#include <cstring>

#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "receive/page.h"
#include "receive/pagedata.h"
#include "receive/receive.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"

namespace {

constexpr int32_t DcRepeatMs = 100;      // DC2 again while the modem is silent
constexpr int32_t CtsWaitMs = 2000;      // CTS must come on within this
constexpr int32_t SyncLimitMs = 60000;   // the modem must send within this of the first DC2

// The first bytes of a later page that are the modem's end-of-fax line.
constexpr uint8_t EndOfFaxStart[4] = {'\r', '\n', 'D', 'I'};

void SendDc2()
{
    putbyte(Dc2);
    sendsbytes();
}

// The 60-second synchronisation limit, and a termination signal, which ends
// the session the way the time-out does.
void CheckSyncTime(int64_t syncStart)
{
    if (MsSince(syncStart) > SyncLimitMs || StopRequested()) AbortSession(AbortZyxelSync);
}

} // namespace

bool BeforePageZyxel()
{
    const int64_t ctsStart = monoms();
    while (!cts()) {
        tickelapsed();
        if (MsSince(ctsStart) > CtsWaitMs) {
            logwrite("cts not high");
            Receive.SessionEnded = true;
            return false;
        }
        delay(10);
    }

    SendDc2();
    write("Synchronizing");
    const int64_t syncStart = monoms();
    while (!rready()) {
        if (!carrier()) {
            logshow("Loss of fax carrier!");
            Receive.SessionEnded = true;
            return false;
        }
        const int64_t mark = monoms();
        SendDc2();
        spinner();
        while (MsSince(mark) <= DcRepeatMs && !rready()) {
            if (keypressed()) userkey();
            rwait(mark + DcRepeatMs + 1);
        }
        CheckSyncTime(syncStart);
    }
    writeln(" \b.");

    if (Receive.PagesReceived == 0) {
        do readresponse();
        while (!StartsWith(Modem.LastResponse, "/S"));
        DecodeCapabilities(true);
        return true;
    }

    uint8_t* first = PageData.PageBuffer;
    PageData.PageBufferCount = 0;
    while (PageData.PageBufferCount < 4) {
        uint8_t b = 0;
        if (readbyte(b)) {
            first[PageData.PageBufferCount++] = b;
            continue;
        }
        if (keypressed()) emergencykey(PageData.EmergencyCount);
        CheckSyncTime(syncStart);
        rwait(syncStart + SyncLimitMs + 1);
    }
    if (std::memcmp(first, EndOfFaxStart, sizeof EndOfFaxStart) != 0) {
        // The page's first bytes: they go the way of every page byte (EOL
        // scan, alignment and bit order of the format), or a TIFF-F page
        // would begin with four bytes in the wrong order.
        const uint8_t taken[4] = {first[0], first[1], first[2], first[3]};
        PageData.PageBufferCount = 0;
        for (uint8_t b : taken) ProcessPageByte(b);
        return true;
    }

    // The modem's end-of-fax line: 8 more characters of its word, the status
    // ("0": the document is complete) and the remote's ID.
    PageData.PageBufferCount = 0;
    readresponse();
    const Text status = TextFrom(Modem.LastResponse, 9);
    if (!status.empty() && status[0] == '0') Receive.EopReceived = true;
    TakeRemoteIdFrom(status, 2);
    const Text done = "End of fax reception";
    writeln(done);
    logwrite(done);
    Receive.SessionEnded = true;
    return false;
}
