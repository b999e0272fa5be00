/*
 * Builds the inputs and expected results that tests compare against: bitmaps go to T.4 bytes and
 * back through temporary TIFF files, and text becomes pixel rows straight from font bytes. On the
 * serial side, RecordingPort::Open starts a thread that gathers what arrives at the master end of
 * a pseudo-terminal; Stop joins it and hands over the bytes, which UndoDle can then unescape.
 * Libtiff's messages collect in one process-wide string that DecodeG3 clears and reads, so decodes
 * must not run concurrently.
 */
#include "t4fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "serial/serial.h"

namespace {

std::string LibtiffMessages;

void CollectMessage(const char* module, const char* fmt, va_list ap)
{
    char text[512];
    // Text beyond 511 characters is cut, never overrun.
    std::vsnprintf(text, sizeof text, fmt, ap);
    LibtiffMessages += std::string(module ? module : "") + ": " + text + "\n";
}

}  // namespace

ScratchDir::ScratchDir()
{
    // Has to be a writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/orlix-t4-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    Path = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::filesystem::remove_all(Path, ec);
}

Bytes ReadBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty result, not an exception.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void StdoutToFile(const std::string& file)
{
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Text still buffered must go to the old output before descriptor 1 is switched, or it would
    // land in the new file.
    std::fflush(stdout);
    dup2(fd, 1);
    close(fd);
}

void WriteBytes(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

bool DecodeG3(const Bytes& data, int width, int rows, bool twoDimensional, Bitmap& out, std::string& messages)
{
    LibtiffMessages.clear();
    // The handlers are process-wide and stay installed after the return, so later libtiff calls
    // add to the same string until the next decode clears it.
    TIFFSetErrorHandler(CollectMessage);
    TIFFSetWarningHandler(CollectMessage);
    char name[] = "/tmp/orlix-t4-decode-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return false;
    // mkstemp only reserves a unique name here; libtiff opens the file again by that name.
    close(fd);
    bool ok = false;
    if (TIFF* t = TIFFOpen(name, "w")) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(rows));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(rows));
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS,
                     uint32_t(GROUP3OPT_FILLBITS | (twoDimensional ? GROUP3OPT_2DENCODING : 0)));
        // The coded bytes are stored untouched as the single strip; the tags above tell the
        // decoder how to read them. Closing then writes the directory that the second open needs.
        TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(data.data()), tmsize_t(data.size()));
        TIFFClose(t);
    }
    if (TIFF* t = TIFFOpen(name, "r")) {
        out = Bitmap();
        out.Width = width;
        std::vector<uint8_t> line(TIFFScanlineSize(t));
        ok = true;
        for (int y = 0; y < rows; ++y) {
            if (TIFFReadScanline(t, line.data(), uint32_t(y)) < 0) {
                ok = false;
                break;
            }
            std::vector<uint8_t> row(width);
            // Decoded scanlines hold the leftmost pixel in the top bit, whatever the fill order of
            // the coded data: x = 10 is byte 1, shifted right by 5.
            for (int x = 0; x < width; ++x) row[x] = (line[x / 8] >> (7 - x % 8)) & 1;
            out.AddRow(row);
        }
        TIFFClose(t);
    }
    unlink(name);
    messages = LibtiffMessages;
    // libtiff reports damaged lines as warnings and goes on: those count too.
    return ok && LibtiffMessages.empty();
}

Bytes EncodeG3(const Bitmap& image, bool twoDimensional, bool fillBits)
{
    char name[] = "/tmp/orlix-t4-encode-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return {};
    close(fd);
    Bytes data;
    if (TIFF* t = TIFFOpen(name, "w")) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(image.Width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(image.Rows));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        // One strip holds the whole image, so reading strip 0 below returns all the coded lines.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(image.Rows));
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS,
                     uint32_t((fillBits ? GROUP3OPT_FILLBITS : 0) | (twoDimensional ? GROUP3OPT_2DENCODING : 0)));
        std::vector<uint8_t> line((image.Width + 7) / 8);
        for (int y = 0; y < image.Rows; ++y) {
            // The buffer is reused and the loop below only sets bits, so black pixels of the
            // previous row must be cleared.
            std::fill(line.begin(), line.end(), 0);
            for (int x = 0; x < image.Width; ++x)
                if (image.At(x, y)) line[x / 8] |= uint8_t(0x80 >> (x % 8));
            TIFFWriteScanline(t, line.data(), uint32_t(y));
        }
        TIFFClose(t);
    }
    if (TIFF* t = TIFFOpen(name, "r")) {
        tmsize_t size = TIFFRawStripSize(t, 0);
        data.resize(size_t(size));
        // The raw read skips the decoder and returns the coded bytes as they stand in the file.
        TIFFReadRawStrip(t, 0, data.data(), size);
        TIFFClose(t);
    }
    unlink(name);
    return data;
}

Bytes BuildFont()
{
    return ReadBytes(std::string(ORLIX_BINARY_DIR) + "/ORLIX.FNT");
}

Bitmap ExpectedTextRows(const Bytes& font, const std::string& text, bool fine)
{
    Bitmap b;
    for (int r = 0; r < 16; ++r) {
        // The row starts white and has room for 104 characters (64 + 104 * 16 = 1728); longer text
        // would write past its end.
        std::vector<uint8_t> row(1728, 0);
        for (size_t k = 0; k < text.size(); ++k) {
            // A glyph takes 32 bytes, two per row with the left half first: 'A' (65) at row 3
            // starts at 65 * 32 + 6 = 2086. The uint8_t cast keeps codes above 127 from becoming
            // negative indexes.
            const uint8_t* glyph = &font[size_t(uint8_t(text[k])) * 32 + r * 2];
            uint16_t bits = uint16_t(glyph[0] << 8 | glyph[1]);
            // The font's polarity is the reverse of the bitmap's: a set bit is white, a clear bit
            // is ink.
            for (int i = 0; i < 16; ++i) row[64 + k * 16 + i] = (bits & (0x8000 >> i)) ? 0 : 1;
        }
        b.AddRow(row);
        // Fine mode repeats each glyph row, giving 32 rows instead of 16.
        if (fine) b.AddRow(row);
    }
    return b;
}

Bitmap WhiteRows(int rows)
{
    Bitmap b;
    for (int i = 0; i < rows; ++i) b.AddRow(std::vector<uint8_t>(1728, 0));
    return b;
}

Bitmap BlackRows(int rows)
{
    Bitmap b;
    for (int i = 0; i < rows; ++i) b.AddRow(std::vector<uint8_t>(1728, 1));
    return b;
}

void RecordingPort::Open()
{
    Master = posix_openpt(O_RDWR | O_NOCTTY);
    if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) throw std::runtime_error("pty");
    Slave = open(ptsname(Master), O_RDWR | O_NOCTTY);
    if (Slave < 0) throw std::runtime_error("pty slave");
    serialinit();
    // The port name carries the open slave descriptor as a decimal number, so descriptor 7 gives
    // "H7".
    openport("H" + std::to_string(Slave));
    Reader = std::thread([this] {
        uint8_t buffer[4096];
        for (;;) {
            pollfd p{Master, POLLIN, 0};
            // The 20 ms timeout lets the loop notice Stopping even when no bytes arrive.
            int ready = poll(&p, 1, 20);
            if (ready > 0 && (p.revents & POLLIN)) {
                ssize_t n = read(Master, buffer, sizeof buffer);
                if (n > 0) {
                    Received.insert(Received.end(), buffer, buffer + n);
                    continue;
                }
            }
            // Stopping counts only after a quiet poll, so bytes already waiting are read first.
            if (ready == 0 && Stopping) break;   // drained and told to stop
            if (ready < 0 || (ready > 0 && !(p.revents & POLLIN))) break;
        }
    });
}

void RecordingPort::Send(const Bytes& data)
{
    if (write(Master, data.data(), data.size()) != ssize_t(data.size())) throw std::runtime_error("pty write");
}

Bytes RecordingPort::Stop()
{
    // Comes before the flag is set, while the reader is still certain to be collecting.
    sendsbytes();
    Stopping = true;
    if (Reader.joinable()) Reader.join();
    // Received has no lock; it is read here only once the join has ended the thread that fills it.
    return Received;
}

RecordingPort::~RecordingPort()
{
    Stopping = true;
    // Destroying a joinable std::thread ends the process, and the reader uses Master, so the join
    // precedes the closes. After Stop there is nothing left to join.
    if (Reader.joinable()) Reader.join();
    if (Slave >= 0) close(Slave);
    if (Master >= 0) close(Master);
}

Bytes UndoDle(const Bytes& wire, uint8_t& end)
{
    Bytes out;
    // Stays 0 when the data runs out without a terminator, including after a lone final DLE.
    end = 0;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] != 0x10) {
            out.push_back(wire[i]);
            continue;
        }
        if (i + 1 >= wire.size()) break;
        // For 41 10 10 42 10 03 (hex) the output is 41 10 42 and `end` is 03; anything after that
        // is ignored.
        if (wire[i + 1] == 0x10) {
            out.push_back(0x10);
            ++i;
            continue;
        }
        end = wire[i + 1];
        break;
    }
    return out;
}
