// What happens to a received fax once its session is over: the TIFF-F page
// numbers, the next free number in the fax directory (with FAX.IDX), the
// rename to the final name, the print hook DOPRINT.BAT, the fax-in log
// FAXIN.LOG, the comma-separated FAX.LOG for TIFF-F files and the host's fax
// counters.
#pragma once
#include <cstdint>

#include "base/text.h"

// The host statistics that a reception counts. ORLIX.DAT belongs to the host
// loop, which points these at its record before it answers; left null (the
// receive modes) the counts are not kept.
struct FaxCountersRecord {
    uint16_t* ReceivedFaxes = nullptr;
    uint16_t* AbortedFaxes = nullptr;
};
extern FaxCountersRecord FaxCounters;

// Adds one to a counter that is installed.
void CountFax(uint16_t* counter);

// Entered with the temporary fax file Receive.ReceivedFileName closed and
// holding at least one page: gives it its final name and writes the print
// hook, FAXIN.LOG and (TIFF-F) FAX.LOG. The file is on disk (synced, and the
// directory after the rename) before any of those lines names it. Afterwards
// Receive.ReceivedFileName is the mode mark followed by the final name
// without its directory. A print hook or FAXIN.LOG that cannot be written
// ends the run with the run-time input/output error report.
void CompleteReception();

// Numbers and renames the closed temporary file: "FX" + 6 digits + ".FAX" for
// TIFF-F, "FAX" + 4 digits + ".QFX" or ".FAX" otherwise, one above the highest
// number of FaxPath/<prefix>????.??X and of FAX.IDX. The name is taken
// without ever replacing a file: when another node took it first, the next
// free number is used. Receive.ReceivedFileName is then the final name;
// the number it carries is returned.
uint32_t NameReceivedFile(const Text& prefix);

constexpr const char* FaxInLogHeader =
    "Date  Time  ET    Bytes   Rate  Filename     Remote Fax ID        Pgs  Notes";
