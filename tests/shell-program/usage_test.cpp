// orlix --help as a sysop reads it: every switch form it shows is run and
// does what the usage says (a node number, a DTE speed, a station id that
// reach the run whole), and the help and version options of both commands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "faxfile/faxfile.h"
#include "modemsim.h"
#include "orlix_run.h"
#include "t30/capability.h"

namespace {

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string HelpText()
{
    const std::string home = MakeTempDir("orlix-usage");
    return RunOrlix({"--help"}, {}, home).Output;
}

// The switch forms of the help's "Main switches" block, as printed.
std::set<std::string> SwitchForms(const std::string& help)
{
    std::set<std::string> forms;
    const std::size_t from = help.find("Main switches");
    const std::size_t to = help.find("\n\n", from);
    const std::string block = help.substr(from, to - from);
    const std::regex form("(^| )(/[A-Z0-9]{2}[^ \n]*)");
    for (std::sregex_iterator it(block.begin(), block.end(), form), end; it != end; ++it) forms.insert((*it)[2]);
    return forms;
}

// A one-page QFX file written by the program's own fax file writer.
void WriteFaxFile(const std::string& name, uint16_t pages)
{
    CreateFaxFile('Q', name);
    uint8_t data[64];
    for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i % 8 == 7 ? 0x80 : 0x00);
    for (uint16_t page = 1; page <= pages; ++page) {
        WriteFaxData(data, sizeof data);
        FinishPage(page, Session.PageFlags);
    }
    CloseFaxFile();
}

// A run of the program in a fresh home on a modem that answers every
// command with OK; a Class 2 modem for the send runs, which dials and
// finds the line busy (the capability list is taken).
SimRun RunWith(const std::vector<std::string>& args, const std::string& config = "PO=1\nIN=ATZ\n",
               const std::map<std::string, std::string>& env = {}, const std::string& terminal = "")
{
    SimRunOptions options;
    options.HomeDir = MakeTempDir("orlix-usage");
    WriteHomeFile(options.HomeDir, "ORLIX.CNF", config);
    WriteFaxFile(options.HomeDir + "/Letter.qfx", 3);
    WriteHomeFile(options.HomeDir, "EXIT1.SEM", "");   // ends a host run at its first idle check
    options.Args = args;
    options.Env = env;
    options.Terminal = terminal;
    options.TimeLimitMs = 30000;
    ModemScript modem;
    modem.Answer("AT+FCLASS=?", {"0,1,2", "OK"});
    modem.Answer("AT+FDCC=?", {"(0,1),(0-3),(0-2),(0-2),(0-1),(0),(0),(0-7)", "OK"});
    modem.Answer("^ATD", {"BUSY"}, SimMatch::Regex);
    modem.Answer("^AT", {"OK"}, SimMatch::Regex);
    modem.ExpectExit(-1, 25000);
    return RunModemSim(modem, options);
}

// What the program draws on a terminal: a pseudo-terminal as its console,
// read until it ends.
std::string TerminalBytes(const std::vector<std::string>& args)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
    fcntl(master, F_SETFD, FD_CLOEXEC);
    const std::string slave = ptsname(master);
    std::string bytes;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
        }
    });
    RunWith(args, "PO=1\nIN=ATZ\n", {{"TERM", "xterm"}}, slave);
    done = true;
    reader.join();
    close(master);
    return bytes;
}

// Each form the help shows, as a sysop would type it, and what it must do.
struct FormCheck {
    const char* Typed;
    std::function<void(const std::string& typed)> Check;
};

const FormCheck Checks[] = {
    {"/NL", [](const std::string& s) {
         const SimRun r = RunWith({"/INIT", s});
         EXPECT_EQ(r.ExitCode, 0) << r.Stdout;
         EXPECT_FALSE(std::filesystem::exists(r.HomeDir + "/ORLIX.LOG"));
     }},
    {"/SD", [](const std::string& s) {
         const SimRun plain = RunWith({"/INIT"});
         EXPECT_TRUE(Has(plain.Log(), "->[ATZ]")) << plain.Log();
         const SimRun r = RunWith({"/INIT", s});
         EXPECT_EQ(r.ExitCode, 0) << r.Stdout;
         EXPECT_TRUE(Has(r.Log(), "DTR Toggle")) << r.Log();
         EXPECT_FALSE(Has(r.Log(), "->[ATZ]")) << r.Log();
     }},
    {"/PI::2", [](const std::string& s) {
         const SimRun r = RunWith({"/INIT", s});
         EXPECT_EQ(r.ExitCode, 0) << r.Stdout;
         EXPECT_TRUE(Has(r.Log("2"), "->[ATZ]")) << r.Stdout;
         EXPECT_FALSE(Has(r.Stdout, "Switch [")) << r.Stdout;
     }},
    {"/DTE:57600", [](const std::string& s) {
         const SimRun r = RunWith({"/INIT", s});
         EXPECT_EQ(r.ExitCode, 0) << r.Stdout;
         EXPECT_TRUE(Has(r.Log(), "  Port 1, Initial DTE 57600\n")) << r.Log();
         EXPECT_FALSE(Has(r.Log(), "DTE stuck")) << r.Log();
         EXPECT_FALSE(Has(r.Stdout, "Switch [")) << r.Stdout;
     }},
    {"/ID:my_fax", [](const std::string& s) {
         const SimRun r = RunWith({"/SEND", "Letter.qfx", "5551234", "/NB", "/ER", s});
         EXPECT_TRUE(r.SawCommand("AT+FLID=\"my fax\"")) << r.Transcript;
     }},
    {"/SP:2", [](const std::string& s) {
         const SimRun r = RunWith({"/SEND", "Letter.qfx", "5551234", "/NB", "/ER", s});
         EXPECT_TRUE(Has(r.Log(), "  first page [2]  last page [3]\n")) << r.Log();
     }},
    {"/C1", [](const std::string& s) {
         const SimRun r = RunWith({"/SEND", "Letter.qfx", "5551234", "/NB", "/ER", s});
         EXPECT_TRUE(Has(r.Stdout, "Class 1 forced \"/C1\"")) << r.Stdout;
     }},
    {"/C2", [](const std::string& s) {
         const SimRun r = RunWith({"/SEND", "Letter.qfx", "5551234", "/NB", "/ER", s});
         EXPECT_TRUE(Has(r.Stdout, "Class 2 forced \"/C2\"")) << r.Stdout;
     }},
    {"/NB", [](const std::string& s) {
         const SimRun banner = RunWith({"/SEND", "Letter.qfx", "5551234", "/ER"});
         EXPECT_TRUE(std::filesystem::exists(banner.HomeDir + "/FAX.HH$")) << banner.Stdout;
         const SimRun r = RunWith({"/SEND", "Letter.qfx", "5551234", "/ER", s});
         EXPECT_FALSE(std::filesystem::exists(r.HomeDir + "/FAX.HH$")) << r.Stdout;
     }},
    {"/ER", [](const std::string& s) {
         const SimRun r = RunWith({"/SEND", "Letter.qfx", "5551234", "/NB", s});
         EXPECT_EQ(r.ExitCode, 10) << "busy, with its own errorlevel\n" << r.Transcript;
     }},
    {"/WC", [](const std::string& s) {
         const std::string stand = std::string(ORLIX_BINARY_DIR) + "/tools/wcfront";
         const std::string calls = MakeTempDir("orlix-usage") + "/calls.txt";
         const SimRun r = RunWith({"/HOST", s}, "PO=1\n", {{"LD_LIBRARY_PATH", stand}, {"WCFRONT_RECORD", calls}});
         EXPECT_EQ(r.ExitCode, 1) << r.Stdout;
         std::ifstream in(calls);
         std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         EXPECT_TRUE(Has(recorded, "FeSetStatus node=0 value=65535 text=Exit Errorlevel [1]")) << recorded;
     }},
    {"/EM:1", [](const std::string& s) {
         // A receive run whose caller never connects.
         const SimRun r = RunWith({"/FAX", ".", "1", "Z", s});
         EXPECT_EQ(r.ExitCode, 1) << r.Stdout;
         EXPECT_TRUE(Has(r.Log(), "  max elap seconds expired!\n")) << r.Log();
     }},
    {"/MO", [](const std::string& s) {
         // Any background but black: the screen's blue and cyan windows.
         const std::regex colour("\x1b\\[0;[0-9]+;4[1-7]m");
         const std::string coloured = TerminalBytes({"/INIT"});
         EXPECT_TRUE(std::regex_search(coloured, colour)) << "the screen is drawn in colours without it";
         const std::string plain = TerminalBytes({"/INIT", s});
         EXPECT_TRUE(Has(plain, "Modem initialized")) << plain;
         EXPECT_FALSE(std::regex_search(plain, colour));
     }},
};

// The example value of a form as the help prints it ("/PI::n" is typed
// "/PI::2"): the letters n and text become the check's own value.
std::string FormOf(const std::string& typed)
{
    return std::regex_replace(std::regex_replace(typed, std::regex(":[0-9]+$"), ":n"), std::regex(":my_fax$"), ":text");
}

}  // namespace

// Every switch form the help shows is one of the checks below, and each
// one, typed as shown, does what the help says. "/PI:n" and "/DT:n" gave
// node 0 and DTE speed 7600 (the value starts at the sixth character).
TEST(Usage, EverySwitchFormTheHelpShowsWorks)
{
    const std::set<std::string> shown = SwitchForms(HelpText());
    std::set<std::string> checked;
    for (const FormCheck& c : Checks) checked.insert(FormOf(c.Typed));
    EXPECT_EQ(shown, checked) << "a form the help shows without a check here, or a check of a form it no longer shows";
    for (const FormCheck& c : Checks) {
        SCOPED_TRACE(c.Typed);
        c.Check(c.Typed);
    }
}

// Both commands answer --help (and -h) with their usage and --version (and
// -V) with the version, errorlevel 0, and read no configuration.
TEST(Usage, HelpAndVersionOfBothCommands)
{
    const std::string home = MakeTempDir("orlix-usage");
    WriteHomeFile(home, "ORLIX.CNF", "XX=1\n");
    const std::string tool = std::string(ORLIX_BINARY_DIR) + "/tools/orlix2tiff/orlix2tiff";
    for (const char* option : {"--version", "-V"}) {
        const OrlixResult r = RunOrlix({option}, {{"ORLIX", home}}, home);
        EXPECT_EQ(r.Code, 0) << option;
        EXPECT_EQ(r.Output, "ORLIX32 60ph\n") << option;
    }
    for (const char* option : {"--help", "-h"}) {
        const OrlixResult r = RunOrlix({option}, {{"ORLIX", home}}, home);
        EXPECT_EQ(r.Code, 0) << option;
        EXPECT_TRUE(Has(r.Output, "Usage: orlix MODE")) << option;
        EXPECT_FALSE(Has(r.Output, "Unknown")) << r.Output;
    }
    EXPECT_FALSE(std::filesystem::exists(home + "/ORLIX.LOG"));

    const auto runTool = [&](const std::string& option, std::string& out) {
        const std::string command = "'" + tool + "' " + option + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        out.clear();
        char buffer[512];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        const int status = pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    for (const char* option : {"--help", "-h"}) {
        EXPECT_EQ(runTool(option, out), 0) << option << out;
        EXPECT_EQ(out.rfind("usage: orlix2tiff [-p PAGE] FAXFILE OUTPUT.tif\n", 0), 0u) << option << out;
    }
    for (const char* option : {"--version", "-V"}) {
        EXPECT_EQ(runTool(option, out), 0) << option << out;
        EXPECT_EQ(out, "orlix2tiff (ORLIX32 60ph)\n") << option;
    }
    EXPECT_EQ(runTool("--bogus", out), 2) << out;
    EXPECT_TRUE(Has(out, "usage: orlix2tiff")) << out;
}
