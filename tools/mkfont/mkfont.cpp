// mkfont: builds the banner font ORLIX.FNT from an 8 x 16 PSF console font
// (PSF1 or PSF2, gzip-compressed or plain, with its Unicode table).
//
// The banner font holds 256 glyphs of 32 bytes, glyph c at offset 32 x c:
// 16 rows top first, 2 bytes a row, the first byte the left 8 pixels with the
// most significant bit leftmost; a set bit is white paper, a clear bit ink.
// Each console pixel becomes two banner pixels side by side. Glyph c is the
// console glyph of the Unicode character that code page 437 gives code c.
//
//   mkfont <font.psf[.gz]> <ORLIX.FNT>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"   // Cp437ToUnicode: the screen's table

namespace {

// Stand-ins for characters a console font may lack (the APL edition of
// unifont has no Greek capitals, card suits or integral pieces): the nearest
// look-alike it is likely to have; Mirror flips the stand-in left to right.
struct StandIn {
    uint16_t Wanted;
    uint16_t Use;
    bool Mirror;
};
const StandIn StandIns[] = {
    {0x0000, 0x0020, false},  // NUL: blank
    {0x00A0, 0x0020, false},  // no-break space: blank
    {0x263B, 0x263A, false},  // black smiling face: white one
    {0x25D8, 0x25A0, false},  // inverse bullet: black square
    {0x25D9, 0x25CB, false},  // inverse white circle: white circle
    {0x25BA, 0x25B6, false},  // black right-pointing pointer: triangle
    {0x25C4, 0x25C0, false},  // black left-pointing pointer: triangle
    {0x25AC, 0x2584, false},  // black rectangle: lower half block
    {0x21A8, 0x2195, false},  // up down arrow with base: up down arrow
    {0x221F, 0x2514, false},  // right angle: box corner
    {0x2310, 0x00AC, true},   // reversed not sign: not sign mirrored
    {0x0393, 0x2308, false},  // capital gamma: left ceiling
    {0x03A6, 0x233D, false},  // capital phi: circle stile
    {0x03C6, 0x233D, false},  // small phi: circle stile
    {0x0398, 0x2296, false},  // capital theta: circled minus
    {0x03B5, 0x220A, false},  // small epsilon: small element of
    {0x0192, 0x0066, false},  // f with hook: f
    {0x03A3, 0x2211, false},  // capital sigma: n-ary summation
    {0x03A9, 0x2126, false},  // capital omega: ohm sign
};
constexpr uint16_t ReplacementCharacter = 0xFFFD;

struct ConsoleFont {
    unsigned Height = 0;
    unsigned BytesPerGlyph = 0;
    std::vector<uint8_t> Glyphs;               // all glyph bitmaps
    std::map<uint32_t, unsigned> GlyphOf;      // Unicode -> glyph index
};

bool ReadWholeFile(const char* name, std::vector<uint8_t>& data) {
    gzFile f = gzopen(name, "rb");   // reads plain files as they are
    if (f == nullptr) return false;
    uint8_t buffer[16384];
    int n;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) data.insert(data.end(), buffer, buffer + n);
    bool ok = n == 0;
    gzclose(f);
    return ok;
}

uint32_t LittleEndian32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24;
}

// PSF1: magic 36 04, mode, height; 256 or 512 glyphs of `height` bytes, then
// (mode bit 1 or 2) the Unicode table: per glyph 16-bit values ended by FFFF,
// FFFE starting a sequence.
bool ParsePsf1(const std::vector<uint8_t>& d, ConsoleFont& font, std::string& why) {
    unsigned mode = d[2];
    font.Height = d[3];
    font.BytesPerGlyph = font.Height;
    unsigned count = (mode & 1) ? 512 : 256;
    size_t tableAt = 4 + size_t(count) * font.BytesPerGlyph;
    if (d.size() < tableAt) { why = "font file is truncated"; return false; }
    font.Glyphs.assign(d.begin() + 4, d.begin() + tableAt);
    if ((mode & 6) == 0) { why = "font has no Unicode table"; return false; }
    unsigned glyph = 0;
    bool inSequence = false;
    for (size_t at = tableAt; at + 1 < d.size() && glyph < count; at += 2) {
        uint16_t v = d[at] | d[at + 1] << 8;
        if (v == 0xFFFF) { ++glyph; inSequence = false; }
        else if (v == 0xFFFE) inSequence = true;
        else if (!inSequence) font.GlyphOf.emplace(v, glyph);
    }
    return true;
}

// Decodes one UTF-8 character at d[at]; returns its length (0 when invalid).
unsigned Utf8At(const std::vector<uint8_t>& d, size_t at, size_t end, uint32_t& c) {
    uint8_t b = d[at];
    unsigned length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > end) return 0;
    c = length == 1 ? b : b & (0x7F >> length);
    for (unsigned i = 1; i < length; ++i) c = c << 6 | (d[at + i] & 0x3F);
    return length;
}

// PSF2: 32-byte header (magic 72 B5 4A 86, version, header size, flags,
// length, glyph size, height, width); the Unicode table in UTF-8, FF ending a
// glyph's entry, FE starting a sequence.
bool ParsePsf2(const std::vector<uint8_t>& d, ConsoleFont& font, std::string& why) {
    if (d.size() < 32) { why = "font file is truncated"; return false; }
    uint32_t headerSize = LittleEndian32(d, 8), flags = LittleEndian32(d, 12);
    uint32_t count = LittleEndian32(d, 16);
    font.BytesPerGlyph = LittleEndian32(d, 20);
    font.Height = LittleEndian32(d, 24);
    uint32_t width = LittleEndian32(d, 28);
    if (width != 8) { why = "font is not 8 pixels wide"; return false; }
    size_t tableAt = headerSize + size_t(count) * font.BytesPerGlyph;
    if (d.size() < tableAt) { why = "font file is truncated"; return false; }
    font.Glyphs.assign(d.begin() + headerSize, d.begin() + tableAt);
    if ((flags & 1) == 0) { why = "font has no Unicode table"; return false; }
    unsigned glyph = 0;
    bool inSequence = false;
    for (size_t at = tableAt; at < d.size() && glyph < count;) {
        if (d[at] == 0xFF) { ++glyph; inSequence = false; ++at; continue; }
        if (d[at] == 0xFE) { inSequence = true; ++at; continue; }
        uint32_t c = 0;
        unsigned length = Utf8At(d, at, d.size(), c);
        if (length == 0) { ++at; continue; }
        if (!inSequence) font.GlyphOf.emplace(c, glyph);
        at += length;
    }
    return true;
}

// One console row of 8 pixels (set = ink) as 16 banner pixels (set = paper).
void WidenRow(uint8_t row, uint8_t out[2]) {
    uint16_t wide = 0;
    for (int bit = 7; bit >= 0; --bit) {
        wide <<= 2;
        if (row & (1 << bit)) wide |= 3;
    }
    wide = uint16_t(~wide);
    out[0] = uint8_t(wide >> 8);
    out[1] = uint8_t(wide);
}

uint8_t MirrorByte(uint8_t b) {
    uint8_t m = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) m |= uint8_t(0x80 >> i);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkfont <console font.psf[.gz]> <ORLIX.FNT>\n");
        return 2;
    }
    std::vector<uint8_t> data;
    if (!ReadWholeFile(argv[1], data) || data.size() < 4) {
        std::fprintf(stderr, "mkfont: cannot read font [%s]\n", argv[1]);
        return 1;
    }
    ConsoleFont font;
    std::string why = "not a PSF font";
    bool parsed = false;
    if (data[0] == 0x36 && data[1] == 0x04) parsed = ParsePsf1(data, font, why);
    else if (data[0] == 0x72 && data[1] == 0xB5 && data[2] == 0x4A && data[3] == 0x86)
        parsed = ParsePsf2(data, font, why);
    if (parsed && font.Height != 16) { why = "font is not 16 pixels high"; parsed = false; }
    if (!parsed) {
        std::fprintf(stderr, "mkfont: %s [%s]\n", why.c_str(), argv[1]);
        return 1;
    }

    std::vector<uint8_t> banner(256 * 32);
    int standIns = 0;
    for (int c = 0; c < 256; ++c) {
        uint32_t wanted = Cp437ToUnicode[c];
        bool mirror = false;
        auto found = font.GlyphOf.find(wanted);
        if (found == font.GlyphOf.end()) {
            ++standIns;
            for (const StandIn& s : StandIns) {
                if (s.Wanted != wanted) continue;
                found = font.GlyphOf.find(s.Use);
                mirror = s.Mirror;
                break;
            }
        }
        if (found == font.GlyphOf.end()) found = font.GlyphOf.find(ReplacementCharacter);
        if (found == font.GlyphOf.end()) {
            std::fprintf(stderr, "mkfont: no glyph for U+%04X (code %d) [%s]\n", unsigned(wanted), c, argv[1]);
            return 1;
        }
        const uint8_t* glyph = &font.Glyphs[size_t(found->second) * font.BytesPerGlyph];
        for (int r = 0; r < 16; ++r) {
            uint8_t row = glyph[r];   // 8 pixels wide: one byte a row
            WidenRow(mirror ? MirrorByte(row) : row, &banner[c * 32 + r * 2]);
        }
    }

    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(banner.data(), 1, banner.size(), out) != banner.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "mkfont: cannot write [%s]\n", argv[2]);
        return 1;
    }
    std::printf("mkfont: %s: 256 glyphs, %d drawn with stand-ins\n", argv[2], standIns);
    return 0;
}
