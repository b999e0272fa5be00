// The hooks through which the lower layers reach the higher ones. Start-up
// installs them all in one place before anything else runs.
#pragma once

// The response reader's session steps (the session abort, the live abort,
// the remote identity, the voice-call exit), the abort's send-log line, and
// the statistics box's counters. The status line's hook to the board host is
// the host link's own (LoadHostLibrary), the log's ShutdownHook the host
// loop's.
void InstallLayerHooks();
