// Received pages as the writer stores them and as others read them again:
// the header fields a Class 1 reception learns only after the file exists,
// pages without a coded line, and the end of a ZFAX page as the send-file
// analysis bounds it, each read back by the analysis and libtiff (by the
// libtiff and netpbm tools: tests/faxfile-program/stored_pages_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eolreference.h"
#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "filetext.h"
#include "faxpages.h"
#include "fixture.h"
#include "stored_pages_fixture.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t4/eolscan.h"

namespace {

uint16_t U16(const std::vector<uint8_t>& f, std::size_t at) { return static_cast<uint16_t>(f.at(at) | f.at(at + 1) << 8); }

// Page data as a receiver stores it in QFX and ZFAX files: line order, the
// modem's fill before the first EOL, no alignment.
std::vector<uint8_t> ReceivedPage(const Bitmap& page, bool twoD) {
    CodingOptions o;
    o.TwoDimensional = twoD;
    o.FillBits = false;
    std::vector<uint8_t> data = EncodeWithLibtiff(page, o);
    data.insert(data.begin(), {0x00, 0x00});
    return data;
}

// A Class 1 reception creates its file before the DCS has named resolution,
// coding and width (the session record still holds its start values then);
// the header must take them from the pages, or the fax goes out again as
// normal resolution, or (2-D read as 1-D) not at all.
TEST_F(StoredPagesTest, HeaderTakesResolutionCodingAndWidthOfThePagesFinished) {
    struct Case {
        char Format;
        uint8_t Flags;   // of every page
        uint16_t Width;
    } cases[] = {{'Q', PageFine, 1728}, {'Q', 0, 1728}, {'Z', PageFine | PageTwoDim, 2048},
                 {'Z', PageTwoDim, 1728}, {'Z', PageFine, 1728}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.Format) + " flags " + std::to_string(c.Flags));
        Session.PageFlags = 0;
        Session.ResolutionCode = 0;
        const std::string name = Path(std::string("rx") + c.Format + std::to_string(c.Flags));
        CreateFaxFile(c.Format, name);
        // the negotiation happens now, with the file already there
        Session.PageFlags = c.Flags;
        Session.ResolutionCode = (c.Flags & PageFine) ? 1 : 2;
        for (int p = 1; p <= 2; ++p) {
            StorePage(ReceivedPage(DrawPage(40 + p, 150), (c.Flags & PageTwoDim) != 0), false);
            ASSERT_TRUE(FinishPage(static_cast<uint16_t>(p), c.Flags, c.Width));
        }
        CloseFaxFile();
        const std::vector<uint8_t> f = ReadAll(name);
        if (c.Format == 'Q') {
            ASSERT_EQ(U16(f, 16), (c.Flags & PageFine) ? 1 : 2);
        } else {
            ASSERT_EQ(U16(f, 14), c.Flags);
            ASSERT_EQ(U16(f, 10), c.Width);
            ASSERT_EQ(U16(f, 12), 2);
        }
        // The analysis of a send run starts from another session's values.
        Session.PageFlags = (c.Flags & PageFine) ? 0 : PageFine;
        Analyse(name);
        EXPECT_EQ(Session.PageFlags, c.Flags);
        EXPECT_EQ(Pages.TotalNumberOfPages, 2);
        EXPECT_EQ(Pages.CountedPages, 2);
    }
}

// A second document of another resolution (EOM, a new DCS) in the same
// file: the one header says fine when any page is, 2-D when any page is,
// and the widest width; the log says the pages differ.
TEST_F(StoredPagesTest, PagesThatDifferMakeTheHeaderSayTheFinerOfThem) {
    const std::string name = Path("mixed.fax");
    CreateFaxFile('Z', name);
    StorePage(ReceivedPage(DrawPage(50, 120), false), false);
    ASSERT_TRUE(FinishPage(1, 0, 1728));
    StorePage(ReceivedPage(DrawPage(51, 120), false), false);
    ASSERT_TRUE(FinishPage(2, PageFine, 2048));
    StorePage(ReceivedPage(DrawPage(52, 120), false), false);
    ASSERT_TRUE(FinishPage(3, 0, 1728));
    CloseFaxFile();
    const std::vector<uint8_t> f = ReadAll(name);
    EXPECT_EQ(U16(f, 14), PageFine);
    EXPECT_EQ(U16(f, 10), 2048);
    EXPECT_EQ(U16(f, 12), 3);
    EXPECT_NE(LogText().find("page [2] differs from the pages before it"), std::string::npos) << LogText();
}

// A finish without data in QFX and ZFAX files gives a page the send-file
// analysis accepts (a QFX page of no bytes is a damaged page table, a ZFAX
// page without its closing sequence a page count that does not match).
TEST_F(StoredPagesTest, QfxAndZfaxPageWithoutDataIsAWhiteLineTheAnalysisSends) {
    for (char format : {'Q', 'Z'}) {
        for (uint8_t flags : {uint8_t(0), uint8_t(PageTwoDim)}) {
            if (format == 'Q' && flags != 0) continue;
            SCOPED_TRACE(std::string(1, format) + " flags " + std::to_string(flags));
            Session.PageFlags = flags;
            const Bitmap page = DrawPage(62, 100);
            const std::string name = Path(std::string("empty") + format + std::to_string(flags));
            CreateFaxFile(format, name);
            StorePage(ReceivedPage(page, flags != 0), false);
            ASSERT_TRUE(FinishPage(1, flags));
            ASSERT_TRUE(FinishPage(2, flags));
            StorePage(ReceivedPage(page, flags != 0), false);
            ASSERT_TRUE(FinishPage(3, flags));
            CloseFaxFile();
            const std::vector<uint8_t> f = ReadAll(name);
            if (format == 'Q') {
                for (int i = 0; i < 3; ++i) ASSERT_LT(U16(f, 32 + 4 * i), U16(f, 36 + 4 * i)) << "page " << i + 1;
            } else {
                ASSERT_EQ(ReferenceZfaxScan(f).CountedPages, 3);
            }
            Analyse(name);
            ASSERT_EQ(Pages.CountedPages, 3);
            EXPECT_EQ(Pages.TotalNumberOfPages, 3);
            std::vector<uint8_t> sent(f.begin() + Pages.PageStart[2], f.begin() + Pages.PageEnd[2]);
            CodingOptions o;
            o.TwoDimensional = flags != 0;
            o.FillBits = false;
            int rows = 0;
            EXPECT_TRUE(DecodeWithLibtiff(sent, 1, o, &rows) == WhiteRow());
            EXPECT_EQ(rows, 1);
        }
    }
}

// A page whose last line is black to the right edge: the codes that end
// the page are the black run's, so a page end that cuts them shows.
Bitmap PageEndingInBlack(int seed, int height) {
    Bitmap b = DrawPage(seed, height);
    const std::size_t row = static_cast<std::size_t>(b.Width / 8);
    uint8_t* last = &b.Bits[row * static_cast<std::size_t>(height - 1)];
    last[12] = 0x0F;
    for (std::size_t i = 13; i < row; ++i) last[i] = 0xFF;
    return b;
}

// The closing sequence a sender puts after the page, from a byte boundary.
std::vector<uint8_t> SenderRtc(bool twoD) {
    std::vector<uint8_t> out;
    int bits = 0;
    auto put = [&](bool one) {
        if (bits % 8 == 0) out.push_back(0);
        if (one) out.back() = static_cast<uint8_t>(out.back() | 1 << (bits % 8));
        ++bits;
    };
    for (int e = 0; e < 6; ++e) {
        for (int i = 0; i < 11; ++i) put(false);
        put(true);
        if (twoD) put(true);
    }
    return out;
}

// Each page of a received ZFAX file, as the analysis bounds it and a sender
// sends it (its own RTC after it), decodes with libtiff to every line of the
// page, the last one included.
TEST_F(StoredPagesTest, ZfaxPagesGoOutWithTheirLastLineWhole) {
    for (bool twoD : {false, true}) {
        SCOPED_TRACE(twoD ? "2-D" : "1-D");
        const uint8_t flags = twoD ? PageTwoDim : 0;
        Session.PageFlags = flags;
        const std::string name = Path(twoD ? "last2d.fax" : "last1d.fax");
        std::vector<Bitmap> pages;
        CreateFaxFile('Z', name);
        for (int p = 1; p <= 3; ++p) {
            pages.push_back(PageEndingInBlack(70 + p, 120 + 31 * p));
            StorePage(ReceivedPage(pages.back(), twoD), false);
            ASSERT_TRUE(FinishPage(static_cast<uint16_t>(p), flags));
        }
        CloseFaxFile();
        const std::vector<uint8_t> f = ReadAll(name);
        Session.PageFlags = 0;
        Analyse(name);
        ASSERT_EQ(Pages.CountedPages, 3);
        const ReferenceZfaxPages ref = ReferenceZfaxScan(f);
        for (int p = 1; p <= 3; ++p) {
            SCOPED_TRACE(p);
            EXPECT_EQ(Pages.PageStart[p], ref.Start[p]);
            EXPECT_EQ(Pages.PageEnd[p], ref.End[p]);
            std::vector<uint8_t> sent(f.begin() + Pages.PageStart[p], f.begin() + Pages.PageEnd[p]);
            const std::vector<uint8_t> rtc = SenderRtc(twoD);
            sent.insert(sent.end(), rtc.begin(), rtc.end());
            CodingOptions o;
            o.TwoDimensional = twoD;
            o.FillBits = false;
            const Bitmap& want = pages[static_cast<std::size_t>(p - 1)];
            int rows = 0;
            const Bitmap got = DecodeWithLibtiff(sent, want.Height, o, &rows);
            EXPECT_EQ(rows, want.Height);
            const std::size_t row = static_cast<std::size_t>(want.Width / 8);
            const std::size_t lastRow = row * static_cast<std::size_t>(want.Height - 1);
            EXPECT_TRUE(std::equal(got.Bits.begin() + lastRow, got.Bits.end(), want.Bits.begin() + lastRow))
                << "the last line";
            EXPECT_TRUE(got == want);
        }
    }
}

}  // namespace
