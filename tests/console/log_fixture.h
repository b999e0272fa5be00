// The activity log tests' fixture: a home directory per test, fresh run-wide
// records (ResetRunRecords), the log's lines and their stamps.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <vector>

#include "console/console.h"
#include "console/log.h"
#include "console_fixture.h"
#include "filetext.h"
#include "shell/records.h"
#include "base/settings.h"

class LogTest : public ::testing::Test {
protected:
    TempDir home;
    void SetUp() override
    {
        // The reset comes first, since it would wipe the run values set below.
        ResetRunRecords();
        ConsoleResetForTest();
        LogResetForTest();
        ::Run.HomeDir = home.Path();
        ::Run.DateText = "12-20-26";
        ::Run.Parameters = {"/usr/bin/orlix", "/INIT", "$test.cnf"};
    }
    void TearDown() override
    {
        // A test may end with its log open; it is closed here while the directory still exists, as
        // home is destroyed only after TearDown.
        logshutdown();
        ShutdownHook = nullptr;
        ConsoleResetForTest();
    }
    Text Read(const Text& name)
    {
        return ReadFileText(home.Path() + "/" + name);
    }
    std::vector<Text> Lines(const Text& name)
    {
        std::vector<Text> lines;
        std::stringstream s(Read(name));
        Text line;
        while (std::getline(s, line)) lines.push_back(line);
        return lines;
    }
    bool Exists(const Text& name)
    {
        struct stat st;
        return stat((home.Path() + "/" + name).c_str(), &st) == 0;
    }
};

inline bool NoticeShownOnScreen()
{
    for (int row = 1; row <= 25; ++row)
        if (ScreenRowText(row).find("Unable to write to log file!!!") != Text::npos) return true;
    return false;
}

// The stamp takes 10 characters, 8 for the time and 2 spaces, so a line of 255 holds 245 of
// message. Only the shape is tested: 29:00:00 would match too.
inline const std::regex Stamped("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]  (.*)");

inline Text Message(const Text& line)
{
    std::smatch m;
    // A line without a stamp, such as the run header, comes back as marked text, so a comparison
    // fails and shows the whole line.
    if (!std::regex_match(line, m, Stamped)) return "<not stamped: " + line + ">";
    return m[1];
}
