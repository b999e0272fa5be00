// Test programs that run themselves again as the scripted modem's peer: the
// child (selected by an environment variable) runs one piece of the program
// on the simulator's line and reports what it found as "@key=value" lines on
// standard output; the parent runs the script and reads those values back.
#pragma once
#include <map>
#include <string>

#include "modemsim.h"

// Child side: one "@key=value" line on standard output, flushed at once.
void Report(const std::string& key, const std::string& value);

struct ScenarioRun {
    SimRun Sim;
    std::map<std::string, std::string> Values;   // the last value of every reported key
    // The key's value, "<none>" when it was never reported.
    std::string Value(const std::string& key) const;
};

// Runs this test program as the peer of `script` with `envVar` set to `name`
// (and `env` added). `gtestFilter` selects one existing test, so that the
// test environment, where the scenario runs, comes up; the scenario ends the
// process before that test runs.
ScenarioRun RunScenario(const std::string& envVar, const std::string& name, const std::string& gtestFilter,
                        const ModemScript& script, const std::map<std::string, std::string>& env = {},
                        long timeLimitMs = 30000);
