// Processes and results of the send tests on the virtual fax line: orlix and
// faxline started in a test directory, faxline's result line, pages compared.
#pragma once
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "faxpages.h"
#include "lineresult.h"

extern const std::string FaxlineBinary;

struct Process {
    pid_t Pid = -1;
    int Status = -1;   // exit status; -1 when it had to be killed
};

// Starts args[0] in dir with standard output and error in dir/<out>.out and
// dir/<out>.err, standard input from /dev/null, the variables added.
Process Start(const std::vector<std::string>& args, const std::string& dir, const std::string& out,
              const std::vector<std::pair<std::string, std::string>>& env = {});
// Waits for the process; kills its group when it outlives the limit.
void Finish(Process& p, double seconds);
// The first row where two pages differ, or "" when they are equal.
std::string PageDifference(const Bitmap& want, const Bitmap& got);
