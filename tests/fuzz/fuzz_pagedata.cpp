// The received page data of every dialect into every format: the input's
// first byte picks the case, the rest is what the modem sends as page data.
//   bits 0-1  dialect: Class 1, Class 2, Class 2.0, ZyXEL
//   bits 2-3  format: QFX, ZFAX, TIFF-F, TIFF-F
//   bit 4     DLE passed on unescaped (ExarDleMode)
//   bit 5     scan lines aligned to bytes in QFX and ZFAX too
//   bit 6     two-dimensional coding
//   bit 7     a second page follows on the same line
// Whatever came, every page stored lies inside the file, the page table
// follows the file, every page ends with its RTC, aligned pages have every
// EOL end on a byte boundary, and a TIFF-F file opens in libtiff with one
// directory per page whose strip is the stored page.
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "faxfile/faxfile.h"
#include "fuzzsupport.h"
#include "receive/pagedata.h"
#include "receive/receive.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t4/bitorder.h"
#include "t4/eolscan.h"

namespace {

constexpr char Formats[] = {'Q', 'Z', 'F', 'F'};

uint16_t PagesToReceive = 1;

void ReceivePages()
{
    for (uint16_t page = 1; page <= PagesToReceive; ++page) {
        ResetPageState();
        ReceivePageData();
        // A page without a coded line is stored as a white line: its bytes
        // count as stored, as the receive session counts them.
        const int64_t before = FaxFileSize();
        FinishPage(Receive.PagesReceived, uint8_t(Session.PageFlags));
        Receive.SessionBytes +=
            int32_t(FaxFileSize() - before - (Settings.FaxFormat == 'F' ? TiffDirectorySize : 0));
    }
    if (Settings.FaxFormat == 'F') NumberTiffPages();
    CloseFaxFile();
}

// One stored page, in the file's bit order: it ends with an RTC (the byte
// that completes it is the last or, with a tag bit, the one before), and on
// an aligned page every EOL ends on the last bit of a byte.
void CheckPage(const uint8_t* data, std::size_t size, bool lsbFirst, bool aligned)
{
    ResetEolScanner();
    std::size_t rtcAt = size;
    for (std::size_t i = 0; i < size && rtcAt == size; ++i) {
        const uint8_t b = lsbFirst ? data[i] : ReversedBits[data[i]];
        const bool eol = ScanEolByte(b);
        if (aligned && eol) FUZZ_CHECK(b == 0x80, "an aligned EOL ends inside a byte");
        if (EolScanner.RtcSeen) rtcAt = i;
    }
    FUZZ_CHECK(rtcAt < size, "a stored page without RTC");
    FUZZ_CHECK(size - rtcAt <= 2, "bytes stored after the RTC");
}

void CheckTiff(const Text& path, const std::vector<uint8_t>& file, uint16_t pages)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    FUZZ_CHECK(tif != nullptr, "libtiff cannot open the TIFF-F file");
    uint16_t directories = 0;
    do {
        ++directories;
        uint32_t width = 0;
        uint16_t compression = 0;
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        FUZZ_CHECK(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 && width == FaxPageWidth, "page width");
        FUZZ_CHECK(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression) == 1 && compression == 3, "compression");
        FUZZ_CHECK(TIFFNumberOfStrips(tif) == 1, "one strip per page");
        FUZZ_CHECK(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) == 1, "strip offsets");
        FUZZ_CHECK(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1, "strip byte counts");
        FUZZ_CHECK(offsets[0] == uint64_t(Pages.PageStart[directories]), "strip offset is the page's start");
        FUZZ_CHECK(offsets[0] + counts[0] <= file.size(), "strip past the end of the file");
        CheckPage(file.data() + offsets[0], std::size_t(counts[0]), false, true);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    FUZZ_CHECK(directories == pages, "TIFF directories and pages");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    FuzzInit();
    FuzzReset();
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    const uint8_t mode = data[0];
    static constexpr FaxDialect Dialects[] = {FaxDialect::Class1, FaxDialect::Class2, FaxDialect::Class20,
                                              FaxDialect::Zyxel};
    Run.Dialect = Dialects[mode & 3];
    Settings.FaxFormat = Formats[(mode >> 2) & 3];
    Settings.ExarDleMode = (mode & 0x10) != 0;
    Settings.AlignScanLines = Settings.FaxFormat == 'F' || (mode & 0x20) != 0;
    Session.PageFlags = (mode & 0x40) != 0 ? PageTwoDim : 0;
    PagesToReceive = (mode & 0x80) != 0 ? 2 : 1;
    PageData.ImageTimeoutMs = 5;
    PageData.SilenceLimitMs = 10;
    PageData.ZyxelSettleMs = 10;

    const Text path = FuzzHome() + "/page.fax";
    CreateFaxFile(Settings.FaxFormat, path);
    const int32_t header = Pages.PageStart[1];
    Receive.SessionBytes = header;
    FuzzScriptedLine(std::string(reinterpret_cast<const char*>(data + 1), size - 1), {}, false);
    const int end = FuzzRun(ReceivePages);
    FuzzEndScriptedLine();
    FUZZ_CHECK(end < 0, "the page data ended the run");

    const std::vector<uint8_t> file = FuzzReadFile(path, "the fax file is gone");
    const bool tiff = Settings.FaxFormat == 'F';
    FUZZ_CHECK(Receive.PagesReceived == PagesToReceive && FaxFile.PagesWritten == PagesToReceive, "pages counted");
    FUZZ_CHECK(file.size() == std::size_t(Receive.SessionBytes) + (tiff ? PagesToReceive * TiffDirectorySize : 0),
               "file size and the bytes written");
    for (uint16_t p = 1; p <= PagesToReceive; ++p) {
        const int32_t start = Pages.PageStart[p];
        const int32_t end = tiff ? Pages.PageStart[p + 1] - TiffDirectorySize : Pages.PageStart[p + 1];
        FUZZ_CHECK(start >= header && start <= end, "page start");
        FUZZ_CHECK(std::size_t(end) <= file.size(), "page past the end of the file");
        if (!tiff) CheckPage(file.data() + start, std::size_t(end - start), true, Settings.AlignScanLines);
    }
    if (tiff) {
        CheckTiff(path, file, PagesToReceive);
    } else if (Settings.FaxFormat == 'Q') {
        const uint8_t* h = file.data();
        FUZZ_CHECK(h[8] + 256 * h[9] == PagesToReceive, "QFX page count");
        for (uint16_t p = 1; p <= PagesToReceive; ++p) {
            const uint8_t* o = h + 32 + 4 * p;
            const uint32_t next = o[0] | uint32_t(o[1]) << 8 | uint32_t(o[2]) << 16 | uint32_t(o[3]) << 24;
            FUZZ_CHECK(next == uint32_t(Pages.PageStart[p + 1]), "QFX page offset");
        }
    } else {
        FUZZ_CHECK(file[12] + 256 * file[13] == PagesToReceive, "ZFAX page count");
    }
    unlink(path.c_str());
    return 0;
}
