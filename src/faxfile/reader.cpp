// Finding the pages of a fax file to send: the QFX offset table, the ZFAX
// scan for closing sequences and the TIFF directory walk.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "faxfile/faxfile_internal.h"
#include "platform/runend.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/eolscan.h"

namespace {

constexpr int ZfaxBlockSize = 2058;
constexpr uint8_t ProgressDone = 0xDB;
constexpr uint8_t ProgressToDo = 0xB1;

// Every tag refused here says the page is an image, not a fax page: the log
// and the send log say which command makes a fax of it.
[[noreturn]] void RefuseTiffTag(uint16_t tag, const char* expected) {
    logshow("TIFF.Tag[" + NumberToText(tag) + expected);
    logshow(Text(MessageTiffImage) + " [" + Run.FaxFilename + "]");
    if (SendLogHook) SendLogHook(SendNoteTiffImage);
    EndRun(0);
}

Text ProgressBar(int64_t scanned, int64_t total) {
    int64_t n = total > 0 ? (scanned * 40 + total) / (2 * total) : 20;
    n = std::clamp<int64_t>(n, 0, 20);
    return RepeatChar(static_cast<char>(ProgressDone), static_cast<int>(n)) +
           RepeatChar(static_cast<char>(ProgressToDo), static_cast<int>(20 - n));
}

// The strips of one TIFF page: a single value, or `count` values of a
// SHORT or LONG array, held in the value field itself when they fit in its
// four bytes (two SHORTs), otherwise at the offset in the value field.
bool ReadStripValues(uint16_t type, uint32_t count, const uint8_t* field, int64_t fileSize,
                     std::vector<uint64_t>& out) {
    out.clear();
    const uint32_t value = Get32(field);
    if (count <= 1) {
        out.push_back(value);
        return true;
    }
    const int width = type == TiffShort ? 2 : 4;
    if (type != TiffShort && type != TiffLong) return false;
    if (static_cast<uint64_t>(count) * static_cast<uint64_t>(width) <= 4) {
        for (uint32_t i = 0; i < count; ++i) out.push_back(Get16(field + 2 * i));
        return true;
    }
    if (static_cast<int64_t>(value) + static_cast<int64_t>(count) * width > fileSize) return false;
    std::vector<uint8_t> raw(static_cast<std::size_t>(count) * width);
    if (ReadFaxBytes(value, raw.data(), static_cast<int32_t>(raw.size())) != static_cast<int32_t>(raw.size()))
        return false;
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(width == 2 ? Get16(&raw[i * 2]) : Get32(&raw[i * 4]));
    return true;
}

// ResolutionUnit values (TIFF): 1 no absolute unit, 2 inch, 3 centimetre.
constexpr uint16_t TiffUnitCentimetre = 3;

// Whether a page's vertical resolution numerator/denominator is fine. Per
// inch (and with no unit or no ResolutionUnit tag) 196 lines, the whole
// lines of the quotient counted; per centimetre 7.7 lines/mm, 77 lines
// after rounding (196 lines per inch are 77.2, 98 are 38.6).
bool FineResolution(uint32_t numerator, uint32_t denominator, uint16_t unit) {
    if (denominator == 0) return false;
    if (unit == TiffUnitCentimetre) {
        const uint64_t twice = 2 * static_cast<uint64_t>(numerator);
        return twice >= 153 * static_cast<uint64_t>(denominator) && twice < 155 * static_cast<uint64_t>(denominator);
    }
    return numerator / denominator == 196;
}

// One DCS serves every page of a send run, so the pages to be sent must
// agree in resolution and coding; a file that mixes them is refused (a page
// sent under another page's DCS would arrive squashed, stretched or as noise).
[[noreturn]] void RefuseMixedPages(const char* message, const char* note, const Text& detail) {
    logshow(message);
    logwrite(detail);
    if (SendLogHook) SendLogHook(note);
    ExitProgram(ErrorlevelFailure);
}

Text ResolutionName(uint8_t flags) { return (flags & PageFine) ? "fine" : "normal"; }
Text CodingName(uint8_t flags) { return (flags & PageTwoDim) ? Coding2dText : Coding1dText; }

// Where a ZFAX page ends: one past the byte that holds the bit 12 places
// before the final 1 of the closing sequence's first EOL (`at`, the byte
// that holds that final 1, is `value`; no bit below it is set, eleven zeros
// lead to it). The last coded line ends at that bit or before, so it goes
// out whole, and the bytes kept after it hold only zeros, which the
// sender's own closing sequence takes as fill. One-dimensional and
// two-dimensional pages end alike: the tag bits follow the EOLs.
int32_t ClosingSequenceBound(int64_t at, uint8_t value) {
    int lowest = 0;
    while (lowest < 7 && !(value & (1u << lowest))) ++lowest;
    return static_cast<int32_t>(at - 1 + (lowest >= 4 ? 1 : 0));
}

}  // namespace

void FindQfxPages() {
    uint8_t h[QfxHeaderSize];
    if (ReadFaxBytes(0, h, QfxHeaderSize) != QfxHeaderSize) RefuseFaxFile(MessageHeaderShort);
    const uint16_t n = Get16(h + 8);
    if (n > MaxFaxPages) RefuseFaxFile(MessageTooManyPages);
    const uint16_t resolution = Get16(h + 16);
    if (resolution == 1) Session.PageFlags = 1;
    else if (resolution == 2) Session.PageFlags = 0;
    const int64_t size = Pages.FileBytes;
    for (int i = 1; i <= n; ++i) {
        const uint32_t start = Get32(h + 32 + 4 * (i - 1));
        const uint32_t next = Get32(h + 32 + 4 * i);
        if (start < QfxHeaderSize || next <= start || next > size) RefuseFaxFile(MessageQfxTable);
        Pages.PageStart[i] = static_cast<int32_t>(start);
        Pages.PageEnd[i] = static_cast<int32_t>(next - 1);
    }
    Pages.TotalNumberOfPages = n;
    Pages.CountedPages = n;
}

void FindZfaxPages() {
    uint8_t h[ZfaxHeaderSize];
    if (ReadFaxBytes(0, h, ZfaxHeaderSize) != ZfaxHeaderSize) RefuseFaxFile(MessageHeaderShort);
    Pages.TotalNumberOfPages = Get16(h + 12);
    Session.PageFlags = Get16(h + 14);
    const Text declared = NumberToText(Pages.TotalNumberOfPages);
    const int64_t total = Pages.FileBytes;
    int page = 1;
    Pages.PageStart[1] = ZfaxHeaderSize;

    write("Analyzing " + RepeatChar(static_cast<char>(ProgressToDo), 20));
    setstatus("Analyzing fax");

    uint8_t block[ZfaxBlockSize];
    int64_t offset = ZfaxHeaderSize;
    // The byte in which the newest run of EOLs began: when the run becomes
    // the closing sequence, the page ends just before that sequence.
    int64_t runStart = ZfaxHeaderSize;
    uint8_t runStartByte = 0;
    for (;;) {
        const int32_t got = ReadFaxBytes(offset, block, ZfaxBlockSize);
        if (got <= 0) break;
        // Between the bytes that count an EOL or break a run of EOLs the EOL
        // run stays as it is, so the scan goes from one such byte to the next.
        for (int32_t i = 0; i < got;) {
            const uint16_t linesBefore = EolScanner.LineCount;
            const int32_t n = ScanEolSpan(block + i, got - i);
            const int64_t last = offset + i + n - 1;  // the byte that ended the span
            i += n;
            // A new line count is an EOL that opened a run, counted in the
            // byte that holds its final 1 bit.
            if (EolScanner.LineCount != linesBefore) {
                runStart = last;
                runStartByte = block[i - 1];
            }
            if (EolScanner.RtcSeen) {
                if (page >= PageTableSize) RefuseFaxFile(MessageTooManyPages);
                Pages.PageEnd[page] = ClosingSequenceBound(runStart, runStartByte);
                ++page;
                // The next page starts right after the byte that completed
                // the sequence, as the receiver stores pages back to back;
                // whatever of it lies before that page's first EOL goes out
                // as fill.
                Pages.PageStart[page] = static_cast<int32_t>(last + 1);
                EolScanner.LineCount = 0;
                EolScanner.RtcSeen = false;
                ShowField(FieldPageNumber, NumberToText(page - 1) + "/" + declared);
            }
        }
        offset += got;
        ShowField(FieldBinarySize, NumberToText(offset));
        // on the cursor's line in the log window, after "Analyzing "
        ShowField(FieldAnalysisBar, ProgressBar(offset, total));
        if (got < ZfaxBlockSize) break;
    }
    CloseFaxFile();
    writeln("");
    Pages.CountedPages = static_cast<uint16_t>(page - 1);
    // A page with hardly any data before its closing sequence (an empty
    // page, two closing sequences back to back) would end before it starts;
    // it is sent as an empty page instead.
    for (int p = 1; p <= Pages.CountedPages; ++p)
        Pages.PageEnd[p] = std::max(Pages.PageEnd[p], Pages.PageStart[p]);
}

void FindTiffPages() {
    const int64_t size = Pages.FileBytes;
    uint8_t h[8];
    if (ReadFaxBytes(0, h, 8) != 8) RefuseFaxFile(MessageHeaderShort);
    uint32_t at = Get32(h + 4);
    int pages = 0;
    std::unordered_set<uint32_t> visited;
    std::vector<uint8_t> entries;
    std::vector<uint64_t> stripOffsets, stripCounts;
    // PageFlags of each page: resolution and coding are the page's own.
    std::array<uint8_t, PageTableSize + 1> pageFlags{};
    while (at != 0) {
        if (pages >= MaxFaxPages) RefuseFaxFile(MessageTooManyPages);
        if (at < 8 || static_cast<int64_t>(at) + 2 > size || !visited.insert(at).second)
            RefuseFaxFile(MessageTiffChain);
        uint8_t countBytes[2];
        if (ReadFaxBytes(at, countBytes, 2) != 2) RefuseFaxFile(MessageTiffChain);
        const uint16_t count = Get16(countBytes);
        const int64_t length = 2 + 12 * static_cast<int64_t>(count) + 4;
        if (count == 0 || at + length > size) RefuseFaxFile(MessageTiffChain);
        entries.resize(static_cast<std::size_t>(length - 2));
        if (ReadFaxBytes(at + 2, entries.data(), static_cast<int32_t>(entries.size())) !=
            static_cast<int32_t>(entries.size()))
            RefuseFaxFile(MessageTiffChain);
        const int page = ++pages;
        bool haveOffsets = false, haveCounts = false;
        uint32_t yNumerator = 0, yDenominator = 0;  // no YResolution: normal
        uint16_t unit = 2;
        for (int k = 0; k < count; ++k) {
            const uint8_t* e = &entries[static_cast<std::size_t>(k) * 12];
            const uint16_t tag = Get16(e);
            const uint16_t type = Get16(e + 2);
            const uint32_t n = Get32(e + 4);
            const uint32_t value = Get32(e + 8);
            switch (tag) {
            case TiffImageWidth:
                if (value != FaxPageWidth) RefuseTiffTag(tag, "] <> 1728");
                break;
            case TiffBitsPerSample:
            case TiffSamplesPerPixel:
                if (value != 1) RefuseTiffTag(tag, "] <> 1");
                break;
            case TiffCompression:
                if (value != 3) RefuseTiffTag(tag, "] <> 3");
                break;
            case TiffFillOrder:
                if (value == 1) Pages.StoredLsbFirst = false;
                break;
            // A directory that names its strips more than once is read by
            // its first copy, as libtiff reads it: every later copy would
            // read its whole array again, and a directory can hold 65,535.
            case TiffStripOffsets:
                if (haveOffsets) break;
                if (!ReadStripValues(type, n, e + 8, size, stripOffsets)) RefuseFaxFile(MessageTiffStrips);
                haveOffsets = true;
                break;
            case TiffStripByteCounts:
                if (haveCounts) break;
                if (!ReadStripValues(type, n, e + 8, size, stripCounts)) RefuseFaxFile(MessageTiffStrips);
                haveCounts = true;
                break;
            case TiffT4Options:
                // Two-dimensional pages (T4Options bit 0) go out as such;
                // sent as one-dimensional they would arrive as noise.
                if (value & 1) pageFlags[page] |= PageTwoDim;
                break;
            case TiffResolutionUnit:
                unit = type == TiffShort ? Get16(e + 8) : static_cast<uint16_t>(value);
                break;
            case TiffYResolution: {
                uint8_t r[8];
                if (static_cast<int64_t>(value) + 8 > size || ReadFaxBytes(value, r, 8) != 8)
                    RefuseFaxFile(MessageTiffChain);
                yNumerator = Get32(r);
                yDenominator = Get32(r + 4);
                break;
            }
            default:
                break;
            }
        }
        if (!haveOffsets || !haveCounts || stripOffsets.size() != stripCounts.size())
            RefuseFaxFile(MessageTiffStrips);
        // The page table holds one run of bytes per page: several strips are
        // sent as one when each follows the other directly.
        // Page data inside the 8-byte file header would send the header.
        if (stripOffsets[0] < 8) RefuseFaxFile(MessageTiffStrips);
        uint64_t end = stripOffsets[0];
        for (std::size_t s = 0; s < stripOffsets.size(); ++s) {
            if (stripOffsets[s] != end) RefuseFaxFile(MessageTiffScattered);
            end += stripCounts[s];
            if (end > static_cast<uint64_t>(size)) RefuseFaxFile(MessageTiffStrips);
        }
        Pages.PageStart[page] = static_cast<int32_t>(stripOffsets[0]);
        Pages.PageEnd[page] = static_cast<int32_t>(end);
        // The unit follows the resolution in a directory: the page's
        // resolution is known at its end.
        if (FineResolution(yNumerator, yDenominator, unit)) pageFlags[page] |= PageFine;
        at = Get32(&entries[entries.size() - 4]);
    }
    Pages.TotalNumberOfPages = static_cast<uint16_t>(pages);
    Pages.CountedPages = static_cast<uint16_t>(pages);
    // The session takes the first page to be sent; the pages after it must
    // be like it. A start page beyond the last is reported by the analysis.
    const int first = std::clamp<int>(Run.StartPage, 1, std::max(pages, 1));
    Session.PageFlags = pageFlags[first];
    for (int p = first + 1; p <= pages && Run.StartPage <= pages; ++p) {
        const uint8_t differ = pageFlags[p] ^ pageFlags[first];
        const Text one = "page [" + NumberToText(first) + "] ";
        const Text other = ", page [" + NumberToText(p) + "] ";
        if (differ & PageFine)
            RefuseMixedPages(MessageTiffMixedResolution, SendNoteMixedResolution,
                             one + ResolutionName(pageFlags[first]) + other + ResolutionName(pageFlags[p]));
        if (differ & PageTwoDim)
            RefuseMixedPages(MessageTiffMixedCoding, SendNoteMixedCoding,
                             one + CodingName(pageFlags[first]) + other + CodingName(pageFlags[p]));
    }
}
