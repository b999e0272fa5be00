// Page transmission of a connected send call, for all three modem dialects.
// In Class 1 the program runs the T.30 phases itself: DIS received, TSI, DCS
// and the training check sent, CFR or FTT received (stepping one speed row
// down after FTT); every page goes out through the page data pump after
// AT+FTM, followed by MPS or EOP and the remote's answer, and DCN at the end.
// In Class 2 and 2.0 the modem negotiates; the engine opens each page with
// AT+FDT, sends the data and reads the modem's reports (src/send/class2.cpp).
#pragma once
#include <cstdint>

#include "shell/text.h"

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
};

extern SendStateRecord SendState;

// Runs the connected call from the first exchange after the dial result to
// the end of the document. Returns normally; SendState.EndOfDocument tells
// success. Protocol failures end the program through the session abort.
void PageEngine();
// After a page: kind PostPageMore, or PostPageLast for the document's last page.
void SendPostPage(int kind);

// Class 2 / 2.0 steps of the engine (src/send/class2.cpp).
// The report wait before a page (and after the last one in Class 2); false
// when a hangup report ended the call (EndOfDocument cleared, logged).
bool Class2ReportWait();
// AT+FDT up to CONNECT; false when a hangup report came instead (logged).
bool Class2OpenPage();
// The Class 2 / 2.0 part of SendPostPage (AT+FET in Class 2; nothing in 2.0).
void Class2PostPage(int kind);
