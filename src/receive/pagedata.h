// Page data reception: the byte stream of one page from the modem, taken
// apart (DLE escapes, end of stream), put into line order, scanned for EOLs
// and RTC, optionally re-aligned to byte boundaries (TIFF-F), and written to
// the fax file through a 2048-byte buffer.
#pragma once
#include <cstdint>

#include "base/text.h"

constexpr int PageBufferSize = 2058;
constexpr int PageBufferFlush = 2048;
// DC2: "go on" to a Class 2/2.0 modem before its page data, and the ZyXEL
// modem's cue to start (or resume) sending.
constexpr uint8_t Dc2 = 0x12;

struct PageDataRecord {
    uint8_t PageBuffer[PageBufferSize] = {};
    uint16_t PageBufferCount = 0;
    int64_t PageStartMs = 0;      // monoms() at the page's data start; 0: no page running
    int32_t PageBytes = 0;        // bytes of the page accounted so far
    Text CpsText;                 // last computed bytes per second (max 5), kept from page to page
    bool EndOfStream = false;
    uint16_t BopBytes = 0;        // dropped before the page's first EOL
    uint16_t EopBytes = 0;        // seen from the byte that completed the RTC on
    bool InputLsbFirst = true;    // false: bytes arrive bit-reversed (first bit in bit 7)
    uint8_t Shift = 8;            // alignment: position (1..8) of the last EOL's final 1 bit
    uint8_t Carry = 0;            // alignment: the bits that followed it
    int EmergencyCount = 0;       // confirmations of the emergency abort key
    bool PageComplete = false;    // the page's end steps ran: its data and RTC are in the file
    // No byte for this long once a full buffer of the page is written ends the page.
    int32_t ImageTimeoutMs = 5000;
    // No byte at all for this long ends the page too (a silent line before the
    // first full buffer, or after a DLE).
    int32_t SilenceLimitMs = 40000;
    // ZyXEL: after the RTC everything is dropped until the line was quiet this long.
    int32_t ZyxelSettleMs = 1500;
};

extern PageDataRecord PageData;

// Start of every ReceivePage call.
void ResetPageState();
// One page's data, after the modem reported the page carrier. Returns with
// PageData.EndOfStream set, or with Receive.SessionEnded set (image time-out,
// silent line, ZyXEL carrier lost); either way what came of the page is in
// the file, closed with an RTC.
void ReceivePageData();

// Processes one received byte of the page (DLE escapes, then the data-byte
// rules); the ZyXEL step feeds a later page's first bytes through it.
void ProcessPageByte(uint8_t b);
