// The activity log ORLIX<n>.LOG: one time-stamped line per event.
#pragma once
#include "shell/text.h"

struct LogRecord {
    Text LastLogTime = "00:00:00";  // HH:MM:SS of the most recent log call
};

extern LogRecord Log;

// Opens the log and writes its run header (start-up, after the port is open).
void logopen();
bool logwrite(const Text& message);
void logdebug(const Text& message);
bool logshow(const Text& message);
void showbracketed(const Text& text, uint8_t bracketColour, uint8_t textColour);
void logshutdown();
