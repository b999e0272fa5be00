#include "t4/codetable.h"

#include "t4/mhcode.h"

const T4ModeCode ModeCodes[T4ModeCount] = {
    {ModePass, "0001", "P", 0, "pass: a0 moves under b2, the colour stays"},
    {ModeHorizontal, "001", "H", 0, "horizontal: the runs a0a1 and a1a2 follow as run-length codes"},
    {ModeVertical0, "1", "V0", 0, "vertical: a1 right under b1"},
    {ModeVerticalR1, "011", "VR1", 1, "vertical: a1 one pixel right of b1"},
    {ModeVerticalR2, "000011", "VR2", 2, "vertical: a1 two pixels right of b1"},
    {ModeVerticalR3, "0000011", "VR3", 3, "vertical: a1 three pixels right of b1"},
    {ModeVerticalL1, "010", "VL1", -1, "vertical: a1 one pixel left of b1"},
    {ModeVerticalL2, "000010", "VL2", -2, "vertical: a1 two pixels left of b1"},
    {ModeVerticalL3, "0000010", "VL3", -3, "vertical: a1 three pixels left of b1"},
    {ModeExtension, "0000001", "EXT", 0, "extension (uncompressed mode and others): not decoded"},
};

namespace {

// The code's bits with the first in bit 0, and its length.
T4CodeBits LineOrderBits(const char* bits)
{
    T4CodeBits c{0, 0};
    for (const char* p = bits; *p != '\0'; ++p, ++c.Length)
        if (*p == '1') c.Bits = uint16_t(c.Bits | (1u << c.Length));
    return c;
}

// Every index whose low bits are the code gets the entry.
void Spread(uint16_t* table, int indexBits, const char* bits, uint16_t run)
{
    const T4CodeBits c = LineOrderBits(bits);
    for (uint32_t high = 0; high < (1u << (indexBits - c.Length)); ++high)
        table[(high << c.Length) | c.Bits] = uint16_t(c.Length << 12 | run);
}

T4CodecTables* Build()
{
    static T4CodecTables t{};
    const MhCode* terminating[2] = {WhiteTerminatingCodes, BlackTerminatingCodes};
    const MhCode* makeUp[2] = {WhiteMakeUpCodes, BlackMakeUpCodes};
    uint16_t* lookup[2] = {t.White, t.Black};
    const int lookupBits[2] = {WhiteLookupBits, BlackLookupBits};
    for (int colour = 0; colour < 2; ++colour) {
        for (int r = 0; r < 64; ++r) {
            const MhCode& code = terminating[colour][r];
            Spread(lookup[colour], lookupBits[colour], code.Bits, code.RunLength);
            t.Terminating[colour][code.RunLength] = LineOrderBits(code.Bits);
        }
        for (int m = 0; m < 27; ++m) {
            const MhCode& code = makeUp[colour][m];
            Spread(lookup[colour], lookupBits[colour], code.Bits, code.RunLength);
            t.MakeUp[colour][code.RunLength / 64] = LineOrderBits(code.Bits);
        }
        for (int m = 0; m < 13; ++m) {
            const MhCode& code = ExtendedMakeUpCodes[m];
            Spread(lookup[colour], lookupBits[colour], code.Bits, code.RunLength);
            t.MakeUp[colour][code.RunLength / 64] = LineOrderBits(code.Bits);
        }
    }
    for (int m = 0; m < T4ModeCount; ++m) {
        const T4CodeBits c = LineOrderBits(ModeCodes[m].Bits);
        t.ModeBits[ModeCodes[m].Mode] = c;
        t.VerticalOffset[ModeCodes[m].Mode] = ModeCodes[m].Offset;
        for (uint32_t high = 0; high < (1u << (ModeLookupBits - c.Length)); ++high)
            t.Mode[(high << c.Length) | c.Bits] = uint8_t(c.Length << 4 | ModeCodes[m].Mode);
    }
    // Seven 0 bits begin no mode code (an EOL, or damage).
    t.Mode[0] = ModeNone;
    return &t;
}

}  // namespace

const T4CodecTables& CodecTables()
{
    static const T4CodecTables* tables = Build();
    return *tables;
}
