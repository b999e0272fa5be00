// The sample print hook docs/examples/EXEPRINT.BAT on a stored fax, run as
// a DOPRINT.BAT line runs it: a PDF beside the fax; on request a PNG of the
// first page in square pixels, and an e-mail with the PDF attached through
// the system's sendmail (here a stand-in that records what it was given).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "faxcall.h"
#include "faxpages.h"
#include "filetext.h"
#include "modemsim.h"

namespace {

const std::string Hook = std::string(ORLIX_SOURCE_DIR) + "/docs/examples/EXEPRINT.BAT";

class PrintHookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = MakeTempDir("orlix-hook");
        Fax = Dir + "/FX000007.FAX";
        WriteSenderDocument(Fax, {DrawPage(1, 300), DrawPage(2, 200)});
        std::ofstream(Dir + "/sendmail") << "#!/bin/sh\necho \"$*\" > \"$(dirname \"$0\")/sendmail.args\"\n"
                                            "cat > \"$(dirname \"$0\")/sendmail.mail\"\n";
        chmod((Dir + "/sendmail").c_str(), 0755);
    }
    void TearDown() override
    {
        if (!HasFailure()) std::filesystem::remove_all(Dir);
    }
    // The hook with these environment settings, the remote ID as DOPRINT.BAT
    // gives it (blanks as "_").
    int Run(const std::string& settings, const std::string& id, std::string* out)
    {
        return RunCommand("cd '" + Dir + "' && PATH='" + ORLIX_BINARY_DIR + "/tools/orlix2tiff':\"$PATH\" " + settings +
                              " SENDMAIL='" + Dir + "/sendmail' sh '" + Hook + "' '" + Fax + "' '" + id + "' 2>&1",
                          out);
    }
    std::string Dir, Fax;
};

int PdfPages(const std::string& pdf)
{
    std::string out;
    RunCommand("grep -c '/Type /Page$\\|/Type /Page[^s]' '" + pdf + "'", &out);
    return std::atoi(out.c_str());
}

TEST_F(PrintHookTest, APdfBesideTheFaxAndNothingElseUnlessAsked)
{
    std::string out;
    ASSERT_EQ(Run("", "49_30_1234567", &out), 0) << out;
    EXPECT_EQ(ReadFileText(Dir + "/FX000007.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(PdfPages(Dir + "/FX000007.pdf"), 2);
    EXPECT_NE(ReadFileText(Dir + "/FX000007.pdf").find("Fax from 49 30 1234567"), std::string::npos) << "the title";
    EXPECT_FALSE(std::filesystem::exists(Dir + "/FX000007.png"));
    EXPECT_FALSE(std::filesystem::exists(Dir + "/sendmail.mail"));
}

TEST_F(PrintHookTest, APngOfTheFirstPageInSquarePixels)
{
    std::string out;
    ASSERT_EQ(Run("FAX_PNG=yes", "49_30_1234567", &out), 0) << out;
    ASSERT_EQ(RunCommand("identify -format '%m %w %h' '" + Dir + "/FX000007.png'", &out), 0) << out;
    // The first page: 1728 x 300 rows at 98 rows per inch, 204 per inch made.
    EXPECT_EQ(out, "PNG 1728 624") << out;
    EXPECT_EQ(PdfPages(Dir + "/FX000007.pdf"), 2);
}

TEST_F(PrintHookTest, TheMailCarriesThePdfAndNoHeaderFromTheCaller)
{
    std::string out;
    // A remote ID that tries to add a header line of its own.
    ASSERT_EQ(Run("FAX_MAIL_TO=fax@example.org FAX_MAIL_FROM=orlix@example.org", "49_30\nBcc:_evil@example.org", &out),
              0)
        << out;
    EXPECT_EQ(ReadFileText(Dir + "/sendmail.args"), "-t -i\n");
    const std::string mail = ReadFileText(Dir + "/sendmail.mail");
    const std::string head = mail.substr(0, mail.find("\n\n"));
    EXPECT_NE(head.find("To: fax@example.org\n"), std::string::npos) << head;
    EXPECT_NE(head.find("From: orlix@example.org\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Subject: Fax from 49 30Bcc: evil@example.org, 2 page(s)\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("\nBcc:"), std::string::npos) << head;
    // The attachment, decoded, is the PDF beside the fax.
    const std::string marker = "Content-Disposition: attachment; filename=\"FX000007.pdf\"\n\n";
    const std::size_t from = mail.find(marker);
    ASSERT_NE(from, std::string::npos) << mail;
    const std::size_t body = from + marker.size();
    const std::size_t end = mail.find("\n--", body);
    ASSERT_NE(end, std::string::npos);
    std::ofstream(Dir + "/attached.b64") << mail.substr(body, end - body) << "\n";
    ASSERT_EQ(RunCommand("base64 -d '" + Dir + "/attached.b64' > '" + Dir + "/attached.pdf'"), 0);
    EXPECT_TRUE(ReadFileText(Dir + "/attached.pdf") == ReadFileText(Dir + "/FX000007.pdf"));
    EXPECT_TRUE(mail.ends_with("--\n")) << "the closing boundary";
}

// A fax the hook cannot read ends it with a failure, which board.sh reports.
TEST_F(PrintHookTest, AFaxThatCannotBeReadFailsTheHook)
{
    std::ofstream(Fax, std::ios::trunc) << "not a fax";
    std::string out;
    EXPECT_NE(Run("FAX_MAIL_TO=fax@example.org", "X", &out), 0) << out;
    EXPECT_FALSE(std::filesystem::exists(Dir + "/FX000007.pdf"));
    EXPECT_FALSE(std::filesystem::exists(Dir + "/sendmail.mail"));
}

}  // namespace
