// The configuration file ORLIX.CNF: two-letter directives NN=value.
#pragma once
#include "base/text.h"

// The 36 directive names in table order.
constexpr const char* DirectiveList =
    "PO.FT.SP.IN.RI.AN.DO.LO.EC.SL.TS.CM.EV.PI.DS.MB.RP.TC.SW.KY.DT.ID.BU.FH.FR.FF.SS.VM.MR.VR.P2.ND.MS.CQ.TA.CP";

// The longest Class 1 turnaround (TA) and command pause (CP), milliseconds.
constexpr int32_t MaxPauseMs = 1000;

// The directories where ORLIX.CNF is looked for when neither a last
// parameter "$name" nor $ORLIX names it, in this order, before the program's
// own: /etc/orlix, then PREFIX/etc/orlix (where `make install` puts the
// sample) when that is another. A directory is taken when the file is there.
constexpr int SystemConfigDirectoryCount = 2;
struct ConfigSearchRecord {
    Text SystemDirectories[SystemConfigDirectoryCount];
};
extern ConfigSearchRecord ConfigSearch;

// Locates the file (a last parameter "$name", else $ORLIX/ORLIX.CNF, else the
// first system directory holding one, else the program's directory), sets
// HomeDir, FaxPath and ConfigFile, reads every line.
void ReadConfigFile();
// Finds the file and the directories without reading it.
void LocateConfigFile();
// One line of the file as read: NN=value, or NN = value (blanks around the
// "=" and before the name passed over); blank lines and comments (";")
// pass without a word, a directive with nothing after "=" keeps its
// default. Every other line (an unknown name, no "=", a longer name) is
// reported as "Unknown ORLIX.CNF directive, line <n> [<line>]" on the
// screen and in the log, with the key wait, and reading goes on.
void ApplyConfigLine(const Text& line, int lineNumber);
// Whether the name (upper-cased) is one of the directives.
bool ApplyDirectiveKnown(const Text& name);
// One directive; name upper-cased, value as written. False when the name is
// unknown. PO takes the port text; start-up opens the port after reading.
bool ApplyDirective(const Text& name, const Text& value);
// A directory setting: case kept, never cut, a trailing "/" dropped.
Text DirectorySetting(const Text& path);
// The number of a setting's value (TextToNumber: 0 when it is no number) when
// it fits the setting, low..high; a value the setting cannot hold would wrap
// (RI=256 would read as 0), so it ends the run with errorlevel 0 and the line
// "<name> [<value>] must be <low>..<high>".
int32_t SettingNumber(const char* name, const Text& value, int32_t low, int32_t high);
// The directory of the program's own file.
Text ProgramDirectory();
