// The page data pump of a send session: one page goes out as a fill preamble
// ending in an EOL, the top-of-page banner record, one white line, the page's
// own coded data (bit-reversed when the file stores it the other way, bytes
// before the first EOL zeroed), the return-to-control sequence where the
// program sends it, and the end of the data stream (DLE ETX, or in Class 2.0
// DLE "," / DLE "."). In Class 1 every scan line is stretched with zero bytes
// to the minimum scan-line time, counted in bits from the final 1 of one EOL
// to the final 1 of the next (lines need not end on byte boundaries); every
// DLE byte is doubled.
//
// The page engine drives it per page: PageSource.CurrentPage names the page
// of the page table (Pages, faxfile/faxfile.h; the fax file open for reading),
// Pump.SendOffset is set to the page's start offset and Pump.PageStartMs
// noted (monoms), then SendPreamble, SendBannerRecord (with SendBanner), SendPageData
// and EndPageStream.
#pragma once
#include <array>
#include <cstdint>

#include "base/text.h"
#include "t4/bitorder.h"
#include "t30/hdlc.h"   // Dle, Etx: the same control bytes end frames and page data

constexpr int PumpBlockBytes = 2058;
// Before the page's first EOL only the zero bits that make it one: the modem
// sends ones until the first data byte (T.31), and an EOL needs at least
// eleven zero bits before its 1. One zero byte and the EOL byte give 15 (a
// Class 1 page has one more zero byte after CONNECT).
constexpr int PreambleZeroBytes = 1;
constexpr int Class1PageEndZeroBytes = 100;   // after the last block, Class 1
constexpr int Class1RtcTrailBytes = 10;       // after the RTC, Class 1
constexpr int InitialXonSeconds = 4;
constexpr uint8_t Xon = 0x11;

constexpr const char* DiskReadErrorMessage = "Disk Read Error??";
constexpr const char* SendingRtcMessage = "Sending RTC.";
constexpr const char* XonWaitStatus = "Waiting for initial {XON}";
constexpr const char* XonMissingMessage = "initial xon not received";
constexpr const char* NoBannerRecordMessage = "no banner record for this page";

// One all-white line in line order: white make-up 1728, white terminating 0
// and seven 0 bits that the first EOL of the page's data completes.
extern const uint8_t WhiteLineBytes[3];
// The EOLs that close a ZFAX page (its stored data stops before them): seven
// EOLs for a one-dimensional page, six EOLs each followed by the tag bit 1 for
// a two-dimensional one (an EOL without its tag bit is no end of page there).
extern const uint8_t ZfaxRtcBytes[11];
extern const uint8_t ZfaxRtcBytes2D[12];
// Class 1 RTC: fill and six EOLs, one-dimensional and two-dimensional (each
// EOL followed by the tag bit 1).
extern const uint8_t Class1RtcBytes1D[13];
extern const uint8_t Class1RtcBytes2D[14];

// The page being sent: its number in the page table.
struct PageSourceRecord {
    uint16_t CurrentPage = 1;
};

extern PageSourceRecord PageSource;

struct PumpRecord {
    std::array<uint8_t, PumpBlockBytes> Block{};
    int32_t BlockCount = 0;        // bytes in Block
    uint16_t BlockIndex = 0;       // next byte to send
    int32_t LineBits = 0;          // bits sent after the final 1 of the last EOL
    bool FirstBlock = false;       // the page's first data block is still to go
    bool InPageData = false;       // blocks now are the page's own data
    int32_t PageBytes = 0;         // bytes of the page read so far
    int32_t SendOffset = 0;        // fax file offset reached
    int64_t PageStartMs = 0;       // monoms at the start of the page's data
    Text CpsText;                  // characters per second of the page (max 5)
};

extern PumpRecord Pump;

// Class 1: the fewest bits a coded scan line takes on the line, EOL to EOL,
// at the session's bit rate and minimum scan-line time (rounded up).
int32_t MinLineBits();

// The current page's offsets in the fax file, from the page table, and the
// end of the document (the end offset of the last page).
int32_t PageStartOffset();
int32_t PageEndOffset();
int32_t DocumentEndOffset();
// The current page is the document's last one: its number is the page count.
// (Offsets cannot tell: a TIFF file may hold its pages' data in any order.)
bool LastPageOfDocument();

// Sends Block[BlockIndex..BlockCount) (see the file comment); after the
// page's last block the RTC of a ZFAX file and the Class 1 trailing zeros.
void SendBlock();
void SendPreamble();
// Sends this page's record of the open banner file.
void SendBannerRecord();
// Reads and sends the page from SendOffset to its end offset. A short read
// ends the program with "Disk Read Error??".
void SendPageData();
void EndPageStream();
// Class 2: waits about 4 seconds for the modem's XON; false when none came.
bool WaitInitialXon();
