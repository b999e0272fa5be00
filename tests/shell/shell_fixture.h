// Fresh run-wide records for each shell test, and a private directory.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "console/console.h"
#include "console/log.h"
#include "filetext.h"
#include "host/hostlink.h"
#include "serial/serial.h"
#include "shell/exit.h"
#include "shell/records.h"
#include "base/settings.h"

// A death-test statement whose screen lines (standard output, headless) are
// matched with the exit code.
#define EXPECT_EXIT_SAYING(statement, code, pattern) \
    EXPECT_EXIT(                                     \
        {                                            \
            std::fflush(stdout);                     \
            dup2(2, 1);                              \
            statement;                               \
        },                                           \
        ::testing::ExitedWithCode(code), pattern)

// A pseudo-terminal standing in for the modem's serial line: the test keeps
// the master, the program opens the slave as COM1.
struct PseudoLine {
    int Master = -1;
    std::string SlaveName;
    PseudoLine()
    {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return;
        fcntl(Master, F_SETFD, FD_CLOEXEC);
        SlaveName = ptsname(Master);
    }
    ~PseudoLine()
    {
        if (Master >= 0) close(Master);
    }
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool consoleUp = false;
        if (!consoleUp) {
            consoleinit();
            consoleUp = true;
        }
        ResetRunRecords();
        Settings.AltKeyErrorlevels.fill(1);
        // The shell's steps of the way out, as start-up installs them.
        InstallRunEnd();
        // Tests call SetUp again for fresh records: the directory stays.
        if (Dir.empty()) {
            char pattern[] = "/tmp/orlix-shell-XXXXXX";
            Dir = mkdtemp(pattern);
        }
    }
    void TearDown() override
    {
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
        Dir.clear();
    }

    // The command line as the platform would deliver it.
    static void CommandLine(std::initializer_list<const char*> parameters)
    {
        ::Run.Parameters = {"/usr/bin/orlix"};
        for (const char* p : parameters) ::Run.Parameters.push_back(p);
        ::Run.PositionalCount = static_cast<uint8_t>(::Run.Parameters.size() - 1);
    }

    std::string Dir;
};
