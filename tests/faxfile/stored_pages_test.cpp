// Received pages as the writer stores them and as others read them again:
// the header fields a Class 1 reception learns only after the file exists,
// pages without a coded line, and the end of a ZFAX page as the send-file
// analysis bounds it, each read back by the analysis, libtiff and the
// libtiff and netpbm tools.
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
#include "shell/settings.h"
#include "t30/capability.h"
#include "t4/eolscan.h"

namespace {

uint16_t U16(const std::vector<uint8_t>& f, std::size_t at) { return static_cast<uint16_t>(f.at(at) | f.at(at + 1) << 8); }

class StoredPagesTest : public FaxFileTest {
protected:
    void Analyse(const std::string& path) {
        ::Run.FaxFilename = path;
        AnalyseSendFile();
    }
};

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

Bitmap WhiteRow() {
    Bitmap b;
    b.Height = 1;
    b.Bits.assign(static_cast<std::size_t>(b.Width / 8), 0);
    return b;
}

// Pages without a coded line, each way one can come about: only the RTC
// the receiver adds to a page of noise, a second finish with no data since
// the last one, EOLs and fill, bytes without any EOL. Each must still be a
// page every reader takes (a directory of no rows or no bytes makes tiff2pdf
// fail on the whole file and other readers drop the page or stop), and
// finishing a page twice adds no page.
TEST_F(StoredPagesTest, TiffPagesWithoutALineAreOneWhiteRowForEveryReader) {
    const Bitmap first = DrawPage(60, 140), last = DrawPage(61, 90);
    std::vector<uint8_t> rtcOnly, eolsAndFill;
    for (int i = 0; i < 6; ++i) rtcOnly.insert(rtcOnly.end(), {0x00, 0x80});
    eolsAndFill = {0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80};
    const std::vector<uint8_t> noEol = {0xFF, 0x55, 0xAA, 0x31};
    const std::string name = Path("FX000020.FAX");
    CreateFaxFile('F', name);
    StorePage(EncodeWithLibtiff(first, CodingOptions{}), true);
    ASSERT_TRUE(FinishPage(1, 0));
    StorePage(rtcOnly, true);
    ASSERT_TRUE(FinishPage(2, 0));
    ASSERT_TRUE(FinishPage(3, 0));   // nothing came since page 2
    StorePage(eolsAndFill, true);
    ASSERT_TRUE(FinishPage(4, 0));
    StorePage(noEol, true);
    ASSERT_TRUE(FinishPage(5, PageFine));
    ASSERT_TRUE(FinishPage(5, PageFine));   // the same page again
    StorePage(EncodeWithLibtiff(last, CodingOptions{}), true);
    ASSERT_TRUE(FinishPage(6, 0));
    NumberTiffPages();
    CloseFaxFile();

    std::string out;
    EXPECT_EQ(RunCommand("tiffinfo -D '" + name + "' 2>&1 >/dev/null", &out), 0);
    EXPECT_EQ(out, "") << "libtiff warns or fails while decoding";
    RunCommand("tiffinfo '" + name + "' 2>/dev/null", &out);
    EXPECT_EQ(Occurrences(out, "TIFF Directory at offset"), 6) << out;
    EXPECT_NE(out.find("Page Number: 5-6"), std::string::npos) << out;
    const std::string pdf = Path("fax.pdf");
    EXPECT_EQ(RunCommand("tiff2pdf -o '" + pdf + "' '" + name + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    const std::vector<uint8_t> p = ReadAll(pdf);
    EXPECT_EQ(Occurrences(std::string(p.begin(), p.end()), "/Type /Page\n"), 0);
    EXPECT_EQ(Occurrences(std::string(p.begin(), p.end()), "/Type /Page "), 6);
    EXPECT_EQ(RunCommand("tifftopnm -byrow '" + name + "' 2>&1 >'" + Path("fax.pnm") + "' | grep -v 'writing PBM'", &out),
              1) << out;
    const std::vector<uint8_t> pnm = ReadAll(Path("fax.pnm"));
    EXPECT_EQ(Occurrences(std::string(pnm.begin(), pnm.end()), "P4\n1728 "), 6);

    EXPECT_TRUE(ReadTiffPage(name, 0) == first);
    for (int page = 1; page <= 4; ++page) EXPECT_TRUE(ReadTiffPage(name, page) == WhiteRow()) << "page " << page + 1;
    EXPECT_TRUE(ReadTiffPage(name, 5) == last);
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
