/*
 * Answers a request for help or the version by looking at the first command-line parameter alone.
 * The help text is a single printf format, completed at print time with the directories held in
 * ConfigSearch and the one ProgramDirectory() gives. The returned flag tells the caller whether
 * something was printed, and with any other first parameter nothing is written.
 */
#include "shell/usage.h"

#include <cstdio>

#include "shell/config.h"
#include "base/settings.h"
#include "base/text.h"

namespace {

// %s: the two system directories and the program's directory, the places
// ORLIX.CNF is looked for after $ORLIX.
constexpr const char* UsageText =
    "Usage: orlix MODE [parameters] [/switches] [$config]\n"
    "\n"
    "Modes (one job per run; the exit status is the errorlevel):\n"
    "  /HOST[:minutes]             wait for calls, answer them, hand data callers\n"
    "                              to the board; idle limit in minutes\n"
    "  /RING                       answer at once, then host mode\n"
    "  /INIT                       initialise the modem and end\n"
    "  /SEND[:speed] FILE NUMBER   send a QFX, ZFAX or TIFF-F file\n"
    "  /FAX[:id] FAXDIR PORT TYPE  receive on a call already answered, Class 2;\n"
    "                              /FCOS /FCON /FCO /FAST /FZYX the same in\n"
    "                              Class 2.0, 2 or ZyXEL, /FHAY[:id] in Class 1;\n"
    "                              TYPE Z (ZFAX), Q (QFX) or F (TIFF-F)\n"
    "\n"
    "Main switches (all of them in orlix(1)). A value follows the \":\"; the node\n"
    "number and the DTE speed start one character later, as written here:\n"
    "  /NL        no activity log          /SD        no modem dialogue in the log\n"
    "  /PI::n     node number n            /ID:text   station id, \"_\" for a blank\n"
    "  /DTE:n     DTE speed n bit/s        /SP:n      send from page n\n"
    "  /C1 /C2    force Class 1 or 2       /NB        no page header when sending\n"
    "  /ER        own errorlevels for send and abort outcomes\n"
    "  /WC        data callers to the board through libwcfront.so\n"
    "  /EM:n      end the run when a call lasts n seconds   /MO  no colours\n"
    "\n"
    "Port (PO in ORLIX.CNF, PORT in the receive modes): a number n opens\n"
    "$ORLIX_COMn, else /dev/ttyS<n-1>; a path (/dev/ttyACM0, /dev/serial/by-id/...)\n"
    "opens that device; H5 takes descriptor 5 from the parent. A \"!\" after it turns\n"
    "the DTE speed shift off, a \"-\" forces it. The port is locked with\n"
    "LCK..<device> in $ORLIX_LOCKDIR, else /var/lock.\n"
    "\n"
    "ORLIX.CNF is read from the last parameter $file, else $ORLIX/ORLIX.CNF, else\n"
    "the first of these that is there:\n"
    "  %s/ORLIX.CNF\n"
    "  %s/ORLIX.CNF\n"
    "  %s/ORLIX.CNF\n"
    "Its directory is the home directory: the activity log ORLIX<n>.LOG,\n"
    "FAXOUT.LOG, SEND<n>.DAT, the hand-off files and ORLIX.FNT (else the installed\n"
    "one). The receive modes read no ORLIX.CNF; their home is $ORLIX, else FAXDIR.\n"
    "\n"
    "  orlix --help, -h     this text\n"
    "  orlix --version, -V  the version\n";

}  // namespace

bool ShowUsageOrVersion()
{
    // An empty command line is left to the caller, and Parameter(1) is read only when there is
    // one.
    if (ParameterCount() < 1) return false;
    const Text first = Parameter(1);
    // The match is exact and case-sensitive: "-V" prints the version, while "-v" or "--version=1"
    // falls through to the final false.
    if (first == "--version" || first == "-V") {
        std::printf("%s\n", ProgramTitle);
        return true;
    }
    if (first == "--help" || first == "-h" || first == "-H") {
        std::printf("%s  fax and data front end for bulletin-board hosts\n\n", ProgramTitle);
        // UsageText is itself the format, so its three %s must stay matched in number and order by
        // these three arguments, and a literal percent sign added to the text must be written %%.
        // The two system directories fill the first two ORLIX.CNF lines and the program's
        // directory the third.
        std::printf(UsageText, ConfigSearch.SystemDirectories[0].c_str(), ConfigSearch.SystemDirectories[1].c_str(),
                    ProgramDirectory().c_str());
        return true;
    }
    // A request in a later place is not seen: "/HOST --help" ends up here because parameter 1 is
    // "/HOST".
    return false;
}
