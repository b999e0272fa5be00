// Banner rendering: template expansion, the MH coder against libtiff's
// decoder and the banner record layout (the font and template errors, which
// end the run: tests/t4-program/banner_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "filetext.h"
#include "platform/runend.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t4/banner.h"
#include "t4/eolscan.h"
#include "t4/mhcode.h"
#include "banner_fixture.h"
#include "t4fixture.h"

namespace {

// Month, day, hour and minute are single digits and all different, so a missing leading zero or
// two swapped fields changes the expanded text.
HeaderFields PageTwoOfThree()
{
    HeaderFields f;
    f.To = "5551234";
    f.From = "ORLIX TEST STATION";
    f.Page = 2;
    f.Pages = 3;
    f.Year = 2026;
    f.Month = 3;
    f.Day = 7;
    f.Hour = 9;
    f.Minute = 5;
    return f;
}

TEST(TemplateExpansion, DefaultTemplateForPageTwoOfThreeIsOneHundredCharacters)
{
    Text line;
    // The pieces add up to 100: "To: " 4, the number 21, " From: " 7, the sender 42, and 26 for
    // the blank, date, time and page count with their separators.
    ASSERT_EQ(ExpandTemplate(DefaultTemplate, PageTwoOfThree(), line), TemplateOk);
    EXPECT_EQ(line, "To: " + FitText("5551234", 21) + " From: " + FitText("ORLIX TEST STATION", 42) +
                        " 03/07/26  09:05  Pg 02/03");
    EXPECT_EQ(line.size(), 100u);
}

TEST(TemplateExpansion, FieldsAndPlainText)
{
    struct Case {
        const char* Template;
        uint16_t Page, Pages;
        const char* To;
        TemplateResult Result;
        // Null in the failing cases; what the expansion leaves in the line after an error is not
        // checked.
        const char* Line;   // for TemplateOk
    };
    const Case cases[] = {
        {"%Pg3%", 7, 9, "", TemplateOk, "007"},
        {"%TO3%", 1, 1, "ABCDEF", TemplateOk, "ABC"},
        {"[%to8%]", 1, 1, "ABC", TemplateOk, "[ABC     ]"},
        {"%mp1%", 1, 123, "", TemplateOk, "123"},              // longer numbers are not cut
        {"%yr9%-%mo0%-%dy5%", 1, 1, "", TemplateOk, "26-03-07"}, // widths of dates ignored
        {"%hr2%:%mi1%", 1, 1, "", TemplateOk, "09:05"},
        {"%to0%|", 1, 1, "ABC", TemplateOk, "|"},               // width "0" is a number
        {"100%", 1, 1, "", TemplateOk, "100%"},                 // no key after the "%"
        {"%XY5%", 1, 1, "", TemplateOk, "%XY5%"},               // key not in the list
        {"50% %pg2%", 4, 9, "", TemplateOk, "50% 04"},          // "% " is no key
        {"%%pg2%", 4, 9, "", TemplateOk, "%04"},                // first "%" is text
        {"a%O.5%b", 1, 1, "", TemplateOk, "ab"},                // key across two list entries
        {"%to-3%|", 1, 1, "ABC", TemplateOk, "|"},              // negative width pads nothing
        {"%pg 3%", 5, 9, "", TemplateOk, "005"},                // leading blank in the width
        {"%to5%", 1, 1, "%to5%", TemplateOk, "%to5%"},          // a "%" from outside is text
        {"[%to4%] %pg1%", 3, 9, "50%", TemplateOk, "[50% ] 3"},
        {"%to%", 1, 1, "ABC", TemplateBadWidth, nullptr},
        {"%tox%", 1, 1, "ABC", TemplateBadWidth, nullptr},
        {"%to21", 1, 1, "ABC", TemplateMissingPercent, nullptr},
        {"abc %to", 1, 1, "ABC", TemplateMissingPercent, nullptr},
        {"%t", 1, 1, "ABC", TemplateMissingPercent, nullptr},   // "T" alone is found in the list
    };
    for (const Case& c : cases) {
        // Each case starts from the same date, time and sender and replaces only the page numbers
        // and To, so the date cases can expect 26-03-07 throughout.
        HeaderFields f = PageTwoOfThree();
        f.Page = c.Page;
        f.Pages = c.Pages;
        f.To = c.To;
        Text line;
        TemplateResult result = ExpandTemplate(c.Template, f, line);
        EXPECT_EQ(result, c.Result) << c.Template;
        // Both results are tested: a null Line must never reach the comparison, and a wrong result
        // has already been reported above.
        if (c.Result == TemplateOk && result == TemplateOk) {
            EXPECT_EQ(line, c.Line) << c.Template;
        }
    }
}

// A line of coded runs decodes, with libtiff, to the same pixels.
void ExpectRunsDecode(int width, const std::vector<std::vector<int>>& lines)
{
    ScratchDir dir;
    std::FILE* f = std::fopen(dir.File("runs").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    MhWriterRecord w;
    MhStart(w, f, false);
    // Bits go out lowest first, so 0x00 0x80 reads as fifteen zeros and a one: an EOL's eleven
    // zeros and final 1, with four fill bits in front.
    MhWriteByte(w, 0x00);   // the EOL a decoder needs before the first line
    MhWriteByte(w, 0x80);
    Bitmap expected;
    expected.Width = width;
    for (const std::vector<int>& runs : lines) {
        std::vector<uint8_t> row;
        // Runs alternate from white, as T.4 lines do. A line that starts black therefore has a
        // first run of 0, which adds no pixels but is still handed to the coder.
        for (size_t i = 0; i < runs.size(); ++i) {
            MhWriteRun(w, i % 2 ? RunBlack : RunWhite, runs[i]);
            row.insert(row.end(), runs[i], i % 2 ? 1 : 0);
        }
        MhWriteEol(w);
        expected.AddRow(row);
    }
    // The coder collects bytes in its own buffer, so it must be flushed before the file is closed
    // and read back, or the last lines would be absent.
    ASSERT_TRUE(MhFlush(w));
    std::fclose(f);
    Bitmap decoded;
    std::string messages;
    ASSERT_TRUE(DecodeG3(ReadBytes(dir.File("runs")), width, expected.Rows, false, decoded, messages)) << messages;
    for (int y = 0; y < expected.Rows; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(decoded.At(x, y), expected.At(x, y)) << "line " << y << " pixel " << x;
}

TEST(MhCoder, EveryRunLengthOfBothColoursDecodesWithLibtiff)
{
    std::vector<std::vector<int>> lines;
    // Line r is r white pixels and 1728 - r black ones. Over the 1729 lines each length from 0 to
    // 1728 comes up once in white and once in black, and every line still fills the width.
    for (int r = 0; r <= 1728; ++r) lines.push_back({r, 1728 - r});
    ExpectRunsDecode(1728, lines);
}

TEST(MhCoder, ExtendedMakeUpCodesDecodeOnWideLines)
{
    // 1792..2560 use the extended make-up codes; past 2623 the 2560 code repeats.
    std::vector<std::vector<int>> lines;
    // Wide enough that the black rest of the lines in the first loop is 3310 to 4272 pixels, which
    // already needs the 2560 code more than once a line's run is split.
    const int width = 6000;
    for (int r = 1728; r <= 2700; r += 13) lines.push_back({r, width - r});
    // The edges of the code ranges: 1855 is 1792 + 63 and 2623 is 2560 + 63, the last lengths
    // before another make-up step; 2624 is 2560 + 64, 5120 is 2 x 2560, and 5184 adds 64 to that.
    // Each is tried in both colours.
    for (int r : {1792, 1855, 2560, 2623, 2624, 5120, 5184})
        lines.push_back({width - r, r}), lines.push_back({r, width - r});
    ExpectRunsDecode(width, lines);
}

TEST(MhCoder, EveryLineEndsOnAByteBoundaryWithTheTagBitForTwoDimensionalPages)
{
    for (bool twoD : {false, true}) {
        ScratchDir dir;
        std::FILE* f = std::fopen(dir.File("eol").c_str(), "w+b");
        MhWriterRecord w;
        MhStart(w, f, twoD);
        int lines = 0;
        // Steps of 37 give 47 lines whose codes differ in length, so the EOL has to fill up from
        // different bit positions to reach the byte boundary.
        for (int r = 0; r < 1728; r += 37, ++lines) {
            MhWriteRun(w, RunWhite, r);
            MhWriteRun(w, RunBlack, 1728 - r);
            MhWriteEol(w);
            // Checked straight after the EOL, while nothing of the next line has been written.
            ASSERT_EQ(w.Position, 8);
            // The last byte holds the EOL's final 1 (and the tag bit 1).
            ASSERT_EQ(w.Buffer[w.Count - 1], twoD ? 0xC0 : 0x80) << r;
        }
        MhFlush(w);
        std::fclose(f);
        // The scanner is not told the coding as an argument; it comes from the global session
        // flags, where bit value 2 stands for two-dimensional pages. They are set before the reset
        // and the first byte.
        Session.PageFlags = twoD ? 2 : 0;
        // The scanner's state is global as well, so without the reset the second pass would go on
        // from the first pass's count.
        ResetEolScanner();
        for (uint8_t b : ReadBytes(dir.File("eol"))) ScanEolByte(b);
        EXPECT_EQ(EolScanner.LineCount, lines);
        // Put back so that the two-dimensional flag does not reach tests that run later in the
        // same process.
        Session.PageFlags = 0;
    }
}

// A whole banner record decoded by libtiff against the glyph pixels.
struct Record {
    // The coded lines alone, without the six-byte head.
    Bytes Data;
    // Offset one past the record's last byte, counted from the start of the file and not of the
    // record.
    int32_t End = 0;
};

// Walks the file by the records' own end offsets: two 0x1A bytes, a 32-bit offset with its low
// byte first, then the coded lines. A wrong offset thus shows up as a bad head or a wrong record
// count. The checks are non-fatal because gtest's ASSERT macros need a void function.
std::vector<Record> SplitRecords(const Bytes& file)
{
    std::vector<Record> records;
    size_t at = 0;
    // Fewer than six bytes left over end the walk without a failure, so callers check the number
    // of records, and some also that the last End is the file size.
    while (at + 6 <= file.size()) {
        Record r;
        EXPECT_EQ(file[at], 0x1A);
        EXPECT_EQ(file[at + 1], 0x1A);
        // The top byte is widened to unsigned before the shift, since a value of 0x80 or more
        // shifted by 24 does not fit an int.
        r.End = int32_t(file[at + 2] | file[at + 3] << 8 | file[at + 4] << 16 | uint32_t(file[at + 5]) << 24);
        // An end inside the head or past the file would make the copy below run over a bad range,
        // and one that does not advance could loop forever. A record without any coded lines is
        // refused too.
        if (r.End <= int32_t(at) + 6 || r.End > int32_t(file.size())) {
            ADD_FAILURE() << "record at " << at << " ends at " << r.End;
            break;
        }
        r.Data.assign(file.begin() + at + 6, file.begin() + r.End);
        records.push_back(r);
        at = size_t(r.End);
    }
    return records;
}

// A decoder needs an EOL (and the tag bit) before the first line.
Bytes WithLeadingEol(const Bytes& body, bool twoD)
{
    Bytes stream(body.size() + 2);
    stream[0] = 0x00;
    // Lowest bit first, 0xC0 ends in two ones: the EOL's final 1 and a tag bit of 1, which
    // announces a one-dimensionally coded line.
    stream[1] = twoD ? 0xC0 : 0x80;
    std::copy(body.begin(), body.end(), stream.begin() + 2);
    return stream;
}

void ExpectRecordShows(const Bytes& body, uint16_t flags, const Bitmap& expected)
{
    // In the page flags, bit value 1 selects fine resolution and 2 two-dimensional coding; the
    // resolution only matters to the expected bitmap.
    bool twoD = flags & 2;
    Bytes stream = WithLeadingEol(body, twoD);
    Bitmap decoded;
    std::string messages;
    ASSERT_TRUE(DecodeG3(stream, 1728, expected.Rows, twoD, decoded, messages)) << messages;
    for (int y = 0; y < expected.Rows; ++y)
        for (int x = 0; x < 1728; ++x)
            ASSERT_EQ(decoded.At(x, y), expected.At(x, y)) << "flags " << flags << " line " << y << " pixel " << x;
    // Exactly that many lines: one more is past the end of the record.
    Bitmap more;
    EXPECT_FALSE(DecodeG3(stream, 1728, expected.Rows + 1, twoD, more, messages));
}

// The picture a record must show, from top to bottom: blank lines, the glyph rows, one black line.
// Blank lines are doubled at fine resolution but the black line is not, so 3 blank lines at fine
// give 6 + 32 + 1 = 39 rows.
Bitmap ExpectedBanner(const Bytes& font, const std::string& line, int blankLines, uint16_t flags)
{
    bool fine = flags & 1;
    Bitmap b = WhiteRows(blankLines * (fine ? 2 : 1));
    // The renderer draws one blank after the text, and the expected rows must include it.
    b.Append(ExpectedTextRows(font, line + " ", fine));
    b.Append(BlackRows(1));
    return b;
}

// The glyph rows of a text coded on their own, at normal resolution, show
// exactly the font's pixels of the text.
void ExpectTextRowsCoded(const Bytes& font, const std::string& text)
{
    ScratchDir dir;
    std::FILE* f = std::fopen(dir.File("rows").c_str(), "w+b");
    MhWriterRecord w;
    MhStart(w, f, false);
    // Bypasses the banner file, so the output has no record head, blank lines, closing black line
    // or added blank after the text.
    CodeTextRows(w, font.data(), text, false);
    MhFlush(w);
    std::fclose(f);
    ExpectRecordShows(ReadBytes(dir.File("rows")), 0, ExpectedTextRows(font, text, false));
}

TEST(RenderBanners, HeaderLineDecodesToTheGlyphPixelsAtBothResolutionsAndCodings)
{
    const Bytes font = BuildFont();
    // 256 glyphs of 16 x 16 pixels take 32 bytes each, 8192 in all. The fatal check stops the test
    // before glyphs are read from a font that is too short.
    ASSERT_EQ(font.size(), 8192u) << "ORLIX.FNT not built";
    Text line;
    ASSERT_EQ(ExpandTemplate(DefaultTemplate, PageTwoOfThree(), line), TemplateOk);
    // All four combinations of the two flag bits.
    for (uint16_t flags : {0, 1, 2, 3}) {
        for (int blankLines : {0, 3}) {
            ScratchDir dir;
            // The text is written without a line break at its end, so this also covers a last line
            // that the end of the file closes.
            WriteBytes(dir.File("FAX.H$$"), Bytes(line.begin(), line.end()));
            WriteBytes(dir.File("ORLIX.FNT"), font);
            RenderBanners(blankLines, flags, dir.File("FAX.H$$"), dir.File("ORLIX.FNT"), dir.File("FAX.HH$"));
            Bytes file = ReadBytes(dir.File("FAX.HH$"));
            std::vector<Record> records = SplitRecords(file);
            ASSERT_EQ(records.size(), 1u);
            // The last record's end offset must be the file's length, with nothing after it.
            EXPECT_EQ(records[0].End, int32_t(file.size()));
            Bitmap expected = ExpectedBanner(font, line, blankLines, flags);
            // 17 lines at normal resolution, 33 at fine, without blank lines.
            if (blankLines == 0) {
                EXPECT_EQ(expected.Rows, flags & 1 ? 33 : 17);
            }
            ExpectRecordShows(records[0].Data, flags, expected);
        }
    }
}

TEST(RenderBanners, AllTwoHundredFiftySixCharactersDrawTheirGlyphs)
{
    const Bytes font = BuildFont();
    ASSERT_EQ(font.size(), 8192u) << "ORLIX.FNT not built";
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(char(c));
    // A line holds a 64-pixel left margin and 104 characters of 16 pixels: 64 + 1664 = 1728. The
    // 256 characters go in parts of 104, 104 and 48.
    for (size_t from = 0; from < all.size(); from += 104) {
        std::string part = all.substr(from, 104);   // 104 characters fill a line
        // Coded directly and not through a text file, where the line feed among the 256 characters
        // would start a new record instead of drawing its glyph.
        ExpectTextRowsCoded(font, part);
    }
}

// A text whose last glyph ends in black (the full block; or a font whose
// blank is not white) leaves the rest of the line white paper.
TEST(RenderBanners, LineEndingInBlackHasAWhiteRightMargin)
{
    const Bytes font = BuildFont();
    ASSERT_EQ(font.size(), 8192u) << "ORLIX.FNT not built";
    // The fifty blocks must join across glyphs into 800 black pixels, between the 64 white ones of
    // the margin and 864 white ones to the right edge.
    for (const std::string& text : std::vector<std::string>{"\xDB", "AB\xDB", std::string(50, char(0xDB))}) {
        ExpectTextRowsCoded(font, text);
    }
}

TEST(RenderBanners, RecordsFollowEachOtherWithTheirEndOffsets)
{
    const Bytes font = BuildFont();
    ASSERT_EQ(font.size(), 8192u);
    ScratchDir dir;
    // Covers a plain line feed, a carriage return with line feed, an empty line and a last line
    // without a break. The empty line keeps its own record, and the carriage return is not drawn.
    const std::string text = "Page one\nPage two, a longer line\r\n\nlast";
    WriteBytes(dir.File("t"), Bytes(text.begin(), text.end()));
    WriteBytes(dir.File("f"), font);
    RenderBanners(1, 0, dir.File("t"), dir.File("f"), dir.File("b"));
    std::vector<Record> records = SplitRecords(ReadBytes(dir.File("b")));
    ASSERT_EQ(records.size(), 4u);
    const char* lines[] = {"Page one", "Page two, a longer line", "", "last"};
    for (int i = 0; i < 4; ++i) ExpectRecordShows(records[i].Data, 0, ExpectedBanner(font, lines[i], 1, 0));
}

TEST(RenderBanners, RecordsLongerThanTheWriterBufferKeepTheirLayout)
{
    // 2 x 2500 blank lines at fine resolution: about 20 KB a record, written
    // out in several 8192-byte pieces.
    const Bytes font = BuildFont();
    ASSERT_EQ(font.size(), 8192u) << "ORLIX.FNT not built";
    ScratchDir dir;
    // The line feed after B ends the second line without starting a third, hence two records.
    WriteBytes(dir.File("t"), {'A', '\n', 'B', '\n'});
    WriteBytes(dir.File("f"), font);
    RenderBanners(2500, 1, dir.File("t"), dir.File("f"), dir.File("b"));
    const Bytes file = ReadBytes(dir.File("b"));
    // 32768 bytes for two records means that each fills the 8192-byte buffer about twice or more,
    // so a record's head is long written out when its end becomes known.
    EXPECT_GT(file.size(), 2u * 8192 * 2);
    std::vector<Record> records = SplitRecords(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].End, int32_t(file.size()));
    ExpectRecordShows(records[1].Data, 1, ExpectedBanner(font, "B", 2500, 1));
}

TEST(RenderBanners, EmptyTextFileStillGivesOneBlankRecord)
{
    const Bytes font = BuildFont();
    ASSERT_EQ(font.size(), 8192u) << "ORLIX.FNT not built";
    ScratchDir dir;
    WriteBytes(dir.File("t"), {});
    WriteBytes(dir.File("f"), font);
    RenderBanners(0, 0, dir.File("t"), dir.File("f"), dir.File("b"));
    std::vector<Record> records = SplitRecords(ReadBytes(dir.File("b")));
    ASSERT_EQ(records.size(), 1u);
    // The record has its full 17 rows: 16 rows of the single added blank and the black line.
    ExpectRecordShows(records[0].Data, 0, ExpectedBanner(font, "", 0, 0));
}

TEST(RenderBanners, AllWhiteTextRowCodesAsOneWhiteRun)
{
    // With an all-white font every text row must code exactly like a blank line.
    ScratchDir dir;
    WriteBytes(dir.File("t"), {'A', 'B', 'C'});
    // A set bit in the font is white paper, so all 0xFF bytes make every glyph blank.
    WriteBytes(dir.File("f"), Bytes(8192, 0xFF));
    RenderBanners(1, 0, dir.File("t"), dir.File("f"), dir.File("b"));
    std::vector<Record> records = SplitRecords(ReadBytes(dir.File("b")));
    ASSERT_EQ(records.size(), 1u);
    const Bytes& d = records[0].Data;
    // An all-white line is 9 bits for 1728, 8 for the closing 0 and 12 for the EOL, 29 in all and
    // 32 with fill: 4 bytes. One blank line and 16 text rows make 17 such lines before the black
    // one. White coded glyph by glyph would come out longer.
    ASSERT_GT(d.size(), 17u * 4);
    const Bytes blank(d.begin(), d.begin() + 4);   // the one blank line: 1728 white, EOL
    for (int row = 1; row <= 16; ++row) EXPECT_EQ(Bytes(d.begin() + row * 4, d.begin() + row * 4 + 4), blank) << row;
    Bitmap expected = WhiteRows(17);
    expected.Append(BlackRows(1));
    ExpectRecordShows(d, 0, expected);
}

TEST(RenderBanners, OverlongSuppliedLineIsCutToFitTheScanLine)
{
    const Bytes font = BuildFont();
    ASSERT_EQ(font.size(), 8192u) << "ORLIX.FNT not built";
    ScratchDir dir;
    std::string text(150, 'W');
    WriteBytes(dir.File("t"), Bytes(text.begin(), text.end()));
    WriteBytes(dir.File("f"), font);
    RenderBanners(0, 0, dir.File("t"), dir.File("f"), dir.File("b"));
    std::vector<Record> records = SplitRecords(ReadBytes(dir.File("b")));
    ASSERT_EQ(records.size(), 1u);
    // 103 characters and the added blank make up the 104 that fit, so the cut leaves room for that
    // blank.
    ExpectRecordShows(records[0].Data, 0, ExpectedBanner(font, std::string(103, 'W'), 0, 0));
}

// The header files keep a long home directory whole (the old fields held 78).
TEST_F(CreateHeadersTest, LongHomeDirectoryKeepsTheHeaderFilesInIt)
{
    // The two long names add 162 characters to the scratch path, far beyond 78.
    const std::string deep = Dir.Path + "/" + std::string(100, 'd') + "/" + std::string(60, 'e');
    std::filesystem::create_directories(deep);
    // The fixture names no font file in the settings, so the font has to lie in the home
    // directory, which this test moves.
    std::filesystem::copy_file(Dir.File("ORLIX.FNT"), deep + "/ORLIX.FNT");
    ::Run.HomeDir = deep;
    CreateHeaders();
    // The 7 in the file names is the fixture's node number.
    EXPECT_EQ(BannerFile.BannerName, deep + "/FAX7.HH$");
    EXPECT_EQ(BannerFile.HeaderTextName, deep + "/FAX7.H$$");
    ASSERT_NE(BannerFile.File, nullptr);
    EXPECT_EQ(SplitRecords(ReadBytes(deep + "/FAX7.HH$")).size(), 3u);
}

TEST_F(CreateHeadersTest, OneRecordPerPageFromStartPageAndTheBannerFileOpenAtItsStart)
{
    ::Run.StartPage = 2;
    CreateHeaders();
    EXPECT_EQ(BannerFile.BannerName, Dir.File("FAX7.HH$"));
    ASSERT_NE(BannerFile.File, nullptr);
    // Whoever reads the banner next starts at the first record's head without seeking.
    EXPECT_EQ(std::ftell(BannerFile.File), 0);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("FAX7.H$$")));   // deleted after rendering
    std::vector<Record> records = SplitRecords(ReadBytes(Dir.File("FAX7.HH$")));
    ASSERT_EQ(records.size(), 2u);
    const Bytes font = BuildFont();
    ASSERT_EQ(font.size(), 8192u) << "ORLIX.FNT not built";
    DateParts date = getdate();
    for (int page = 2; page <= 3; ++page) {
        // Its To, From and page total equal the fixture's number, station id and page total, which
        // the header shows because both header names are set to "~!".
        HeaderFields f = PageTwoOfThree();
        f.Page = uint16_t(page);
        // A start date of zero in the run record means that the header carries today's date.
        f.Year = ::Run.StartYear ? ::Run.StartYear : date.Year;
        f.Month = ::Run.StartMonth ? ::Run.StartMonth : date.Month;
        f.Day = ::Run.StartDay ? ::Run.StartDay : date.Day;
        Text line;
        ExpandTemplate(DefaultTemplate, f, line);
        // Hour and minute come from the clock at rendering; compare the text
        // before them and after them.
        Bitmap expected = ExpectedBanner(font, line, 0, 0);
        // The first record belongs to the start page, 2, so page 3 is at index 1.
        Bytes stream = WithLeadingEol(records[page - 2].Data, false);
        Bitmap decoded;
        std::string messages;
        ASSERT_TRUE(DecodeG3(stream, 1728, expected.Rows, false, decoded, messages)) << messages;
        // The text before the time is 4 + 21 + 7 + 42 + 1 + 8 + 2 = 85 characters. With the
        // 64-pixel margin the time covers pixels 1424 to 1503, which the comparison leaves out.
        const int timeFrom = 64 + 16 * 85, timeTo = 64 + 16 * 90;   // "HH:MM" at characters 85..89
        for (int y = 0; y < expected.Rows; ++y)
            for (int x = 0; x < 1728; ++x)
                if (x < timeFrom || x >= timeTo) {
                    ASSERT_EQ(decoded.At(x, y), expected.At(x, y)) << page << " " << x;
                }
    }
}

TEST_F(CreateHeadersTest, StartPagePastTheLastPageStillGivesOneBlankRecord)
{
    ::Run.StartPage = 4;
    // Page 4 of 3 leaves no header line to write, and the empty text then renders like an empty
    // text file.
    CreateHeaders();
    std::vector<Record> records = SplitRecords(ReadBytes(Dir.File("FAX7.HH$")));
    ASSERT_EQ(records.size(), 1u);
    ExpectRecordShows(records[0].Data, 0, ExpectedBanner(BuildFont(), "", 0, 0));
}

TEST_F(CreateHeadersTest, SuppliedHeaderTextIsUsedWhenHeaderWritingIsOff)
{
    Settings.WriteHeaderText = false;
    WriteBytes(Dir.File("FAX7.H$$"), {'H', 'i', '\n', 'Y', 'o', '\n'});
    CreateHeaders();
    std::vector<Record> records = SplitRecords(ReadBytes(Dir.File("FAX7.HH$")));
    // The count follows the two supplied lines and not the run's three pages.
    ASSERT_EQ(records.size(), 2u);
    ExpectRecordShows(records[1].Data, 0, ExpectedBanner(BuildFont(), "Yo", 0, 0));
}

TEST_F(CreateHeadersTest, ExistingBannerIsOpenedWhenCreatingIsOff)
{
    Settings.CreateBanners = false;
    // Just a head whose end offset is 6, its own length. It has no coded lines, so the test looks
    // only at the open file and its position.
    WriteBytes(Dir.File("FAX7.HH$"), {0x1A, 0x1A, 6, 0, 0, 0});
    CreateHeaders();
    ASSERT_NE(BannerFile.File, nullptr);
    EXPECT_EQ(std::ftell(BannerFile.File), 0);
}

TEST_F(CreateHeadersTest, OverlongExpansionIsCutToOneHundredCharacters)
{
    // 90 + 1 + 40 is 131 characters. The cut at 100 keeps the number's 90, the blank and the first
    // 9 of the sender; this limit applies to the expansion and comes before the 103 characters a
    // scan line takes.
    Settings.HeaderTemplate = "%to90% %fr40%";
    Settings.WriteHeaderText = true;
    CreateHeaders();
    std::vector<Record> records = SplitRecords(ReadBytes(Dir.File("FAX7.HH$")));
    ASSERT_EQ(records.size(), 3u);
    std::string expected = FitText("5551234", 90) + " " + FitText("ORLIX TEST STATION", 9);
    ExpectRecordShows(records[0].Data, 0, ExpectedBanner(BuildFont(), expected, 0, 0));
}

}  // namespace

// A line break (or any control byte) in the number, /TO or /FR would start
// the next page's header inside this one: each page still gets its own
// record, showing the text with blanks where the control bytes were.
TEST_F(CreateHeadersTest, LineBreaksInNamesAndNumbersStayInsideTheirPage)
{
    ::Run.Parameters = {"orlix", "/SEND", "FAXFILE", "555\n1234"};
    // Eight bytes with the escape character counted as one, just as the number has eight with its
    // line feed, so the widths of 8 below neither pad nor cut.
    Settings.HeaderFrom = "A\r\nB\x1b[2J";
    Settings.HeaderTemplate = "%to8%|%fr8%";
    CreateHeaders();
    std::vector<Record> records = SplitRecords(ReadBytes(Dir.File("FAX7.HH$")));
    // If the line feeds came through, each page's text would fall into three lines and the file
    // would hold nine records.
    ASSERT_EQ(records.size(), 3u);
    // The template has no page number, so all three records show the same text, with one blank for
    // each control byte.
    for (const Record& r : records)
        ExpectRecordShows(r.Data, 0, ExpectedBanner(BuildFont(), "555 1234|A  B [2J", 0, 0));
}
