#include "host/voice.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "console/log.h"
#include "host/hostloop.h"
#include "serial/serial.h"
#include "shell/exit.h"
#include "shell/settings.h"

Text VoiceFileName()
{
    return Run.HomeDir + "/DOVOI" + Settings.NodeNumber + ".BAT";
}

Text VoiceFileLine()
{
    // With PassPortHandle the voice program gets the open descriptor itself.
    const Text port = Settings.PassPortHandle ? CutText(NumberToText(Serial.Handle), 8) : Serial.PortId;
    return Run.HomeDir + "/EXEVOI.BAT" + " " + port + " " + NumberToText(Settings.DteSpeed) + " " + Run.FaxPath;
}

void voicecall()
{
    ++Statistics.VoiceCalls;
    logshow("Voicemail exit!");
    const Text name = VoiceFileName();
    unlink(name.c_str());
    FILE* f = std::fopen(name.c_str(), "w");
    if (!f) RuntimeIoError(errno, name);
    const Text line = VoiceFileLine();
    const bool written = std::fprintf(f, "%s\n", line.c_str()) >= 0;
    const int closeError = std::fclose(f) == 0 ? 0 : errno;
    if (!written || closeError != 0) RuntimeIoError(closeError != 0 ? closeError : EIO, name);
    ExitProgram(ErrorlevelVoiceCall);
}
