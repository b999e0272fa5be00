// trainprobe: a receiving Class 1 fax DTE that records what its modem hands
// over — each training check byte for byte, each page as it arrived — for
// measuring lines (the virtual line's noise above all).
//
// It waits for RING, answers, sends CSI and DIS, and then answers the
// caller's training checks with FTT until one comes at the modulation it was
// told to accept (or the first, with --accept first), which it confirms with
// CFR. It takes the pages that follow at that modulation, confirms each with
// MCF whatever arrived, and ends after the caller's DCN. For every training
// check and page it prints one JSON line on standard output:
//
//   {"event":"tcf","n":1,"modulation":"V17","rate":14400,"bytes":2700,"bad":31,...}
//   {"event":"page","n":1,"modulation":"V29","rate":9600,"rows":1143,"bad_rows":12,...}
//
// A training check: its bytes (after DLE unstuffing), the bad ones (not zero),
// those among its first 1.5 s of bytes at the rate (the check as sent), the
// longest run of zero bytes (bytes and milliseconds at the rate), where
// that run starts, where the first and the last bad byte lie, and the bad
// bytes in each tenth of the check. A page: its bytes, the rows spandsp's T.4
// decoder made of it and those it had to repair (its longest run of them),
// the rows libtiff's decoder complained about, and with --document the rows
// of the page as sent that arrived intact (in order) and the others.

#include <spandsp.h>
#include <tiffio.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using Text = std::string;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t Dle = 0x10;
constexpr uint8_t Etx = 0x03;
constexpr int PageWidth = 1728;
constexpr int RowBytes = PageWidth / 8;

struct Settings {
    Text Port;
    Text Accept = "first";         // the modulation confirmed, e.g. v29-9600
    Text Document;                 // the pages as sent, to compare with
    Text Keep;                     // directory for the raw training checks and pages
    bool TwoDimensional = false;   // DIS offers 2-D coding
    double TimeLimit = 300;
};
Settings Options;

// One row per modulation a DCS can name: its rate bits (DCS bits 11-14 in
// the second octet of the information field), and the AT+FRM codes of its
// long training (training check) and of the page after it.
struct ModulationRow {
    const char* Name;              // as --accept takes it
    const char* Family;            // as the JSON names it
    int Rate;
    uint8_t RateBits;              // octet 2 of the DCS, mask 0x3C
    int TrainingCode;
    int PageCode;
};
const ModulationRow ModulationTable[] = {
    {"v27ter-2400", "V27ter", 2400, 0x00, 24, 24},
    {"v27ter-4800", "V27ter", 4800, 0x08, 48, 48},
    {"v29-9600", "V29", 9600, 0x04, 96, 96},
    {"v29-7200", "V29", 7200, 0x0C, 72, 72},
    {"v17-14400", "V17", 14400, 0x20, 145, 146},
    {"v17-12000", "V17", 12000, 0x28, 121, 122},
    {"v17-9600", "V17", 9600, 0x24, 97, 98},
    {"v17-7200", "V17", 7200, 0x2C, 73, 74},
};

struct Dte {
    int Fd = -1;
    Bytes In;                      // read from the modem, not yet used
    double Start = 0;
};
Dte Port;

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void Note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "trainprobe %8.3f: ", Now() - Port.Start);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

[[noreturn]] void Quit(const char* why) {
    Note("%s", why);
    std::printf("{\"event\":\"end\",\"ok\":false,\"why\":\"%s\"}\n", why);
    std::exit(1);
}

// ---------------------------------------------------------------------------
// The port

bool Fill(double until) {
    for (;;) {
        const double left = until - Now();
        if (left <= 0) return false;
        if (Now() - Port.Start > Options.TimeLimit) Quit("time limit");
        pollfd p{Port.Fd, POLLIN, 0};
        if (poll(&p, 1, int(left * 1000) + 1) <= 0) continue;
        uint8_t buf[4096];
        const ssize_t n = read(Port.Fd, buf, sizeof buf);
        if (n > 0) {
            Port.In.insert(Port.In.end(), buf, buf + n);
            return true;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) Quit("the port failed");
    }
}

void Send(const Bytes& b) {
    size_t at = 0;
    while (at < b.size()) {
        const ssize_t n = write(Port.Fd, b.data() + at, b.size() - at);
        if (n > 0) at += size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR) Quit("the port failed");
        else usleep(2000);
    }
}

void Command(const Text& text) {
    Note("-> %s", text.c_str());
    Text line = text + "\r";
    Send(Bytes(line.begin(), line.end()));
}

// The next non-empty line from the modem; empty on time-out.
Text ReadLine(double seconds) {
    const double until = Now() + seconds;
    for (;;) {
        auto end = std::find_if(Port.In.begin(), Port.In.end(), [](uint8_t c) { return c == '\r' || c == '\n'; });
        if (end != Port.In.end()) {
            // A line ends in CR LF: data that follow a CONNECT begin after the LF.
            if (*end == '\r' && end + 1 == Port.In.end()) {
                const long at = end - Port.In.begin();
                Fill(Now() + 0.5);
                end = Port.In.begin() + at;
            }
            Text line(Port.In.begin(), end);
            if (*end == '\r' && end + 1 != Port.In.end() && end[1] == '\n') ++end;
            Port.In.erase(Port.In.begin(), end + 1);
            if (line.empty()) continue;
            Note("<- %s", line.c_str());
            return line;
        }
        if (!Fill(until)) return "";
    }
}

// Waits for one of the lines; returns it, or empty on time-out.
Text Expect(std::initializer_list<const char*> wanted, double seconds) {
    const double until = Now() + seconds;
    for (;;) {
        const double left = until - Now();
        if (left <= 0) return "";
        Text line = ReadLine(left);
        if (line.empty()) return "";
        for (const char* w : wanted)
            if (line == w) return line;
    }
}

// Data from the modem up to its DLE ETX, unstuffed; false on time-out.
bool ReadData(Bytes& data, double seconds) {
    data.clear();
    const double until = Now() + seconds;
    size_t i = 0;
    for (;;) {
        while (i + 1 < Port.In.size() || (i < Port.In.size() && Port.In[i] != Dle)) {
            const uint8_t c = Port.In[i];
            if (c != Dle) {
                data.push_back(c);
                i++;
                continue;
            }
            const uint8_t next = Port.In[i + 1];
            i += 2;
            if (next == Dle) data.push_back(Dle);
            else if (next == Etx) {
                Port.In.erase(Port.In.begin(), Port.In.begin() + long(i));
                return true;
            }
        }
        Port.In.erase(Port.In.begin(), Port.In.begin() + long(i));
        i = 0;
        if (!Fill(until)) return false;
    }
}

// Sends one HDLC frame (address, control, FCF and information) in the
// transmission already started; the modem adds the FCS.
void SendFrameData(const Bytes& frame) {
    Bytes out;
    for (uint8_t b : frame) {
        if (b == Dle) out.push_back(Dle);
        out.push_back(b);
    }
    out.push_back(Dle);
    out.push_back(Etx);
    Send(out);
}

// A response frame of its own transmission: AT+FTH=3, CONNECT, the frame, OK.
void SendResponse(uint8_t fcf, const char* name) {
    Command("AT+FTH=3");
    if (Expect({"CONNECT"}, 10).empty()) Quit("no CONNECT for a response frame");
    SendFrameData({0xFF, 0x13, fcf});
    if (Expect({"OK"}, 10).empty()) Quit("no OK after a response frame");
    Note("sent %s", name);
}

struct Frame {
    bool Good = false;
    Bytes Octets;                  // address, control, FCF, information (FCS dropped)
    uint8_t Fcf() const { return Octets.size() >= 3 ? uint8_t(Octets[2] & 0xFE) : 0; }
    bool Final() const { return Octets.size() >= 2 && (Octets[1] & 0x10); }
};

// One received frame (AT+FRH=3); an empty one when no carrier came.
Frame ReceiveFrame() {
    Frame f;
    bool connected = false;
    for (int attempt = 0; attempt < 5 && !connected; attempt++) {
        Command("AT+FRH=3");
        Text line = Expect({"CONNECT", "NO CARRIER", "ERROR", "+FCERROR"}, 15);
        if (line.empty() || line == "NO CARRIER") return f;
        connected = line == "CONNECT";
    }
    if (!connected || !ReadData(f.Octets, 10)) return f;
    if (f.Octets.size() >= 2) f.Octets.resize(f.Octets.size() - 2);   // the FCS
    f.Good = Expect({"OK", "ERROR"}, 5) == "OK";
    Text hex;
    for (uint8_t b : f.Octets) {
        char h[4];
        std::snprintf(h, sizeof h, " %02X", b);
        hex += h;
    }
    Note("frame%s%s", hex.c_str(), f.Good ? "" : " (damaged)");
    return f;
}

// ---------------------------------------------------------------------------
// Measuring

// A training check as measured. Its first 1.5 s of bytes at the rate are the
// check as sent (the modem hands over some 20 to 50 ms more after the
// carrier's end, most of them not zero, even on a clean line).
struct Tcf {
    long Bytes = 0, Bad = 0, LongestRun = 0, RunAt = -1, FirstBad = -1, LastBad = -1;
    long Nominal = 0, BadInNominal = 0;
    long Bins[10] = {};
};

Tcf MeasureTcf(const Bytes& data, int rate) {
    Tcf t;
    t.Bytes = long(data.size());
    t.Nominal = std::min(t.Bytes, long(rate) * 3 / 16);   // 1.5 s of bytes
    long run = 0;
    for (long i = 0; i < t.Bytes; i++) {
        if (data[size_t(i)] == 0) {
            if (++run > t.LongestRun) {
                t.LongestRun = run;
                t.RunAt = i - run + 1;
            }
            continue;
        }
        run = 0;
        t.Bad++;
        if (i < t.Nominal) t.BadInNominal++;
        if (t.FirstBad < 0) t.FirstBad = i;
        t.LastBad = i;
        t.Bins[i * 10 / t.Bytes]++;
    }
    return t;
}

double Ms(long bytes, int rate) { return bytes * 8000.0 / rate; }

void PrintTcf(int n, const ModulationRow& m, const Tcf& t, const char* answer) {
    std::printf("{\"event\":\"tcf\",\"n\":%d,\"modulation\":\"%s\",\"rate\":%d,\"bytes\":%ld,\"bad\":%ld,"
                "\"bad_share\":%.4f,\"nominal_bytes\":%ld,\"bad_in_nominal\":%ld,\"longest_zero_run\":%ld,"
                "\"longest_zero_run_ms\":%.1f,\"run_at_ms\":%.1f,\"first_bad_ms\":%.1f,\"last_bad_ms\":%.1f,"
                "\"bytes_ms\":%.1f,\"bad_by_tenth\":[",
                n, m.Family, m.Rate, t.Bytes, t.Bad, t.Bytes ? double(t.Bad) / t.Bytes : 0.0, t.Nominal,
                t.BadInNominal, t.LongestRun, Ms(t.LongestRun, m.Rate), t.RunAt < 0 ? -1.0 : Ms(t.RunAt, m.Rate),
                t.FirstBad < 0 ? -1.0 : Ms(t.FirstBad, m.Rate), t.LastBad < 0 ? -1.0 : Ms(t.LastBad, m.Rate),
                Ms(t.Bytes, m.Rate));
    for (int i = 0; i < 10; i++) std::printf("%s%ld", i ? "," : "", t.Bins[i]);
    std::printf("],\"answer\":\"%s\"}\n", answer);
    std::fflush(stdout);
}

struct Decoded {
    int Rows = 0, BadRows = 0, LongestBadRun = 0;
    std::vector<Bytes> Pixels;     // 216 bytes a row, leftmost pixel in bit 7, 1 black
};

int KeepRow(void* user, const uint8_t* row, size_t length) {
    if (length > 0) static_cast<Decoded*>(user)->Pixels.emplace_back(row, row + length);
    return 0;
}

// The page as spandsp's T.4 decoder (the fax terminal's) reads it.
Decoded DecodeWithSpandsp(const Bytes& data, bool twoD) {
    Decoded d;
    char name[] = "/tmp/trainprobe-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return d;
    close(fd);
    t4_rx_state_t* rx = t4_rx_init(nullptr, name, T4_COMPRESSION_ITU_T4_1D);
    if (rx) {
        t4_rx_set_rx_encoding(rx, twoD ? T4_COMPRESSION_ITU_T4_2D : T4_COMPRESSION_ITU_T4_1D);
        t4_rx_set_image_width(rx, PageWidth);
        t4_rx_set_row_write_handler(rx, KeepRow, &d);
        t4_rx_start_page(rx);
        for (uint8_t b : data)
            if (t4_rx_put_byte(rx, b)) break;
        t4_rx_end_page(rx);
        t4_stats_t stats;
        t4_rx_get_transfer_statistics(rx, &stats);
        d.Rows = stats.length;
        d.BadRows = stats.bad_rows;
        d.LongestBadRun = stats.longest_bad_row_run;
        t4_rx_free(rx);
    }
    unlink(name);
    return d;
}

// libtiff's decoder names the row of each fault it finds ("... at line N
// of ..."): the distinct rows named.
std::set<long> LibtiffRows;

void CollectLibtiffRow(const char*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    const char* at = std::strstr(text, "at line ");
    if (at) LibtiffRows.insert(std::strtol(at + 8, nullptr, 10));
}

// The page data wrapped as a one-strip Group 3 TIFF of `rows` rows, read
// back row by row with libtiff: the rows its decoder complained about.
int DecodeWithLibtiff(const Bytes& data, bool twoD, int rows) {
    if (rows <= 0 || data.empty()) return 0;
    char name[] = "/tmp/trainprobe-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return -1;
    close(fd);
    TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    int complaints = -1;
    if (TIFF* out = TIFFOpen(name, "w")) {
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, PageWidth);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, rows);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, twoD ? GROUP3OPT_2DENCODING : 0);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);   // the first bit on the line in bit 0
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows);
        TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(data.data()), tmsize_t(data.size()));
        TIFFClose(out);
        LibtiffRows.clear();
        TIFFSetErrorHandler(CollectLibtiffRow);
        TIFFSetWarningHandler(CollectLibtiffRow);
        if (TIFF* in = TIFFOpen(name, "r")) {
            Bytes row(size_t(TIFFScanlineSize(in)));
            for (int y = 0; y < rows; y++)
                if (TIFFReadScanline(in, row.data(), uint32_t(y), 0) < 0) break;
            TIFFClose(in);
            complaints = int(LibtiffRows.size());
        }
    }
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    unlink(name);
    return complaints;
}

// The rows of page `index` (0 = the first) of a TIFF file, as spandsp's
// decoder lays them out; the rows libtiff complained about in *complaints.
std::vector<Bytes> TiffRows(const Text& path, int index, int* complaints = nullptr) {
    std::vector<Bytes> rows;
    LibtiffRows.clear();
    TIFFErrorHandler oldError = TIFFSetErrorHandler(CollectLibtiffRow);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(CollectLibtiffRow);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    if (!tif) return rows;
    TIFFSetErrorHandler(CollectLibtiffRow);
    TIFFSetWarningHandler(CollectLibtiffRow);
    if (TIFFSetDirectory(tif, tdir_t(index))) {
        uint32_t height = 0;
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        Bytes row(size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < height; y++) {
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0) break;
            Bytes r(row.begin(), row.begin() + RowBytes);
            if (photometric != PHOTOMETRIC_MINISWHITE)
                for (uint8_t& b : r) b = uint8_t(~b);
            rows.push_back(r);
        }
    }
    TIFFClose(tif);
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    if (complaints) *complaints = int(LibtiffRows.size());
    return rows;
}

int TiffPages(const Text& path) {
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    int pages = 0;
    if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
        do pages++;
        while (TIFFReadDirectory(tif));
        TIFFClose(tif);
    }
    TIFFSetWarningHandler(oldWarning);
    return pages;
}

// The sent rows that arrived intact and in order: the longest common
// subsequence of the sent and the received rows (a lost or split row shifts
// the rows after it without spoiling them).
int IntactRows(const std::vector<Bytes>& got, const std::vector<Bytes>& sent) {
    std::vector<int> previous(got.size() + 1, 0), current(got.size() + 1, 0);
    for (size_t i = 1; i <= sent.size(); i++) {
        for (size_t j = 1; j <= got.size(); j++)
            current[j] = sent[i - 1] == got[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
        std::swap(previous, current);
    }
    return previous.back();
}

void Keep(const char* kind, int n, const Bytes& data) {
    if (Options.Keep.empty()) return;
    Text path = Options.Keep + "/" + kind + "-" + std::to_string(n) + ".raw";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
}

void PrintPage(int n, const ModulationRow& m, const Bytes& data, bool twoD, const char* post) {
    Decoded d = DecodeWithSpandsp(data, twoD);
    const int libtiff = DecodeWithLibtiff(data, twoD, d.Rows);
    std::printf("{\"event\":\"page\",\"n\":%d,\"modulation\":\"%s\",\"rate\":%d,\"two_d\":%s,\"bytes\":%zu,"
                "\"rows\":%d,\"bad_rows\":%d,\"longest_bad_run\":%d,\"libtiff_bad_rows\":%d",
                n, m.Family, m.Rate, twoD ? "true" : "false", data.size(), d.Rows, d.BadRows, d.LongestBadRun,
                libtiff);
    if (!Options.Document.empty()) {
        std::vector<Bytes> sent = TiffRows(Options.Document, n - 1);
        const int intact = IntactRows(d.Pixels, sent);
        std::printf(",\"sent_rows\":%zu,\"intact_rows\":%d,\"damaged_rows\":%d", sent.size(), intact,
                    int(sent.size()) - intact);
    }
    std::printf(",\"post\":\"%s\"}\n", post);
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// The call

const ModulationRow* DcsModulation(const Frame& dcs) {
    if (dcs.Octets.size() < 5) return nullptr;
    const uint8_t bits = dcs.Octets[4] & 0x3C;
    for (const ModulationRow& row : ModulationTable)
        if (row.RateBits == bits) return &row;
    return nullptr;
}

bool Accepts(const ModulationRow& m) { return Options.Accept == "first" || Options.Accept == m.Name; }

void Answer() {
    Command("ATE0");
    if (Expect({"OK"}, 5).empty()) Quit("no OK to ATE0");
    Command("AT+FCLASS=1");
    if (Expect({"OK"}, 5).empty()) Quit("no OK to AT+FCLASS=1");
    if (Expect({"RING"}, Options.TimeLimit).empty()) Quit("no RING");
    Command("ATA");
    if (Expect({"CONNECT"}, 30).empty()) Quit("no CONNECT after ATA");
    // CSI (the identity reversed, blank padded to 20) and DIS: 1728 pixels,
    // any length, normal and fine, V.27 ter, V.29 and V.17, 0 ms a line.
    Bytes csi = {0xFF, 0x03, 0x40};
    const Text id = "PROBE";
    for (int i = 19; i >= 0; i--) csi.push_back(i < int(id.size()) ? uint8_t(id[size_t(i)]) : ' ');
    SendFrameData(csi);
    if (Expect({"CONNECT"}, 10).empty()) Quit("no CONNECT after CSI");
    SendFrameData({0xFF, 0x13, 0x80, 0x00, uint8_t(0x6E | (Options.TwoDimensional ? 0x80 : 0)), 0x74});
    if (Expect({"OK"}, 10).empty()) Quit("no OK after DIS");
}

void Run() {
    Answer();
    int trainings = 0, pages = 0, unheard = 0;
    const ModulationRow* accepted = nullptr;
    bool twoD = false;
    for (;;) {
        // Phase B (or after EOM): frames up to a DCS, its training check.
        Frame f = ReceiveFrame();
        if (f.Octets.empty() && ++unheard >= 4) Quit("no frame from the caller");
        if (!f.Good) continue;
        unheard = 0;
        if (f.Fcf() == T30_DCN) break;
        if (f.Fcf() != T30_DCS) continue;
        const ModulationRow* m = DcsModulation(f);
        if (!m) Quit("a DCS with rate bits of no known modulation");
        twoD = f.Octets.size() >= 5 && (f.Octets[4] & 0x80);
        Command("AT+FRM=" + std::to_string(m->TrainingCode));
        Text line = Expect({"CONNECT", "+FCERROR", "NO CARRIER", "ERROR"}, 15);
        if (line != "CONNECT") {
            Note("no training check (%s)", line.c_str());
            continue;
        }
        Bytes tcf;
        if (!ReadData(tcf, 10)) Quit("no end of the training check");
        Expect({"NO CARRIER", "OK"}, 3);
        trainings++;
        Keep("tcf", trainings, tcf);
        const bool accept = Accepts(*m);
        PrintTcf(trainings, *m, MeasureTcf(tcf, m->Rate), accept ? "CFR" : "FTT");
        usleep(75000);             // the silence before a response
        SendResponse(accept ? T30_CFR : T30_FTT, accept ? "CFR" : "FTT");
        if (!accept) continue;
        accepted = m;
        // Phase C and D: pages at this modulation until EOM or EOP.
        for (;;) {
            Command("AT+FRM=" + std::to_string(accepted->PageCode));
            line = Expect({"CONNECT", "+FCERROR", "NO CARRIER", "ERROR"}, 20);
            Bytes page;
            if (line == "CONNECT") {
                if (!ReadData(page, 600)) Quit("no end of the page");
                Expect({"NO CARRIER", "OK"}, 3);
            }
            // The post-page command; a damaged or unheard one comes again
            // (the sender repeats it when no answer comes).
            Frame post;
            for (int attempt = 0; attempt < 4 && !post.Good; attempt++) post = ReceiveFrame();
            const uint8_t fcf = post.Good ? post.Fcf() : 0;
            const char* name = fcf == T30_MPS ? "MPS" : fcf == T30_EOP ? "EOP" : fcf == T30_EOM ? "EOM"
                                                      : post.Good ? "other" : "none";
            pages++;
            if (!page.empty()) {
                Keep("page", pages, page);
                PrintPage(pages, *accepted, page, twoD, name);
            } else {
                // No page carrier the modem could train on: +FCERROR (it
                // heard the post-page command's V.21 instead) or no CONNECT
                // at all before the post-page command.
                if (line.empty()) line = "no CONNECT";
                std::printf("{\"event\":\"page\",\"n\":%d,\"modulation\":\"%s\",\"rate\":%d,\"bytes\":0,"
                            "\"missed\":\"%s\",\"post\":\"%s\"}\n",
                            pages, accepted->Family, accepted->Rate, line.c_str(), name);
                std::fflush(stdout);
            }
            if (!post.Good) Quit("no post-page command");
            usleep(75000);
            SendResponse(T30_MCF, "MCF");
            if (fcf != T30_MPS) break;
        }
    }
    Command("ATH");
    Expect({"OK"}, 5);
    std::printf("{\"event\":\"end\",\"ok\":true,\"trainings\":%d,\"pages\":%d,\"accepted\":\"%s\"}\n", trainings,
                pages, accepted ? accepted->Name : "");
}

// --compare: each page of a stored fax beside the page sent.
int Compare(const Text& sentFile, const Text& receivedFile) {
    const int pages = TiffPages(receivedFile);
    for (int n = 0; n < pages; n++) {
        int complaints = 0;
        std::vector<Bytes> got = TiffRows(receivedFile, n, &complaints);
        std::vector<Bytes> sent = TiffRows(sentFile, n);
        const int intact = IntactRows(got, sent);
        std::printf("{\"event\":\"compare\",\"n\":%d,\"rows\":%zu,\"libtiff_bad_rows\":%d,\"sent_rows\":%zu,"
                    "\"intact_rows\":%d,\"damaged_rows\":%d}\n",
                    n + 1, got.size(), complaints, sent.size(), intact, int(sent.size()) - intact);
    }
    return pages > 0 ? 0 : 1;
}

const char* const Usage =
    "usage: trainprobe --port PATH [options]\n"
    "       trainprobe --compare SENT.tif RECEIVED.tif\n"
    "  --port PATH       the modem's serial port (a pseudo-terminal of faxline)\n"
    "  --accept NAME     confirm the training check of this modulation only (FTT to\n"
    "                    the others): v17-14400, v17-12000, v17-9600, v17-7200,\n"
    "                    v29-9600, v29-7200, v27ter-4800, v27ter-2400, or first\n"
    "  --document TIFF   the pages as sent: count the rows that arrived different\n"
    "  --keep DIR        write each training check and page as received (tcf-N.raw, page-N.raw)\n"
    "  --two-d           the DIS offers two-dimensional coding\n"
    "  --time-limit S    give up after S seconds (default 300)\n"
    "  --compare A B     for each page of the TIFF file B: its rows, those libtiff\n"
    "                    complained about, and the rows of the same page of A that\n"
    "                    arrived intact in it (no call)\n";

[[noreturn]] void BadUsage(const char* message, const char* arg) {
    std::fprintf(stderr, "trainprobe: %s [%s]\n%s", message, arg, Usage);
    std::exit(2);
}

void ParseArguments(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        Text a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) BadUsage("Missing value after", argv[i]);
            return argv[++i];
        };
        if (a == "--compare") {
            const char* sentFile = value();
            std::exit(Compare(sentFile, value()));
        } else if (a == "--port") Options.Port = value();
        else if (a == "--accept") {
            Options.Accept = value();
            bool known = Options.Accept == "first";
            for (const ModulationRow& row : ModulationTable) known = known || Options.Accept == row.Name;
            if (!known) BadUsage("Unknown modulation", Options.Accept.c_str());
        } else if (a == "--document") Options.Document = value();
        else if (a == "--keep") Options.Keep = value();
        else if (a == "--two-d") Options.TwoDimensional = true;
        else if (a == "--time-limit") Options.TimeLimit = std::atof(value());
        else if (a == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else BadUsage("Unknown option", argv[i]);
    }
    if (Options.Port.empty()) BadUsage("No port", "--port");
}

} // namespace

int main(int argc, char** argv) {
    ParseArguments(argc, argv);
    Port.Start = Now();
    Port.Fd = open(Options.Port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (Port.Fd < 0) {
        std::fprintf(stderr, "trainprobe: cannot open [%s]: %s\n", Options.Port.c_str(), std::strerror(errno));
        return 2;
    }
    termios tio;
    tcgetattr(Port.Fd, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
    tcsetattr(Port.Fd, TCSANOW, &tio);
    Run();
    return 0;
}
