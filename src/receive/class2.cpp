// Placeholder until Class 2, Class 2.0 and ZyXEL reception land.
#include "console/console.h"
#include "modem/modem.h"
#include "receive/page.h"
#include "shell/exit.h"

bool BeforePageClass2()
{
    writeln("Class 2 fax receive is not built yet");
    terminate(ErrorlevelFailure);
}

void AfterPageClass2() {}

bool BeforePageZyxel()
{
    writeln("ZyXEL fax receive is not built yet");
    terminate(ErrorlevelFailure);
}
