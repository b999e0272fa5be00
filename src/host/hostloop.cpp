#include "host/hostloop.h"

#include "console/console.h"
#include "shell/exit.h"

void hostloop()
{
    writeln("host mode is not built yet");
    ExitProgram(ErrorlevelFailure);
}
