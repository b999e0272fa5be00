// A private home directory per test and the run-wide records put back to
// their start values, so that each test sees a fresh run.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class FaxFileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return Dir + "/" + name; }
    // The log of this run as text (after logopen in SetUp).
    std::string LogText() const;
    std::string Dir;
};

// Simulates the receive session's page-data writer for one page: the page
// counters of the EOL scanner start again, every byte (given in line order)
// is scanned, and the bytes go into the open fax file, bit-reversed for
// TIFF-F.
void StorePage(const std::vector<uint8_t>& lineOrder, bool reversed);

uint8_t ReverseBits(uint8_t b);
std::vector<uint8_t> ReverseAll(std::vector<uint8_t> data);

// Runs `body` with standard output sent to standard error, so that a death
// test sees the screen text.
#define SCREEN_TO_STDERR() \
    do { std::fflush(stdout); dup2(2, 1); } while (0)
