#include "t4/banner.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t4/mhcode.h"

BannerFileRecord BannerFile;

namespace {

// Position of a key in TemplateKeys where a field's replacement is defined.
enum TemplateKeyAt : std::size_t {
    // These are offsets into TemplateKeys, three apart, so a change to that string has to be
    // matched here. A two-letter key found at some other offset straddles two entries and is
    // replaced by nothing.
    KeyTo = 0, KeyFrom = 3, KeyPages = 6, KeyPage = 9, KeyYear = 12,
    KeyMonth = 15, KeyDay = 18, KeyHour = 21, KeyMinute = 24,
};

Text TwoDigits(int n)
{
    // The remainder keeps the last two digits and the padding restores a leading zero: 2005 gives
    // 5, then "05".
    return PadZero(NumberToText(n % 100), 2);
}

// Width applies to names and page numbers. Date and time fields come out as two digits whatever
// the width, yet the template must still give one that ExpandTemplate accepts.
Text FieldReplacement(std::size_t keyAt, int width, const HeaderFields& f)
{
    switch (keyAt) {
    case KeyTo: return FitText(f.To, width);
    case KeyFrom: return FitText(f.From, width);
    case KeyPages: return PadZero(NumberToText(f.Pages), width);
    case KeyPage: return PadZero(NumberToText(f.Page), width);
    case KeyYear: return TwoDigits(f.Year);   // third and fourth digit
    case KeyMonth: return TwoDigits(f.Month);
    case KeyDay: return TwoDigits(f.Day);
    case KeyHour: return TwoDigits(f.Hour);
    case KeyMinute: return TwoDigits(f.Minute);
    default: return Text();                   // matched across two keys: nothing
    }
}

Text JoinName(const Text& node, const char* extension)
{
    return Run.HomeDir + "/FAX" + node + extension;
}

// Reads the lines of a text file; a last line without its end counts, and an
// empty file is one empty line. CR before LF is dropped.
std::vector<Text> ReadLines(std::FILE* f)
{
    std::vector<Text> lines;
    Text current;
    // Tells a last line without a line end from the end of the file: "a\nb" gives two lines, while
    // "a\n" gives one and no empty line after it.
    bool open = false;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        open = true;
        if (c == '\n') {
            if (!current.empty() && current.back() == '\r') current.pop_back();
            lines.push_back(current);
            current.clear();
            open = false;
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    if (open || lines.empty()) {
        if (!current.empty() && current.back() == '\r') current.pop_back();
        lines.push_back(current);
    }
    return lines;
}

// One pixel row of a text line: 64 white pixels of margin, the row's glyph
// pixels (set bit white) and the last run stretched to 1728 pixels.
void CodePixelRow(MhWriterRecord& w, const uint8_t* bitmap, int characters)
{
    // The margin is counted as a white run already under way, so white pixels at the start of the
    // text lengthen it instead of starting a second white run.
    RunColour colour = RunWhite;
    int run = BannerMarginPixels;
    int pixels = characters * 16;
    for (int p = 0; p < pixels; ++p) {
        // The highest bit is the leftmost pixel: pixel 10 is tested in byte 1 with mask 0x20.
        RunColour pixel = (bitmap[p / 8] & (0x80 >> (p % 8))) ? RunWhite : RunBlack;
        if (pixel == colour) {
            ++run;
            continue;
        }
        MhWriteRun(w, colour, run);
        colour = pixel;
        run = 1;
    }
    // The rest of the line past the text is white paper: a text ending in
    // black (a font whose blank is not white) ends its black run first.
    const int rest = LinePixels - BannerMarginPixels - pixels;
    if (colour == RunBlack && rest > 0) {
        MhWriteRun(w, colour, run);
        colour = RunWhite;
        run = 0;
    }
    // The runs of a row have to add up to the full line width. With 80 characters the text takes
    // 1280 pixels, so 1728 - 64 - 1280 = 384 white pixels are added here.
    MhWriteRun(w, colour, run + rest);
    MhWriteEol(w);
}

void CodeBlankLine(MhWriterRecord& w)
{
    MhWriteRun(w, RunWhite, LinePixels);
    MhWriteEol(w);
}

void CodeBlackLine(MhWriterRecord& w)
{
    // A coded line starts with a white run by the rules of T.4, so a line that is black from the
    // left edge needs a white run of length 0 first.
    MhWriteRun(w, RunWhite, 0);
    MhWriteRun(w, RunBlack, LinePixels);
    MhWriteEol(w);
}

[[noreturn]] void BannerWriteFailed(const Text& name)
{
    // A short write can leave errno at 0. EIO stands in then, so that CheckIoError has an error to
    // report.
    IoCheck.LastIoResult = errno != 0 ? errno : EIO;
    IoCheck.IoErrorFile = name;
    CheckIoError("write");
    ExitProgram(ErrorlevelNone);   // CheckIoError ends the run; this is never reached
}

// Names and numbers from the command line go into the header file one page
// a line: a line break or other control byte in them would start another
// page's header, so each becomes a blank.
Text BlankControls(Text t)
{
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return t;
}

}  // namespace

// Replaces the fields in a copy of the template, from left to right. With To set to "Bob", "A
// %to5% B" loses "%to", then "5%", and gets "Bob" padded to five characters in their place; the
// search goes on at position 7. On any result but TemplateOk the line is left half expanded and
// should not be used.
TemplateResult ExpandTemplate(const Text& headerTemplate, const HeaderFields& fields, Text& line)
{
    const Text keys = TemplateKeys;
    line = headerTemplate;
    // The search goes on after each inserted text: a "%" in a name or number
    // from outside is text, never a field (a HeaderTo of "%to5%" would
    // otherwise expand into itself for ever).
    std::size_t from = 0;
    for (;;) {
        std::size_t start = line.find('%', from);
        if (start == Text::npos) break;
        Text key = UpperCase(line.substr(start + 1, 2));
        // A "%" at the very end has an empty key. It is tested separately because searching for an
        // empty text succeeds at position 0, which would select KeyTo.
        std::size_t keyAt = key.empty() ? Text::npos : keys.find(key);
        if (keyAt == Text::npos) {
            // A "%" that starts no known field is ordinary text. It is swapped for a marker byte,
            // turned back at the end, and the search moves on by one character, so a field may
            // begin right behind it.
            line[start] = static_cast<char>(TemplateHiddenPercent);
            from = start + 1;
            continue;
        }
        line.erase(start, std::min<std::size_t>(3, line.size() - start));
        // The width runs up to the closing "%"; the scan stops at the end.
        std::size_t close = line.find('%', start);
        if (close == Text::npos) return TemplateMissingPercent;
        Text widthText = line.substr(start, close - start);
        int32_t width = TextToNumber(widthText);
        // Zero is also what unreadable text converts to, so a width of zero is accepted just when
        // it is written as "0".
        if (width == 0 && widthText != "0") return TemplateBadWidth;
        // A negative width pads nothing; a width past the longest text is
        // held to it (the line is cut to 100 characters afterwards anyway).
        if (width < 0) width = 0;
        if (width > static_cast<int32_t>(MaxTextLength)) width = MaxTextLength;
        line.erase(start, close - start + 1);
        const Text replacement = FieldReplacement(keyAt, width, fields);
        line.insert(start, replacement);
        from = start + replacement.size();
    }
    for (char& c : line)
        if (static_cast<uint8_t>(c) == TemplateHiddenPercent) c = '%';
    return TemplateOk;
}

void CodeTextRows(MhWriterRecord& w, const uint8_t* font, const Text& lineText, bool fine)
{
    // Characters beyond the width of the row bitmap are dropped, which keeps the writes below
    // inside the array.
    int characters = static_cast<int>(std::min<std::size_t>(lineText.size(), RowBitmapBytes / 2));
    uint8_t bitmap[RowBitmapBytes];
    for (int r = 0; r < 16; ++r) {
        std::memset(bitmap, 0xFF, sizeof bitmap);
        for (int k = 0; k < characters; ++k) {
            // The character code selects the glyph, and the cast keeps codes above 127 from
            // becoming negative offsets. Each glyph has 16 rows of two bytes, so row 3 is bytes 6
            // and 7.
            const uint8_t* glyph = &font[static_cast<uint8_t>(lineText[k]) * GlyphBytes];
            bitmap[2 * k] = glyph[2 * r];
            bitmap[2 * k + 1] = glyph[2 * r + 1];
        }
        CodePixelRow(w, bitmap, characters);
        // Fine resolution has twice as many scan lines per unit of height, so each row is sent
        // twice to keep the text equally tall.
        if (fine) CodePixelRow(w, bitmap, characters);
    }
}

void MakeHeaderFileNames()
{
    BannerFile.HeaderTextName = JoinName(Settings.NodeNumber, ".H$$");
    BannerFile.BannerName = JoinName(Settings.NodeNumber, ".HH$");
}

// Turns each line of the text file into one banner record: two 0x1A bytes, the four-byte end
// offset, blank lines, the text rows and a closing black line. With blankLines at 10 that is 10 +
// 16 + 1 = 27 scan lines, or 20 + 32 + 1 = 53 in fine mode. Text and font are read in full before
// the old banner file is removed, so a missing or short input leaves that file in place.
void RenderBanners(int blankLines, uint16_t flags, const Text& textName, const Text& fontName,
                   const Text& bannerName)
{
    bool fine = flags & 1;
    bool twoDimensional = flags & 2;
    if (blankLines < 0) blankLines = 0;
    if (fine) blankLines *= 2;

    std::FILE* text = std::fopen(textName.c_str(), "rb");
    if (text == nullptr) {
        writeln("I/O Error [" + NumberToText(errno) + "]");
        FatalError("cannot open [" + textName + "]");
    }
    std::FILE* fontFile = std::fopen(fontName.c_str(), "rb");
    if (fontFile == nullptr) {
        writeln("I/O error [" + NumberToText(errno) + "]");
        std::fclose(text);
        FatalError("cannot open font file [" + fontName + "]");
    }
    std::vector<uint8_t> font(FontFileBytes);
    std::size_t got = std::fread(font.data(), 1, font.size(), fontFile);
    std::fclose(fontFile);
    if (got < font.size()) {
        std::fclose(text);
        FatalError("Invalid font file [" + fontName + "]");
    }
    std::vector<Text> lines = ReadLines(text);
    std::fclose(text);

    std::remove(bannerName.c_str());
    std::FILE* banner = std::fopen(bannerName.c_str(), "w+b");
    if (banner == nullptr) {
        IoCheck.LastIoResult = errno != 0 ? errno : EIO;
        IoCheck.IoErrorFile = bannerName;
        CheckIoError("create");
        return;
    }

    MhWriterRecord w;
    MhStart(w, banner, twoDimensional);
    for (const Text& raw : lines) {
        Text lineText = CutText(raw, HeaderReadLimit);
        if (lineText.size() > HeaderFitLimit) {
            lineText = CutText(lineText, HeaderFitLimit);
            logshow(TruncatingHeaderMessage);
        }
        lineText += ' ';

        long recordStart = std::ftell(banner);
        // The four zero bytes hold the place of the end offset, which is not known until the
        // record has been coded.
        const uint8_t header[6] = {0x1A, 0x1A, 0, 0, 0, 0};
        for (uint8_t b : header) MhWriteByte(w, b);
        for (int i = 0; i < blankLines; ++i) CodeBlankLine(w);
        CodeTextRows(w, font.data(), lineText, fine);
        CodeBlackLine(w);
        // Coded data still held by the writer has to reach the file first, or ftell would give an
        // end offset that is too small.
        if (!MhFlush(w)) BannerWriteFailed(bannerName);

        long recordEnd = std::ftell(banner);
        uint8_t end[4];
        // The offset is stored lowest byte first: 0x1234 becomes 34 12 00 00.
        for (int i = 0; i < 4; ++i) end[i] = static_cast<uint8_t>(static_cast<uint32_t>(recordEnd) >> (8 * i));
        // The offset goes in behind the two marker bytes, and the position then returns to the end
        // so that the next record is appended.
        if (std::fseek(banner, recordStart + 2, SEEK_SET) != 0 || std::fwrite(end, 1, 4, banner) != 4 ||
            std::fseek(banner, 0, SEEK_END) != 0)
            BannerWriteFailed(bannerName);
    }
    // Buffered data may be written as late as this, so a failing close is treated as a failed
    // write.
    if (std::fclose(banner) != 0) BannerWriteFailed(bannerName);
}

// Depending on the settings this starts from an existing banner file, from an existing header text
// file, or from the template. Each route ends with the banner file open for reading; if it cannot
// be opened the run terminates.
void CreateHeaders()
{
    MakeHeaderFileNames();
    if (!Settings.CreateBanners) {
        writeln("Assuming banner already exists...");
    } else {
        writeln("Creating top of page banners...");
        if (Settings.WriteHeaderText) {
            std::FILE* text = std::fopen(BannerFile.HeaderTextName.c_str(), "wb");
            if (text == nullptr) {
                IoCheck.LastIoResult = errno != 0 ? errno : EIO;
                IoCheck.IoErrorFile = BannerFile.HeaderTextName;
                CheckIoError("create");
                return;
            }
            HeaderFields fields;
            // The setting "~!" asks for a value from the run itself: the third parameter as the
            // recipient, the station ID as the sender.
            fields.To = BlankControls(Settings.HeaderTo == "~!" ? CutText(Parameter(3), 100) : Settings.HeaderTo);
            fields.From = BlankControls(Settings.HeaderFrom == "~!" ? Settings.StationId : Settings.HeaderFrom);
            fields.Pages = Run.TotalNumberOfPages;
            DateParts date = getdate();
            TimeParts time = gettime();
            // A start date part of 0 means not given. Each part falls back to today's value on its
            // own.
            fields.Year = Run.StartYear != 0 ? Run.StartYear : date.Year;
            fields.Month = Run.StartMonth != 0 ? Run.StartMonth : date.Month;
            fields.Day = Run.StartDay != 0 ? Run.StartDay : date.Day;
            fields.Hour = time.Hour;
            fields.Minute = time.Minute;
            // The lines follow page order from StartPage: pages 3 to 5 give three lines, the first
            // for page 3. If StartPage is past the total the file stays empty, and RenderBanners
            // makes one record with a blank text line from it.
            for (unsigned page = Run.StartPage; page <= Run.TotalNumberOfPages; ++page) {
                fields.Page = static_cast<uint16_t>(page);
                Text line;
                TemplateResult result = ExpandTemplate(Settings.HeaderTemplate, fields, line);
                if (result != TemplateOk) {
                    std::fclose(text);
                    logshow(result == TemplateMissingPercent ? TemplateMissingPercentMessage
                                                             : TemplateNumberMessage);
                    terminate(ErrorlevelFailure);
                }
                if (line.size() > HeaderLineLimit) {
                    line = CutText(line, HeaderLineLimit);
                    logshow(TruncatingHeaderMessage);
                }
                line += '\n';
                if (std::fwrite(line.data(), 1, line.size(), text) != line.size()) {
                    std::fclose(text);
                    BannerWriteFailed(BannerFile.HeaderTextName);
                }
            }
            if (std::fclose(text) != 0) BannerWriteFailed(BannerFile.HeaderTextName);
        }
        setstatus("Creating top of page headers...");
        Text fontName = Settings.FontFile.empty() ? Run.HomeDir + "/ORLIX.FNT" : Settings.FontFile;
        RenderBanners(Settings.BannerScanLines, Session.PageFlags, BannerFile.HeaderTextName, fontName,
                      BannerFile.BannerName);
        writeln("Ready.");
        // The text file is used up here even when it was supplied beforehand, so a later run with
        // WriteHeaderText off needs a new one.
        std::remove(BannerFile.HeaderTextName.c_str());
    }
    BannerFile.File = std::fopen(BannerFile.BannerName.c_str(), "rb");
    if (BannerFile.File == nullptr) {
        // The error number is saved at once, as building the message may change errno.
        int code = errno;
        logshow("io [" + NumberToText(code) + "] file [" + BannerFile.BannerName + "]");
        terminate(ErrorlevelFailure);
    }
}
