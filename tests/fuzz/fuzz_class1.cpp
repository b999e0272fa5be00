// The Class 1 engines against a modem that says what the input says. The
// first byte picks the case:
//   bit 0     0: receive a fax (the program runs T.30 as the called side)
//             1: send a fax (a one-page file, the program as the caller)
//   bits 1-2  receive format: QFX, ZFAX, TIFF-F, TIFF-F
//   bit 3     retrain on a bad training check
// The rest is what the modem sends, in pieces separated by '~': the first
// at once, every further one when the program gives a command (or stays
// quiet a moment); then OK to every command, and the line hangs up once the
// program stays quiet. Frames travel as the modem delivers them (DLE
// doubled, DLE ETX, then OK or ERROR).
// Whatever the remote says, the run ends, the retrain count and the speed
// stay in range, and a fax the receiver keeps is a file its own format's
// reader takes: a page count in the header that matches the pages written,
// offsets inside the file, a TIFF-F file libtiff opens with one directory
// per page.
#include <tiffio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "fuzzsupport.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "receive/page.h"
#include "receive/pagedata.h"
#include "receive/receive.h"
#include "receive/session.h"
#include "send/pages.h"
#include "t4/pump.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/hdlc.h"
#include "t30/outcome.h"

namespace {

constexpr char Formats[] = {'Q', 'Z', 'F', 'F'};
constexpr uint8_t MaxRetrainCount = 7;   // the engines give up after the sixth retrain

struct SentFileRecord {
    int32_t FileBytes = 0;
};
SentFileRecord Sent;

std::vector<std::string> SplitReplies(const uint8_t* data, std::size_t size)
{
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '~') pieces.emplace_back();
        else pieces.back().push_back(char(data[i]));
    }
    return pieces;
}

uint32_t Get32(const uint8_t* p)
{
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A fax file the receiver left in the fax directory, in format `format`.
void CheckKeptFax(const std::filesystem::path& path, char format, uint16_t pages)
{
    const std::vector<uint8_t> file = FuzzReadFile(path, "a kept fax file cannot be opened [fd >= 0]");
    FUZZ_CHECK(pages >= 1, "a fax file kept without a page");
    if (format == 'F') {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        FUZZ_CHECK(tif != nullptr, "libtiff cannot open a kept TIFF-F file");
        uint16_t directories = 0;
        do {
            ++directories;
            uint64_t* offsets = nullptr;
            uint64_t* counts = nullptr;
            FUZZ_CHECK(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) == 1, "strip offsets");
            FUZZ_CHECK(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1, "strip byte counts");
            FUZZ_CHECK(offsets[0] + counts[0] <= file.size(), "strip past the end of the file");
            uint16_t index = 0, total = 0;
            FUZZ_CHECK(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &index, &total) == 1, "page number");
            FUZZ_CHECK(index == directories - 1 && total == pages, "page numbers");
        } while (TIFFReadDirectory(tif));
        TIFFClose(tif);
        FUZZ_CHECK(directories == pages, "TIFF directories and pages");
    } else if (format == 'Q') {
        FUZZ_CHECK(file.size() >= std::size_t(QfxHeaderSize), "QFX header");
        FUZZ_CHECK(file[8] + 256u * file[9] == pages, "QFX page count");
        uint32_t last = QfxHeaderSize;
        for (uint16_t p = 1; p <= pages; ++p) {
            const uint32_t next = Get32(file.data() + 32 + 4 * p);
            FUZZ_CHECK(next >= last && next <= file.size(), "QFX page offsets");
            last = next;
        }
        FUZZ_CHECK(last == file.size(), "QFX: the last page ends the file");
    } else {
        FUZZ_CHECK(file.size() >= std::size_t(ZfaxHeaderSize), "ZFAX header");
        FUZZ_CHECK(file[12] + 256u * file[13] == pages, "ZFAX page count");
    }
}

void Receive1()
{
    ReceiveSession();
}

void RunReceive(uint8_t mode, const std::string& dir)
{
    Settings.FaxFormat = Formats[(mode >> 1) & 3];
    Settings.AlignScanLines = Settings.FaxFormat == 'F';
    Run.RunMode = RunModeFaxAnswered;
    Modem.LastResponse = "CONNECT";
    const int end = FuzzRun(Receive1);
    FuzzEndScriptedLine();
    FUZZ_CHECK(end >= 0, "the receive session returned instead of ending the run");
    FUZZ_CHECK(Session.RetrainCount <= MaxRetrainCount, "retrain count");
    FUZZ_CHECK(Session.SpeedIndex < SpeedCount, "speed row");
    FUZZ_CHECK(FaxFile.Handle < 0, "the fax file left open");

    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".$$$") == 0) continue;
        const std::string ext = name.substr(name.size() - 4);
        if (ext != ".FAX" && ext != ".QFX") continue;
        ++kept;
        CheckKeptFax(entry.path(), Settings.FaxFormat, FaxFile.PagesWritten);
    }
    FUZZ_CHECK(kept <= 1, "more than one fax file from one call");
    if (end == ErrorlevelFaxReceived) FUZZ_CHECK(kept == 1, "a received fax without its file");
}

// The sender: a one-page QFX file analysed as for a send run, then the
// connected call from the remote's first frame on.
void Send1()
{
    AnalyseSendFile();
    Run.TotalNumberOfPages = Pages.TotalNumberOfPages;
    Sent.FileBytes = Pages.FileBytes;
    PageEngine();
}

void RunSend()
{
    const Text path = FuzzHome() + "/SEND.QFX";
    std::error_code ignored;
    std::filesystem::copy_file(ORLIX_SOURCE_DIR "/tests/fuzz/corpus/faxfile/one-page.qfx", path,
                               std::filesystem::copy_options::overwrite_existing, ignored);
    FUZZ_CHECK(!ignored, "cannot copy the file to send");
    Run.RunMode = RunModeSend;
    Run.FaxFilename = path;
    Run.Parameters = {"orlix", "/SEND", path, "5551234"};
    SendState = SendStateRecord{};
    SendState.ConnectToken = "CONN";
    const int end = FuzzRun(Send1);
    FuzzEndScriptedLine();
    CloseFaxFile();
    FUZZ_CHECK(Sent.FileBytes > 0, "the file to send was refused");
    FUZZ_CHECK(Session.RetrainCount <= MaxRetrainCount, "retrain count");
    FUZZ_CHECK(Session.SpeedIndex < SpeedCount, "speed row");
    FUZZ_CHECK(PageSource.CurrentPage >= 1 && PageSource.CurrentPage <= Run.TotalNumberOfPages, "current page");
    FUZZ_CHECK(Pump.SendOffset >= 0 && Pump.SendOffset <= Sent.FileBytes, "send offset inside the file");
    // A call that returned either sent the whole document or lost the remote
    // (the session's caller reports that); one that ended did so through the
    // exit path with an errorlevel.
    if (end < 0 && SendState.EndOfDocument) FUZZ_CHECK(Pump.SendOffset == DocumentEndOffset(), "document sent in full");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    FuzzInit();
    FuzzReset();
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    const std::string dir = FuzzHome() + "/call";
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directory(dir);
    Run.HomeDir = dir;
    Run.FaxPath = dir;
    Run.Dialect = FaxDialect::Class1;
    Settings.RetrainOnErrors = (data[0] & 8) != 0;
    Sent = SentFileRecord{};
    PageData.ImageTimeoutMs = 5;
    PageData.SilenceLimitMs = 10;
    Class1Limits.TcfGuardMs = 100;
    Class1Limits.CarrierWaitMs = 100;
    Frame.FrameGuardSeconds = 0;
    Frame.FrameLineSeconds = 1;
    Frame.MaxCarrierRetries = 3;

    std::vector<std::string> pieces = SplitReplies(data + 1, size - 1);
    const std::string first = pieces.front();
    pieces.erase(pieces.begin());
    FuzzScriptedLine(first, pieces, true, 5);
    if ((data[0] & 1) != 0) RunSend();
    else RunReceive(data[0], dir);
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
