// Shell words as the shell reads them: the quoted text comes back from sh
// as the words expected, and nothing else runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/text.h"

// The quoted text, run through sh as the arguments of printf, must come back
// as exactly the words expected, and nothing else may run.
TEST(TextHelpers, ShellWordsSurviveTheShell)
{
    struct Case { Text raw; std::vector<Text> words; };
    const Case cases[] = {
        {"JOHN SMITH", {"JOHN", "SMITH"}},
        {"$(touch pwned)", {"$(touch", "pwned)"}},
        {"x;touch pwned", {"x;touch", "pwned"}},
        {"a&b|c `touch pwned` 'q' \"d\" \\e >f <g *", {"a&b|c", "`touch", "pwned`", "'q'", "\"d\"", "\\e", ">f", "<g", "*"}},
        {"line\r\nbreak\x1b[2J", {"linebreak[2J"}},
        {"\xe9t\xe9 caf\x82", {"\xe9t\xe9", "caf\x82"}},
        {"   ", {}},
    };
    char dir[] = "/tmp/orlix-quote-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const Case& c : cases) {
        const Text script = Text("cd ") + dir + " && printf '[%s]\\n' " + ShellWords(c.raw) + " x";
        FILE* p = popen(("sh -c " + ShellWord(script)).c_str(), "r");
        ASSERT_NE(p, nullptr);
        Text got;
        char buf[512];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
        pclose(p);
        Text expected;
        for (const Text& w : c.words) expected += "[" + w + "]\n";
        expected += "[x]\n";
        EXPECT_EQ(got, expected) << c.raw;
    }
    EXPECT_NE(access((Text(dir) + "/pwned").c_str(), F_OK), 0);
    EXPECT_EQ(ShellWord(""), "''");
    EXPECT_EQ(ShellWord("5551234"), "5551234");
    rmdir(dir);
}
