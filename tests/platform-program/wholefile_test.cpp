// Files written whole or not at all: the append logs and the files another
// program reads as a whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "child.h"
#include "filetext.h"
#include "modemsim.h"
#include "platform/wholefile.h"

namespace {

// In a child: the files of this process may grow to `bytes` at most; a write
// past it fails (EFBIG) or comes back short instead of killing the process.
void LimitFileSize(off_t bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {static_cast<rlim_t>(bytes), RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(AppendWhole, HeaderOnlyForANewFileAndNoHalfLineWhenTheDiskIsFull)
{
    const std::string dir = MakeTempDir("orlix-wholefile");
    const std::string log = dir + "/FAXOUT.LOG";
    ASSERT_EQ(AppendWholeToFile(log, "line 1\n", "TITLE\n"), 0);
    ASSERT_EQ(AppendWholeToFile(log, "line 2\n", "TITLE\n"), 0);
    EXPECT_EQ(ReadFileText(log), "TITLE\nline 1\nline 2\n");

    // Room for a few bytes more: the line that does not fit is cut off again.
    const ChildResult r = RunInChild([&] {
        LimitFileSize(static_cast<off_t>(std::filesystem::file_size(log) + 5));
        const int tooLong = AppendWholeToFile(log, "a line longer than five\n");
        const int fits = AppendWholeToFile(log, "four\n");
        std::printf("%d %d\n", tooLong, fits);
    });
    EXPECT_EQ(r.Output, std::to_string(ENOSPC) + " 0\n");
    EXPECT_EQ(ReadFileText(log), "TITLE\nline 1\nline 2\nfour\n");

    EXPECT_EQ(AppendWholeToFile(dir + "/missing/FAXIN.LOG", "x\n"), ENOENT);
}

// Two nodes appending to one shared log at once: every line stays whole.
TEST(AppendWhole, LinesOfTwoWritersNeverMix)
{
    const std::string dir = MakeTempDir("orlix-wholefile");
    const std::string log = dir + "/FAXIN.LOG";
    const int lines = 300;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = fork();
        if (writers[w] == 0) {
            const std::string line = std::string(200, static_cast<char>('A' + w)) + "\n";
            for (int i = 0; i < lines; ++i)
                if (AppendWholeToFile(log, line) != 0) _exit(1);
            _exit(0);
        }
    }
    for (pid_t p : writers) {
        int status = 0;
        waitpid(p, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream in(ReadFileText(log));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line.size(), 200u) << "line " << count;
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "line " << count << " mixed";
    }
    EXPECT_EQ(count, 2 * lines);
}

// Nodes that find no log yet and append at the same moment: the log begins
// with its header once, whoever created it.
TEST(AppendWhole, NewLogBeginsWithItsHeaderWhenNodesStartItAtOnce)
{
    const std::string dir = MakeTempDir("orlix-wholefile");
    constexpr int Writers = 12;
    for (int round = 0; round < 80; ++round) {
        const std::string log = dir + "/FAXIN" + std::to_string(round) + ".LOG";
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        pid_t writers[Writers];
        for (int w = 0; w < Writers; ++w) {
            writers[w] = fork();
            if (writers[w] == 0) {
                close(gate[1]);
                char go;
                if (read(gate[0], &go, 1) < 0) _exit(3);
                _exit(AppendWholeToFile(log, "entry " + std::to_string(w) + "\n", "HEADER\n") == 0 ? 0 : 1);
            }
        }
        close(gate[0]);
        close(gate[1]);
        for (pid_t p : writers) {
            int status = 0;
            waitpid(p, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::string text = ReadFileText(log);
        ASSERT_EQ(text.rfind("HEADER\n", 0), 0u) << text;
        EXPECT_EQ(text.find("HEADER", 1), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), Writers + 1) << text;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << "a scratch file was left";
}

TEST(ReplaceWhole, NewContentOrNoFileAtAll)
{
    const std::string dir = MakeTempDir("orlix-wholefile");
    const std::string file = dir + "/ZUDAD.BAT";
    ASSERT_EQ(ReplaceWholeFile(file, "old hand-off with a longer line than the new one\n"), 0);
    ASSERT_EQ(ReplaceWholeFile(file, "new\n"), 0);
    EXPECT_EQ(ReadFileText(file), "new\n");

    // A disk that takes only part of the new file: no file is left, neither
    // the old hand-off nor a part of the new one nor the temporary file.
    const ChildResult r = RunInChild([&] {
        LimitFileSize(10);
        std::printf("%d\n", ReplaceWholeFile(file, std::string(100, 'x') + "\n"));
    });
    EXPECT_NE(r.Output, "0\n");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a temporary file was left";

    EXPECT_EQ(ReplaceWholeFile(dir + "/missing/SEND.DAT", "x\n"), ENOENT);
}

}  // namespace
