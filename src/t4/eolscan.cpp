// The shared EOL scanner. The rules work bit by bit; because no byte can hold
// more than one EOL (an EOL needs eleven 0 bits before its 1), the effect of a
// whole byte on the state is fixed by the coding, the tag bit, the zero run
// (only whether it is 0..10 exactly, or 11 and more, matters) and the byte.
// A table of those effects, built once, lets the scanner take a byte per step.
#include "t4/eolscan.h"

#include <array>

#include "t30/capability.h"

EolScannerRecord EolScanner;

namespace {

// One table entry: what a byte does to the scanner.
constexpr uint16_t ZeroValueMask = 0x0F;  // new zero run, or the amount added
constexpr uint16_t ZeroAdds = 0x10;       // new zero run = old + value
constexpr uint16_t TagAfter = 0x20;       // tag pending after the byte
constexpr uint16_t BreakBefore = 0x40;    // EOL run := 0 before the EOL
constexpr uint16_t EolInByte = 0x80;      // an EOL counts in this byte
constexpr uint16_t BreakAfter = 0x100;    // EOL run := 0 after the EOL

constexpr int ZeroClasses = 12;           // zero run 0..10, and 11 or more
// The largest zero run for which adding a byte's 8 zeros cannot wrap the
// 16-bit counter; longer runs take the bit-by-bit path.
constexpr uint16_t TableZeroLimit = 65535 - 8;

using ByteTable = std::array<uint16_t, 256>;
using ScanTable = std::array<std::array<std::array<ByteTable, ZeroClasses>, 2>, 2>;

uint16_t ByteEffect(bool twoDimensional, bool tagPending, int zeroClass, int b) {
    bool zeroFromOld = true;   // the zero run still continues the old one
    int zeroAdded = 0;
    bool tag = tagPending;
    bool eol = false;
    bool breakBefore = false;
    bool breakAfter = false;
    auto longRun = [&] {
        return zeroFromOld ? zeroClass + zeroAdded >= 11 : zeroAdded >= 11;
    };
    auto restartZeros = [&] {
        zeroFromOld = false;
        zeroAdded = 0;
    };
    auto breakRun = [&] { (eol ? breakAfter : breakBefore) = true; };
    for (int i = 0; i < 8; ++i) {
        const bool one = (b >> i) & 1;
        if (tag) {
            if (i != 0) eol = true;
            restartZeros();
            tag = false;
        } else if (!one) {
            ++zeroAdded;
        } else if (!twoDimensional) {
            if (longRun()) eol = true;
            else breakRun();
            restartZeros();
        } else if (longRun()) {
            tag = true;
            if (i == 7) eol = true;
        } else {
            breakRun();
            restartZeros();
        }
    }
    uint16_t e = static_cast<uint16_t>(zeroAdded);
    if (zeroFromOld) e |= ZeroAdds;
    if (tag) e |= TagAfter;
    if (breakBefore) e |= BreakBefore;
    if (eol) e |= EolInByte;
    if (breakAfter) e |= BreakAfter;
    return e;
}

const ScanTable& Effects() {
    static const ScanTable table = [] {
        ScanTable t{};
        for (int d = 0; d < 2; ++d)
            for (int tag = 0; tag < 2; ++tag)
                for (int z = 0; z < ZeroClasses; ++z)
                    for (int b = 0; b < 256; ++b)
                        t[d][tag][z][b] = ByteEffect(d, tag, z, b);
        return t;
    }();
    return table;
}

void CountEol() {
    EolScannerRecord& s = EolScanner;
    if (s.EolRun == 0) {
        ++s.LineCount;
        ++s.TotalLineCount;
    }
    ++s.EolRun;
    if (s.EolRun == 6) {
        s.RtcSeen = true;
        s.EolRun = 0;
    }
}

// The rules followed bit by bit, for zero runs long enough to wrap.
bool ScanBits(uint8_t b, bool twoDimensional) {
    EolScannerRecord& s = EolScanner;
    bool eol = false;
    for (int i = 0; i < 8; ++i) {
        const bool one = (b >> i) & 1;
        if (s.TagPending) {
            if (i != 0) {
                CountEol();
                eol = true;
            }
            s.ZeroRun = 0;
            s.TagPending = false;
        } else if (!one) {
            ++s.ZeroRun;
        } else if (!twoDimensional) {
            if (s.ZeroRun >= 11) {
                CountEol();
                eol = true;
            } else {
                s.EolRun = 0;
            }
            s.ZeroRun = 0;
        } else if (s.ZeroRun >= 11) {
            s.TagPending = true;
            if (i == 7) {
                CountEol();
                eol = true;
            }
        } else {
            s.EolRun = 0;
            s.ZeroRun = 0;
        }
    }
    return eol;
}

}  // namespace

bool ScanEolByte(uint8_t b) {
    EolScannerRecord& s = EolScanner;
    const bool twoDimensional = (Session.PageFlags & 2) != 0;
    if (s.ZeroRun > TableZeroLimit) return ScanBits(b, twoDimensional);
    const int zeroClass = s.ZeroRun >= 11 ? 11 : s.ZeroRun;
    const uint16_t e = Effects()[twoDimensional][s.TagPending][zeroClass][b];
    if (e & BreakBefore) s.EolRun = 0;
    if (e & EolInByte) CountEol();
    if (e & BreakAfter) s.EolRun = 0;
    const uint16_t zeros = e & ZeroValueMask;
    s.ZeroRun = (e & ZeroAdds) ? static_cast<uint16_t>(s.ZeroRun + zeros) : zeros;
    s.TagPending = (e & TagAfter) != 0;
    return (e & EolInByte) != 0;
}

void ResetEolScanner() {
    EolScanner = EolScannerRecord{};
}
