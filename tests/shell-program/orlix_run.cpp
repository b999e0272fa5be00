/*
 * Starts the program under test in a child process and sets up the scratch directory and
 * pseudo-terminal it runs against. The constructor creates both and stores their paths as
 * environment overrides; Run passes these to RunOrlix, which merges them into the inherited
 * environment and executes the binary inside the directory. The destructor closes the terminal and
 * deletes the directory tree.
 */
#include "orlix_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "child.h"
#include "filetext.h"

extern char** environ;

// Compared by value, so an empty string remains a valid setting; the length 6 counts the \x01 byte
// plus "unset".
const std::string UnsetVariable = std::string("\x01unset", 6);

OrlixResult RunOrlix(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                     const std::string& directory, int timeoutSeconds)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Overridden names are dropped here, which avoids duplicate entries and is what actually
        // removes a variable marked UnsetVariable.
        if (environment.count(name) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : environment)
        if (value != UnsetVariable) env.push_back(name + "=" + value);

    ChildOptions options;
    options.Catch = ChildCatch::Both;
    options.TimeLimitSeconds = timeoutSeconds;
    const ChildResult child = RunInChild(
        [&] {
            int nul = open("/dev/null", O_RDONLY);
            dup2(nul, 0);
            // _exit skips the exit handlers and stdio buffers copied from the parent; 126 means
            // the directory failed, 127 that execve did.
            if (chdir(directory.c_str()) != 0) _exit(126);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(ORLIX_BINARY));
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (std::string& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            execve(ORLIX_BINARY, argv.data(), envp.data());
            _exit(127);
        },
        options);
    OrlixResult result;
    result.Code = child.ExitCode;
    result.TimedOut = child.TimedOut;
    result.Output = child.Output;
    return result;
}

OrlixHome::OrlixHome()
{
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/orlix-e2e-XXXXXX";
    Dir = mkdtemp(pattern);
    Master = posix_openpt(O_RDWR | O_NOCTTY);
    if (Master >= 0 && grantpt(Master) == 0 && unlockpt(Master) == 0) {
        // Keeps the master side from leaking into executed programs.
        fcntl(Master, F_SETFD, FD_CLOEXEC);
        PortDevice = ptsname(Master);
    }
    Environment = {{"HOME", Dir}, {"ORLIX", Dir}, {"ORLIX_COM1", PortDevice}, {"NO_COLOR", UnsetVariable},
                   {"LD_LIBRARY_PATH", UnsetVariable}, {"WCFRONT_RECORD", UnsetVariable}};
}

OrlixHome::~OrlixHome()
{
    if (Master >= 0) close(Master);
    std::filesystem::remove_all(Dir);
}

void OrlixHome::WriteConfig(const std::string& text) const
{
    WriteFile("ORLIX.CNF", text);
}

void OrlixHome::WriteFile(const std::string& name, const std::string& text) const
{
    // Replaces an existing file; subdirectories in the name must already exist.
    std::ofstream f(Dir + "/" + name, std::ios::binary);
    f << text;
}

std::string OrlixHome::Read(const std::string& name) const
{
    return ReadFileText(Dir + "/" + name);
}

bool OrlixHome::Exists(const std::string& name) const
{
    return std::filesystem::exists(Dir + "/" + name);
}

OrlixResult OrlixHome::Run(const std::vector<std::string>& arguments, int timeoutSeconds) const
{
    return RunOrlix(arguments, Environment, Dir, timeoutSeconds);
}
