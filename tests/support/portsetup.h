// Brings up a run in this process on COM1 (the device named by ORLIX_COM1)
// for tests that drive the modem dialogue or the frame layer directly: the
// layer hooks as start-up installs them, home and fax directory `home`, run
// mode 1, the console, the serial unit with port 1 at 19200 bit/s, the
// activity log, and the elapsed time from now.
#pragma once
#include <string>

void StartRunOnCom1(const std::string& home);
