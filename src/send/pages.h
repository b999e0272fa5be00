// Page transmission of a connected send call, for all three modem dialects.
// In Class 1 the program runs the T.30 phases itself: DIS received, TSI, DCS
// and the training check sent, CFR or FTT received (stepping one speed row
// down after FTT); every page goes out through the page data pump after
// AT+FTM, followed by MPS or EOP and the remote's answer, and DCN at the end.
// In Class 2 and 2.0 the modem negotiates; the engine opens each page with
// AT+FDT, sends the data and reads the modem's reports (src/send/class2.cpp).
#pragma once
#include <cstdint>

#include "base/text.h"

// Post-page kinds of SendPostPage.
enum PostPageKind : int {
    PostPageMore = 0,         // more pages follow (MPS, AT+FET=0)
    PostPageEndOfMessage = 1, // end of message: only in SMD test mode (AT+FET=1)
    PostPageLast = 2,         // the last page (EOP, AT+FET=2)
};

struct SendStateRecord {
    bool EndOfDocument = false;  // the last page has been reported
    bool FirstFrameSeen = false; // Class 1: the first frame of the call has arrived
    int32_t LastLoggedRate = 0;  // bit rate of the last "new dce [" line
    Text ConnectToken;           // "CONN" (Class 1) or "+FCO": a dial result that is a connection
    // Class 2 / 2.0: the page whose post-page exchange the modem has yet to
    // report (after AT+FET, or after a Class 2.0 page's data), 0 none.
    uint16_t PendingPage = 0;
    // The page the remote did not accept (RTN, PIN): the call ends there. 0 none.
    uint16_t RefusedPage = 0;
    // The run's end has logged that a delivered fax overrides its errorlevel.
    bool DeliveryNoted = false;
};

extern SendStateRecord SendState;

// Runs the connected call from the first exchange after the dial result to
// the end of the document. Returns normally; SendState.EndOfDocument tells
// success. Protocol failures end the program through the session abort.
void PageEngine();
// After a page: kind PostPageMore, or PostPageLast for the document's last page.
void SendPostPage(int kind);

// What the remote confirmed. LastPageSuccessfullySent moves only here, after
// the remote's MCF (or RTP, PIP: the page is good) for that page; the
// engine confirms pages in order and a refused page ends the call, so it is
// always the last page of an unbroken run the remote accepted. The
// document's last page confirmed is a delivered fax: the send log says
// "Finished" at once, whatever happens to the call afterwards.
void ConfirmPage(uint16_t page);
// The remote answered the page with RTN (or PIN): it was not accepted.
void RefusePage(uint16_t page);
// A send run whose every page from the start page on the remote confirmed.
bool FaxDelivered();

// Class 2 / 2.0 post-page responses in page status reports (+FPTS:<ppr> in
// Class 2, +FPS:<ppr> in Class 2.0): value, name, whether the remote
// accepted the page, meaning.
struct PageStatusRow {
    uint8_t Code;
    const char* Name;
    bool Accepted;
    const char* Meaning;
};
constexpr PageStatusRow PageStatuses[] = {
    {1, "MCF", true, "page good"},
    {2, "RTN", false, "page bad, retrain requested"},
    {3, "RTP", true, "page good, retrain requested"},
    {4, "PIN", false, "page bad, procedure interrupt requested"},
    {5, "PIP", true, "page good, procedure interrupt requested"},
};
// The row of a page status report's first value ("+FPTS:1", "+FPS: 2,0,0,0,0");
// nullptr for another line or a value no row has.
const PageStatusRow* PageStatusOf(const Text& line);

// Class 2 / 2.0 steps of the engine (src/send/class2.cpp).
// The report wait before a page (and after the last one in Class 2); false
// when a hangup report ended the call (EndOfDocument cleared, logged).
bool Class2ReportWait();
// AT+FDT up to CONNECT; false when a hangup report came instead (logged).
bool Class2OpenPage();
// The Class 2 part of SendPostPage: AT+FET with the post-page code (a Class
// 2.0 page carried its code at its end).
void Class2PostPage(int kind);
// LastResponse, when it is a page status report (see PageStatuses) of the
// pending page, decides that page at once: the remote's answer is in it.
void TakePageStatus();
// The pending page that no status report decided, once the modem has
// finished with it: its OK (callEnded false) or a normal hang-up report
// (callEnded true, HangupCode 0) confirm it; another end leaves it unconfirmed.
void SettlePendingPage(bool callEnded);
