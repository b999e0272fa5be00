/*
 * Drives one page through the opening exchange of the modem's dialect, the shared data loop and,
 * except for ZyXEL, a closing exchange.
 */
#include "receive/page.h"

#include "console/console.h"
#include "console/log.h"
#include "receive/pagedata.h"
#include "receive/receive.h"
#include "shell/settings.h"

void ReceivePage()
{
    // A true left over from an earlier page would skip the closing exchange below.
    Receive.SessionEnded = false;
    PageData.EmergencyCount = 0;
    ResetPageState();
    if (Receive.PagesReceived == 0 && Settings.ExarDleMode) {
        logwrite("exar modem");
        writeln("Exar DLE processing mode.");
    }

    bool pageFollows;
    if (Run.UseClass1) pageFollows = BeforePageClass1();
    else if (Run.UseZyxel) pageFollows = BeforePageZyxel();
    else pageFollows = BeforePageClass2();
    if (!pageFollows) return;

    ReceivePageData();
    // A time-out or silent line ends here without a post-page exchange, yet the page stays
    // counted.
    if (Receive.SessionEnded) return;

    if (Run.UseClass1) AfterPageClass1();
    else if (!Run.UseZyxel) AfterPageClass2();
}
