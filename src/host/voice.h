// The voice-call exit: a voice caller is handed to the voice-mail program
// named in DOVOI<n>.BAT, and the run ends with errorlevel 8.
#pragma once
#include "base/text.h"

// The hand-off file of a voice call: HomeDir/DOVOI<n>.BAT.
Text VoiceFileName();
// Its one line: HomeDir/EXEVOI.BAT, the port id, the DTE speed, the fax
// path, each as one shell word.
Text VoiceFileLine();
[[noreturn]] void voicecall();
