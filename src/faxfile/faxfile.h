// Fax files: the three formats a fax is stored in (QFX, the QuickLink II fax
// format; ZFAX, the ZyXEL fax format version 2; TIFF Class F), the page table
// that serves all three while a file is written or read, the writer the receive
// session calls around its page loop and the page-finding rules of the
// send-file analysis. Numbers in all three formats are little-endian.
//
// Bit order of the page data: QFX and ZFAX hold bytes in line order (the first
// bit on the telephone line in bit 0); TIFF-F files written here hold every
// byte reversed (first bit in bit 7, FillOrder 1) with each EOL ending on a
// byte boundary.
#pragma once
#include <array>
#include <cstdint>
#include <cstddef>

#include "base/text.h"

constexpr int MaxFaxPages = 375;    // pages a fax file may hold
constexpr int PageTableSize = 376;  // offsets the page table has room for

constexpr int QfxHeaderSize = 1536;
constexpr int ZfaxHeaderSize = 16;
constexpr int TiffHeaderSize = 96;
constexpr int TiffDirectorySize = 234;   // 19 entries, count and next link
constexpr int TiffEntryCount = 19;
constexpr int TiffNextLinkOffset = 230;  // in a directory: the next directory's offset
constexpr int TiffPageNumberValue = 202; // in a directory: value field of PageNumber
constexpr uint16_t FaxPageWidth = 1728;

// TIFF tags of a fax page directory: value, name, meaning (the directory the
// writer builds has them in this order).
enum TiffTag : uint16_t {
    TiffNewSubfileType = 254,     // kind of image: 2 = a page of a multi-page document
    TiffImageWidth = 256,         // pixels per row; pages to send must have 1728
    TiffImageLength = 257,        // rows of the page
    TiffBitsPerSample = 258,      // 1: bilevel
    TiffCompression = 259,        // 3: T.4 coding
    TiffPhotometric = 262,        // 0: white is zero
    TiffFillOrder = 266,          // 1: first bit in bit 7, 2: first bit in bit 0
    TiffDocumentName = 269,       // ASCII: the remote identity text
    TiffStripOffsets = 273,       // where the page data (strips) begin
    TiffSamplesPerPixel = 277,    // 1
    TiffRowsPerStrip = 278,       // rows in one strip
    TiffStripByteCounts = 279,    // bytes of each strip
    TiffXResolution = 282,        // rational: pixels per unit across
    TiffYResolution = 283,        // rational: rows per unit (98 normal, 196 fine)
    TiffT4Options = 292,          // bit 0: 2-D coding, bit 2: fill bits before EOL
    TiffResolutionUnit = 296,     // 1: none, 2: inch, 3: centimetre
    TiffPageNumber = 297,         // two SHORTs: page index from 0, total pages
    TiffSoftware = 305,           // ASCII: the program that wrote the file
    TiffDateTime = 306,           // ASCII: YYYY:MM:DD HH:MM:SS
};

// TIFF field types: value, name, meaning.
enum TiffType : uint16_t {
    TiffAscii = 2,     // bytes of text ending in a zero byte
    TiffShort = 3,     // 16-bit number
    TiffLong = 4,      // 32-bit number
    TiffRational = 5,  // two 32-bit numbers: numerator, denominator
};

// Fax file formats: letter (the FT directive's value), name on the fax panel.
struct FaxFormatRow {
    char Letter;
    const char* Name;
};
constexpr FaxFormatRow FaxFormatTable[] = {
    {'F', "TIFF Class F (Faxworks)"},
    {'Q', "QuickLink II-QFX"},
    {'Z', "ZyXEL ZFAX version 2"},
};
// The panel name of a format letter, empty for an unknown letter.
Text FaxFormatName(char format);

// The page table and the analysis results. Written by the fax file writer
// (PageStart while receiving) and by the send-file analysis; read by the
// page transmitter. Pages are counted from 1; index 0 is unused.
struct PagesRecord {
    std::array<int32_t, PageTableSize + 1> PageStart{};  // first data byte of page i
    std::array<int32_t, PageTableSize + 1> PageEnd{};    // one past the last byte to send
    uint16_t TotalNumberOfPages = 0;  // declared page count of the file
    uint16_t CountedPages = 0;        // pages found in the file
    bool StoredLsbFirst = true;       // false: bytes must be bit-reversed before sending
    int32_t FileBytes = 0;            // file size; after the analysis PageEnd of the last page
};

extern PagesRecord Pages;

// The fax file being written or read. One at a time: the receive session's
// temporary file, or the file to send.
struct FaxFileRecord {
    int Handle = -1;
    Text Name;
    char Format = 'Z';             // format of the file being written
    uint16_t PageWidth = FaxPageWidth;  // ZFAX header: page width as negotiated
    uint16_t FileFlags = 0;        // QFX/ZFAX header: PageFlags of the pages finished, or-ed
    std::array<uint8_t, QfxHeaderSize> Header{};  // QFX/ZFAX header as last written
    int32_t LastDirectory = 0;     // TIFF-F: offset of the newest page directory, 0 none
    int32_t PageDataStart = 0;     // TIFF-F: where the current page's data began
    uint16_t PagesWritten = 0;     // pages finished in the file
    int64_t BytesRead = 0;         // bytes read from fax files in this run
};

extern FaxFileRecord FaxFile;

// The number at the start of a negotiated width text ("2048 pixels" gives
// 2048), 1728 when the text starts with no number.
uint16_t WidthFromText(const Text& widthText);

// ---- Writer (the receive session) ----

// Creates the fax file `name` in `format` ('Q', 'Z' or 'F'), writes its header
// and sets PageStart[1] (1536, 16 or 96). The file stays open, positioned at
// its end for the page data. False when the file cannot be created, with
// IoCheck naming the file and the system's error code (the caller ends the
// run: it knows whether a call must be hung up). The TIFF-F header names
// Outcome.RemoteId as known now and the run's date with Log.LastLogTime; the
// ZFAX header carries FaxFile.PageWidth and Session.PageFlags.
bool CreateFaxFile(char format, const Text& name);

// Appends page data at the end of the open fax file (the page-data writer of
// the receive session writes through this). Returns the bytes written; fewer
// than asked means the disk is full. Other errors stop the program with the
// input/output error report.
int32_t WriteFaxData(const uint8_t* data, int32_t count);

// After each received page (pageCount = pages received so far, from 1;
// pageFlags = that page's PageFlags, bit 0 fine, bit 1 2-D; pageWidth = its
// width in pixels as negotiated, 0 for the width the file has): QFX rewrites
// its header with the page count, line counts (from the EOL scanner), the
// resolution and the next page's offset; ZFAX rewrites its page count, coding
// and resolution flags and width; TIFF-F adds the page's directory, with the
// page's own resolution and coding, at the end of the file and links it into
// the chain. A file cut short at any moment therefore names only finished
// pages.
// One QFX/ZFAX header describes every page of its file: where pages differ
// it says fine when any page is fine, 2-D when any page is 2-D, and the
// widest width (first page: its own width), and the difference is logged.
// A page without a coded line (no data since the last page, only EOLs, or
// bytes without any EOL) is stored as one white line and its RTC, so every
// reader takes it. A pageCount the file already holds changes nothing.
// A page beyond the 375 a file can hold is cut off again and logged; the
// result is false then.
bool FinishPage(uint16_t pageCount, uint8_t pageFlags, uint16_t pageWidth = 0);

// TIFF-F, after the last page: writes page index and page total into every
// directory's PageNumber. A directory without the placeholder (0, 1) logs
// "TIFF-F Page# Logic Error" and ends through terminate with errorlevel 100.
void NumberTiffPages();

// Closes the fax file (no error if it is not open).
void CloseFaxFile();

// ---- Reading ----

// Opens `name` for reading, letting others read and write it. Returns the
// system's error code, 0 on success.
int OpenFaxFileForReading(const Text& name);
// Reads up to count bytes at offset; returns the bytes read (short at the
// end of the file). A read error stops the program with the input/output
// error report.
int32_t ReadFaxBytes(int64_t offset, uint8_t* data, int32_t count);
int64_t FaxFileSize();

// The page-finding rules, run by the send-file analysis on the open fax file.
// Each fills Pages (PageStart, PageEnd, the two page counts) and sets
// Session.PageFlags; a file they cannot use ends the run.
void FindQfxPages();
void FindZfaxPages();  // also draws the scan's progress on the screen
void FindTiffPages();

// Messages of the readers for files they refuse (errorlevel 1).
constexpr const char* MessageHeaderShort = "Fax file header is incomplete!";
constexpr const char* MessageQfxTable = "Page table in fax header is damaged!";
constexpr const char* MessageTooManyPages = "More than 375 pages in fax file!";
constexpr const char* MessageTiffChain = "TIFF directory chain is damaged!";
constexpr const char* MessageTiffStrips = "TIFF page data lie outside the file!";
constexpr const char* MessageTiffScattered = "TIFF page strips are not contiguous!";
constexpr const char* MessageFileTooLarge = "Fax file is larger than 2 GiB!";
// TIFF pages to be sent that differ in resolution or in coding: the message,
// then the send-log note of the refusal.
constexpr const char* MessageTiffMixedResolution = "TIFF pages differ in resolution!";
constexpr const char* SendNoteMixedResolution = "MixedRes";
constexpr const char* MessageTiffMixedCoding = "TIFF pages differ in coding!";
constexpr const char* SendNoteMixedCoding = "Mixed2D";
// A TIFF file whose page is no fax page (not 1728 pixels wide, more than one
// bit per pixel, not Group 3): the log line after the tag's, and the
// send-log note.
constexpr const char* MessageTiffImage = "Not a fax page but a TIFF image; doc2fax makes a fax of it";
constexpr const char* SendNoteTiffImage = "Not fax: TIFF image, convert with doc2fax";
// The largest file whose offsets the page table can hold.
constexpr int64_t MaxFaxFileBytes = 0x7FFFFFFF;

// Writes the message and ends the run with errorlevel 1.
[[noreturn]] void RefuseFaxFile(const char* message);
