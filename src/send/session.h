// The send session: dialling with retries and the pages out.
#pragma once
#include <cstdint>

// Seconds readresponse waits for a modem line during a send run, from the
// end of the preparation on, except while a dial result is awaited.
constexpr uint16_t SendResponseTimeout = 40;

// Entered from send-mode preparation with the command line checked.
void SendSession();
