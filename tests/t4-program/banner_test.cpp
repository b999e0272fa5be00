// Banner rendering's font and template errors: each ends the run, so each
// runs in a death test.
#include <gtest/gtest.h>

#include <string>

#include "banner_fixture.h"
#include "filetext.h"
#include "t4/banner.h"
#include "t4fixture.h"

namespace {

// Every case breaks one input and keeps the other usable, so the expected message can only come
// from the file under test.
TEST(RenderBannersDeathTest, MissingOrShortFilesAreFatal)
{
    ScratchDir dir;
    WriteBytes(dir.File("t"), {'A'});
    // One byte under the 8192 of the usable font, so the size check is tested right at its limit.
    WriteBytes(dir.File("short"), Bytes(8191, 0xFF));
    WriteBytes(dir.File("font"), Bytes(8192, 0xFF));
    struct Case {
        std::string Text, Font, Message;
    };
    const Case cases[] = {
        {dir.File("none"), dir.File("font"), "cannot open [" + dir.File("none") + "]"},
        {dir.File("t"), dir.File("nofont"), "cannot open font file [" + dir.File("nofont") + "]"},
        {dir.File("t"), dir.File("short"), "Invalid font file [" + dir.File("short") + "]"},
    };
    for (const Case& c : cases) {
        const std::string out = dir.File("out");
        // The call runs in a child process, so its exit and redirected stdout leave the test
        // itself running; the empty pattern accepts any stderr, and the message is looked for in
        // the file afterwards.
        EXPECT_EXIT((StdoutToFile(out), RenderBanners(0, 0, c.Text, c.Font, dir.File("b"))),
                    testing::ExitedWithCode(1), "");
        EXPECT_NE(ReadFileText(out).find(c.Message), std::string::npos) << ReadFileText(out);
    }
    EXPECT_NE(ReadFileText(dir.File("out")).find("Fatal Error"), std::string::npos);
}

TEST_F(CreateHeadersTest, TemplateErrorsAndAMissingBannerEndTheRunWithErrorlevelOne)
{
    struct Case {
        bool Create;
        const char* Template;
        std::string Message;
    };
    // "%to21" lacks its closing percent sign and "%pg%" has no number; the last case keeps the
    // default template and turns banner creation off, so the absent FAX7.HH$ is what fails.
    const Case cases[] = {
        {true, "To: %to21", TemplateMissingPercentMessage},
        {true, "Pg %pg%", TemplateNumberMessage},
        {false, DefaultTemplate, "io [2] file [" + Dir.File("FAX7.HH$") + "]"},
    };
    for (const Case& c : cases) {
        Settings.CreateBanners = c.Create;
        Settings.HeaderTemplate = c.Template;
        const std::string out = Dir.File("out");
        EXPECT_EXIT((StdoutToFile(out), CreateHeaders()), testing::ExitedWithCode(1), "");
        EXPECT_NE(ReadFileText(out).find(c.Message), std::string::npos) << ReadFileText(out);
    }
}

}  // namespace
