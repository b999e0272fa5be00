// Writing fax files: the header of each format, the after-page update and
// the TIFF-F page numbering.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "console/console.h"
#include "console/log.h"
#include "faxfile/faxfile.h"
#include "faxfile/faxfile_internal.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/bitorder.h"
#include "t4/eolscan.h"
#include "t4/mhcode.h"

namespace {

// Fixed places in the TIFF-F header.
constexpr uint32_t TiffDateTimeOffset = 8;
constexpr uint32_t TiffDocumentNameOffset = 28;
constexpr uint32_t TiffSoftwareOffset = 61;
constexpr uint32_t TiffXResolutionOffset = 72;
constexpr uint32_t TiffNormalResolutionOffset = 80;
constexpr uint32_t TiffFineResolutionOffset = 88;

// Fields of the QFX and ZFAX headers that the pages decide (set at creation
// from the session, brought up to date by each finished page).
constexpr int QfxResolutionOffset = 16;
constexpr int ZfaxWidthOffset = 10;
constexpr int ZfaxFlagsOffset = 14;
constexpr uint16_t QfxFine = 1, QfxNormal = 2;

void SeekToEnd() {
    if (::lseek(FaxFile.Handle, 0, SEEK_END) < 0) FaxIoFailure(errno);
}

int32_t CurrentSize() {
    const int64_t size = FaxFileSize();
    return static_cast<int32_t>(size);
}

int HeaderSize(char format) {
    return format == 'Q' ? QfxHeaderSize : format == 'F' ? TiffHeaderSize : ZfaxHeaderSize;
}

void BuildQfxHeader(uint8_t* h) {
    std::memcpy(h, "QLIIFAX ", 8);
    Put16(h + 8, 1);
    Put16(h + QfxResolutionOffset, Session.ResolutionCode);
    Put16(h + 18, 1);
    Put32(h + 32, QfxHeaderSize);
}

void BuildZfaxHeader(uint8_t* h) {
    std::memcpy(h, "ZyXEL", 5);
    Put16(h + 6, 2);
    Put16(h + ZfaxWidthOffset, FaxFile.PageWidth);
    Put16(h + 12, 1);
    Put16(h + ZfaxFlagsOffset, Session.PageFlags);
}

void BuildTiffHeader(uint8_t* h) {
    h[0] = 'I';
    h[1] = 'I';
    Put16(h + 2, 42);
    // The run's date (the start-up date behind DateText), today's date when
    // no start-up has set it.
    DateParts d{Run.StartYear, Run.StartMonth, Run.StartDay, 0};
    if (d.Year == 0) d = getdate();
    const Text stamp = PadZero(NumberToText(d.Year), 4) + ":" + PadZero(NumberToText(d.Month), 2) + ":" +
                       PadZero(NumberToText(d.Day), 2) + " " + FitText(Log.LastLogTime, 8);
    std::memcpy(h + TiffDateTimeOffset, stamp.data(), std::min<std::size_t>(stamp.size(), 19));
    const Text remote = "Remote ID [" + FitText(Outcome.RemoteId, RemoteIdLength) + "]";
    std::memcpy(h + TiffDocumentNameOffset, remote.data(), remote.size());
    std::memcpy(h + TiffSoftwareOffset, ProgramSelfName, std::strlen(ProgramSelfName));
    Put32(h + TiffXResolutionOffset, 204);
    Put32(h + TiffXResolutionOffset + 4, 1);
    Put32(h + TiffNormalResolutionOffset, 98);
    Put32(h + TiffNormalResolutionOffset + 4, 1);
    Put32(h + TiffFineResolutionOffset, 196);
    Put32(h + TiffFineResolutionOffset + 4, 1);
}

// Coded rows of the page stored from `start` to `end`: the EOL runs the
// scanner counts, less the closing one (RTC, or EOLs after the last line).
// The scan uses the shared scanner and gives its state back afterwards.
uint32_t CodedRows(int32_t start, int32_t end, bool storedReversed, uint8_t pageFlags) {
    const EolScannerRecord saved = EolScanner;
    // The scanner reads its coding from the session: the page's own counts.
    const uint16_t sessionFlags = Session.PageFlags;
    Session.PageFlags = pageFlags;
    ResetEolScanner();
    std::vector<uint8_t> block(65536);
    for (int64_t at = start; at < end && !EolScanner.RtcSeen;) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(end - at, static_cast<int64_t>(block.size())));
        const int32_t got = ReadFaxBytes(at, block.data(), want);
        if (got <= 0) break;
        if (storedReversed)
            for (int32_t i = 0; i < got; ++i) block[static_cast<std::size_t>(i)] = ReversedBits[block[static_cast<std::size_t>(i)]];
        // The scan stops at every EOL: the RTC ends it where it ends.
        for (int32_t i = 0; i < got && !EolScanner.RtcSeen;) i += ScanEolSpan(block.data() + i, got - i);
        at += got;
    }
    uint32_t rows = EolScanner.LineCount;
    if (rows > 0 && (EolScanner.RtcSeen || EolScanner.EolRun > 0)) --rows;
    EolScanner = saved;
    Session.PageFlags = sessionFlags;
    return rows;
}

// A page of one white line: EOL, the line, RTC, every EOL ending on a byte
// boundary as aligned pages have them (on a 2-D page the tag bit 1 starts
// the next byte), in the order the file stores its bytes.
std::vector<uint8_t> WhitePage(bool twoD, bool storedReversed) {
    MhWriterRecord w;
    MhStart(w, nullptr, twoD);
    auto eol = [&w, twoD] {
        while (w.Position != 4) MhWriteBit(w, false);
        MhWriteCode(w, EolCode);
        if (twoD) MhWriteBit(w, true);
    };
    eol();
    MhWriteRun(w, RunWhite, LinePixels);
    for (int i = 0; i < 6; ++i) eol();
    std::vector<uint8_t> page(w.Buffer.begin(), w.Buffer.begin() + w.Count);
    if (storedReversed)
        for (uint8_t& b : page) b = ReversedBits[b];
    return page;
}

// The page data from `start` to the end of the file hold no coded line
// (nothing came, only EOLs, or bytes without an EOL): they are replaced by a
// white line, a page every reader takes. Returns the file size afterwards
// and the page's coded rows.
int32_t KeepPageReadable(int32_t start, uint8_t pageFlags, uint32_t& rows) {
    const int32_t size = CurrentSize();
    const bool reversed = FaxFile.Format == 'F';
    rows = CodedRows(start, size, reversed, pageFlags);
    if (rows > 0) return size;
    const std::vector<uint8_t> page = WhitePage((pageFlags & 2) != 0, reversed);
    if (::ftruncate(FaxFile.Handle, start) != 0) FaxIoFailure(errno);
    WriteFaxAt(start, page.data(), static_cast<int32_t>(page.size()));
    logwrite("page without scan lines stored as one white line");
    const int32_t end = start + static_cast<int32_t>(page.size());
    rows = CodedRows(start, end, reversed, pageFlags);
    return end;
}

// The header fields the pages decide. One header speaks for every page; the
// first page sets them, and a later page that differs widens them: fine when
// any page is fine, 2-D when any is, the widest width.
void UpdatePageFields(uint16_t pageCount, uint8_t pageFlags, uint16_t pageWidth) {
    const uint16_t flags = pageFlags & 3;
    const uint16_t width = pageWidth != 0 ? pageWidth : FaxFile.PageWidth;
    if (FaxFile.PagesWritten == 0) {
        FaxFile.FileFlags = flags;
        FaxFile.PageWidth = width;
    } else if ((flags | FaxFile.FileFlags) != FaxFile.FileFlags || width > FaxFile.PageWidth) {
        FaxFile.FileFlags |= flags;
        FaxFile.PageWidth = std::max(FaxFile.PageWidth, width);
        logwrite("page [" + NumberToText(pageCount) + "] differs from the pages before it: file marked as flags [" +
                 NumberToText(FaxFile.FileFlags) + "] width [" + NumberToText(FaxFile.PageWidth) + "]");
    }
    uint8_t* h = FaxFile.Header.data();
    if (FaxFile.Format == 'Q') {
        Put16(h + QfxResolutionOffset, (FaxFile.FileFlags & 1) ? QfxFine : QfxNormal);
    } else if (FaxFile.Format == 'Z') {
        Put16(h + ZfaxWidthOffset, FaxFile.PageWidth);
        Put16(h + ZfaxFlagsOffset, FaxFile.FileFlags);
    }
}

struct DirectoryEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
};

void WriteTiffDirectory(int32_t at, int32_t dataStart, int32_t dataBytes, uint32_t rows, uint8_t pageFlags) {
    const bool fine = (pageFlags & 1) != 0;
    const bool twoD = (pageFlags & 2) != 0;
    const DirectoryEntry entries[TiffEntryCount] = {
        {TiffNewSubfileType, TiffShort, 1, 2},     // page of a document
        {TiffImageWidth, TiffShort, 1, FaxPageWidth},
        {TiffImageLength, TiffShort, 1, rows},
        {TiffBitsPerSample, TiffShort, 1, 1},
        {TiffCompression, TiffShort, 1, 3},        // T.4
        {TiffPhotometric, TiffShort, 1, 0},        // white is zero
        {TiffFillOrder, TiffShort, 1, 1},          // first bit in bit 7
        {TiffDocumentName, TiffAscii, 33, TiffDocumentNameOffset},
        {TiffStripOffsets, TiffLong, 1, static_cast<uint32_t>(dataStart)},
        {TiffSamplesPerPixel, TiffShort, 1, 1},
        {TiffRowsPerStrip, TiffLong, 1, rows},
        {TiffStripByteCounts, TiffLong, 1, static_cast<uint32_t>(dataBytes)},
        {TiffXResolution, TiffRational, 1, TiffXResolutionOffset},
        {TiffYResolution, TiffRational, 1, fine ? TiffFineResolutionOffset : TiffNormalResolutionOffset},
        {TiffT4Options, TiffLong, 1, twoD ? 5u : 4u},  // fill bits before EOL (+2-D)
        {TiffResolutionUnit, TiffShort, 1, 2},     // inch
        {TiffPageNumber, TiffShort, 2, 0x00010000},  // placeholder (0, 1)
        {TiffSoftware, TiffAscii, 11, TiffSoftwareOffset},
        {TiffDateTime, TiffAscii, 20, TiffDateTimeOffset},
    };
    uint8_t d[TiffDirectorySize] = {};
    Put16(d, TiffEntryCount);
    for (int i = 0; i < TiffEntryCount; ++i) {
        uint8_t* e = d + 2 + 12 * i;
        Put16(e, entries[i].Tag);
        Put16(e + 2, entries[i].Type);
        Put32(e + 4, entries[i].Count);
        if (entries[i].Type == TiffShort && entries[i].Count == 1) Put16(e + 8, entries[i].Value);
        else Put32(e + 8, entries[i].Value);
    }
    // next-directory link stays 0 until a later page is linked in
    WriteFaxAt(at, d, TiffDirectorySize);
}

// The end of the last page the file keeps.
int32_t KeptEnd() {
    switch (FaxFile.Format) {
    case 'Q': return static_cast<int32_t>(Get32(FaxFile.Header.data() + 32 + 4 * FaxFile.PagesWritten));
    case 'F': return FaxFile.LastDirectory ? FaxFile.LastDirectory + TiffDirectorySize : TiffHeaderSize;
    default: return Pages.PageStart[FaxFile.PagesWritten + 1];
    }
}

}  // namespace

bool CreateFaxFile(char format, const Text& name) {
    CloseFaxFile();
    IoCheck.IoErrorFile = name;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        IoCheck.LastIoResult = errno ? errno : 1;
        return false;
    }
    IoCheck.LastIoResult = 0;
    FaxFile.Handle = fd;
    FaxFile.Name = name;
    FaxFile.Format = format;
    FaxFile.Header.fill(0);
    FaxFile.FileFlags = 0;
    FaxFile.LastDirectory = 0;
    FaxFile.PagesWritten = 0;
    Pages.PageStart.fill(0);
    Pages.PageEnd.fill(0);
    const int size = HeaderSize(format);
    uint8_t* h = FaxFile.Header.data();
    if (format == 'Q') BuildQfxHeader(h);
    else if (format == 'F') BuildTiffHeader(h);
    else BuildZfaxHeader(h);
    WriteFaxAt(0, h, size);
    Pages.PageStart[1] = size;
    FaxFile.PageDataStart = size;
    SeekToEnd();
    return true;
}

bool FinishPage(uint16_t pageCount, uint8_t pageFlags, uint16_t pageWidth) {
    // A page the file holds already is finished once.
    if (pageCount <= FaxFile.PagesWritten) return true;
    if (pageCount > MaxFaxPages) {
        // No room in the page table: the file goes back to the end of the
        // last page it keeps.
        const int32_t keep = KeptEnd();
        if (::ftruncate(FaxFile.Handle, keep) != 0) FaxIoFailure(errno);
        SeekToEnd();
        static_assert(MaxFaxPages == 375, "the message names the limit");
        logshow("Page [" + NumberToText(pageCount) + "] dropped: a fax file holds 375 pages");
        return false;
    }
    const int32_t pageStart = Pages.PageStart[FaxFile.PagesWritten + 1];
    uint32_t keptRows = 0;
    const int32_t size = KeepPageReadable(pageStart, pageFlags, keptRows);
    UpdatePageFields(pageCount, pageFlags, pageWidth);
    uint8_t* h = FaxFile.Header.data();
    switch (FaxFile.Format) {
    case 'Q':
        Put16(h + 8, pageCount);
        Put16(h + 10, EolScanner.LineCount);
        Put32(h + 12, static_cast<uint32_t>(EolScanner.TotalLineCount));
        Put32(h + 32 + 4 * pageCount, static_cast<uint32_t>(size));
        WriteFaxAt(0, h, QfxHeaderSize);
        break;
    case 'F': {
        const int32_t start = FaxFile.PageDataStart;
        // Every page holds a coded line by now (KeepPageReadable): readers
        // refuse a directory of no rows or no bytes, and the file's other
        // pages with it.
        const uint32_t rows = start == pageStart ? keptRows : CodedRows(start, size, true, pageFlags);
        WriteTiffDirectory(size, start, size - start, rows, pageFlags);
        uint8_t link[4];
        Put32(link, static_cast<uint32_t>(size));
        WriteFaxAt(FaxFile.LastDirectory ? FaxFile.LastDirectory + TiffNextLinkOffset : 4, link, 4);
        FaxFile.LastDirectory = size;
        FaxFile.PageDataStart = size + TiffDirectorySize;
        break;
    }
    default:
        Put16(h + 12, pageCount);
        WriteFaxAt(0, h, ZfaxHeaderSize);
        break;
    }
    FaxFile.PagesWritten = pageCount;
    Pages.PageStart[pageCount + 1] = FaxFile.Format == 'F' ? FaxFile.PageDataStart : size;
    SeekToEnd();
    return true;
}

void NumberTiffPages() {
    const bool wasOpen = FaxFile.Handle >= 0;
    if (!wasOpen) {
        const int fd = ::open(FaxFile.Name.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) FaxIoFailure(errno);
        FaxFile.Handle = fd;
    }
    const int64_t size = FaxFileSize();
    std::vector<uint32_t> chain;
    uint8_t link[4];
    if (ReadFaxBytes(4, link, 4) != 4) FaxIoFailure(EIO);
    for (uint32_t at = Get32(link); at != 0;) {
        if (chain.size() >= static_cast<std::size_t>(MaxFaxPages) ||
            static_cast<int64_t>(at) + TiffDirectorySize > size) {
            logshow("TIFF-F Page# Logic Error");
            terminate(ErrorlevelTiffNumbering);
        }
        chain.push_back(at);
        if (ReadFaxBytes(at + TiffNextLinkOffset, link, 4) != 4) FaxIoFailure(EIO);
        at = Get32(link);
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        uint8_t value[4];
        if (ReadFaxBytes(chain[i] + TiffPageNumberValue, value, 4) != 4) FaxIoFailure(EIO);
        if (Get16(value) != 0 || Get16(value + 2) != 1) {
            logshow("TIFF-F Page# Logic Error");
            terminate(ErrorlevelTiffNumbering);
        }
        Put16(value, static_cast<uint32_t>(i));
        Put16(value + 2, static_cast<uint32_t>(chain.size()));
        WriteFaxAt(chain[i] + TiffPageNumberValue, value, 4);
    }
    if (!wasOpen) CloseFaxFile();
    else SeekToEnd();
}
