// The send-file analysis of files that cannot be sent: each ends the run, so
// each runs in a death test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "analyse_fixture.h"
#include "console/console.h"
#include "console/status.h"
#include "faxfile/analyse.h"
#include "faxpages.h"
#include "fixture.h"
#include "shell/exit.h"

namespace {

// Files that end the run with errorlevel 1 and a message on the screen.
struct RefusedFile {
    const char* Name;
    // The table's lambdas convert to this plain function pointer, so they may capture nothing;
    // `dir` is the only thing handed to them.
    std::vector<uint8_t> (*Make)(const std::string& dir);
    const char* Message;
};

// The declared count and the real number of pages are set apart, so they can be made to disagree.
// `header` goes to offset 12, and each sequence appends 17 bytes after the 16-byte header:
// ZfaxWithPages(3, 2) gives 50 bytes that claim three pages and hold two.
std::vector<uint8_t> ZfaxWithPages(int header, int sequences) {
    std::vector<uint8_t> f = {'Z', 'y', 'X', 'E', 'L', 0, 2, 0, 0, 0, 0xC0, 0x06, 0, 0, 0, 0};
    Put16(f, 12, static_cast<uint32_t>(header));
    for (int i = 0; i < sequences; ++i)
        for (uint8_t b : {0x00, 0x00, 0x80, 0xB2, 0x59, 0x01, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00})
            f.push_back(b);
    return f;
}

// The table holds one offset more than there are pages, so {1536, 1700, 1600} declares two pages
// and puts its entries at bytes 32, 36 and 40. `entries` must not be empty, or the count would
// wrap, and `size` must leave room for the table, which is written into the zeroed buffer and not
// appended.
std::vector<uint8_t> QfxWithTable(std::initializer_list<uint32_t> entries, std::size_t size) {
    std::vector<uint8_t> f(size, 0);
    std::memcpy(f.data(), "QLIIFAX ", 8);
    Put16(f, 8, static_cast<uint32_t>(entries.size() - 1));
    std::size_t at = 32;
    for (uint32_t e : entries) {
        Put32(f, at, e);
        at += 4;
    }
    return f;
}

// A one-page TIFF-F file from the writer, patched by `edit`.
std::vector<uint8_t> PatchedTiff(const std::string& dir, void (*edit)(std::vector<uint8_t>&, uint32_t)) {
    const std::string path = dir + "/base.tif";
    WriteFax(path, 'F', 1, false, 60);
    std::vector<uint8_t> f = ReadAll(path);
    // The directory offset is read from byte 4 of the TIFF header and passed by value, so an edit
    // can overwrite that link or resize the file and still know where the directory was.
    edit(f, U32(f, 4));
    return f;
}

// The message shows which check refused the file; the exit code alone would also match when
// another check caught it first.
const RefusedFile RefusedFiles[] = {
    {"empty", [](const std::string&) { return std::vector<uint8_t>{}; }, "Unable to identify fax format!"},
    {"big-endian TIFF", [](const std::string&) { return std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8}; },
     "Unable to identify fax format!"},
    {"zip archive", [](const std::string&) { return std::vector<uint8_t>{'P', 'K', 3, 4, 20, 0}; },
     "Unable to identify fax format!"},
    {"one byte", [](const std::string&) { return std::vector<uint8_t>{'Z'}; }, "Unable to identify fax format!"},
    {"ZFAX of only its header", [](const std::string&) { return ZfaxWithPages(1, 0); },
     "Page count does not match count in header."},
    {"ZFAX header 3, two pages", [](const std::string&) { return ZfaxWithPages(3, 2); },
     "Page count does not match count in header."},
    {"ZFAX header 2, three pages", [](const std::string&) { return ZfaxWithPages(2, 3); },
     "Page count does not match count in header."},
    {"ZFAX of 376 pages", [](const std::string&) { return ZfaxWithPages(376, 376); }, MessageTooManyPages},
    {"ZFAX header cut short", [](const std::string&) { return std::vector<uint8_t>{'Z', 'y', 'X', 'E', 'L', 0, 2}; },
     MessageHeaderShort},
    {"QFX header cut short", [](const std::string&) { return QfxWithTable({1536, 1600}, 1000); }, MessageHeaderShort},
    {"QFX offsets backwards", [](const std::string&) { return QfxWithTable({1536, 1700, 1600}, 1800); }, MessageQfxTable},
    {"QFX offsets past the file", [](const std::string&) { return QfxWithTable({1536, 1700, 1900}, 1800); }, MessageQfxTable},
    {"QFX page inside the header", [](const std::string&) { return QfxWithTable({32, 1700}, 1800); }, MessageQfxTable},
    {"QFX of 376 pages", [](const std::string&) {
         // Only the count is raised; the table keeps its two offsets with zeros behind them. The
         // page limit must therefore be tested before the offsets are, or the zeros would be
         // reported as a bad table. A table for 376 pages needs 377 entries, which from byte 32
         // would end at 1540, beyond the first page's start at 1536.
         std::vector<uint8_t> f = QfxWithTable({1536, 1600}, 1800);
         Put16(f, 8, 376);
         return f;
     }, MessageTooManyPages},
    {"TIFF header cut short", [](const std::string&) { return std::vector<uint8_t>{'I', 'I', 42, 0}; }, MessageHeaderShort},
    {"TIFF directory past the end", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t) { Put32(f, 4, static_cast<uint32_t>(f.size()) + 10); });
     }, MessageTiffChain},
    {"TIFF directory running past the end", [](const std::string& d) {
         // The writer's directory takes 234 bytes: a 2-byte count, 19 entries of 12 bytes and the
         // 4-byte link to the next. Cutting it after 100 leaves eight whole entries and two bytes
         // of the ninth.
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { f.resize(dir + 100); });
     }, MessageTiffChain},
    {"TIFF chain looping back", [](const std::string& d) {
         // The link to the next directory, at byte 230, leads back to its own directory. A reader
         // that only checks that links lie inside the file would follow it without end.
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, dir + 230, dir); });
     }, MessageTiffChain},
    {"TIFF entry count 0", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put16(f, dir, 0); });
     }, MessageTiffChain},
    {"TIFF entry count 65535", [](const std::string& d) {
         // 65535 entries of 12 bytes take 786420 bytes, so the directory cannot end inside this
         // small file.
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put16(f, dir, 65535); });
     }, MessageTiffChain},
    {"TIFF strip past the end", [](const std::string& d) {
         // In a 12-byte entry the type is at +2, the value count at +4 and the value, or its
         // offset, at +8. Entry 8 holds the strip offsets and entry 11 the strip byte counts.
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, Entry(dir, 8) + 8, static_cast<uint32_t>(f.size())); });
     }, MessageTiffStrips},
    {"TIFF strip inside the file header", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, Entry(dir, 8) + 8, 4); });
     }, MessageTiffStrips},
    {"TIFF strip longer than the file", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, Entry(dir, 11) + 8, static_cast<uint32_t>(f.size())); });
     }, MessageTiffStrips},
    {"TIFF strip summing past 32 bits", [](const std::string& d) {
         // Start plus count must not be formed in 32 bits. With a strip at 256, for example, the
         // sum 256 + 0xFFFFFFF0 would wrap to 240 and seem to lie inside the file.
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, Entry(dir, 11) + 8, 0xFFFFFFF0u); });
     }, MessageTiffStrips},
    {"TIFF SHORT strip array of 2^31 values", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) {
             // Type 3 is SHORT, two bytes a value, so 2^31 values take 2^32 bytes, a size that
             // becomes 0 in 32 bits and would slip past a bounds check.
             Put16(f, Entry(dir, 11) + 2, 3);
             Put32(f, Entry(dir, 11) + 4, 0x80000000u);
         });
     }, MessageTiffStrips},
    {"TIFF without StripByteCounts", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put16(f, Entry(dir, 11), 65000); });
     }, MessageTiffStrips},
    {"TIFF YResolution past the end", [](const std::string& d) {
         // A resolution is a RATIONAL of eight bytes kept elsewhere in the file. 0xFFFFFFF8 + 8 is
         // exactly 2^32, so a 32-bit end would wrap to 0 and look valid.
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) { Put32(f, Entry(dir, 13) + 8, 0xFFFFFFF8u); });
     }, MessageTiffChain},
    {"TIFF strips with a gap", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) {
             // two strips: offsets and counts as LONG arrays at the end of the file
             const uint32_t start = U32(f, Entry(dir, 8) + 8), bytes = U32(f, Entry(dir, 11) + 8);
             const uint32_t arrays = static_cast<uint32_t>(f.size());
             f.resize(f.size() + 16);
             Put32(f, arrays, start);
             // The second strip starts one byte late and is one byte shorter, so the gap is the
             // only fault. With 100 bytes the strips cover 0 to 49 and 51 to 99, both within the
             // old data.
             Put32(f, arrays + 4, start + bytes / 2 + 1);
             Put32(f, arrays + 8, bytes / 2);
             Put32(f, arrays + 12, bytes / 2 - 1);
             // Two LONG values no longer fit in the entry's four value bytes, so that field now
             // holds the offset of the array.
             Put32(f, Entry(dir, 8) + 4, 2);
             Put32(f, Entry(dir, 8) + 8, arrays);
             Put32(f, Entry(dir, 11) + 4, 2);
             Put32(f, Entry(dir, 11) + 8, arrays + 8);
         });
     }, MessageTiffScattered},
    {"TIFF of 376 directories", [](const std::string& d) {
         return PatchedTiff(d, [](std::vector<uint8_t>& f, uint32_t dir) {
             // A separate copy is needed because inserting into `f` may move its storage. It is
             // taken before any link is patched, so the last directory in the chain still ends it.
             const std::vector<uint8_t> one(f.begin() + dir, f.begin() + dir + 234);
             uint32_t last = dir;
             for (int i = 1; i < 376; ++i) {
                 const uint32_t at = static_cast<uint32_t>(f.size());
                 f.insert(f.end(), one.begin(), one.end());
                 // Links the previous directory to the new one. The original and 375 copies make
                 // 376, and as all of them name the same valid strip, only their number is at
                 // fault.
                 Put32(f, last + 230, at);
                 last = at;
             }
         });
     }, MessageTooManyPages},
};

TEST_F(AnalyseTest, FilesThatCannotBeSentEndTheRunWithErrorlevelOne) {
    // The orderly exit with the shell's steps, the send status file among them.
    InstallRunEnd();
    for (const RefusedFile& c : RefusedFiles) {
        SCOPED_TRACE(c.Name);
        const std::string path = Path("bad.fax");
        WriteAll(path, c.Make(Dir));
        // an old send status file goes: no page of this run was accepted
        WriteAll(Path("SEND.DAT"), {'x', '\n'});
        // The analysis ends its process, so it runs in a child, and the matcher sees only the
        // child's standard error; hence the screen is sent there.
        EXPECT_EXIT(
            {
                SCREEN_TO_STDERR();
                Analyse(path);
            },
            ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.Message));
        // Files outlive the child, unlike its memory, so the parent can check here that the exit
        // steps removed the status file. It is written anew for each case.
        EXPECT_NE(access(Path("SEND.DAT").c_str(), F_OK), 0);
    }
}

TEST_F(AnalyseTest, RefusedTiffTagsEndAtOnceWithErrorlevelZero) {
    struct Case { int Entry; uint32_t Value; const char* Message; } cases[] = {
        {1, 2048, "TIFF.Tag[256] <> 1728"},
        {3, 2, "TIFF.Tag[258] <> 1"},
        {9, 3, "TIFF.Tag[277] <> 1"},
        {4, 4, "TIFF.Tag[259] <> 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        const std::string path = Path("tag.tif");
        WriteFax(path, 'F', 1, false, 60);
        std::vector<uint8_t> f = ReadAll(path);
        // The 32-bit write also suits a SHORT value: in a little-endian file its two bytes come
        // first in the field and the rest become zero.
        Put32(f, Entry(U32(f, 4), c.Entry) + 8, c.Value);
        WriteAll(path, f);
        WriteAll(Path("SEND.DAT"), {'x', '\n'});
        // HasSubstr is needed here, since a plain string would be taken as a regular expression
        // and the brackets in the message as a character set.
        EXPECT_EXIT(
            {
                SCREEN_TO_STDERR();
                Analyse(path);
            },
            ::testing::ExitedWithCode(0), ::testing::HasSubstr(c.Message));
        EXPECT_EQ(access(Path("SEND.DAT").c_str(), F_OK), 0) << "no exit step: the status file stays";
    }
    // The children wrote to the same log, so the first case's line must still be there after the
    // later runs.
    const std::string log = LogText();
    EXPECT_NE(log.find("TIFF.Tag[256] <> 1728"), std::string::npos);
    EXPECT_NE(log.find("Shutdown"), std::string::npos);
}

TEST_F(AnalyseTest, MissingFileIsAnIoErrorWithErrorlevelZero) {
    const std::string path = Path("nowhere/FAX0001.FAX");
    // Error 2 is ENOENT: the directory `nowhere` was never made.
    EXPECT_EXIT(
        {
            SCREEN_TO_STDERR();
            Analyse(path);
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr("Error [2] opening fax [" + path + "]"));
}

// A FIFO would block open() until some writer came; a device the same.
TEST_F(AnalyseTest, FifoIsRefusedWithoutWaiting) {
    const std::string path = Path("pipe.fax");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Error 22 is EINVAL.
    EXPECT_EXIT(
        {
            SCREEN_TO_STDERR();
            alarm(20);  // a blocked open() dies of SIGALRM instead of passing
            Analyse(path);
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr("Error [22] opening fax [" + path + "]"));
}

// Offsets past 2 GiB would wrap in the 32-bit page table and a page would
// silently come out empty; such a file is refused. The file is sparse.
TEST_F(AnalyseTest, FilesOverTwoGibibytesAreRefused) {
    const WrittenFax w = WriteFax(Path("big.qfx"), 'Q', 1);
    // The start of the file stays a valid one-page QFX, so its size is the only reason to refuse
    // it.
    ASSERT_EQ(truncate(w.Path.c_str(), 0x80000000LL + 4096), 0);
    EXPECT_EXIT(
        {
            SCREEN_TO_STDERR();
            Analyse(w.Path);
        },
        ::testing::ExitedWithCode(1), ::testing::HasSubstr("Fax file is larger than 2 GiB!"));
}

TEST_F(AnalyseTest, StartPageAgainstThePageCount) {
    const WrittenFax w = WriteFax(Path("two.fax"), 'Z', 2);
    ::Run.StartPage = 3;
    // The child works on a copy of the globals, so the refused run leaves nothing behind for the
    // accepted one below.
    EXPECT_EXIT(
        {
            SCREEN_TO_STDERR();
            Analyse(w.Path);
        },
        ::testing::ExitedWithCode(1), ::testing::HasSubstr("Cannot start on page 3"));
    ::Run.StartPage = 2;
    // This call runs in the test process itself, because page 2 of 2 must be accepted and the
    // analysis must return.
    Analyse(w.Path);
    // Pages before the start page count as already sent, so the value is the start page less one.
    EXPECT_EQ(::Run.LastPageSuccessfullySent, 1);
    EXPECT_NE(LogText().find("first page [2]  last page [2]"), std::string::npos);
}

}  // namespace
