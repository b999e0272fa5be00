#include "receive/session.h"

#include "console/console.h"
#include "shell/exit.h"

void ReceiveSession()
{
    writeln("fax receive is not built yet");
    ExitProgram(ErrorlevelFailure);
}
