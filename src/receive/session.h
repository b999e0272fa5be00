// The receive session on a call that is already connected.
#pragma once

// Entered with the port open, the DTE speed set, CallActive and
// ResetModemOnExit set and the class flags of the mode parameter.
[[noreturn]] void ReceiveSession();
