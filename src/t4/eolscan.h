// The EOL scanner: a bit-level counter of T.4 end-of-line codes, shared by the
// page data pump, the Class 1 page receiver and the send-file analysis. There
// is one scanner per run; whoever scans a page resets the parts of its state it
// needs (see ResetEolScanner) and then feeds it the page bytes in line order
// (the first bit on the telephone line is bit 0 of a byte).
//
// Rules, for each bit of a byte, least significant first (bit i = 0..7):
//  1. tag pending: if i is not 0 an EOL is counted now; zero run := 0 and the
//     tag is consumed (the bit's value does not matter).
//  2. a 0 bit: zero run + 1.
//  3. a 1 bit, one-dimensional coding: zero run >= 11 counts an EOL, otherwise
//     the EOL run is broken (EOL run := 0); zero run := 0.
//  4. a 1 bit, two-dimensional coding: zero run >= 11 makes the next bit the
//     tag bit (tag pending), and when i is 7 the EOL counts in this byte
//     already; otherwise EOL run := 0 and zero run := 0.
// Counting an EOL: if EOL run is 0 a new line starts (LineCount and
// TotalLineCount + 1); EOL run + 1; the sixth EOL in a row sets RtcSeen and
// puts EOL run back to 0. So each EOL counts once, in the byte holding its
// final 1 bit or, two-dimensionally, its tag bit.
//
// Two-dimensional coding is bit 1 of Session.PageFlags (src/t30/capability.h),
// read at every call. A byte holds at most one EOL under these rules, so the
// scanner works a byte at a time from a table built once; the result is the
// same as following the rules bit by bit.
#pragma once
#include <cstdint>

struct EolScannerRecord {
    uint16_t ZeroRun = 0;        // consecutive 0 bits seen
    bool TagPending = false;     // 2-D: the next bit is the tag bit after an EOL
    uint16_t EolRun = 0;         // EOLs seen without a coded line between them
    uint16_t LineCount = 0;      // lines of the current page (EOL runs started)
    int32_t TotalLineCount = 0;  // lines of the whole session
    bool RtcSeen = false;        // six EOLs in a row have been seen
};

extern EolScannerRecord EolScanner;

// Examines one byte in line order; true when an EOL ended in this byte.
// Updates EolScanner.
bool ScanEolByte(uint8_t b);

// Scans bytes from data[0] as ScanEolByte does, one after the other, and
// stops after the first byte that counts an EOL or breaks a run of EOLs
// (the bytes before it leave EolRun, the line counts and RtcSeen as they
// were). Returns the bytes scanned, count when no byte did either. For
// callers that watch the EOL run byte by byte over long stretches of data.
int32_t ScanEolSpan(const uint8_t* data, int32_t count);

// Puts the whole scanner state back to its start: zero run, tag bit, EOL run,
// both line counts and the RTC signal (the send-file analysis does this before
// a ZFAX scan).
void ResetEolScanner();
