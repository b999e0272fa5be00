// The host loop: initialise the modem, wait for calls, run the idle checks.
#pragma once

// Entered with the status screen drawn, the port and the log open and
// RunMode 10 (initialise only), 11 (answer now) or 12 (host).
void hostloop();
