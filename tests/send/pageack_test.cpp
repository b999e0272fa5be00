// The allowance of the wait after a page: the time the line still needs for
// bytes the modem and the serial driver hold.
#include <gtest/gtest.h>

#include "send/pageack.h"

namespace {

struct BacklogCase {
    int64_t Bytes;
    int64_t ElapsedMs;
    int32_t BitRate;
    uint32_t Seconds;
};

TEST(PageAcknowledge, LineBacklog)
{
    const BacklogCase cases[] = {
        {17000, 0, 2400, 57},         // a full pseudo-terminal at 2400 bit/s: longer than the 40 s
        {17000, 0, 14400, 10},
        {17000, 10000, 14400, 0},     // already on the line
        {17000, 50000, 2400, 7},
        {3000, 0, 0, 10},             // rate not known: the slowest
        {100, 0, 9600, 1},            // a part second counts as one
        {0, 0, 9600, 0},
        {1000000000, 0, 2400, 65535}, // held within the time-out's range
    };
    for (const BacklogCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Bytes << " bytes, " << c.ElapsedMs << " ms, " << c.BitRate);
        EXPECT_EQ(LineBacklogSeconds(c.Bytes, c.ElapsedMs, c.BitRate), c.Seconds);
    }
}

}  // namespace
