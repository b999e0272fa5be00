// The send-file analysis on any file: QFX, ZFAX and TIFF. A file it accepts
// has a page table inside the file: every page starts after its format's
// header, ends where it starts or later and no later than the end of the
// file, and there are at most 375 pages. A refusal is an end of the run.
#include <fcntl.h>
#include <unistd.h>

#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "fuzzsupport.h"
#include "base/settings.h"
#include "t30/outcome.h"

namespace {

void Analyse()
{
    AnalyseSendFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInit();
    FuzzReset();
    const Text path = FuzzHome() + "/SEND.FAX";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) FuzzFail("cannot write the input file");
    if (write(fd, data, size) != static_cast<ssize_t>(size)) FuzzFail("short write of the input file");
    close(fd);
    Run.RunMode = RunModeSend;
    Run.FaxFilename = path;
    Run.Parameters = {"orlix", "/SEND", path, "5551234"};
    if (FuzzRun(Analyse) >= 0) return 0;
    CloseFaxFile();
    const int count = Pages.TotalNumberOfPages;
    FUZZ_CHECK(count >= 1 && count <= MaxFaxPages, "page count");
    const int32_t header = BareHeaderSize(Settings.FaxFormat);
    for (int p = 1; p <= count; ++p) {
        FUZZ_CHECK(Pages.PageStart[p] >= (Settings.FaxFormat == 'F' ? 8 : header), "page starts inside the header");
        FUZZ_CHECK(Pages.PageEnd[p] >= Pages.PageStart[p], "page ends before it starts");
        FUZZ_CHECK(static_cast<std::size_t>(Pages.PageEnd[p]) <= size, "page ends past the file");
    }
    FUZZ_CHECK(Run.StartPage <= count, "start page");
    return 0;
}
