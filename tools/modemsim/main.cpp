// modemsim [--port N] [--home DIR] [--keep] [--limit SECONDS] SCRIPT [-- PROGRAM ARGS...]
// Runs a program (default: the orlix of this build) against a script of the
// scripted modem on a fresh pseudo-terminal and prints the transcript.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "modemsim.h"

static int Usage()
{
    std::fprintf(stderr, "usage: modemsim [--port N] [--home DIR] [--keep] [--limit SECONDS] SCRIPT [-- PROGRAM ARGS...]\n");
    return 2;
}

int main(int argc, char** argv)
{
    SimRunOptions options;
    std::string scriptFile;
    bool keep = false;
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a == "--keep") {
            keep = true;
            continue;
        }
        if ((a == "--port" || a == "--home" || a == "--limit") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--port") options.PortNumber = std::atoi(v.c_str());
            else if (a == "--home") options.HomeDir = v;
            else options.TimeLimitMs = std::atol(v.c_str()) * 1000;
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else if (scriptFile.empty()) {
            scriptFile = a;
        } else {
            return Usage();
        }
    }
    if (scriptFile.empty()) return Usage();
    if (i < argc) {
        options.Program = argv[i++];
        for (; i < argc; i++) options.Args.push_back(argv[i]);
    }
    std::ifstream f(scriptFile, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "modemsim: cannot read %s\n", scriptFile.c_str());
        return 2;
    }
    std::stringstream text;
    text << f.rdbuf();
    ModemScript script;
    std::string error;
    if (!ParseModemScript(text.str(), script, error)) {
        std::fprintf(stderr, "modemsim: %s: %s\n", scriptFile.c_str(), error.c_str());
        return 2;
    }
    SimRun run = RunModemSim(script, options);
    std::cout << run.Transcript;
    // A home of our own goes after a run that went as scripted (--keep keeps it).
    if (keep) SimKeepTempDir(run.HomeDir);
    SimRemoveTempDirs(nullptr, !run.ScriptOk);
    bool removed = options.HomeDir.empty() && run.ScriptOk && !keep;
    std::cout << "home: " << run.HomeDir << (removed ? " (removed)" : "") << "\n";
    if (run.Exited) std::cout << "exit code: " << run.ExitCode << "\n";
    std::cout << (run.ScriptOk ? "script: ok" : "script: FAILED") << "\n";
    return run.ScriptOk ? 0 : 1;
}
