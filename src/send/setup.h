// Before every dial attempt of a send run: the modem is told the station ID
// and the document's capabilities (Class 2 and 2.0), or given the optional
// reset command (Class 1), and the fax file is opened afresh.
#pragma once

#include "base/text.h"

constexpr const char* CapabilitiesRefusedMessage = "Modem not accepting DCE capability parameters.";
constexpr const char* CapabilitiesRefusedLog = "not accepting cap param";

// The station ID command of the class in use: AT+FLID="..." (Class 2) or
// AT+FLI="..." (Class 2.0).
Text StationIdCommand();
// The capability list of the document to send: VR,BR,WD,LN,DF,EC,BF,ST.
Text SendCapabilityList();
// Runs the set-up; a modem that refuses the capability list, or a fax file
// that cannot be opened again, ends the run with errorlevel 1.
void SendSetup();
