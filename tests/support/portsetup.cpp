/*
 * Fills the global Run and Settings records before the console, serial and log start-up calls,
 * then sets port 1 and its speed.
 */
#include "portsetup.h"

#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "serial/serial.h"
#include "shell/hooks.h"
#include "base/settings.h"

void StartRunOnCom1(const std::string& home)
{
    InstallLayerHooks();
    Run.HomeDir = home;
    Run.FaxPath = home;
    Run.RunMode = 1;
    Settings.DteSpeed = 19200;
    consoleinit();
    serialinit();
    ApplyPortText("1");
    logopen();
    setdte(19200);
    ResetElapsed();
}
