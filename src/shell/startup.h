// The program's entry: start-up, settings, dispatch to the run modes.
#pragma once
#include "base/text.h"

[[noreturn]] void StartProgram(int argc, char** argv);

// The pieces of start-up, in the order StartProgram runs them.
// Takes the process command line into Run.Parameters (never cut).
void TakeCommandLine(int argc, char** argv);
// Start-up steps 1 to 5: console, date, defaults, parameter count.
void InitialiseRun();
// Receive-mode settings from parameters 2 (fax path), 3 (port), 4 (format).
void CommandLineConfiguration();
// True when the mode parameter asks for the command-line configuration.
bool UsesCommandLineConfiguration(const Text& mode);
// Steps 11 and 12: station id, font file, loading message.
void CompleteSettings();
// The page-header font when FF names none: the home directory's ORLIX.FNT
// (`inHome`) when it is there, else the first there of ORLIX.FNT beside the
// program, <program dir>/../share/orlix/ORLIX.FNT and the installed data
// directory's; `inHome` when none is.
Text DefaultFontFile(const Text& inHome);
// The mode dispatch test table: sets RunMode and its companions for a mode
// parameter (upper-cased); false when the parameter names no mode.
bool SelectMode(const Text& mode);
// The fax directory and the home directory must take a new file (a real
// attempt): otherwise "Fax directory [...] cannot be written: <system
// error>" (or "Home directory ..."), logged and shown, and errorlevel 1.
void CheckFaxDirectories();
// "/SEND:speed": the SpeedTable row whose first word is the text, or -1.
int SendSpeedRow(const Text& text);
// Send-mode preparation: the number on the fax panel, the command-line check,
// the fax file analysis and the page headers, then the send session.
[[noreturn]] void RunSendMode(const Text& mode);
