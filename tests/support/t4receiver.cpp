#include "t4receiver.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

// The receiver's state record (the shortest row it saw) is read directly.
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

namespace {

constexpr int PageWidth = 1728;

int KeepRow(void* user, const uint8_t* row, size_t length)
{
    auto* result = static_cast<T4ReceiverResult*>(user);
    if (length > 0) result->Pixels.emplace_back(row, row + length);
    return 0;
}

}  // namespace

T4ReceiverResult ReceiveT4Page(const std::vector<uint8_t>& stream, bool twoDimensional)
{
    T4ReceiverResult result;
    // t4_rx wants a TIFF file for its pages; with a row handler set nothing
    // is written to it, and an empty one is removed when it is released.
    char name[] = "/tmp/orlix-t4rx-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return result;
    close(fd);
    t4_rx_state_t* rx = t4_rx_init(nullptr, name, T4_COMPRESSION_ITU_T4_1D);
    if (rx == nullptr) {
        unlink(name);
        return result;
    }
    t4_rx_set_rx_encoding(rx, twoDimensional ? T4_COMPRESSION_ITU_T4_2D : T4_COMPRESSION_ITU_T4_1D);
    t4_rx_set_image_width(rx, PageWidth);
    t4_rx_set_row_write_handler(rx, KeepRow, &result);
    t4_rx_start_page(rx);
    for (size_t i = 0; i < stream.size(); ++i) {
        if (t4_rx_put_byte(rx, stream[i])) {
            result.PageEnded = true;
            result.EndByte = long(i);
            break;
        }
    }
    const int shortest = rx->min_row_bits;
    t4_rx_end_page(rx);
    t4_stats_t stats;
    t4_rx_get_transfer_statistics(rx, &stats);
    result.Rows = stats.length;
    result.BadRows = stats.bad_rows;
    result.MinRowBits = shortest == INT_MAX ? 0 : shortest;
    t4_rx_free(rx);
    unlink(name);
    return result;
}

std::vector<int64_t> EolBitOffsets(const std::vector<uint8_t>& stream)
{
    std::vector<int64_t> offsets;
    int zeros = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            if (((stream[i] >> bit) & 1) == 0) {
                ++zeros;
                continue;
            }
            if (zeros >= 11) offsets.push_back(int64_t(i) * 8 + bit);
            zeros = 0;
        }
    }
    return offsets;
}
