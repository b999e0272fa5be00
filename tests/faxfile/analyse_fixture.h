// The send-file analysis tests' fixture: little-endian fields of a file,
// fax files written by the program's writer from libtiff-coded pages, and
// the analysis of one file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "fixture.h"
#include "platform/runend.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t4/eolscan.h"

inline void Put16(std::vector<uint8_t>& f, std::size_t at, uint32_t v) {
    f.at(at) = static_cast<uint8_t>(v);
    f.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

inline void Put32(std::vector<uint8_t>& f, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t U32(const std::vector<uint8_t>& f, std::size_t at) {
    return static_cast<uint32_t>(f.at(at) | f.at(at + 1) << 8 | f.at(at + 2) << 16) | static_cast<uint32_t>(f.at(at + 3)) << 24;
}

// Offset of entry k (0-based, in the writer's order) of the directory at d.
inline constexpr uint32_t Entry(uint32_t d, int k) { return d + 2 + 12 * static_cast<uint32_t>(k); }

// A fax file written by the program's writer from libtiff-coded pages.
struct WrittenFax {
    std::string Path;
    std::vector<Bitmap> Bitmaps;
    std::vector<std::vector<uint8_t>> Coded;  // line order
    std::vector<int32_t> Start;               // where the writer put each page
};

// Zero bytes a modem delivers before the first EOL of a page; the receiver
// stores them in QFX and ZFAX files (no alignment there).
inline const std::vector<uint8_t> LeadingFill = {0x00, 0x00, 0x00};

inline WrittenFax WriteFax(const std::string& path, char format, int pages, bool twoD = false, int height = 240) {
    WrittenFax w;
    w.Path = path;
    Session.PageFlags = twoD ? 2 : 0;
    CreateFaxFile(format, path);
    for (int i = 0; i < pages; ++i) {
        w.Bitmaps.push_back(DrawPage(30 + i, height + 17 * i));
        CodingOptions o;
        o.TwoDimensional = twoD;
        o.FillBits = format == 'F';
        w.Coded.push_back(EncodeWithLibtiff(w.Bitmaps.back(), o));
        std::vector<uint8_t> stored = w.Coded.back();
        if (format != 'F') stored.insert(stored.begin(), LeadingFill.begin(), LeadingFill.end());
        w.Start.push_back(static_cast<int32_t>(FaxFileSize()));
        StorePage(stored, format == 'F');
        FinishPage(static_cast<uint16_t>(i + 1), Session.PageFlags);
    }
    if (format == 'F') NumberTiffPages();
    CloseFaxFile();
    return w;
}

class AnalyseTest : public FaxFileTest {
protected:
    void TearDown() override {
        RunEndSteps = RunEndStepRecord{};
        FaxFileTest::TearDown();
    }
    void Analyse(const std::string& path) {
        ::Run.FaxFilename = path;
        AnalyseSendFile();
    }
};
