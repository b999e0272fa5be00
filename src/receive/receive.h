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
    int32_t SessionBytes = 0;    // bytes written with statistics on, the header included
    Text ReceivedFileName;       // the temporary fax file; after completion the final name
    int32_t RealignedLines = 0;  // EOLs moved to a byte boundary in this run
    // End of the last finished page in the fax file (after FinishPage): what a
    // failed page is cut back to.
    int32_t KeptBytes = 0;
};

extern ReceiveRecord Receive;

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
