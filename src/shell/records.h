// One reset of every run-wide record of the program, for whatever runs more
// than one run in one process: the test fixtures and the fuzz harnesses.
#pragma once

// Puts every run-wide record back to the value it has when the program
// starts: Settings, Run and the records of every layer. What a record holds
// open goes first: the fax file and the banner file are closed, and the port
// record starts afresh through serialinit (a device the port opened itself
// is closed; a handle it was given stays open). Three records stay as they
// are, being no values of a run: the hooks start-up installs once
// (ResponseHooks by InstallLayerHooks, RunEndSteps by InstallRunEnd) and
// ConfigSearch, the directories the build names for ORLIX.CNF. The console's,
// the log's and the way out's own state have their own resets
// (ConsoleResetForTest, LogResetForTest, ResetRunEndForTest).
void ResetRunRecords();
