// The steps of the way out of the run (platform/runend.h): the cleanup in
// its order, the orderly exit with the hand-over of a data caller, and the
// send status file they write.
#pragma once

#include "base/text.h"

// Every way out of the run (ExitProgram, terminate, the serial and console
// failure reports, FatalError, RuntimeIoError, the emergency abort, the
// termination signals) runs one cleanup in this order: a fax being received
// is kept as a partial fax (as the session abort keeps it), the send status
// file of a send run, the activity log written out and closed, the port's
// lock file removed, the terminal given back. Each step runs once; a way
// out taken during the cleanup finishes the remaining steps and ends with
// its own code. InstallLayerHooks installs these steps as RunEndSteps
// (platform/runend.h), through which every layer reaches them, before
// anything else.
void InstallRunEnd();
// Tests: the cleanup not begun, as at start-up.
void ResetRunEndForTest();

// Exit step for send runs: the send status file (send/sendlog.h) removed
// when the fax file was never accepted, otherwise written anew. Failures only
// set LastIoResult.
void WriteSendStatusFile();
