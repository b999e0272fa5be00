// What `orlix --help` (or -h) and `orlix --version` print.
#pragma once

// When the first parameter asks for the usage or the version, prints it on
// standard output and returns true: the run then ends with errorlevel 0
// before anything else is brought up. Otherwise returns false.
bool ShowUsageOrVersion();
