#include "host/hostloop.h"

#include "console/console.h"
#include "console/log.h"
#include "host/hostlink.h"
#include "modem/modem.h"
#include "shell/exit.h"
#include "shell/settings.h"

StatisticsRecord Statistics;

namespace {

// Prepares the modem: DTR toggle, DTE speed, then every init string in
// order; a string the modem does not accept ends the run with errorlevel 1
// after hanging up.
void InitializeModem()
{
    dtrtoggle();
    setdtespeed(Settings.DteSpeed);
    Modem.ResetModemOnExit = true;
    setstatus("Initializing modem");
    for (int i = 0; i < Settings.InitStringCount && i < MaxInitStrings; ++i) {
        Modem.ModemOk = sendcommand(Settings.InitStrings[i]);
        if (!Modem.ModemOk) {
            writeln("Modem initialization failure.");
            logwrite("cannot initialize host mode");
            disconnect(false);
            terminate(ErrorlevelFailure);
        }
    }
    writeln("Modem initialized successfully.");
}

} // namespace

void hostloop()
{
    if (Run.RunMode != RunModeInit) {
        writeln("host mode is not built yet");
        ExitProgram(ErrorlevelFailure);
    }
    InitializeModem();
    terminate(ErrorlevelNone);
}
