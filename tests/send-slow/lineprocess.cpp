/*
 * Describes the first mismatch between two page bitmaps and cuts the last line from a text, both
 * as plain strings.
 */
#include "lineprocess.h"

#include <algorithm>

const std::string FaxlineBinary = std::string(ORLIX_BINARY_DIR) + "/tools/faxline/faxline";

std::string PageDifference(const Bitmap& want, const Bitmap& got)
{
    if (want.Width != got.Width) return "width " + std::to_string(got.Width);
    const int stride = want.Width / 8;
    // Stops at the shorter page's end, so a differing row is reported before a differing height.
    for (int y = 0; y < std::min(want.Height, got.Height); ++y)
        for (int x = 0; x < stride; ++x)
            if (want.Bits[static_cast<std::size_t>(y) * stride + x] != got.Bits[static_cast<std::size_t>(y) * stride + x])
                return "row " + std::to_string(y) + " differs at byte " + std::to_string(x);
    if (want.Height != got.Height)
        return "height " + std::to_string(got.Height) + " instead of " + std::to_string(want.Height);
    return "";
}

std::string LastLine(std::string text)
{
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // With no line end left, npos + 1 wraps to 0 and the whole text is returned.
    return text.substr(text.rfind('\n') + 1);
}
