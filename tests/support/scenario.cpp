/*
 * Starts this same executable again under the modem simulator, with a gtest filter and the
 * scenario's name in an environment variable, and turns what the child printed into a map. The
 * child calls Report for each value; RunScenario in the parent collects them, and Value looks them
 * up by key.
 */
#include "scenario.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

namespace {

std::string SelfPath()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    // readlink adds no terminator, so one byte of the buffer was held back for it.
    path[n] = '\0';
    return path;
}

} // namespace

void Report(const std::string& key, const std::string& value)
{
    std::printf("@%s=%s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}

std::string ScenarioRun::Value(const std::string& key) const
{
    auto it = Values.find(key);
    return it == Values.end() ? std::string("<none>") : it->second;
}

ScenarioRun RunScenario(const std::string& envVar, const std::string& name, const std::string& gtestFilter,
                        const ModemScript& script, const std::map<std::string, std::string>& env, long timeLimitMs)
{
    SimRunOptions options;
    options.Program = SelfPath();
    options.Args = {"--gtest_filter=" + gtestFilter};
    options.Env = env;
    options.Env[envVar] = name;
    options.TimeLimitMs = timeLimitMs;
    ScenarioRun run;
    run.Sim = RunModemSim(script, options);
    const std::string& out = run.Sim.Stdout;
    for (std::size_t at = 0; (at = out.find('@', at)) != std::string::npos;) {
        // An '@' counts only at the start of a line; one inside other output is passed over.
        if (at > 0 && out[at - 1] != '\n') {
            ++at;
            continue;
        }
        const std::size_t eq = out.find('=', at);
        const std::size_t end = out.find('\n', at);
        if (eq == std::string::npos || end == std::string::npos || eq > end) break;
        run.Values[out.substr(at + 1, eq - at - 1)] = out.substr(eq + 1, end - eq - 1);
        at = end;
    }
    return run;
}
