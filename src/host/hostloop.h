// The host loop: initialise the modem, wait for calls, run the idle checks.
#pragma once
#include <cstdint>

// The first record of ORLIX.DAT, held in memory for the whole run; the
// counting steps change it here and host mode writes it back at shutdown.
struct StatisticsRecord {
    uint16_t DataCalls = 0;         // offset 8
    uint16_t ReceivedFaxes = 0;     // offset 10
    uint16_t AbortedFaxes = 0;      // offset 12
    uint16_t MailCrashCalls = 0;    // offset 14
    uint16_t PendingEventTime = 65535;  // offset 16
    uint16_t VoiceCalls = 0;        // offset 18
};

extern StatisticsRecord Statistics;

// Entered with the status screen drawn, the port and the log open and
// RunMode 10 (initialise only), 11 (answer now) or 12 (host).
void hostloop();
