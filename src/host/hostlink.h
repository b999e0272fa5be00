// The link to the board host's front-end library.
#pragma once
#include <cstdint>

#include "base/text.h"

// Size of the connect record handed to FeConnect.
constexpr int ConnectRecordSize = 104;

// Values of the current call that the host link passes on to the board host.
// The answering step writes CallerId, the idle check NextEventMinutes.
struct HostCallRecord {
    Text CallerId;                 // max 40
    int16_t NextEventMinutes = 0;  // 0 until an idle check with events has run
};

extern HostCallRecord HostCall;

// The loaded library and its two entries.
struct HostLinkRecord {
    Text LibraryName = "libwcfront.so";  // found through the dynamic loader's search path
    void* Library = nullptr;
    int32_t (*FeConnect)(int32_t node, void* record) = nullptr;
    int32_t (*FeSetStatus)(int32_t node, const char* text, int32_t value) = nullptr;
};

extern HostLinkRecord HostLink;

// Loads the board host's library (only with /WC), right after the port opens,
// and installs the status line's hook that passes each status text on
// (FeSetStatus). A second call does nothing.
void LoadHostLibrary();
// Fills the 104-byte connect record from the current call.
void BuildConnectRecord(uint8_t* record);
// Hands a data caller to the board host; returns the library's result.
int32_t HostConnect(int32_t node, const uint8_t* record);
