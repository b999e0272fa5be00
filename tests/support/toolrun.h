// A test tool run as a process, its wall and CPU time measured: for the
// tests that check that a tool ends by itself at its limit and never keeps a
// CPU busy while it waits.
#pragma once
#include <string>
#include <vector>

struct ToolRun {
    int Status = -1;          // exit status, -1 when killed
    double Seconds = 0;       // wall time
    double CpuSeconds = 0;    // user and system time of the tool and what it waited for
    std::string Output;
};

// Runs a tool (argv[0] a path) in `dir`, its output in dir/tool.out, standard
// input /dev/null; killed after `killAfter` seconds.
ToolRun RunTool(const std::vector<std::string>& argv, const std::string& dir, double killAfter);

// A new directory under /tmp for one run.
std::string ToolTempDir();
