// The row codec beside libtiff's and spandsp's coders, on the same pages: an
// A4 text page at fine resolution (1728 x 2200) and the worst case, every
// other pixel black shifted by one on every row (1728 x 200). Each benchmark
// decodes or codes the whole page once an iteration, all in memory (libtiff
// through a TIFF held in memory, spandsp through its row handlers), and
// reports rows per second of CPU time. "Recode" is the send side's work on a
// page: one-dimensional data decoded and coded again as T.6 (and as MR).
// Lines/s is rows per second; "LineShare" the share of one core that the work
// takes when the page's MH data go at 14,400 bit/s (printed with an SI
// prefix: "12.3u" is 0.0000123).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include <spandsp.h>

#include "codecpeers.h"
#include "t4/codec.h"

namespace {

constexpr double LineBitsPerSecond = 14400;

// Both pages are built together on the first call and live until exit, so the references the
// benchmarks hold stay valid. The benchmarks fetch their page before their timing loop, which
// keeps the drawing out of the measurement.
const Bitmap& PageFor(int which)
{
    static const Bitmap text = TextPage(1728, 2200, 17);
    static const Bitmap checker = CheckerPage(1728, 200);
    return which == 0 ? text : checker;
}

const char* PageName(int which)
{
    return which == 0 ? "text" : "checker";
}

// The number is the benchmarks' second argument: 0, 1 or 2. CodingName, SetTiffTags and Encoding
// read the same numbering, so a new coding has to be added to all four together.
T4Coding CodingFor(int c)
{
    return c == 0 ? CodingMh : c == 1 ? CodingMr : CodingMmr;
}

const char* CodingName(int c)
{
    return c == 0 ? "MH" : c == 1 ? "MR" : "MMR";
}

// The page's MH size sets how long it takes on the line.
double LineSeconds(int which)
{
    // Zero marks a size not worked out yet, so each page is coded once for this. A page of 90,000
    // MH bytes would give 90,000 * 8 / 14,400 = 50 seconds. The index must be 0 or 1, while
    // PageFor takes any non-zero number as the checker page.
    static double seconds[2] = {0, 0};
    if (seconds[which] == 0) seconds[which] = double(CodecEncode(PageFor(which), CodingMh).size()) * 8 / LineBitsPerSecond;
    return seconds[which];
}

// Called after the timing loop, so the coding that LineSeconds may do on its first use is not
// timed.
void Report(benchmark::State& state, int which, const std::string& what)
{
    const Bitmap& page = PageFor(which);
    state.SetLabel(std::string(PageName(which)) + " " + what);
    // The library multiplies the value by the iterations and divides by the CPU time: 2200 rows,
    // 100 iterations and 2 seconds give 110,000.
    state.counters["Lines/s"] = benchmark::Counter(double(page.Height), benchmark::Counter::kIsIterationInvariantRate);
    // The rate is line seconds handled per CPU second, and kInvert turns it over. A page of 50
    // line seconds decoded in 10 ms gives 5,000, shown as 0.0002.
    state.counters["LineShare"] = benchmark::Counter(
        LineSeconds(which), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// --- a TIFF in memory, for libtiff ---

struct MemoryFile {
    std::vector<uint8_t> Data;
    // The one file position, shared by reading, writing and seeking as in an ordinary file.
    toff_t Pos = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t size)
{
    auto* f = static_cast<MemoryFile*>(h);
    // The subtraction is done in signed numbers so that a position past the end gives a negative
    // rest, which becomes 0. With 100 bytes held, a read of 20 at position 90 returns 10, and one
    // at 120 returns 0.
    const tmsize_t n = std::max<tmsize_t>(0, std::min<tmsize_t>(size, tmsize_t(f->Data.size()) - tmsize_t(f->Pos)));
    std::memcpy(buf, f->Data.data() + f->Pos, size_t(n));
    f->Pos += toff_t(n);
    return n;
}

tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t size)
{
    auto* f = static_cast<MemoryFile*>(h);
    // The file grows when the write passes its end; a write inside it overwrites in place, which
    // libtiff needs to fill in offsets in earlier parts. After a seek past the end, resize fills
    // the gap with zeros.
    if (f->Pos + toff_t(size) > f->Data.size()) f->Data.resize(size_t(f->Pos + toff_t(size)));
    std::memcpy(f->Data.data() + f->Pos, buf, size_t(size));
    f->Pos += toff_t(size);
    return size;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemoryFile*>(h);
    // Any other whence counts from the end. toff_t is unsigned, so a negative offset arrives
    // wrapped and the addition wraps it back: -10 on a file of 100 bytes gives 90.
    f->Pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->Pos + off : toff_t(f->Data.size()) + off;
    return f->Pos;
}

// The bytes belong to the caller's MemoryFile and have to outlast TIFFClose, because they are
// reopened for reading or written to disk afterwards.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return toff_t(static_cast<MemoryFile*>(h)->Data.size()); }
// Zero tells libtiff that the file cannot be mapped, so it reads through MemRead instead.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenMemory(MemoryFile& f, const char* mode)
{
    // Rewinding lets a file just written be opened again for reading. The handle is the address of
    // f, so f must outlive the TIFF.
    f.Pos = 0;
    return TIFFClientOpen("memory", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

void SetTiffTags(TIFF* tif, const Bitmap& page, int coding)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.Height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    // The whole page is one strip, so a single call on strip 0 codes or decodes all of it.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.Height);
    if (coding == 2) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    } else {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        // The options tag belongs to the Group 3 codec, so the compression has to be set first for
        // libtiff to know it.
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, coding == 1 ? GROUP3OPT_2DENCODING : 0);
    }
}

// --- the codec ---

void CodecDecodeBench(benchmark::State& state)
{
    const int which = int(state.range(0)), coding = int(state.range(1));
    const Bitmap& page = PageFor(which);
    const Bytes data = CodecEncode(page, CodingFor(coding));
    // Static, and so shared by the runs with different arguments; each iteration starts it afresh
    // before giving it data.
    static T4DecoderRecord d;
    for (auto _ : state) {
        T4StartDecoder(d, CodingFor(coding), page.Width);
        int32_t taken = 0, rows = 0;
        for (;;) {
            // A call may stop early with a row ready, so the next one goes on at the byte after
            // those taken. The page ends when a call leaves no row ready.
            taken += T4Decode(d, data.data() + taken, int32_t(data.size()) - taken);
            if (!d.RowReady) break;
            ++rows;
            benchmark::DoNotOptimize(T4DecodedRow(d).Count);
        }
        // Checked in every iteration, so that a decode that loses or damages rows is reported as
        // an error and not as a good time.
        if (rows != page.Height || d.BadRows != 0) state.SkipWithError("the page did not decode");
    }
    Report(state, which, std::string(CodingName(coding)) + " decode (ours)");
}

void CodecEncodeBench(benchmark::State& state)
{
    const int which = int(state.range(0)), coding = int(state.range(1));
    const Bitmap& page = PageFor(which);
    // The rows as the decoder hands them over: changing elements.
    std::vector<T4RowRecord>& rows = *new std::vector<T4RowRecord>(size_t(page.Height));
    // The pixels are turned into changing elements before the loop, so the time measured is that
    // of coding alone. CodecPackedBench measures this conversion.
    for (int y = 0; y < page.Height; ++y)
        T4RowFromBits(rows[size_t(y)], &page.Bits[size_t(y) * size_t(Stride(page.Width))], page.Width);
    static T4EncoderRecord e;
    std::vector<uint8_t> out(T4MaxRowBytes);
    for (auto _ : state) {
        T4StartEncoder(e, CodingFor(coding), page.Width);
        e.K = 4;
        int64_t bytes = 0;
        // Each row is written over the last one in the same buffer. Just the byte total is kept,
        // and DoNotOptimize below keeps the compiler from dropping the work.
        for (const T4RowRecord& row : rows) bytes += T4EncodeRow(e, row, out.data());
        bytes += T4EndEncoder(e, out.data());
        benchmark::DoNotOptimize(bytes);
    }
    delete &rows;
    Report(state, which, std::string(CodingName(coding)) + " encode (ours)");
}

// Packed rows in and out, as from and to a bitmap.
void CodecPackedBench(benchmark::State& state)
{
    const int which = int(state.range(0));
    const Bitmap& page = PageFor(which);
    const size_t stride = size_t(Stride(page.Width));
    std::vector<uint8_t> back(stride);
    static T4RowRecord row;
    for (auto _ : state)
        for (int y = 0; y < page.Height; ++y) {
            // One row record and one output row serve the whole page, so memory use stays small
            // and no page-sized output is written.
            T4RowFromBits(row, &page.Bits[size_t(y) * stride], page.Width);
            T4RowToBits(row, back.data());
            benchmark::DoNotOptimize(back.data());
        }
    Report(state, which, "rows to and from packed pixels (ours)");
}

void CodecRecodeBench(benchmark::State& state)
{
    const int which = int(state.range(0)), coding = int(state.range(1));
    const Bitmap& page = PageFor(which);
    // The input is MH whatever the second argument says; that argument chooses the coding of the
    // output.
    const Bytes data = CodecEncode(page, CodingMh);
    static T4DecoderRecord d;
    static T4EncoderRecord e;
    std::vector<uint8_t> out(T4MaxRowBytes);
    for (auto _ : state) {
        T4StartDecoder(d, CodingMh, page.Width);
        T4StartEncoder(e, CodingFor(coding), page.Width);
        e.K = 4;
        int64_t bytes = 0;
        int32_t taken = 0;
        for (;;) {
            taken += T4Decode(d, data.data() + taken, int32_t(data.size()) - taken);
            if (!d.RowReady) break;
            // The row is coded before the next T4Decode call, while it is still the decoder's
            // current row.
            bytes += T4EncodeRow(e, T4DecodedRow(d), out.data());
        }
        bytes += T4EndEncoder(e, out.data());
        benchmark::DoNotOptimize(bytes);
    }
    Report(state, which, std::string("MH to ") + CodingName(coding) + " (ours)");
}

// --- libtiff ---

void LibtiffDecodeBench(benchmark::State& state)
{
    const int which = int(state.range(0)), coding = int(state.range(1));
    const Bitmap& page = PageFor(which);
    MemoryFile file;
    TIFF* tif = OpenMemory(file, "w");
    SetTiffTags(tif, page, coding);
    TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(page.Bits.data()), tmsize_t(page.Bits.size()));
    TIFFWriteDirectory(tif);
    // Closing finishes the file in memory. Writing it is set-up work; the loop below times the
    // reading from the handle opened next.
    TIFFClose(tif);
    tif = OpenMemory(file, "r");
    std::vector<uint8_t> pixels(page.Bits.size());
    for (auto _ : state) {
        if (TIFFReadEncodedStrip(tif, 0, pixels.data(), tmsize_t(pixels.size())) < 0)
            state.SkipWithError("libtiff could not decode the page");
        benchmark::DoNotOptimize(pixels.data());
    }
    TIFFClose(tif);
    // The pixels of the last iteration are compared once, outside the timing; inside the loop the
    // return value alone is checked.
    if (pixels != page.Bits) state.SkipWithError("libtiff decoded another page");
    Report(state, which, std::string(CodingName(coding)) + " decode (libtiff)");
}

void LibtiffEncodeBench(benchmark::State& state)
{
    const int which = int(state.range(0)), coding = int(state.range(1));
    const Bitmap& page = PageFor(which);
    MemoryFile file;
    for (auto _ : state) {
        // Opening with "w" does not empty the vector, so it is cleared here. It keeps its
        // capacity, so later iterations need not grow it again. Opening, tags and directory are
        // part of the time measured.
        file.Data.clear();
        TIFF* tif = OpenMemory(file, "w");
        SetTiffTags(tif, page, coding);
        TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(page.Bits.data()), tmsize_t(page.Bits.size()));
        TIFFWriteDirectory(tif);
        TIFFClose(tif);
        benchmark::DoNotOptimize(file.Data.data());
    }
    Report(state, which, std::string(CodingName(coding)) + " encode (libtiff)");
}

// --- spandsp ---

struct Rows {
    const Bitmap* Page;
    // The next row to hand out; it has to go back to 0 before each page.
    int Next = 0;
};

int ReadRow(void* user, uint8_t* buffer, size_t length)
{
    auto* r = static_cast<Rows*>(user);
    // Returning 0 tells spandsp that the page has no more rows.
    if (r->Next >= r->Page->Height) return 0;
    const size_t stride = size_t(Stride(r->Page->Width));
    std::memcpy(buffer, &r->Page->Bits[size_t(r->Next++) * stride], std::min(length, stride));
    return int(std::min(length, stride));
}

int TakeRow(void* user, const uint8_t*, size_t length)
{
    // Counts the rows that carry data and ignores their pixels, so the check on this decoder is
    // one of row count alone.
    if (length > 0) ++*static_cast<int*>(user);
    return 0;
}

int Encoding(int coding)
{
    return coding == 0 ? T4_COMPRESSION_ITU_T4_1D : coding == 1 ? T4_COMPRESSION_ITU_T4_2D : T4_COMPRESSION_ITU_T6;
}

void SpandspDecodeBench(benchmark::State& state)
{
    const int which = int(state.range(0)), coding = int(state.range(1));
    const Bitmap& page = PageFor(which);
    Bytes data = CodecEncode(page, CodingFor(coding));
    data.insert(data.end(), 4, 0);
    const std::string dir = MakeFaxTempDir();
    const std::string path = dir + "/rx.tif";
    t4_rx_state_t* rx = t4_rx_init(nullptr, path.c_str(), T4_COMPRESSION_ITU_T4_1D);
    t4_rx_set_rx_encoding(rx, Encoding(coding));
    t4_rx_set_image_width(rx, page.Width);
    int rows = 0;
    // The handler keeps the address of rows, which therefore has to live until rx is freed.
    t4_rx_set_row_write_handler(rx, TakeRow, &rows);
    for (auto _ : state) {
        rows = 0;
        t4_rx_start_page(rx);
        t4_rx_put_chunk(rx, data.data(), int(data.size()));
        t4_rx_end_page(rx);
        // Compared after t4_rx_end_page, so that rows completed while the page is being closed are
        // counted too.
        if (rows != page.Height) state.SkipWithError("spandsp did not decode the page");
    }
    t4_rx_free(rx);
    // The file goes first, because a directory can be removed only when it is empty.
    std::remove(path.c_str());
    std::remove(dir.c_str());
    Report(state, which, std::string(CodingName(coding)) + " decode (spandsp)");
}

void SpandspEncodeBench(benchmark::State& state)
{
    const int which = int(state.range(0)), coding = int(state.range(1));
    const Bitmap& page = PageFor(which);
    // t4_tx reads the page's width from a TIFF file; the rows come from the handler.
    const std::string dir = MakeFaxTempDir();
    const std::string path = dir + "/tx.tif";
    {
        MemoryFile file;
        TIFF* tif = OpenMemory(file, "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.Width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.Height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.Height);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // 204 by 196 dots per inch are the fax figures for fine resolution.
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(page.Bits.data()), tmsize_t(page.Bits.size()));
        TIFFWriteDirectory(tif);
        TIFFClose(tif);
        // Written after TIFFClose, when the directory and its offset are in the data as well.
        WriteAll(path, file.Data);
    }
    t4_tx_state_t* tx = t4_tx_init(nullptr, path.c_str(), -1, -1);
    if (tx == nullptr) throw std::runtime_error("t4_tx_init");
    Rows source{&page};
    t4_tx_set_row_read_handler(tx, ReadRow, &source);
    t4_tx_set_tx_encoding(tx, Encoding(coding));
    uint8_t buffer[4096];
    for (auto _ : state) {
        // Together with t4_tx_restart_page at the end of the loop, this makes every iteration send
        // the same page from its first row.
        source.Next = 0;
        if (t4_tx_start_page(tx) != 0) state.SkipWithError("t4_tx_start_page");
        while (t4_tx_get_chunk(tx, buffer, sizeof buffer) > 0) benchmark::DoNotOptimize(buffer);
        t4_tx_restart_page(tx);
    }
    t4_tx_free(tx);
    std::remove(path.c_str());
    std::remove(dir.c_str());
    Report(state, which, std::string(CodingName(coding)) + " encode (spandsp)");
}

void PageAndCoding(benchmark::internal::Benchmark* b)
{
    // Gives six runs of each benchmark: both pages in MH, MR and MMR.
    for (int which : {0, 1})
        for (int coding : {0, 1, 2}) b->Args({which, coding});
}

}  // namespace

BENCHMARK(CodecDecodeBench)->Apply(PageAndCoding)->Unit(benchmark::kMillisecond);
BENCHMARK(LibtiffDecodeBench)->Apply(PageAndCoding)->Unit(benchmark::kMillisecond);
BENCHMARK(SpandspDecodeBench)->Apply(PageAndCoding)->Unit(benchmark::kMillisecond);
BENCHMARK(CodecEncodeBench)->Apply(PageAndCoding)->Unit(benchmark::kMillisecond);
BENCHMARK(LibtiffEncodeBench)->Apply(PageAndCoding)->Unit(benchmark::kMillisecond);
BENCHMARK(SpandspEncodeBench)->Apply(PageAndCoding)->Unit(benchmark::kMillisecond);
BENCHMARK(CodecPackedBench)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The text page is recoded to MR and to MMR, the checker page to MMR alone.
BENCHMARK(CodecRecodeBench)->Args({0, 1})->Args({0, 2})->Args({1, 2})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // spandsp's TIFF reading warns about tags it does not know.
    TIFFSetWarningHandler(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
