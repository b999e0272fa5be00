// The send session: dialling with retries and the pages out.
#pragma once
#include <cstdint>

// Seconds readresponse waits for a modem line during a send run, from the
// end of the preparation on, except while a dial result is awaited.
constexpr uint16_t SendResponseTimeout = 40;

// Entered from send-mode preparation with the command line checked.
void SendSession();

// A page the remote did not accept ends the call there: the screen line
// (with the page number after it) and the send-log note of that end.
constexpr const char* PageRefusedMessage = "The remote did not accept page ";
constexpr const char* PageRefusedNote = "Rejected";

// The errorlevel a send run ends with, whichever way out it takes: once the
// remote has confirmed every page the fax is delivered, and the run ends
// with 5 even when the modem stays silent at the hang-up, the port goes
// away, a key or a signal stops it (the log says so once); otherwise the
// errorlevel asked for.
uint16_t SendRunErrorlevel(uint16_t asked);
