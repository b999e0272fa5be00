// The receive session's state: one instance per run, shared by the session,
// the page engine of every dialect, the page-data reader and the completion
// step that names and logs the stored fax.
#pragma once
#include <cstdint>

#include "base/text.h"

struct ReceiveRecord {
    uint16_t PagesReceived = 0;  // pages begun; counted when a page's data phase starts
    bool SessionEnded = false;   // no further page follows
    bool EopReceived = false;    // the remote announced the last page of the document
    bool NewDocument = false;    // Class 1: EOM, the next page begins with phase B again
    int32_t SessionBytes = 0;    // bytes written with statistics on, the header included
    Text ReceivedFileName;       // the temporary fax file; after completion the final name
    int32_t RealignedLines = 0;  // EOLs moved to a byte boundary in this run
    // End of the last finished page in the fax file (after FinishPage): what a
    // failed page is cut back to.
    int32_t KeptBytes = 0;
};

extern ReceiveRecord Receive;

// Copy quality: what the row decoder made of each page as it arrived, the
// thresholds of the answer to it (Class 1: MCF, RTP or RTN) and the page
// answered RTN that waits in the file for the copy its sender sends again.
struct CopyQualityRecord {
    int32_t Rows = 0;            // rows of the page, bad ones included
    int32_t BadRows = 0;         // rows that did not decode to the page width
    int32_t LongestBadRun = 0;   // bad rows one after the other, at most
    // A page answered RTN: its bytes [HeldStart, HeldEnd) follow the last
    // finished page, not counted, until its copy sent again arrives (the
    // better one stays) or the session ends (it is kept as it came).
    bool Held = false;
    int32_t HeldStart = 0;
    int32_t HeldEnd = 0;
    int32_t HeldRows = 0;
    int32_t HeldBadRows = 0;
    int32_t HeldLongestBadRun = 0;
    uint16_t HeldLines = 0;      // its EOL scanner line count
};

extern CopyQualityRecord CopyQuality;

// The page just received was answered RTN: it waits in the file, not
// counted, for its copy sent again.
void HoldPageForResend();
// The page just received is the held one sent again: the copy with fewer bad
// rows stays (the new one when they are alike), the other goes.
void TakeBetterCopy();
// The session ends with a page held: it is kept as it came (a copy sent
// again that was cut off goes).
void KeepHeldPage();

// Sets the DTE speed to 19200 for the data phase where the dialect and the
// port suffixes ask for it.
void ShiftDte();
// FaxPath + "/ORLIX" + NodeNumber + ".$$$".
Text TemporaryFaxName();
// For a full disk during a page: the pages finished before it are kept (the
// file cut back to the last of them) and completed, or, with none finished,
// the temporary file stays where it is; the line is hung up and the run ends
// with errorlevel 1.
[[noreturn]] void KeepPagesAndFail();
// Makes (or, after a switch of format, makes again) the temporary fax file
// in FaxFormat. One that cannot be made ("Error [code] making temp file
// [name]") ends the call: the line is hung up and the run ends with
// errorlevel 1, since a fax directory that fails during a call is a failure.
void MakeTemporaryFaxFile();

// The page whose data has just come is made part of the file (header or page
// directory written, data synced to the disk). Called before the caller is
// told the page arrived, so that no confirmed page exists only as loose bytes
// after the file; the session's own finishing step then leaves it as it is.
void KeepPageBeforeConfirming();
