// The table-driven EOL scanner against a plain bit-by-bit reading of the
// counting rules, on hand-made streams and on random and real page data.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "eolreference.h"
#include "t30/capability.h"
#include "t4/eolscan.h"

namespace {

struct Trace {
    std::vector<bool> Eol;
    std::vector<EolScannerRecord> States;
};

Trace RunFast(const std::vector<uint8_t>& data, bool twoDimensional) {
    Session.PageFlags = twoDimensional ? 2 : 0;
    ResetEolScanner();
    Trace t;
    for (uint8_t b : data) {
        t.Eol.push_back(ScanEolByte(b));
        t.States.push_back(EolScanner);
    }
    return t;
}

Trace RunReference(const std::vector<uint8_t>& data, bool twoDimensional) {
    ReferenceEolScanner r;
    r.TwoDimensional = twoDimensional;
    Trace t;
    for (uint8_t b : data) {
        t.Eol.push_back(r.Scan(b));
        EolScannerRecord s;
        s.ZeroRun = r.ZeroRun;
        s.TagPending = r.TagPending;
        s.EolRun = r.EolRun;
        s.LineCount = r.LineCount;
        s.TotalLineCount = r.TotalLineCount;
        s.RtcSeen = r.RtcSeen;
        t.States.push_back(s);
    }
    return t;
}

void ExpectSameTrace(const std::vector<uint8_t>& data, bool twoDimensional) {
    const Trace fast = RunFast(data, twoDimensional);
    const Trace ref = RunReference(data, twoDimensional);
    ASSERT_EQ(fast.Eol.size(), ref.Eol.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const EolScannerRecord& f = fast.States[i];
        const EolScannerRecord& r = ref.States[i];
        ASSERT_TRUE(fast.Eol[i] == ref.Eol[i] && f.ZeroRun == r.ZeroRun &&
                    f.TagPending == r.TagPending && f.EolRun == r.EolRun &&
                    f.LineCount == r.LineCount && f.TotalLineCount == r.TotalLineCount &&
                    f.RtcSeen == r.RtcSeen)
            << "byte " << i << " (0x" << std::hex << int(data[i]) << std::dec << ") 2-D "
            << twoDimensional << ": fast eol " << fast.Eol[i] << " zr " << f.ZeroRun << " tag "
            << f.TagPending << " run " << f.EolRun << " lines " << f.LineCount << "; reference eol "
            << ref.Eol[i] << " zr " << r.ZeroRun << " tag " << r.TagPending << " run " << r.EolRun
            << " lines " << r.LineCount;
    }
}

TEST(EolScanner, CountsEolInTheByteOfItsFinalOneBit) {
    // 1-D: 0x00 0x80 is eleven zeros... then the 1 in bit 7 of the second byte.
    Session.PageFlags = 0;
    ResetEolScanner();
    EXPECT_FALSE(ScanEolByte(0x00));
    EXPECT_TRUE(ScanEolByte(0x80));
    EXPECT_EQ(EolScanner.LineCount, 1);
    EXPECT_EQ(EolScanner.EolRun, 1);
    // A coded line (a 1 after a short zero run) breaks the run; the next EOL
    // starts a new line.
    EXPECT_FALSE(ScanEolByte(0x01));
    EXPECT_EQ(EolScanner.EolRun, 0);
    EXPECT_FALSE(ScanEolByte(0x00));
    EXPECT_TRUE(ScanEolByte(0x10));
    EXPECT_EQ(EolScanner.LineCount, 2);
}

TEST(EolScanner, SixEolsInARowAreOneLineAndSetRtc) {
    // The page pump's one-dimensional RTC: fill and seven EOLs.
    const std::vector<uint8_t> rtc = {0x00, 0x00, 0x00, 0x80, 0x00, 0x08, 0x80,
                                      0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
    Session.PageFlags = 0;
    ResetEolScanner();
    int eols = 0;
    for (std::size_t i = 0; i < rtc.size(); ++i) {
        if (ScanEolByte(rtc[i])) ++eols;
        if (eols == 6) {
            EXPECT_TRUE(EolScanner.RtcSeen) << "after byte " << i;
            EXPECT_EQ(EolScanner.EolRun, 0);
            EXPECT_EQ(EolScanner.LineCount, 1);
            break;
        }
        EXPECT_FALSE(EolScanner.RtcSeen);
    }
    EXPECT_EQ(eols, 6);
}

TEST(EolScanner, TwoDimensionalEolEndingInBitSevenCountsOnce) {
    Session.PageFlags = 2;
    ResetEolScanner();
    EXPECT_FALSE(ScanEolByte(0x00));
    EXPECT_TRUE(ScanEolByte(0x80));   // final 1 of the EOL in bit 7
    EXPECT_TRUE(EolScanner.TagPending);
    EXPECT_FALSE(ScanEolByte(0x01));  // the tag bit, not counted again
    EXPECT_FALSE(EolScanner.TagPending);
    EXPECT_EQ(EolScanner.LineCount, 1);
    EXPECT_EQ(EolScanner.EolRun, 1);
    // An EOL whose tag bit lies in the same byte counts in that byte.
    EXPECT_FALSE(ScanEolByte(0x00));
    EXPECT_TRUE(ScanEolByte(0xC0));
    EXPECT_EQ(EolScanner.EolRun, 2);
    EXPECT_EQ(EolScanner.LineCount, 1);
}

TEST(EolScanner, TwoDimensionalRtcOfThePagePump) {
    const std::vector<uint8_t> rtc = {0x00, 0x00, 0x00, 0x80, 0x01, 0x30, 0x00,
                                      0x60, 0x00, 0xC0, 0x00, 0x18, 0x00, 0x03};
    Session.PageFlags = 2;
    ResetEolScanner();
    int eols = 0;
    for (uint8_t b : rtc) eols += ScanEolByte(b);
    EXPECT_EQ(eols, 6);
    EXPECT_TRUE(EolScanner.RtcSeen);
    EXPECT_EQ(EolScanner.LineCount, 1);
    ExpectSameTrace(rtc, true);
}

TEST(EolScanner, MatchesBitByBitRulesOnRandomData) {
    std::mt19937 rng(4711);
    for (int twoD = 0; twoD < 2; ++twoD) {
        for (int round = 0; round < 40; ++round) {
            // Sparse bytes make long zero runs and EOLs frequent.
            std::vector<uint8_t> data(4000);
            const int density = round % 4;
            for (auto& b : data) {
                uint8_t v = static_cast<uint8_t>(rng());
                for (int k = 0; k < density; ++k) v &= static_cast<uint8_t>(rng());
                b = v;
            }
            ExpectSameTrace(data, twoD);
        }
    }
}

TEST(EolScanner, MatchesBitByBitRulesAcrossZeroRunWrap) {
    // 8200 zero bytes wrap the 16-bit zero run; an EOL after them depends on
    // where the count stands then.
    for (int twoD = 0; twoD < 2; ++twoD) {
        for (std::size_t zeros : {8190u, 8191u, 8192u, 8193u}) {
            std::vector<uint8_t> data(zeros, 0);
            data.push_back(0x80);
            data.push_back(0x01);
            data.push_back(0x00);
            data.push_back(0x08);
            data.push_back(0x01);
            ExpectSameTrace(data, twoD);
        }
    }
}

TEST(EolScanner, MatchesBitByBitRulesOnRealPageData) {
    for (int twoD = 0; twoD < 2; ++twoD) {
        const std::vector<uint8_t> page = ReferencePageData(twoD);
        ASSERT_GT(page.size(), 1000u);
        ExpectSameTrace(page, twoD);
    }
}

}  // namespace

namespace {

// ScanEolSpan: each span ends at the first byte that counts an EOL or breaks
// a run, and leaves the scanner as the bit rules do after that byte.
void ExpectSpansFollowTheRules(const std::vector<uint8_t>& data, bool twoD) {
    Session.PageFlags = twoD ? 2 : 0;
    ResetEolScanner();
    ReferenceEolScanner r;
    r.TwoDimensional = twoD;
    std::size_t at = 0;
    while (at < data.size()) {
        const int32_t n = ScanEolSpan(&data[at], static_cast<int32_t>(data.size() - at));
        ASSERT_GT(n, 0);
        for (int32_t k = 0; k < n; ++k) {
            const uint16_t run = r.EolRun, lines = r.LineCount;
            const bool rtc = r.RtcSeen;
            const bool eol = r.Scan(data[at + k]);
            const bool moved = eol || r.EolRun != run || r.LineCount != lines || r.RtcSeen != rtc;
            if (k + 1 < n) {
                ASSERT_FALSE(moved) << "byte " << at + k << " inside a span";
            } else if (at + n < data.size()) {
                ASSERT_TRUE(moved) << "span ended at byte " << at + k;
            }
        }
        at += static_cast<std::size_t>(n);
        ASSERT_TRUE(EolScanner.ZeroRun == r.ZeroRun && EolScanner.TagPending == r.TagPending &&
                    EolScanner.EolRun == r.EolRun && EolScanner.LineCount == r.LineCount &&
                    EolScanner.TotalLineCount == r.TotalLineCount && EolScanner.RtcSeen == r.RtcSeen)
            << "after byte " << at - 1;
        // the ZFAX scan clears these between pages; so does this check
        if (r.RtcSeen) {
            r.RtcSeen = false;
            EolScanner.RtcSeen = false;
        }
    }
}

TEST(EolScanSpan, EndsAtEveryEolAndRunBreakOnRandomRealAndWrappingData) {
    std::mt19937 rng(99);
    for (int twoD = 0; twoD < 2; ++twoD) {
        SCOPED_TRACE(twoD);
        ExpectSpansFollowTheRules(ReferencePageData(twoD), twoD);
        for (int round = 0; round < 20; ++round) {
            std::vector<uint8_t> data(3000);
            for (auto& b : data) {
                uint8_t v = static_cast<uint8_t>(rng());
                for (int k = 0; k < round % 4; ++k) v &= static_cast<uint8_t>(rng());
                b = v;
            }
            ExpectSpansFollowTheRules(data, twoD);
        }
        std::vector<uint8_t> wrap(8195, 0);
        for (uint8_t b : {0x80, 0x00, 0x08, 0x80, 0x01, 0x00, 0x08}) wrap.push_back(b);
        ExpectSpansFollowTheRules(wrap, twoD);
    }
}

}  // namespace
