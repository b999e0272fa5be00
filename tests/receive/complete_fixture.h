// The completion tests' fixture: a fax and a home directory per test, fresh
// run-wide records, and temporary fax files as the receive session leaves them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/log.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "modem/modem.h"
#include "receive/complete.h"
#include "receive/receive.h"
#include "shell/records.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/bitorder.h"
#include "t4/eolscan.h"

namespace fs = std::filesystem;

// Gives each completion test its own temporary fax and home directories, reset run-wide records
// and a fixed date, log time, elapsed time and bit rate, so that log lines can be compared as
// exact text. MakeReceivedFile then builds a closed fax file page by page through StorePage and
// FinishPage and fills in the Receive record. The records are globals shared with the code under
// test, so a test sets its own byte count or name only after MakeReceivedFile, which overwrites
// them.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Keeps a last line without a line end; text that ends in one gives no extra empty line, and
    // empty text gives none.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class CompleteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = MakeFaxTempDir();
        FaxDir = Dir + "/fax";
        HomeDir = Dir + "/home";
        fs::create_directory(FaxDir);
        fs::create_directory(HomeDir);
        ResetRunRecords();
        ConsoleResetForTest();
        ::Run.FaxPath = FaxDir;
        ::Run.HomeDir = HomeDir;
        ::Run.DateText = "03-09-96";
        ::Run.StartMonth = 3;
        ::Run.StartDay = 9;
        ::Run.StartYear = 1996;
        Log.LastLogTime = "14:05:33";
        Modem.ElapsedText = "01:12";
        Session.BitRate = 14400;
    }
    void TearDown() override
    {
        // The file is closed first, in case a test ended with it still open.
        CloseFaxFile();
        fs::remove_all(Dir);
    }

    // A closed temporary fax file of `pages` pages in `format`, as the
    // receive session leaves it.
    void MakeReceivedFile(char format, int pages, const std::string& name = "ORLIX.$$$")
    {
        Settings.FaxFormat = format;
        Settings.AlignScanLines = format == 'F';
        const std::string temp = FaxDir + "/" + name;
        CreateFaxFile(format, temp);
        for (int p = 1; p <= pages; ++p) {
            const Bitmap page = DrawPage(p, 40);
            StorePage(EncodeWithLibtiff(page, CodingOptions{}), format == 'F');
            // Takes the page flags as Session holds them now; setting them after this call leaves
            // the stored pages as they are.
            FinishPage(static_cast<uint16_t>(p), static_cast<uint8_t>(Session.PageFlags));
        }
        CloseFaxFile();
        Receive.ReceivedFileName = temp;
        Receive.PagesReceived = static_cast<uint16_t>(pages);
        Receive.SessionBytes = static_cast<int32_t>(fs::file_size(temp));
    }

    static void StorePage(const std::vector<uint8_t>& lineOrder, bool reversed)
    {
        // Each page starts the scan afresh, so no zero run, line count or RTC carries over from
        // the page before.
        EolScanner.EolRun = 0;
        EolScanner.LineCount = 0;
        EolScanner.RtcSeen = false;
        std::vector<uint8_t> out = lineOrder;
        // The scan needs the bytes in line order, so it reads the input and only the copy is
        // reversed for TIFF-F.
        for (uint8_t b : lineOrder) ScanEolByte(b);
        if (reversed)
            for (uint8_t& b : out) b = ReversedBits[b];
        WriteFaxData(out.data(), static_cast<int32_t>(out.size()));
    }

    std::string Fax(const std::string& name) const { return FaxDir + "/" + name; }

    std::string Dir, FaxDir, HomeDir;
};
