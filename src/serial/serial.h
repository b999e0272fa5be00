// The one serial port of the run: a 512-byte output queue, a 1024-byte input
// buffer, line settings, flow control and the modem-status lines. Every
// refused system call ends the run through portfail.
#pragma once
#include <cstdint>

#include "shell/text.h"

struct PortRecord {
    Text PortText;              // port setting upper-cased, first 8 characters, suffixes kept
    Text PortId;                // without the "-" and "!" suffixes, first 8 characters
    bool DteShift = true;       // "!" suffix clears
    bool ForceDteShift = false; // "-" suffix sets
    bool PortDefined = false;
    int Handle = 0;             // open descriptor; printed in failure lines
};

extern PortRecord Serial;

// Clears the unit (closing a port it opened itself, with its lock file).
void serialinit();
// Applies a port text (PO directive or receive-mode parameter 3): the
// grammar (H prefix, "-" and "!" suffixes), then openport. Start-up loads the
// host library (/WC) right after it returns.
void ApplyPortText(const Text& portText);
void openport(const Text& portId);
int32_t getdte();
void setdte(int32_t speed);
void hardflowcontrol();
void softflowcontrol();
void putbyte(uint8_t b);
void sendsbytes();
bool rready();
bool readbyte(uint8_t& b);
bool peekbyte(uint8_t& b);
bool carrier();
bool cts();
void dropdtr();
void raisedtr();
[[noreturn]] void portfail(const Text& label, int32_t code);
