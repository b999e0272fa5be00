/*
 * Turns what a run leaves in its directory into values and expectations the tests can check.
 * AwaitLog times a fault by polling a growing log, ReadFaxIn parses the reception list into
 * entries, and the TIFF helpers read the files those entries name. No state is kept between calls,
 * so several threads can work on separate directories.
 */
#include "hardening.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "faxcall.h"
#include "filetext.h"

void WriteText(const std::string& path, const std::string& text)
{
    WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool AwaitLog(const std::string& log, pid_t orlix, const std::string& marker, int occurrence, int delayMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (std::chrono::steady_clock::now() < end) {
        // Checked before the log, so a marker written just before the run ended still gives false.
        if (HasEnded(orlix)) return false;
        // At least, not exactly: several appearances may be written between two polls.
        if (Occurrences(ReadFileText(log), marker) >= occurrence) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<std::string> FaxFilesIn(const std::string& dir)
{
    return FilesMatching(dir + "/FX[0-9][0-9][0-9][0-9][0-9][0-9].FAX");
}

void ExpectWholeLines(const std::string& dir, const std::string& where)
{
    std::vector<std::string> files = FilesMatching(dir + "/ORLIX*.LOG");
    for (const char* name : {"/FAXIN.LOG", "/FAX.LOG", "/DOPRINT.BAT"}) files.push_back(dir + name);
    for (const std::string& f : files) {
        const std::string text = ReadFileText(f);
        if (!text.empty()) {
            EXPECT_EQ(text.back(), '\n') << where << f << " ends in half a line";
        }
    }
}

std::vector<FaxInEntry> ReadFaxIn(const std::string& path)
{
    std::vector<FaxInEntry> entries;
    std::istringstream in(ReadFileText(path));
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
        if (n < 2) continue;   // the column titles and the rule
        std::istringstream words(line);
        std::string date, time, elapsed, bytes, rate;
        FaxInEntry e;
        words >> date >> time >> elapsed >> bytes >> rate >> e.Name >> e.RemoteId >> e.Pages;
        // the mode mark before the name, when it is not a blank
        if (!e.Name.empty() && e.Name.size() > 12) e.Name = e.Name.substr(e.Name.size() - 12);
        e.Finished = line.find("Finished") != std::string::npos;
        e.Line = line;
        entries.push_back(e);
    }
    return entries;
}

int TiffPageCount(const std::string& path)
{
    int n = 0;
    try {
        // Reads pages until one throws; n grows only after a success. With three readable pages,
        // index 3 throws and the result is 3.
        for (;; ++n) ReadTiffPage(path, n);
    } catch (const std::runtime_error&) {
    }
    return n == 0 ? -1 : n;
}

void ExpectPagesAre(const std::string& path, const std::vector<Bitmap>& pages, const std::string& where)
{
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Catching per page reports an unreadable page as a failure and still compares the rest.
        try {
            EXPECT_TRUE(ReadTiffPage(path, int(i)) == pages[i]) << where << path << " page " << i + 1 << " differs";
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << where << path << " page " << i + 1 << ": " << e.what();
        }
    }
}
