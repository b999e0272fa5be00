// The shared EOL scanner. The rules work bit by bit; because no byte can hold
// more than one EOL (an EOL needs eleven 0 bits before its 1), the effect of a
// whole byte on the state is fixed by the coding, the tag bit, the zero run
// (only whether it is 0..10 exactly, or 11 and more, matters) and the byte.
// A table of those effects, built by the compiler, lets the scanner take a
// byte per step; each entry also names the state for the next byte, so that a
// stretch of bytes (ScanEolSpan) costs one table look-up per byte.
#include "t4/eolscan.h"

#include <algorithm>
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
constexpr int NextStateShift = 9;         // bits 9..13: the state for the next byte

constexpr int ZeroClasses = 12;           // zero run 0..10, and 11 or more
// The largest zero run for which adding a byte's 8 zeros cannot wrap the
// 16-bit counter; longer runs take the bit-by-bit path.
constexpr uint16_t TableZeroLimit = 65535 - 8;

// A state is the tag bit and the zero-run class: tag * 12 + class.
constexpr int ScanStates = 2 * ZeroClasses;
using ByteTable = std::array<uint16_t, 256>;
using ScanTable = std::array<std::array<ByteTable, ScanStates>, 2>;

constexpr uint16_t ByteEffect(bool twoDimensional, bool tagPending, int zeroClass, int b) {
    bool zeroFromOld = true;   // the zero run still continues the old one
    int zeroAdded = 0;
    bool tag = tagPending;
    bool eol = false;
    bool breakBefore = false;
    bool breakAfter = false;
    for (int i = 0; i < 8; ++i) {
        const bool one = (b >> i) & 1;
        const bool longRun = zeroFromOld ? zeroClass + zeroAdded >= 11 : zeroAdded >= 11;
        bool restart = false;
        bool breaks = false;
        if (tag) {
            if (i != 0) eol = true;
            restart = true;
            tag = false;
        } else if (!one) {
            ++zeroAdded;
        } else if (!twoDimensional) {
            if (longRun) eol = true;
            else breaks = true;
            restart = true;
        } else if (longRun) {
            tag = true;
            if (i == 7) eol = true;
        } else {
            breaks = true;
            restart = true;
        }
        if (breaks) (eol ? breakAfter : breakBefore) = true;
        if (restart) {
            zeroFromOld = false;
            zeroAdded = 0;
        }
    }
    uint16_t e = static_cast<uint16_t>(zeroAdded);
    if (zeroFromOld) e |= ZeroAdds;
    if (tag) e |= TagAfter;
    if (breakBefore) e |= BreakBefore;
    if (eol) e |= EolInByte;
    if (breakAfter) e |= BreakAfter;
    const int nextClass = std::min(11, (zeroFromOld ? zeroClass : 0) + zeroAdded);
    e |= static_cast<uint16_t>(((tag ? ZeroClasses : 0) + nextClass) << NextStateShift);
    return e;
}

constexpr ScanTable BuildEffects() {
    ScanTable t{};
    for (int d = 0; d < 2; ++d)
        for (int tag = 0; tag < 2; ++tag)
            for (int z = 0; z < ZeroClasses; ++z)
                for (int b = 0; b < 256; ++b)
                    t[d][tag * ZeroClasses + z][b] = ByteEffect(d, tag, z, b);
    return t;
}

// 12,288 entries: gcc builds the table while compiling, compilers with a
// smaller evaluation budget (clang) when the program starts. Either way it
// is complete before the first page is scanned.
const ScanTable Effects = BuildEffects();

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

namespace {

int StateOf(const EolScannerRecord& s) {
    return (s.TagPending ? ZeroClasses : 0) + (s.ZeroRun >= 11 ? 11 : s.ZeroRun);
}

// The effect of one table entry on the scanner.
inline bool Apply(uint16_t e) {
    EolScannerRecord& s = EolScanner;
    if (e & EolInByte) {
        // A run broken before the EOL starts a new line with it; one broken
        // after it ends with the byte.
        if (e & BreakBefore) s.EolRun = 0;
        CountEol();
        if (e & BreakAfter) s.EolRun = 0;
    } else if (e & BreakBefore) {
        s.EolRun = 0;
    }
    const uint16_t zeros = e & ZeroValueMask;
    s.ZeroRun = static_cast<uint16_t>(((e & ZeroAdds) ? s.ZeroRun : 0) + zeros);
    s.TagPending = (e & TagAfter) != 0;
    return (e & EolInByte) != 0;
}

}  // namespace

bool ScanEolByte(uint8_t b) {
    const bool twoDimensional = (Session.PageFlags & 2) != 0;
    if (EolScanner.ZeroRun > TableZeroLimit) [[unlikely]]
        return ScanBits(b, twoDimensional);
    return Apply(Effects[twoDimensional][StateOf(EolScanner)][b]);
}

int32_t ScanEolSpan(const uint8_t* data, int32_t count) {
    EolScannerRecord& s = EolScanner;
    const bool twoDimensional = (Session.PageFlags & 2) != 0;
    const std::array<ByteTable, ScanStates>& table = Effects[twoDimensional];
    const bool runOpen = s.EolRun != 0;
    uint32_t zeroRun = s.ZeroRun;
    int state = StateOf(s);
    for (int32_t i = 0; i < count;) {
        if (zeroRun > TableZeroLimit) [[unlikely]] {
            s.ZeroRun = static_cast<uint16_t>(zeroRun);
            s.TagPending = state >= ZeroClasses;
            const uint16_t run = s.EolRun;
            const bool rtc = s.RtcSeen;
            const bool eol = ScanBits(data[i++], twoDimensional);
            if (eol || s.EolRun != run || s.RtcSeen != rtc) return i;
            zeroRun = s.ZeroRun;
            state = StateOf(s);
            continue;
        }
        const uint16_t e = table[state][data[i++]];
        // Only an EOL, or a coded line after EOLs, moves the EOL run.
        if ((e & EolInByte) || ((e & BreakBefore) && runOpen)) {
            s.ZeroRun = static_cast<uint16_t>(zeroRun);
            s.TagPending = state >= ZeroClasses;
            Apply(e);
            return i;
        }
        zeroRun = ((e & ZeroAdds) ? zeroRun : 0) + (e & ZeroValueMask);
        state = e >> NextStateShift;
    }
    s.ZeroRun = static_cast<uint16_t>(zeroRun);
    s.TagPending = state >= ZeroClasses;
    return count;
}

void ResetEolScanner() {
    EolScanner = EolScannerRecord{};
}
