#include "host/voice.h"

#include "console/log.h"
#include "host/datacall.h"
#include "host/hostloop.h"
#include "platform/runend.h"
#include "serial/serial.h"
#include "base/settings.h"

Text VoiceFileName()
{
    return Run.HomeDir + "/DOVOI" + Settings.NodeNumber + ".BAT";
}

Text VoiceFileLine()
{
    // Every field one shell word: a blank or a shell character in a path
    // stays part of that path.
    return ShellWord(Run.HomeDir + "/EXEVOI.BAT") + " " + ShellWord(HandOffPortId()) + " " +
           NumberToText(Settings.DteSpeed) + " " + ShellWord(Run.FaxPath);
}

void voicecall()
{
    ++Statistics.VoiceCalls;
    logshow("Voicemail exit!");
    WriteHandOffFile(VoiceFileName(), VoiceFileLine());
    keepline();  // the voice-mail program takes the call over
    ExitProgram(ErrorlevelVoiceCall);
}
