/*
 * Gives each test its own temporary directory, reset records and an open log, and removes the
 * directory afterwards. The page helpers pass coded bytes through the EOL scanner and then write
 * them to the open fax file, with bits mirrored on request. The scanner's state is shared, so it
 * is cleared for each page.
 */
#include "fixture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "console/console.h"
#include "console/log.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "filetext.h"
#include "shell/records.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/eolscan.h"

void FaxFileTest::SetUp() {
    Dir = MakeFaxTempDir();
    ResetRunRecords();
    ConsoleResetForTest();
    ::Run.HomeDir = Dir;
    ::Run.RunMode = 9;
    // Opened only once HomeDir is set, as LogText expects the log in Dir.
    logopen();
}

void FaxFileTest::TearDown() {
    logshutdown();
    CloseFaxFile();
    // With an error code, a failed removal does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
}

std::string FaxFileTest::LogText() const {
    logshutdown();
    return ReadFileText(Dir + "/ORLIX.LOG");
}

// Mirrors the bit order: 0x01 becomes 0x80, 0x08 becomes 0x10.
uint8_t ReverseBits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
    return r;
}

std::vector<uint8_t> ReverseAll(std::vector<uint8_t> data) {
    for (auto& b : data) b = ReverseBits(b);
    return data;
}

void StorePage(const std::vector<uint8_t>& lineOrder, bool reversed) {
    EolScanner.EolRun = 0;
    EolScanner.LineCount = 0;
    EolScanner.ZeroRun = 0;
    EolScanner.RtcSeen = false;
    EolScanner.TagPending = false;
    // The scanner gets line order even when the stored bytes are reversed.
    for (uint8_t b : lineOrder) ScanEolByte(b);
    const std::vector<uint8_t> out = reversed ? ReverseAll(lineOrder) : lineOrder;
    // A failed ASSERT here leaves only this helper; the calling test carries on.
    ASSERT_EQ(WriteFaxData(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
}
