/*
 * Builds, pads, cuts, parses and escapes byte strings, returning a new value each time and keeping
 * no state between calls. Lengths count bytes, so a multi-byte character can be split by a cut.
 * The shell and log routines share one test for control bytes: the shell ones drop such bytes, the
 * log one spells them out. ShellWords relies on ShellWord for the quoting of each piece.
 */
#include "base/text.h"

Text RepeatChar(char c, int count)
{
    if (count <= 0) return Text();
    if (count > 255) count = 255;
    return Text(static_cast<std::size_t>(count), c);
}

Text PadZero(const Text& t, std::size_t width)
{
    // Text that is already too wide comes back whole, so a column can overflow; FitText cuts
    // instead.
    if (t.size() >= width) return t;
    return Text(width - t.size(), '0') + t;
}

Text PadBlank(const Text& t, std::size_t width)
{
    if (t.size() >= width) return t;
    return Text(width - t.size(), ' ') + t;
}

Text FitText(const Text& t, std::size_t width)
{
    if (t.size() >= width) return t.substr(0, width);
    return t + Text(width - t.size(), ' ');
}

bool StartsWith(const Text& t, const Text& prefix)
{
    // compare clips its range to the end of t, so a t shorter than prefix is simply unequal.
    return t.compare(0, prefix.size(), prefix) == 0;
}

Text TrimRight(const Text& t)
{
    std::size_t n = t.size();
    while (n > 0 && t[n - 1] == ' ') --n;
    return t.substr(0, n);
}

// Takes leading blanks, one sign, then decimal digits, or hex digits after "$": "-$1F" gives -31.
// Any other character, even a trailing blank, makes the result 0, so callers cannot tell bad input
// from a real zero.
int32_t TextToNumber(const Text& t)
{
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < t.size() && t[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= t.size()) return 0;
    int64_t value = 0;
    for (; i < t.size(); ++i) {
        char c = t[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return 0;
        value = value * base + digit;
        // One above INT32_MAX is let through so that "-2147483648" still parses; the check after
        // the sign rejects it when positive. Stopping here also keeps value from overflowing on
        // long digit strings.
        if (value > int64_t(INT32_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return 0;
    return static_cast<int32_t>(value);
}

Text NumberToText(int64_t n)
{
    return std::to_string(n);
}

Text UpperCase(const Text& t)
{
    Text r = t;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return r;
}

Text UnderscoreToBlank(const Text& t)
{
    Text r = t;
    for (char& c : r)
        if (c == '_') c = ' ';
    return r;
}

Text PageLabel(uint16_t page)
{
    return "Page " + NumberToText(page);
}

Text NormaliseSplitSpeed(const Text& t, std::size_t maxLength)
{
    static const char* const splitNames[] = {"1200/75", "75/1200", "1200TX/75RX", "75TX/1200RX"};
    Text r = t;
    for (const char* name : splitNames) {
        std::size_t at = r.find(name);
        if (at == Text::npos) continue;
        r.replace(at, Text(name).size(), "1200");
        // The cut applies only after a replacement; text without a split speed returns at full
        // length.
        r = CutText(r, maxLength);
    }
    return r;
}

Text CutText(const Text& t, std::size_t limit)
{
    return t.size() > limit ? t.substr(0, limit) : t;
}

Text TextFrom(const Text& t, std::size_t from)
{
    // Position 0 counts as 1, since from - 1 would otherwise wrap to a huge offset and make substr
    // throw.
    if (from == 0) from = 1;
    return t.size() >= from ? t.substr(from - 1) : Text();
}

namespace {

bool IsControlByte(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

bool IsPlainWordByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == ',' || c == ':' || c == '/' || c == '@' || c == '%' ||
           c == '+' || c == '=' || c == '-';
}

} // namespace

Text ShellWord(const Text& t)
{
    Text kept;
    bool plain = true;
    // Read as unsigned, because bytes from 0x80 up could be negative as plain char and be dropped
    // as control bytes.
    for (unsigned char c : t) {
        if (IsControlByte(c)) continue;
        kept += static_cast<char>(c);
        if (!IsPlainWordByte(c)) plain = false;
    }
    if (plain && !kept.empty()) return kept;
    // Inside single quotes every byte is literal; a quote itself closes the
    // quoted part, is given escaped, and a new quoted part begins.
    Text out = "'";
    for (char c : kept) {
        // For example, it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += "'";
    return out;
}

Text ShellWords(const Text& t)
{
    Text out, word;
    auto flush = [&]() {
        // Runs of blanks, and words made only of control bytes, add nothing here instead of a ''.
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out += ShellWord(word);
        word.clear();
    };
    for (unsigned char c : t) {
        if (c == ' ') flush();
        else if (!IsControlByte(c)) word += static_cast<char>(c);
    }
    flush();
    return out;
}

Text VisibleText(const Text& t)
{
    Text out;
    out.reserve(t.size());
    for (unsigned char c : t) {
        if (!IsControlByte(c)) {
            out += static_cast<char>(c);
            continue;
        }
        out += '^';
        // LF is 0x0A, and 0x0A + 0x40 is 0x4A, "J". DEL needs its own case because 0x7F + 0x40
        // leaves ASCII.
        out += static_cast<char>(c == 0x7F ? '?' : c + 0x40);
    }
    return out;
}
