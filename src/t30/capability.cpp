#include "t30/capability.h"

SessionRecord Session;

uint16_t MinLineBytesFor(uint8_t scanLineMs, int32_t bitRate)
{
    if (bitRate <= 0) return 0;
    int64_t bytes = int64_t(scanLineMs) * bitRate / 8000;
    if (bytes != 0) ++bytes;
    return static_cast<uint16_t>(bytes);
}

void UpdateMinLineBytes()
{
    Session.MinLineBytes = MinLineBytesFor(Session.ScanLineMs, Session.BitRate);
}
