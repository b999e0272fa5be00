// Shared set-up of the call tests: orlix in host mode (/HOST or /RING)
// against the scripted modem, with an ORLIX.CNF of the test's own.
#pragma once
#include <string>
#include <vector>

#include "modemsim.h"

// A run in a fresh home directory with this configuration ("PO=1" first)
// and these mode parameters ("$ORLIX.CNF" is added last).
SimRunOptions CallRun(const std::string& config, const std::vector<std::string>& mode = {"/RING"});
// The commands that put the modem back in order at the end of a run that
// resets it; the scripts answer them wherever they come.
void AnswerCallReset(ModemScript& modem);
bool Contains(const std::string& text, const std::string& needle);
int Count(const std::string& text, const std::string& needle);
// Seconds from the start of the run at which the program sent bytes
// containing `text` (the n-th time, from 0); -1 when it never did.
double SentAt(const SimRun& run, const std::string& text, int nth = 0);
// The same for bytes the modem sent to the program.
double ModemSentAt(const SimRun& run, const std::string& text, int nth = 0);
// The expected hand-off line: HomeDir/EXEBBS.BAT, then the fields.
std::string ExebbsLine(const SimRun& run, const std::string& fields);
