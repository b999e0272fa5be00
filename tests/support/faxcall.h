// A fax call on the virtual fax line into orlix in host mode: the fax
// terminal of tools/faxline rings on its own pseudo-terminal, orlix /HOST
// answers and receives. Any number of such lines can run side by side.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "faxpages.h"

// Writes a G3 TIFF of normal-resolution pages for a sender.
void WriteSenderDocument(const std::string& path, const std::vector<Bitmap>& pages);

// Runs a program in `dir` (its own process group), standard input from
// /dev/null, standard output and error into dir/<name>.out and .err, with
// `env` entries ("NAME=value") added to the environment. A file size limit
// (bytes, 0 none) makes every write beyond it fail as on a full disk.
// `keepFd` (e.g. an answered line handed over as H<n>) stays open in it.
pid_t StartIn(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}, long fileSizeLimit = 0, int keepFd = -1);

// True once the process has ended; it stays unreaped, for WaitExit.
bool HasEnded(pid_t pid);

// Waits up to `seconds` for the process. Its exit code, 128 + the signal
// that ended it, or -1 when it had to be killed at the limit. `usage` (when
// given) receives its CPU times.
int WaitExit(pid_t pid, double seconds, rusage* usage = nullptr);

struct FaxCallLine {
    std::string Link;   // the modem's pseudo-terminal (a symbolic link)
    pid_t Line = -1;    // faxline
};

// Starts the fax terminal calling with `document` once orlix has been quiet
// a moment; its line appears at dir/<name>. `extra` options go to faxline.
FaxCallLine StartFaxCall(const std::string& dir, const std::string& name, const std::string& document,
                         const std::vector<std::string>& extra = {});

// The configuration of a host-mode node that answers on the second ring in
// Class 1 and stores TIFF-F files in `faxPath`; `node` empty for none.
std::string HostNodeConfig(const std::string& port, const std::string& faxPath, const std::string& node);

// Starts `orlix /HOST $<config>` in `dir` with the lock directory `lockDir`.
pid_t StartHostNode(const std::string& dir, const std::string& name, const std::string& config,
                    const std::string& lockDir, long fileSizeLimit = 0);
