// The page header: the template with the number (/TO) and the sender (/FR)
// from outside, and the font file. Input: a flags byte (bit 0 fine, bit 1
// 2-D, bits 2-4 blank lines above the text), then the template, the number,
// the sender and a patch to the font, separated by NUL bytes.
//  - expanded from the template, every page gets exactly one banner record,
//    whatever the number and the sender hold;
//  - a header text line rendered with any font decodes (libtiff) to exactly
//    that font's glyphs, with the blank lines above and one black line below.
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t4/banner.h"
#include "t4fixture.h"

namespace {

uint8_t Flags = 0;
std::vector<Text> Parts;

struct Record {
    Bytes Data;
};

// Banner records: 0x1A 0x1A, the end offset (4 bytes, little-endian), data.
std::vector<Record> SplitRecords(const Bytes& file)
{
    std::vector<Record> records;
    std::size_t at = 0;
    while (at + 6 <= file.size()) {
        FUZZ_CHECK(file[at] == 0x1A && file[at + 1] == 0x1A, "record mark");
        const uint32_t end = file[at + 2] | file[at + 3] << 8 | file[at + 4] << 16 | uint32_t(file[at + 5]) << 24;
        FUZZ_CHECK(end >= at + 6 && end <= file.size(), "record end");
        records.push_back({Bytes(file.begin() + static_cast<long>(at) + 6, file.begin() + end)});
        at = end;
    }
    FUZZ_CHECK(at == file.size(), "records fill the file");
    return records;
}

void Prepare()
{
    Settings.NodeNumber = "1";
    Settings.BannerScanLines = static_cast<int16_t>((Flags >> 2) & 7);
    Settings.FontFile = FuzzHome() + "/TEST.FNT";
    Session.PageFlags = Flags & 3;
    Run.StartPage = 1;
    Run.TotalNumberOfPages = 3;
}

void FromTemplate()
{
    Prepare();
    // The template is an ORLIX.CNF line: it holds no line end.
    Text headerTemplate = Parts[0];
    std::erase_if(headerTemplate, [](char c) { return c == '\r' || c == '\n'; });
    Settings.HeaderTemplate = CutText(headerTemplate, 176);
    Run.Parameters = {"orlix", "/SEND", "FAXFILE", Parts[1]};
    Settings.HeaderFrom = CutText(Parts[2], 100);
    Settings.WriteHeaderText = true;
    CreateHeaders();
}

void FromTextLine()
{
    Prepare();
    Run.TotalNumberOfPages = 1;
    Settings.WriteHeaderText = false;
    CreateHeaders();
}

void CloseBanner()
{
    if (BannerFile.File != nullptr) std::fclose(BannerFile.File);
    BannerFile.File = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    FuzzInit();
    FuzzReset();
    static const Bytes realFont = BuildFont();
    if (realFont.size() != 8192) FuzzFail("ORLIX.FNT not built");
    Flags = data[0];
    Parts.assign(4, Text());
    std::size_t part = 0;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0 && part < 3) ++part;
        else Parts[part].push_back(static_cast<char>(data[i]));
    }
    // The patch: two bytes of offset, then bytes laid over the font there.
    Bytes font = realFont;
    const Text& patch = Parts[3];
    if (patch.size() > 2) {
        const std::size_t at = (uint8_t(patch[0]) | uint8_t(patch[1]) << 8) % font.size();
        for (std::size_t i = 2; i < patch.size() && at + i - 2 < font.size(); ++i) font[at + i - 2] = uint8_t(patch[i]);
    }
    WriteBytes(FuzzHome() + "/TEST.FNT", font);
    const Text bannerName = FuzzHome() + "/FAX1.HH$";

    if (FuzzRun(FromTemplate) < 0) {
        CloseBanner();
        FUZZ_CHECK(SplitRecords(ReadBytes(bannerName)).size() == 3, "one record per page");
    }
    CloseBanner();

    // The sender's text as a supplied header line, cut where the renderer
    // cuts it; a line break in it only ends the line.
    Text line = Parts[2].substr(0, Parts[2].find_first_of("\r\n"));
    line = CutText(line, HeaderFitLimit);
    const Text textName = FuzzHome() + "/FAX1.H$$";
    WriteBytes(textName, Bytes(line.begin(), line.end()));
    if (FuzzRun(FromTextLine) >= 0) FuzzFail("a supplied header line was refused");
    CloseBanner();
    const std::vector<Record> records = SplitRecords(ReadBytes(bannerName));
    FUZZ_CHECK(records.size() == 1, "one record for one line");
    const bool fine = Flags & 1, twoD = Flags & 2;
    Bitmap expected = WhiteRows(((Flags >> 2) & 7) * (fine ? 2 : 1));
    expected.Append(ExpectedTextRows(font, line + " ", fine));
    expected.Append(BlackRows(1));
    Bytes stream(records[0].Data.size() + 2);
    stream[0] = 0x00;
    stream[1] = twoD ? 0xC0 : 0x80;
    std::copy(records[0].Data.begin(), records[0].Data.end(), stream.begin() + 2);
    Bitmap decoded;
    std::string messages;
    FUZZ_CHECK(DecodeG3(stream, 1728, expected.Rows, twoD, decoded, messages), "banner decodes: " + messages);
    for (int y = 0; y < expected.Rows; ++y)
        for (int x = 0; x < 1728; ++x)
            if (decoded.At(x, y) != expected.At(x, y))
                FuzzFail("banner pixel " + std::to_string(x) + "," + std::to_string(y) + " of the line [" + line +
                         "] is not the font's glyph");
    return 0;
}
