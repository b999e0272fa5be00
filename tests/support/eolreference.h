// The EOL counting rules written out bit by bit, as plainly as they read, to
// check the scanner of the program against. Kept apart from the program's code
// on purpose: it shares nothing with it.
#pragma once
#include <cstdint>
#include <vector>

struct ReferenceEolScanner {
    bool TwoDimensional = false;
    uint16_t ZeroRun = 0;
    bool TagPending = false;
    uint16_t EolRun = 0;
    uint16_t LineCount = 0;
    int32_t TotalLineCount = 0;
    bool RtcSeen = false;
    // Bit (0..7) of the last scanned byte that holds the final 1 of an EOL
    // that opened a run of EOLs there; -1 when none did.
    int RunOpenedAtBit = -1;

    void Event(bool& result, int finalOneBit) {
        result = true;
        if (EolRun == 0) {
            ++LineCount;
            ++TotalLineCount;
            RunOpenedAtBit = finalOneBit;
        }
        ++EolRun;
        if (EolRun == 6) {
            RtcSeen = true;
            EolRun = 0;
        }
    }

    bool Scan(uint8_t b) {
        bool result = false;
        RunOpenedAtBit = -1;
        for (int i = 0; i < 8; ++i) {
            int bit = (b >> i) & 1;
            if (TagPending) {
                if (i != 0) Event(result, i - 1);
                ZeroRun = 0;
                TagPending = false;
            } else if (bit == 0) {
                ZeroRun = static_cast<uint16_t>(ZeroRun + 1);
            } else if (!TwoDimensional) {
                if (ZeroRun >= 11) Event(result, i);
                else EolRun = 0;
                ZeroRun = 0;
            } else {
                if (ZeroRun >= 11) {
                    TagPending = true;
                    if (i == 7) Event(result, i);
                } else {
                    EolRun = 0;
                    ZeroRun = 0;
                }
            }
        }
        return result;
    }
};

// The page-finding rules of a ZFAX file, bit by bit with the reference
// scanner: the page table the analysis must arrive at. A page ends one past
// the byte that holds the bit twelve places before the final 1 of the first
// EOL of its closing sequence (the last coded line ends there or before, and
// nothing of the sequence's EOLs but zeros comes with it); the next page
// starts right after the byte that completed the sequence.
struct ReferenceZfaxPages {
    int DeclaredPages = 0;
    int CountedPages = 0;
    std::vector<int64_t> Start;  // [page], page from 1; index 0 unused
    std::vector<int64_t> End;
};
ReferenceZfaxPages ReferenceZfaxScan(const std::vector<uint8_t>& file);

// Real page data: a drawn page coded by libtiff in line order (first bit in
// bit 0), one- or two-dimensional, with RTC.
std::vector<uint8_t> ReferencePageData(bool twoDimensional);
