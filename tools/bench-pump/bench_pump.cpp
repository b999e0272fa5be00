// The send data path on a 50-page fax file of libtiff-coded pages: file
// reads, bit reversal, EOL scanning, DLE doubling and the Class 1 line fill,
// into a pseudo-terminal whose far end a thread drains. Reported: file bytes
// per second of the sending thread's CPU time, that rate over the line rate
// of 14,400 bit/s (1,800 bytes a second), and the share of a core the pump
// needs at line rate (the benchmark library prints both rate counters with a
// "/s" suffix and SI prefixes: "19.9k/s" is a ratio of 19,900, "50.3u" a share
// of 0.00005). The scanner alone is measured on the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "console/console.h"
#include "faxfile/faxfile.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t4/eolscan.h"
#include "t4/pump.h"
#include "t4fixture.h"

namespace {

constexpr int PageCount = 50;
constexpr double LineBytesPerSecond = 14400.0 / 8;

struct FaxOnDisk {
    ScratchDir Dir;
    Bytes Data;        // the whole file as stored (bytes reversed, like TIFF-F FillOrder 1)
    Bytes LineOrder;   // the same in line order, for the scanner
};

const FaxOnDisk& Fax()
{
    static FaxOnDisk* fax = nullptr;
    if (fax != nullptr) return *fax;
    fax = new FaxOnDisk;
    Bitmap image = WhiteRows(1143);   // an A4 page at normal resolution
    std::mt19937 random(11);
    for (int block = 0; block < 4000; ++block) {
        int x0 = int(random() % 1700), y0 = int(random() % 1140);
        int w = 1 + int(random() % 40), h = 1 + int(random() % 12);
        for (int y = y0; y < std::min(1143, y0 + h); ++y)
            for (int x = x0; x < std::min(1728, x0 + w); ++x) image.Pixels[size_t(y) * 1728 + x] = 1;
    }
    const Bytes page = EncodeG3(image, false);
    Pages = PagesRecord();
    for (int p = 1; p <= PageCount; ++p) {
        Pages.PageStart[p] = int32_t(fax->Data.size());
        for (uint8_t b : page) fax->Data.push_back(ReversedBits[b]);
        fax->LineOrder.insert(fax->LineOrder.end(), page.begin(), page.end());
        Pages.PageEnd[p] = int32_t(fax->Data.size());
    }
    Pages.TotalNumberOfPages = Pages.CountedPages = PageCount;
    Pages.FileBytes = int32_t(fax->Data.size());
    Pages.StoredLsbFirst = false;
    WriteBytes(fax->Dir.File("BENCH.FAX"), fax->Data);
    return *fax;
}

// The port: the slave side of a pseudo-terminal; a thread empties the master.
struct DrainedPort {
    int Master = -1, Slave = -1;
    std::atomic<bool> Stop{false};
    std::thread Drain;
    DrainedPort()
    {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) throw std::runtime_error("pty");
        Slave = open(ptsname(Master), O_RDWR | O_NOCTTY);
        serialinit();
        openport("H" + std::to_string(Slave));
        hardflowcontrol();
        Drain = std::thread([this] {
            uint8_t buffer[16384];
            while (!Stop) {
                pollfd p{Master, POLLIN, 0};
                if (poll(&p, 1, 20) > 0 && read(Master, buffer, sizeof buffer) <= 0) break;
            }
        });
    }
    ~DrainedPort()
    {
        sendsbytes();
        usleep(50000);
        Stop = true;
        Drain.join();
        close(Slave);
        close(Master);
    }
};

void PumpFiftyPages(benchmark::State& state)
{
    const FaxOnDisk& fax = Fax();
    if (OpenFaxFileForReading(fax.Dir.File("BENCH.FAX")) != 0) {
        state.SkipWithError("cannot open the fax file");
        return;
    }
    DrainedPort port;
    Run.Dialect = FaxDialect::Class1;
    Session.BitRate = 14400;   // 144 bits a line
    Session.ScanLineMs = 10;
    Session.PageFlags = 0;
    Settings.FaxFormat = 'F';
    // The status line is also printed when standard output is no terminal;
    // keep it out of the report.
    std::fflush(stdout);
    int savedStdout = dup(1);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    for (auto _ : state) {
        for (int p = 1; p <= PageCount; ++p) {
            PageSource.CurrentPage = uint16_t(p);
            Pump.SendOffset = PageStartOffset();
            Pump.PageBytes = 0;
            Pump.PageStartMs = monoms();
            SendPreamble();
            SendPageData();
            EndPageStream();
        }
    }
    std::fflush(stdout);
    dup2(savedStdout, 1);
    close(savedStdout);
    close(devNull);
    CloseFaxFile();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fax.Data.size()));
    // Seconds of line time per CPU second, and its inverse: the share of one
    // core the pump takes while the line runs at 14,400 bit/s.
    state.counters["ratio_to_line_rate"] = benchmark::Counter(
        double(fax.Data.size()) / LineBytesPerSecond, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["core_share_at_line_rate"] =
        benchmark::Counter(double(fax.Data.size()) / LineBytesPerSecond,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["file_bytes"] = double(fax.Data.size());
}

void ScanFiftyPages(benchmark::State& state)
{
    const FaxOnDisk& fax = Fax();
    Session.PageFlags = 0;
    for (auto _ : state) {
        ResetEolScanner();
        for (uint8_t b : fax.LineOrder) benchmark::DoNotOptimize(ScanEolByte(b));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fax.LineOrder.size()));
}

}  // namespace

BENCHMARK(PumpFiftyPages)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanFiftyPages)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
