// The wait for the modem's answer after a page's data stream has ended.
//
// The modem answers only once it has put the page on the line, and the page
// may still be far from that when the DTE has written its last byte: the
// serial driver, a pseudo-terminal or a USB modem holds many kilobytes that
// leave at the line's bit rate. The wait therefore allows the response time
// plus the time the line needs for the bytes written since the page started
// that it cannot yet have carried.
#pragma once
#include <cstdint>

constexpr const char* PageNotAcknowledgedMessage = "Did not get OK for sent page";
constexpr const char* PageNotAcknowledgedLog = "no ok EOP";

// The page's start time is the pump's (Pump.PageStartMs).
struct PageAckRecord {
    int64_t StartBytes = 0;      // Serial.BytesWritten at the start of the page's data
};

extern PageAckRecord PageAck;

// Marks the start of a page's data (before its preamble), after the page
// engine has set Pump.PageStartMs.
void NotePageStart();
// Whole seconds the line still needs, at bitRate (bit/s; 0 or less counts
// as 2400), for `bytes` written `elapsedMs` ago that it carries as it can.
uint32_t LineBacklogSeconds(int64_t bytes, int64_t elapsedMs, int32_t bitRate);
// Reads lines until "OK" or a hangup report. A hangup report fails the page
// unless it is the last page and the report is a normal end; in Class 2.0,
// where the modem reports the remote's answer to the page (+FPS) first, the
// page is settled by that answer (SettlePendingPage), and a hang-up report
// after the remote accepted the last page, or refused a page, is no failure
// here; nor is the ERROR that ends a refused page there (ERROR without a
// refusal fails the page). A failure shows and logs it and gives false.
bool AwaitPageAcknowledged(bool lastPage);
