// Session parameters shared by both fax directions: the speed table, the
// capability list and the values decoded from DIS/DCS frames and Class 2
// reports. One set per run.
#pragma once
#include <cstdint>

#include "shell/text.h"

struct SessionRecord {
    uint8_t SpeedIndex = 0;      // row of SpeedTable, 0..5
    int32_t BitRate = 0;         // bit/s, from the row's name text
    uint8_t ScanLineMs = 0;      // minimum scan-line time: 0, 5, 10, 20 or 40 ms
    uint16_t MinLineBytes = 0;   // minimum bytes per coded scan line
    uint16_t PageFlags = 0;      // bit 0 fine resolution, bit 1 two-dimensional coding
    uint16_t ResolutionCode = 0; // receive side: 1 fine, 2 normal
    Text CapabilityList = "9,9,9,9,9,0,0,9";
};

extern SessionRecord Session;
