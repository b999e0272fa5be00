// Test fixtures of the banner renderer and the page data pump: a private
// directory, T.4 pages coded and decoded by libtiff (the independent coder),
// the banner font and the pixels a text line must show, and a recording port
// (a pseudo-terminal whose far end the test reads).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct ScratchDir {
    std::string Path;
    ScratchDir();
    ~ScratchDir();
    std::string File(const std::string& name) const { return Path + "/" + name; }
};

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& data);
// Sends this process's standard output to `file` (made anew): a death test's
// child calls it first so that the parent can read the screen text there.
void StdoutToFile(const std::string& file);

// A black-and-white image, one byte a pixel: 1 black (ink), 0 white.
struct Bitmap {
    int Width = 1728;
    int Rows = 0;
    std::vector<uint8_t> Pixels;
    uint8_t At(int x, int y) const { return Pixels[size_t(y) * Width + x]; }
    void AddRow(const std::vector<uint8_t>& row) { Pixels.insert(Pixels.end(), row.begin(), row.end()); ++Rows; }
    void Append(const Bitmap& b) { Pixels.insert(Pixels.end(), b.Pixels.begin(), b.Pixels.end()); Rows += b.Rows; }
};

// Decodes `rows` lines of Group 3 data in line order (first bit = bit 0)
// with libtiff; the data must start with an EOL. False (with libtiff's
// messages) when a line cannot be decoded.
bool DecodeG3(const Bytes& data, int width, int rows, bool twoDimensional, Bitmap& out, std::string& messages);
// The lines of a bitmap coded by libtiff: EOL before every line, first bit =
// bit 0; with fill bits every EOL ends a byte.
Bytes EncodeG3(const Bitmap& image, bool twoDimensional, bool fillBits = true);

// The font the build made (ORLIX.FNT in the build directory).
Bytes BuildFont();
// The pixel rows a banner line of `text` must show: 64 white pixels, then the
// glyphs (16 pixels each), white to the end of the line.
Bitmap ExpectedTextRows(const Bytes& font, const std::string& text, bool fine);
Bitmap WhiteRows(int rows);
Bitmap BlackRows(int rows);

// Opens the port unit on a fresh pseudo-terminal and records everything the
// program sends to it until Stop.
struct RecordingPort {
    int Master = -1;
    int Slave = -1;
    std::thread Reader;
    std::atomic<bool> Stopping{false};
    Bytes Received;
    void Open();
    // Bytes the far end sends to the program.
    void Send(const Bytes& data);
    Bytes Stop();
    ~RecordingPort();
};

// The data stream with DLE doubling undone, up to (not including) the DLE ETX
// or DLE "," / DLE "." that ends it; `end` gets the byte after the DLE.
Bytes UndoDle(const Bytes& wire, uint8_t& end);
