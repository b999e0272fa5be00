// The receive session's state: one instance per run, shared by the session,
// the page engine of every dialect, the page-data reader and the completion
// step that names and logs the stored fax.
#pragma once
#include <cstdint>

#include "shell/text.h"

struct ReceiveRecord {
    uint16_t PagesReceived = 0;  // pages begun; counted when a page's data phase starts
    bool SessionEnded = false;   // no further page follows
    bool EopReceived = false;    // the remote announced the last page of the document
    bool NewDocument = false;    // Class 1: EOM, the next page begins with phase B again
    bool HangupAfterPage = false; // Class 2/2.0: a hang-up report came instead of the post-page status
    int32_t SessionBytes = 0;    // bytes written with statistics on, the header included
    Text ReceivedFileName;       // the temporary fax file; after completion the final name
    int32_t RealignedLines = 0;  // EOLs moved to a byte boundary in this run
};

extern ReceiveRecord Receive;
