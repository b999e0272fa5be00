// Top-of-page banners for a send run: the header template expanded into one
// text line per page (the header text file FAX<n>.H$$), each line drawn with
// the 16 x 16 bitmap font ORLIX.FNT and coded as MH scan lines into one record
// per page of the banner file FAX<n>.HH$, which the page data pump sends in
// front of every page.
//
// Banner record: 0x1A, 0x1A, the little-endian signed 32-bit file offset at
// which the record ends, then the coded lines (blank lines, 16 pixel rows - each
// twice at fine resolution -, one black line), every line ending with an EOL
// at a byte boundary.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/text.h"

constexpr int FontFileBytes = 8192;       // 256 glyphs of 32 bytes
constexpr int GlyphBytes = 32;
constexpr int RowBitmapBytes = 216;       // 1728 pixels
constexpr int BannerMarginPixels = 64;
constexpr std::size_t HeaderLineLimit = 100;   // expanded template lines are cut here
constexpr std::size_t HeaderReadLimit = 108;   // characters read of a header text line
// 64 + 16 x 104 = 1728: a supplied line longer than 103 characters (the blank
// appended to every line makes 104) is cut so that it fits the scan line.
constexpr std::size_t HeaderFitLimit = 103;
constexpr const char* TemplateKeys = "TO.FR.MP.PG.YR.MO.DY.HR.MI";
constexpr uint8_t TemplateHiddenPercent = 0xFF;

constexpr const char* TemplateMissingPercentMessage = "! Template missing last \"%\"";
constexpr const char* TemplateNumberMessage = "! Template numeric conversion error";
constexpr const char* TruncatingHeaderMessage = "Truncating top of page header!";

// The values one template line is made from.
struct HeaderFields {
    Text To;            // HeaderTo with "~!" already resolved
    Text From;          // HeaderFrom with "~!" already resolved
    uint16_t Page = 1;
    uint16_t Pages = 1;
    int Year = 2000, Month = 1, Day = 1, Hour = 0, Minute = 0;
};

enum TemplateResult : uint8_t {
    TemplateOk = 0,
    TemplateMissingPercent = 1,   // a field without its closing "%"
    TemplateBadWidth = 2,         // a width that is not a number
};

struct BannerFileRecord {
    Text HeaderTextName;     // HomeDir/FAX<n>.H$$
    Text BannerName;         // HomeDir/FAX<n>.HH$
    std::FILE* File = nullptr;   // the banner file, open for reading during the send
};

extern BannerFileRecord BannerFile;

// Expands the template for one page into `line`; a template error leaves the
// result in the flag and `line` as far as it got.
TemplateResult ExpandTemplate(const Text& headerTemplate, const HeaderFields& fields, Text& line);

struct MhWriterRecord;
// Codes the 16 pixel rows of one text line (each twice at fine resolution)
// drawn with the 8192-byte font; at most 108 characters are drawn.
void CodeTextRows(MhWriterRecord& w, const uint8_t* font, const Text& lineText, bool fine);

// The file names of this node in HomeDir, cut the way the name fields are.
void MakeHeaderFileNames();

// Draws every line of the text file into one record of the banner file.
// flags: bit 0 fine resolution, bit 1 two-dimensional page. Missing text or
// font file and a short font file end the run through FatalError.
void RenderBanners(int blankLines, uint16_t flags, const Text& textName, const Text& fontName,
                   const Text& bannerName);

// Send mode, before dialling: expand, render and open the banner file
// (positioned at its start) for the page data pump.
void CreateHeaders();
