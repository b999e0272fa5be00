// The ZFAX scan of the send-file analysis on a 375-page file of real page
// data (about 15 MB), one- and two-dimensional. Each run's page table is
// checked against the bit-by-bit page rules; a difference fails the run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bigzfax.h"
#include "console/console.h"
#include "eolreference.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "t4/eolscan.h"

namespace {

struct BigFile {
    std::string Path;
    std::vector<uint8_t> Bytes;
    ReferenceZfaxPages Reference;
};

BigFile Files[2];  // made on first use; removed at the end

const BigFile& File(bool twoD) {
    BigFile& f = Files[twoD];
    if (f.Path.empty()) {
        f.Bytes = MakeBigZfax(MaxFaxPages, twoD);
        f.Path = MakeFaxTempDir() + (twoD ? "/big2d.fax" : "/big1d.fax");
        WriteAll(f.Path, f.Bytes);
        f.Reference = ReferenceZfaxScan(f.Bytes);
    }
    return f;
}

void ZfaxScan(benchmark::State& state) {
    const bool twoD = state.range(0) != 0;
    const BigFile& f = File(twoD);
    // the scan writes its progress; keep it off the report
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    bool same = true;
    for (auto _ : state) {
        Pages = PagesRecord{};
        if (OpenFaxFileForReading(f.Path) != 0) {
            state.SkipWithError("cannot open the file");
            break;
        }
        ResetEolScanner();
        Pages.FileBytes = static_cast<int32_t>(FaxFileSize());
        FindZfaxPages();
        same = same && Pages.CountedPages == f.Reference.CountedPages;
        for (int p = 1; same && p <= Pages.CountedPages; ++p)
            same = Pages.PageStart[p] == f.Reference.Start[p] && Pages.PageEnd[p] == f.Reference.End[p];
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    if (!same) state.SkipWithError("page table differs from the bit-by-bit rules");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.Bytes.size()));
    state.counters["pages"] = Pages.CountedPages;
    state.counters["MB"] = static_cast<double>(f.Bytes.size()) / 1e6;
}

BENCHMARK(ZfaxScan)->Arg(0)->Arg(1)->ArgName("2D")->Unit(benchmark::kMillisecond);

// The scanner alone, a byte at a time, on the same data.
void ScanEolBytes(benchmark::State& state) {
    const BigFile& f = File(false);
    for (auto _ : state) {
        ResetEolScanner();
        int eols = 0;
        for (uint8_t b : f.Bytes) eols += ScanEolByte(b);
        benchmark::DoNotOptimize(eols);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.Bytes.size()));
}

BENCHMARK(ScanEolBytes)->Unit(benchmark::kMillisecond);

// The bit-by-bit rules, for comparison.
void ReferenceScan(benchmark::State& state) {
    const BigFile& f = File(false);
    for (auto _ : state) benchmark::DoNotOptimize(ReferenceZfaxScan(f.Bytes).CountedPages);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.Bytes.size()));
}

BENCHMARK(ReferenceScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const BigFile& f : Files)
        if (!f.Path.empty()) std::filesystem::remove_all(std::filesystem::path(f.Path).parent_path());
    return 0;
}
