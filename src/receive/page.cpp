#include "receive/page.h"

#include "console/console.h"
#include "console/log.h"
#include "receive/pagedata.h"
#include "receive/receive.h"
#include "base/settings.h"

void ReceivePage()
{
    Receive.SessionEnded = false;
    PageData.EmergencyCount = 0;
    ResetPageState();
    if (Receive.PagesReceived == 0 && Settings.ExarDleMode) {
        logwrite("exar modem");
        writeln("Exar DLE processing mode.");
    }

    bool pageFollows = false;
    switch (Run.Dialect) {
    case FaxDialect::Class1:
        pageFollows = BeforePageClass1();
        break;
    case FaxDialect::Zyxel:
        pageFollows = BeforePageZyxel();
        break;
    case FaxDialect::Class2:
    case FaxDialect::Class20:
        pageFollows = BeforePageClass2();
        break;
    }
    if (!pageFollows) return;

    ReceivePageData();
    if (Receive.SessionEnded) return;

    switch (Run.Dialect) {
    case FaxDialect::Class1:
        AfterPageClass1();
        break;
    case FaxDialect::Class2:
    case FaxDialect::Class20:
        AfterPageClass2();
        break;
    case FaxDialect::Zyxel:   // no exchange after a page: the next one's start tells what follows
        break;
    }
}
