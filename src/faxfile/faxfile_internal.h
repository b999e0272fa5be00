// Helpers shared by the fax file writer and readers.
#pragma once
#include <cstdint>

// The input/output error report for the fax file (the run ends).
[[noreturn]] void FaxIoFailure(int code);
// Writes all of data at offset; any failure is an input/output error.
void WriteFaxAt(int64_t offset, const uint8_t* data, int32_t count);

uint16_t Get16(const uint8_t* p);
uint32_t Get32(const uint8_t* p);
void Put16(uint8_t* p, uint32_t v);
void Put32(uint8_t* p, uint32_t v);
