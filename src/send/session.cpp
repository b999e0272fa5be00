#include "send/session.h"

#include "console/console.h"
#include "shell/exit.h"

void SendSession()
{
    writeln("fax send is not built yet");
    ExitProgram(ErrorlevelFailure);
}
