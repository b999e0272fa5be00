// The host loop: initialise the modem, wait for calls, run the idle checks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/text.h"

// PendingEventTime when no event is pending.
constexpr uint16_t NoPendingEvent = 65535;

// The first record of ORLIX.DAT, held in memory for the whole run; the
// counting steps change it here and host mode writes it back at shutdown.
// File layout (20 bytes, 16-bit words little-endian): byte 0 0x1A, bytes
// 1-7 zero when the file is made (kept as read otherwise), then the words
// below at the offsets given.
struct StatisticsRecord {
    uint8_t Lead[8] = {0x1A, 0, 0, 0, 0, 0, 0, 0};  // offsets 0-7
    uint16_t DataCalls = 0;         // offset 8
    uint16_t ReceivedFaxes = 0;     // offset 10
    uint16_t AbortedFaxes = 0;      // offset 12
    uint16_t MailCrashCalls = 0;    // offset 14
    uint16_t PendingEventTime = NoPendingEvent;  // offset 16
    uint16_t VoiceCalls = 0;        // offset 18
};

extern StatisticsRecord Statistics;

constexpr std::size_t StatisticsRecordSize = 20;

// The record as it is stored, and back.
void StatisticsToBytes(const StatisticsRecord& record, uint8_t* bytes);
StatisticsRecord StatisticsFromBytes(const uint8_t* bytes);

// HomeDir/ORLIX.DAT.
Text StatisticsFileName();
// ORLIX.DAT made anew with a fresh record (counters 0, no pending event),
// which becomes the record in memory. A file that cannot be made ends the
// run with the runtime I/O error report.
void resetstatistics();
// Rewrites ORLIX.DAT with the record in memory (the idle check's pending
// event). A failure ends the run with the runtime I/O error report.
void StoreStatistics();

// State of the idle screen, shared with the idle check.
struct HostLoopRecord {
    int BoxColumn = 1;          // top-left corner of the statistics box
    int BoxRow = 1;
    int LastSecond = 61;        // second of the last pass; 61 so that the first pass is a new second
    uint16_t StartMinute = 0;   // minute of the day when waiting began
};

extern HostLoopRecord HostLoop;

// Whether a pass that moves from `lastSecond` to `second` (0-59) runs the
// ten-second work: the last second seen is a multiple of ten, or the passes
// stepped over one. A pass takes a little more than a second, so a busy
// machine skips seconds now and then; without the second rule the idle check
// (and the exit semaphores with it) would then wait another ten seconds or
// more. The start value 61 runs nothing.
bool TenSecondWorkDue(int lastSecond, int second);

// Entered with the status screen drawn, the port and the log open and
// RunMode 10 (initialise only), 11 (answer now) or 12 (host).
[[noreturn]] void hostloop();

// The local-logon line of the hand-off file ZUDAD<n>.BAT: HomeDir/EXEBBS.BAT
// LOCAL <port id> <minutes to the next event, 1440 for none>.
Text LocalLogonLine();
