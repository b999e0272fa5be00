// Runs the built orlix program the way a batch file would: in a private home
// directory, standard input closed to /dev/null, no terminal, a chosen
// environment; collects its output and exit code.
#pragma once
#include <map>
#include <string>
#include <vector>

struct OrlixResult {
    int Code = -1;        // exit code; -1 when it did not exit normally
    bool TimedOut = false;
    std::string Output;   // standard output and standard error together
};

// Environment changes: a value sets the variable, an absent optional
// (UnsetVariable) removes it.
extern const std::string UnsetVariable;

OrlixResult RunOrlix(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                     const std::string& directory, int timeoutSeconds = 30);

// A private home directory with a pseudo-terminal as COM1.
struct OrlixHome {
    OrlixHome();
    ~OrlixHome();
    std::string Dir;
    int Master = -1;          // the modem's side of the line
    std::string PortDevice;   // the program's side, given as ORLIX_COM1
    std::map<std::string, std::string> Environment;  // HOME, ORLIX, ORLIX_COM1, no NO_COLOR
    void WriteConfig(const std::string& text) const;
    void WriteFile(const std::string& name, const std::string& text) const;
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;
    OrlixResult Run(const std::vector<std::string>& arguments, int timeoutSeconds = 30) const;
};
