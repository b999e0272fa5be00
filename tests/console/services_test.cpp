// Code page 437 glyphs, the day clocks, directory search and the environment
// (the clocks at fixed times of day: tests/console-program/services_test.cpp).
#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "console/console.h"
#include "console_fixture.h"

namespace {

// Converts each byte from 0x80 to 0xFF twice, once with iconv and once with AppendGlyph, and
// compares the UTF-8 bytes.
TEST(CodePage437, UpperHalfAgreesWithTheSystemConverter)
{
    iconv_t cd = iconv_open("UTF-8", "CP437");
    // iconv_open reports failure as -1 cast to its handle type, not as null. The assertion ends
    // the test before a bad handle is used.
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int c = 0x80; c <= 0xFF; ++c) {
        char in[1] = {static_cast<char>(c)};
        char out[8] = {};
        char* inp = in;
        char* outp = out;
        size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1)) << c;
        Text ours;
        AppendGlyph(ours, static_cast<uint8_t>(c));
        // iconv lowers outLeft by the bytes it wrote, so the difference is the length of the
        // result: a three-byte glyph leaves 5 of 8.
        EXPECT_EQ(ours, Text(out, sizeof out - outLeft)) << std::hex << c;
    }
    iconv_close(cd);
}

TEST(CodePage437, ControlBytesShowAsGlyphs)
{
    // Every byte has a printable form: no control code reaches the terminal.
    std::set<uint16_t> seen;
    for (int c = 0; c < 256; ++c) {
        uint16_t u = Cp437ToUnicode[c];
        // Rules out the control ranges below 0x20 and from 0x7F to 0x9F. U+00A0, the glyph of byte
        // 0xFF, just passes.
        EXPECT_TRUE(u >= 0x20 && !(u >= 0x7F && u < 0xA0)) << c;
        // Byte 0 shows as a blank just as 0x20 does, so both stay out of the duplicate check.
        if (c != 0 && c != 0x20) {
            EXPECT_TRUE(seen.insert(u).second) << "duplicate glyph for " << c;
        }
    }
    struct Glyph { uint8_t c; const char* utf8; };
    const Glyph glyphs[] = {{0x01, "\u263A"}, {0x07, "\u2022"}, {0x0A, "\u25D9"}, {0x0D, "\u266A"},
                            {0x1B, "\u2190"}, {0x1F, "\u25BC"}, {0x7F, "\u2302"}, {0x00, " "}};
    for (const Glyph& g : glyphs) {
        Text t;
        AppendGlyph(t, g.c);
        EXPECT_EQ(t, g.utf8) << int(g.c);
    }
}

TEST(DayClock, IntervalsAcrossMidnight)
{
    struct Case { int32_t start, now, seconds; };
    // An end before the start counts as the next day: 5 - 86398 + 86400 = 7. One second backwards
    // therefore reads as 86399, while equal times give 0, not a full day.
    const Case cases[] = {{86398, 5, 7}, {100, 160, 60}, {0, 0, 0}, {86399, 0, 1}, {43200, 43199, 86399}};
    for (const Case& c : cases) EXPECT_EQ(DaySecondsBetween(c.start, c.now), c.seconds) << c.start << " " << c.now;
    EXPECT_DOUBLE_EQ(DayClockBetween(86399.75, 0.25), 0.5);
    EXPECT_DOUBLE_EQ(DayClockBetween(10.5, 12.0), 1.5);
}

class FileSearchTest : public ::testing::Test {
protected:
    TempDir dir;
    // The temporary stream closes at the end of the statement, so the file has its full size
    // before a search looks at it.
    void Touch(const Text& name, std::size_t size = 0)
    {
        std::ofstream(dir.Path() + "/" + name) << Text(size, 'x');
    }
    // Collects names until SearchError turns nonzero. Code 18 must be what ended the loop, with
    // the handle given up, whether names ran out or none matched.
    std::vector<Text> Search(const Text& pattern)
    {
        std::vector<Text> names;
        SearchRecord r;
        findfirst(pattern, 0, r);
        while (SearchError == 0) {
            names.push_back(r.Name);
            findnext(r);
        }
        EXPECT_EQ(SearchError, 18);
        EXPECT_EQ(r.Handle, nullptr);
        return names;
    }
};

TEST_F(FileSearchTest, PatternsMatchRegularFilesCaseInsensitively)
{
    Touch("EXIT1.SEM");
    Touch("exit22.sem");
    Touch("FX000001.QFX", 1234);
    Touch("fx000002.zfx");
    Touch("FX0003.QFX");
    Touch("README");
    // The directory's name fits EXIT*.SEM, yet no expected list holds it.
    mkdir((dir.Path() + "/EXITDIR.SEM").c_str(), 0755);
    const Text d = dir.Path() + "/";
    struct Case { Text pattern; std::vector<Text> names; };
    // The order of names counts too: upper case sorts before lower case. Each "?" needs one
    // character here, so FX0003.QFX misses the six-place pattern, while "*.*" and "README.*" also
    // take a name without a dot.
    const Case cases[] = {
        {"EXIT*.SEM", {"EXIT1.SEM", "exit22.sem"}},
        {"FX??????.??X", {"FX000001.QFX", "fx000002.zfx"}},
        {"fx*.qfx", {"FX000001.QFX", "FX0003.QFX"}},
        {"*", {"EXIT1.SEM", "FX000001.QFX", "FX0003.QFX", "README", "exit22.sem", "fx000002.zfx"}},
        {"*.*", {"EXIT1.SEM", "FX000001.QFX", "FX0003.QFX", "README", "exit22.sem", "fx000002.zfx"}},
        {"README.*", {"README"}},
        {"EXIT?.SEM", {"EXIT1.SEM"}},
        {"NOTHING*", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Search(d + c.pattern), c.names) << c.pattern;
    EXPECT_EQ(Search(dir.Path() + "/nodir/*"), std::vector<Text>{});

    SearchRecord r;
    findfirst(d + "FX000001.QFX", 0, r);
    ASSERT_EQ(SearchError, 0);
    EXPECT_EQ(r.Size, 1234u);
    EXPECT_EQ(r.Attribute & 0x20, 0x20);
    findnext(r);
    EXPECT_EQ(SearchError, 18);
}

TEST_F(FileSearchTest, DirectoryPartKeepsItsCase)
{
    mkdir((dir.Path() + "/Sub").c_str(), 0755);
    std::ofstream(dir.Path() + "/Sub/A.TXT") << "x";
    EXPECT_EQ(Search(dir.Path() + "/Sub/a.txt"), std::vector<Text>{"A.TXT"});
    // Only the last part of the path ignores case. This expects a file system that tells Sub from
    // SUB.
    EXPECT_EQ(Search(dir.Path() + "/SUB/a.txt"), std::vector<Text>{});
}

TEST(Environment, ValuesAndAbsentVariables)
{
    setenv("ORLIX_TEST_VALUE", "/home/bbs/Fax", 1);
    EXPECT_EQ(EnvironmentText("ORLIX_TEST_VALUE"), "/home/bbs/Fax");
    unsetenv("ORLIX_TEST_VALUE");
    EXPECT_EQ(EnvironmentText("ORLIX_TEST_VALUE"), "");
    // A value is a path often enough: never cut.
    setenv("ORLIX_TEST_VALUE", Text(400, 'v').c_str(), 1);
    EXPECT_EQ(EnvironmentText("ORLIX_TEST_VALUE"), Text(400, 'v'));
    unsetenv("ORLIX_TEST_VALUE");
}

}  // namespace
