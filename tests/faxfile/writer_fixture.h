// The writer tests' fixture: source pages with their libtiff coding and a
// TIFF-F file of three pages written as the receive session writes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/log.h"
#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "faxpages.h"
#include "fixture.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/eolscan.h"

// Source pages and their libtiff coding in line order, aligned EOLs, RTC.
struct SourcePages {
    std::vector<Bitmap> Bitmaps;
    std::vector<std::vector<uint8_t>> Coded;
};

inline SourcePages MakeSources(int count, int height) {
    SourcePages s;
    for (int i = 0; i < count; ++i) {
        s.Bitmaps.push_back(DrawPage(11 + i, height + 37 * i));
        s.Coded.push_back(EncodeWithLibtiff(s.Bitmaps.back(), CodingOptions{}));
    }
    return s;
}

// A TIFF-F file of three pages written as the receive session writes it:
// the header, and each page's data with its directory.
class TiffWriterTest : public FaxFileTest {
protected:
    void WriteThreePages() {
        src = MakeSources(3, 260);
        Outcome.RemoteId = "+49 30 1234567      ";
        Log.LastLogTime = "12:34:56";
        // the run began on another day than today: the file carries the run's date
        ::Run.StartYear = 2025;
        ::Run.StartMonth = 3;
        ::Run.StartDay = 7;
        name = Path("FX000003.FAX");
        CreateFaxFile('F', name);
        for (int i = 0; i < 3; ++i) {
            // Page 2 fine: the page's own flags count, not what the
            // session record holds by the time the page is finished.
            const uint8_t flags = i == 1 ? 1 : 0;
            Session.PageFlags = flags ^ 1;
            StorePage(src.Coded[i], true);
            ASSERT_TRUE(FinishPage(static_cast<uint16_t>(i + 1), flags));
        }
        NumberTiffPages();
        CloseFaxFile();
    }
    SourcePages src;
    std::string name;
};
