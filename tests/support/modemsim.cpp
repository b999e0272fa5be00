// The scripted modem's engine: one poll loop over the pseudo-terminal's
// master side and the program's output pipes, running the script's steps in
// order. Used by the test programs and by tools/modemsim.
#include "modemsim.h"

#include <fcntl.h>
#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"

#ifndef MODEMSIM_TOOL
#include <gtest/gtest.h>
#endif

extern char** environ;

constexpr char DLE = 0x10;
constexpr char ETX = 0x03;

// ---------------------------------------------------------------- helpers

std::string SimVisible(const std::string& bytes)
{
    std::string out;
    // Read as unsigned, so that 0xFF prints as \xff; a negative char would be widened to ffffffff
    // and cut off by the buffer.
    for (unsigned char c : bytes) {
        switch (c) {
        case '\r': out += "<CR>"; break;
        case '\n': out += "<LF>"; break;
        case 0x10: out += "<DLE>"; break;
        case 0x03: out += "<ETX>"; break;
        case 0x11: out += "<XON>"; break;
        case 0x13: out += "<XOFF>"; break;
        default:
            if (c >= 32 && c < 127) {
                out += static_cast<char>(c);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            }
        }
    }
    return out;
}

// Separators may stand only between whole bytes: "0d 0a" and "0D0A" both give two bytes, while "0
// d" and an odd digit at the end fail. Empty input succeeds with no bytes. After a failure, bytes
// holds what was decoded so far.
bool SimHexToBytes(const std::string& hex, std::string& bytes)
{
    bytes.clear();
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == ' ' || c == ',' || c == ':' || c == '\t') {
            if (high >= 0) return false;
            continue;
        } else return false;
        if (high < 0) {
            high = v;
        } else {
            bytes += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return high < 0;
}

std::string SimFcs(const std::string& octets)
{
    // CRC-16/X.25: reflected polynomial 0x8408, preset 0xFFFF, complemented.
    unsigned crc = 0xFFFF;
    for (unsigned char c : octets) {
        crc ^= c;
        // Takes one data bit per turn, lowest first, as the reflected polynomial requires.
        for (int i = 0; i < 8; i++) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    crc ^= 0xFFFF;
    std::string out;
    // The low octet goes first: for the text "123456789" the value is 0x906E, and the octets
    // appended are 6E 90.
    out += static_cast<char>(crc & 0xFF);
    out += static_cast<char>((crc >> 8) & 0xFF);
    return out;
}

// Doubles each DLE, so that a data byte of that value cannot be read as the start of the end mark
// DLE ETX: 41 10 42 becomes 41 10 10 42 10 03. TakeData does the reverse for the other direction.
static std::string DleStuff(const std::string& data)
{
    std::string out;
    for (char c : data) {
        out += c;
        if (c == DLE) out += DLE;
    }
    out += DLE;
    out += ETX;
    return out;
}

// The directories MakeTempDir made in this process: removed when the test
// that made them passes (test programs) or when the run in them went as
// scripted (the modemsim command), kept for inspection otherwise.
struct TempDirRow {
    std::string Path;
    const void* Test = nullptr;   // the test running when it was made; nullptr outside a test
    bool Kept = false;
};

// A static inside the function is made on first use, so a directory can also be recorded while
// other static objects are still being set up.
static std::vector<TempDirRow>& TempDirs()
{
    static std::vector<TempDirRow> rows;
    return rows;
}

#ifndef MODEMSIM_TOOL
// Null outside a running test. The pointer serves only as a key, compared with the address
// OnTestEnd is given.
static const void* CurrentTest()
{
    return ::testing::UnitTest::GetInstance()->current_test_info();
}
#else
static const void* CurrentTest()
{
    return nullptr;
}
#endif

// TMPDIR is used when set and not empty, else /tmp. On failure the result is an empty string and
// nothing is recorded for removal.
std::string MakeTempDir(const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a buffer of its own with a closing
    // NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return std::string();
    TempDirRow row;
    row.Path = buf.data();
    row.Test = CurrentTest();
    TempDirs().push_back(row);
    return buf.data();
}

// Marks the row so that the later sweep leaves the directory alone. The message comes once per
// directory, and a path that MakeTempDir did not make is passed over.
void SimKeepTempDir(const std::string& dir)
{
    for (TempDirRow& row : TempDirs()) {
        if (row.Path == dir && !row.Kept) {
            row.Kept = true;
            std::fprintf(stderr, "modemsim: kept for inspection: %s\n", dir.c_str());
        }
    }
}

// A null test takes all the rows still recorded, otherwise only those made during that test. A row
// handled here is forgotten whether its directory was removed or kept, so a later sweep cannot
// touch it.
void SimRemoveTempDirs(const void* test, bool failed)
{
    std::vector<TempDirRow>& rows = TempDirs();
    for (std::size_t i = 0; i < rows.size();) {
        TempDirRow& row = rows[i];
        if (test != nullptr && row.Test != test) {
            i++;
            continue;
        }
        if (failed || row.Kept) {
            if (!row.Kept) std::fprintf(stderr, "modemsim: kept for inspection: %s\n", row.Path.c_str());
        } else {
            std::error_code ignored;
            std::filesystem::remove_all(row.Path, ignored);
        }
        // The next row moves into place i, so i is not advanced here.
        rows.erase(rows.begin() + static_cast<long>(i));
    }
}

#ifndef MODEMSIM_TOOL
// Each test's directories go when it ends, those made outside any test when
// the program ends; a failure keeps them.
class TempDirSweeper : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        SimRemoveTempDirs(&info, info.result()->Failed());
    }
    // The rows of the single tests went as those tests ended; what remains was made outside them.
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override
    {
        SimRemoveTempDirs(nullptr, unit.Failed());
    }
};

// Initialising this constant installs the listener before main runs the tests. The listener list
// takes ownership of the object, so it is not deleted here.
static const bool TempDirSweeperInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TempDirSweeper);
    return true;
}();
#endif

// The result of mkdir is not looked at, so an existing directory is fine; only the last level of
// the path is made. An existing file is replaced.
void WriteHomeFile(const std::string& homeDir, const std::string& name, const std::string& content)
{
    mkdir(homeDir.c_str(), 0755);
    std::ofstream f(homeDir + "/" + name, std::ios::binary | std::ios::trunc);
    f << content;
}

// ---------------------------------------------------------------- script building

static SimStep MakeStep(SimStepKind kind, const std::string& text = "", long number = 0)
{
    SimStep s;
    s.Kind = kind;
    s.Text = text;
    s.Number = number;
    return s;
}

// A negative time-out stands for the script's default. RunExpect looks that up when the step runs,
// so changing DefaultTimeoutMs later also affects steps already added.
static SimStep ExpectStep(SimStepKind kind, SimMatch match, const std::string& text, long timeoutMs)
{
    SimStep s = MakeStep(kind, text);
    s.Match = match;
    s.TimeoutMs = timeoutMs;
    return s;
}

// The step builders only append to Steps; nothing runs until RunModemSim walks them in order. Each
// returns the script, so that calls can be chained.
ModemScript& ModemScript::Expect(const std::string& command, long timeoutMs)
{
    Steps.push_back(ExpectStep(SimStepKind::ExpectCommand, SimMatch::Exact, command, timeoutMs));
    return *this;
}

ModemScript& ModemScript::ExpectPrefix(const std::string& prefix, long timeoutMs)
{
    Steps.push_back(ExpectStep(SimStepKind::ExpectCommand, SimMatch::Prefix, prefix, timeoutMs));
    return *this;
}

ModemScript& ModemScript::ExpectRegex(const std::string& pattern, long timeoutMs)
{
    Steps.push_back(ExpectStep(SimStepKind::ExpectCommand, SimMatch::Regex, pattern, timeoutMs));
    return *this;
}

// The bytes may stand anywhere in what has arrived; those before them are dropped with them.
ModemScript& ModemScript::ExpectRaw(const std::string& bytes, long timeoutMs)
{
    Steps.push_back(ExpectStep(SimStepKind::ExpectRaw, SimMatch::Exact, bytes, timeoutMs));
    return *this;
}

// Contents are saved but not compared. With an end other than ETX the block may close at either
// page mark, and closing with the wrong one fails the step.
ModemScript& ModemScript::ExpectPageData(char end, const std::string& saveAs, long timeoutMs)
{
    SimStep s = ExpectStep(SimStepKind::ExpectData, SimMatch::Exact, "", timeoutMs);
    s.DataEnd = end;
    s.SaveAs = saveAs;
    Steps.push_back(s);
    return *this;
}

// With an empty hex text any contents are accepted; otherwise Number 1 tells RunExpect to compare
// them with Text.
ModemScript& ModemScript::ExpectData(const std::string& hex, long timeoutMs, const std::string& saveAs)
{
    std::string bytes;
    SimStep s = ExpectStep(SimStepKind::ExpectData, SimMatch::Exact, "", timeoutMs);
    if (!hex.empty()) {
        SimHexToBytes(hex, bytes);
        s.Text = bytes;
        s.Number = 1;   // compare
    }
    s.SaveAs = saveAs;
    Steps.push_back(s);
    return *this;
}

// Waits for an event that CheckLine queued. A drop that came before this step counts as well, as
// long as no earlier line step has taken it.
ModemScript& ModemScript::ExpectDtrDrop(long timeoutMs)
{
    Steps.push_back(ExpectStep(SimStepKind::ExpectDtrDrop, SimMatch::Exact, "", timeoutMs));
    return *this;
}

ModemScript& ModemScript::ExpectDtrRaise(long timeoutMs)
{
    Steps.push_back(ExpectStep(SimStepKind::ExpectDtrRaise, SimMatch::Exact, "", timeoutMs));
    return *this;
}

// Only a change of speed makes the event. The speed at which the line first comes up is a note and
// cannot be expected here.
ModemScript& ModemScript::ExpectSpeed(long bitsPerSecond, long timeoutMs)
{
    SimStep s = ExpectStep(SimStepKind::ExpectSpeed, SimMatch::Exact, "", timeoutMs);
    s.Number = bitsPerSecond;
    Steps.push_back(s);
    return *this;
}

// A negative exit code accepts whatever way the program ended.
ModemScript& ModemScript::ExpectExit(int exitCode, long timeoutMs)
{
    SimStep s = ExpectStep(SimStepKind::ExpectExit, SimMatch::Exact, "", timeoutMs);
    s.Number = exitCode;
    Steps.push_back(s);
    return *this;
}

// Goes through SendResult, so the word is framed for the current result mode and may switch the
// carrier or the data state. Raw sends bytes without such effects.
ModemScript& ModemScript::Reply(const std::string& result)
{
    Steps.push_back(MakeStep(SimStepKind::Result, result));
    return *this;
}

ModemScript& ModemScript::Raw(const std::string& bytes)
{
    Steps.push_back(MakeStep(SimStepKind::Send, bytes));
    return *this;
}

ModemScript& ModemScript::Hex(const std::string& hex)
{
    std::string bytes;
    SimHexToBytes(hex, bytes);
    return Raw(bytes);
}

// The check sequence is computed over the plain octets and added before stuffing, so a DLE inside
// it is doubled too.
ModemScript& ModemScript::Frame(const std::string& hex, bool withFcs)
{
    std::string octets;
    SimHexToBytes(hex, octets);
    if (withFcs) octets += SimFcs(octets);
    return Raw(DleStuff(octets));
}

ModemScript& ModemScript::Data(const std::string& bytes)
{
    return Raw(DleStuff(bytes));
}

// The file is read now, while the script is being built, not when the step runs. An unreadable
// file gives an empty block.
ModemScript& ModemScript::DataFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return Data(ss.str());
}

// Bytes that arrive during the pause are kept for the next step, whereas Silence fails as soon as
// one comes.
ModemScript& ModemScript::Pause(long ms)
{
    Steps.push_back(MakeStep(SimStepKind::Pause, "", ms));
    return *this;
}

ModemScript& ModemScript::Silence(long ms)
{
    Steps.push_back(MakeStep(SimStepKind::Silence, "", ms));
    return *this;
}

ModemScript& ModemScript::Echo(bool on)
{
    Steps.push_back(MakeStep(SimStepKind::Echo, "", on ? 1 : 0));
    return *this;
}

ModemScript& ModemScript::Numeric(bool on)
{
    Steps.push_back(MakeStep(SimStepKind::Numeric, "", on ? 1 : 0));
    return *this;
}

ModemScript& ModemScript::Carrier(bool on)
{
    Steps.push_back(MakeStep(SimStepKind::Carrier, "", on ? 1 : 0));
    return *this;
}

ModemScript& ModemScript::Cts(bool on)
{
    Steps.push_back(MakeStep(SimStepKind::Cts, "", on ? 1 : 0));
    return *this;
}

ModemScript& ModemScript::Rate(long bitsPerSecond)
{
    Steps.push_back(MakeStep(SimStepKind::Rate, "", bitsPerSecond));
    return *this;
}

ModemScript& ModemScript::Close()
{
    Steps.push_back(MakeStep(SimStepKind::Close));
    return *this;
}

// Answers are kept apart from the steps and hold for the whole run, wherever in the script they
// were added. The first one that matches wins, and its results are all sent in order.
ModemScript& ModemScript::Answer(const std::string& command, const std::vector<std::string>& results, SimMatch match)
{
    SimAnswer a;
    a.Match = match;
    a.Pattern = command;
    a.Results = results;
    Answers.push_back(a);
    return *this;
}

// ---------------------------------------------------------------- the run

// Result words and their digits in numeric mode.
struct NumericResultRow {
    const char* Word;
    const char* Digit;
};
// Looked up by the whole word: "CONNECT" goes as 1, while "CONNECT 9600" has no row and is sent in
// letters.
static const NumericResultRow NumericResults[] = {
    {"OK", "0"},         {"CONNECT", "1"}, {"RING", "2"}, {"NO CARRIER", "3"},
    {"ERROR", "4"},      {"NO DIALTONE", "6"}, {"BUSY", "7"}, {"NO ANSWER", "8"},
};

// Patterns are POSIX extended regular expressions (regcomp). The C library's
// matcher is used rather than std::regex, whose inlined std::function state
// machine trips g++ 12's maybe-uninitialized warning in optimised sanitizer
// builds.
static bool CompilePattern(const std::string& pattern, regex_t& re)
{
    // Without subexpressions, as only a yes or no is needed. After success the caller must release
    // the pattern with regfree.
    return regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) == 0;
}

static bool Matches(SimMatch how, const std::string& pattern, const std::string& line)
{
    switch (how) {
    case SimMatch::Exact: return line == pattern;
    case SimMatch::Prefix: return StartsWith(line, pattern);
    // The pattern is searched for anywhere in the line; to cover the whole line it needs ^ and $.
    // One that does not compile matches nothing.
    case SimMatch::Regex: {
        regex_t re;
        if (!CompilePattern(pattern, re)) return false;
        bool found = regexec(&re, line.c_str(), 0, nullptr, 0) == 0;
        regfree(&re);
        return found;
    }
    }
    return false;
}

using Clock = std::chrono::steady_clock;

// The state of one run. Go opens the line, starts the program and walks the steps; while a step
// waits, Service moves bytes between the descriptors and the buffers, and ChildRunning notices the
// program's end. Script, Options and Run are references and must outlive the engine.
struct SimEngine {
    const ModemScript& Script;
    const SimRunOptions& Options;
    SimRun& Run;
    Clock::time_point Start = Clock::now();
    int Master = -1;
    int Holder = -1;           // our own descriptor on the slave side: the line lives while the program reopens it
    int OutPipe = -1;
    int ErrPipe = -1;
    pid_t Child = -1;
    std::string Incoming;      // bytes from the program not yet taken by a step
    std::size_t SilenceMark = 0;   // bytes received in all, for Silence
    // Not reduced when a step takes bytes from Incoming, so Silence can tell new arrivals by
    // comparing it.
    std::size_t ReceivedTotal = 0;
    std::string Outgoing;      // bytes to the program not yet written
    bool EchoOn = false;
    bool NumericOn = false;
    bool Online = false;       // a CONNECT was sent: bytes are data, not commands
    bool CarrierOn = false;
    bool CtsOn = true;
    // Set by the Close step; from then on Queue drops what it is given.
    bool Closed = false;
    // A DLE-framed block being taken: what is unstuffed so far and how far
    // into Incoming that goes (long page data is scanned once).
    std::string DataSoFar;
    std::size_t DataScanned = 0;
    // 0 means no pacing. RateStart and RateSent count from the last Rate step.
    long RateBits = 0;
    // After the program ends, how long its output may stay open for what it
    // started (which is then ended).
    static constexpr long OutputDrainMs = 1000;
    Clock::time_point RateStart;
    std::size_t RateSent = 0;
    // Holds B0 while DTR is low, unlike LineSpeed.
    speed_t LastSpeed = B0;
    speed_t LineSpeed = B0;    // the last speed other than 0 (DTR raise restores it)
    bool SpeedKnown = false;
    bool DtrLow = false;
    std::vector<std::string> LineEvents;   // line events not yet taken by an Expect step

    SimEngine(const ModemScript& s, const SimRunOptions& o, SimRun& r) : Script(s), Options(o), Run(r) {}

    double Now() const
    {
        return std::chrono::duration<double>(Clock::now() - Start).count();
    }

    // Without a time given the event is stamped now; WriteMaster passes the moment before its
    // write.
    void Record(SimEventKind kind, const std::string& text, double seconds = -1)
    {
        SimEvent e;
        e.Seconds = seconds >= 0 ? seconds : Now();
        e.Kind = kind;
        e.Text = text;
        Run.Events.push_back(e);
    }

    // Goes both into the transcript and into the queue the Expect steps take from. Carrier and CTS
    // changes are the modem's own doing and are only recorded, so no step can wait for them.
    void LineEvent(const std::string& text)
    {
        Record(SimEventKind::Line, text);
        LineEvents.push_back(text);
    }

    // Sends both states each time, since the ioctl replaces the whole window size. The pixel
    // fields carry the states, marked by PeerLinesMagic.
    void DeclareLines()
    {
        if (Master < 0) return;
        winsize w{};
        w.ws_row = 25;
        w.ws_col = 80;
        w.ws_xpixel = PeerLinesMagic;
        w.ws_ypixel = static_cast<unsigned short>((CarrierOn ? PeerLineCarrier : 0) | (CtsOn ? PeerLineCts : 0));
        ioctl(Master, TIOCSWINSZ, &w);
    }

    void SetCarrier(bool on)
    {
        // Without a change nothing is declared or recorded, so SendResult and TakeCommand may call
        // this freely.
        if (on == CarrierOn) return;
        CarrierOn = on;
        DeclareLines();
        Record(SimEventKind::Line, on ? "carrier on" : "carrier off");
    }

    void Queue(const std::string& bytes)
    {
        if (Closed) return;
        Outgoing += bytes;
    }

    // For "OK" the bytes are CR LF OK CR LF in word mode and 0 CR in numeric mode.
    std::string ResultBytes(const std::string& word) const
    {
        if (NumericOn) {
            for (const NumericResultRow& row : NumericResults) {
                if (word == row.Word) return std::string(row.Digit) + "\r";
            }
            return word + "\r\n";
        }
        return "\r\n" + word + "\r\n";
    }

    // Keeps the modem's state in step with what it says. CONNECT, with or without a speed behind
    // it, turns the following bytes into data; +FCON raises the carrier but leaves the modem
    // taking commands. OK and ERROR return to commands without touching the carrier, while a
    // failed or ended call drops both.
    void SendResult(const std::string& word)
    {
        Queue(ResultBytes(word));
        if (StartsWith(word, "CONNECT")) {
            Online = true;
            SetCarrier(true);
        } else if (StartsWith(word, "+FCON")) {
            SetCarrier(true);
        } else if (word == "OK" || word == "ERROR") {
            Online = false;
        } else if (word == "NO CARRIER" || word == "BUSY" || word == "NO ANSWER" || word == "NO DIALTONE") {
            Online = false;
            SetCarrier(false);
        }
    }

    // Setting the speed to B0 is how a terminal drops DTR, so the speed alone tells of both DTR
    // and speed changes. It is sampled on each turn of the loop; two changes between samples are
    // seen as one.
    void CheckLine()
    {
        if (Master < 0) return;
        termios t;
        if (tcgetattr(Master, &t) != 0) return;
        speed_t speed = cfgetospeed(&t);
        if (SpeedKnown && speed == LastSpeed) return;
        bool first = !SpeedKnown;
        SpeedKnown = true;
        LastSpeed = speed;
        if (speed == B0) {
            if (!DtrLow) {
                DtrLow = true;
                LineEvent("DTR low");
                // A modem hangs up when DTR drops.
                bool wasOnline = Online;
                Online = false;
                SetCarrier(false);
                // The answer is given only when a connection was up; Online was cleared above, so
                // its former value is kept for this.
                if (wasOnline && Script.ReplyOkAfterDtrDrop) SendResult("OK");
            }
            return;
        }
        // Going from 19200 to 0 and back to 19200 gives "DTR low" and "DTR high" only; coming back
        // at 9600 adds "speed 9600", because LineSpeed still held 19200.
        if (DtrLow) {
            DtrLow = false;
            LineEvent("DTR high");
        }
        long bps = PortSpeedValue(speed);
        if (first) Record(SimEventKind::Note, "the line comes up at " + std::to_string(bps) + " bit/s");
        else if (speed != LineSpeed) LineEvent("speed " + std::to_string(bps));
        LineSpeed = speed;
    }

    // Reads at most one buffer. End of file or a real error closes the descriptor and sets the
    // caller's to -1, which ends the watch on it; EAGAIN and EINTR leave it open.
    void TakeOutput(int& fd, std::string& into)
    {
        if (fd < 0) return;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(fd);
            fd = -1;
        }
    }

    void ReadMaster()
    {
        char buf[4096];
        for (;;) {
            ssize_t n = read(Master, buf, sizeof buf);
            if (n <= 0) return;
            std::string chunk(buf, static_cast<std::size_t>(n));
            Record(SimEventKind::FromProgram, chunk);
            Incoming += chunk;
            ReceivedTotal += chunk.size();
            // Echo belongs to the command state; data sent during a connection must not come back.
            if (EchoOn && !Online) Queue(chunk);
        }
    }

    // How many queued bytes may go now: all of them, or under a rate those
    // whose time has come.
    std::size_t BytesDue() const
    {
        if (Outgoing.empty() || Master < 0) return 0;
        if (RateBits <= 0) return Outgoing.size();
        double seconds = std::chrono::duration<double>(Clock::now() - RateStart).count();
        // Ten bits per byte: start, eight data and stop. At 9600 bit/s, half a second makes 480
        // bytes due, plus one so that the first can go at once; with 400 already sent, 81 may go
        // now.
        std::size_t due = static_cast<std::size_t>(seconds * RateBits / 10.0) + 1;
        return due > RateSent ? std::min(Outgoing.size(), due - RateSent) : 0;
    }

    void WriteMaster()
    {
        std::size_t allowed = BytesDue();
        if (allowed == 0) return;
        // Bytes to the program are timed as they are handed over (before the
        // write): the program cannot have seen them any earlier.
        const double handedOver = Now();
        ssize_t n = write(Master, Outgoing.data(), allowed);
        // The line may take fewer bytes than offered, or none; the rest stays queued for the next
        // turn.
        if (n > 0) {
            Record(SimEventKind::ToProgram, Outgoing.substr(0, static_cast<std::size_t>(n)), handedOver);
            Outgoing.erase(0, static_cast<std::size_t>(n));
            RateSent += static_cast<std::size_t>(n);
        }
    }

    // Besides answering, this does the work of the program's end, once: it reaps the process,
    // keeps its status and collects its last output. Waiting loops must therefore call it, even
    // those that ignore the answer.
    bool ChildRunning()
    {
        // Once the status is kept, the process is reaped and its number must not be waited for
        // again.
        if (Child <= 0 || Run.Exited || Run.Signal != 0) return false;
        int status = 0;
        pid_t r = waitpid(Child, &status, WNOHANG);
        if (r == Child) {
            if (WIFEXITED(status)) {
                Run.Exited = true;
                Run.ExitCode = WEXITSTATUS(status);
                Record(SimEventKind::Note, "program ended with exit code " + std::to_string(Run.ExitCode));
            } else if (WIFSIGNALED(status)) {
                Run.Signal = WTERMSIG(status);
                Record(SimEventKind::Note, "program killed by signal " + std::to_string(Run.Signal));
            }
            // The line's hang-up on close as the program left it (the
            // settings stay with the line after its last close).
            termios t;
            // Readable only while Holder is open, so not after a Close step.
            if (Holder >= 0 && tcgetattr(Holder, &t) == 0) {
                Run.HangUpOnClose = (t.c_cflag & HUPCL) != 0;
                Record(SimEventKind::Line, Run.HangUpOnClose ? "hang-up on close" : "no hang-up on close");
            }
            // What it wrote last is still in the line and the pipes.
            if (Master >= 0) ReadMaster();
            DrainOutput();
            return false;
        }
        return true;
    }

    // The program's output up to its end of file, waiting for it, but not
    // for ever: what the program left running in its process group past
    // its own end (a command it started in the background) holds the pipes
    // open; after a short wait it is ended, and the pipes are closed.
    void DrainOutput()
    {
        const Clock::time_point begin = Clock::now();
        while (OutPipe >= 0 || ErrPipe >= 0) {
            if (MsSince(begin) > OutputDrainMs) {
                Record(SimEventKind::Note, "ending what the program left running (its output stayed open)");
                // The negative number addresses the whole process group, which bears the child's
                // number because the child called setsid.
                kill(-Child, SIGKILL);
                for (int* fd : {&OutPipe, &ErrPipe}) {
                    if (*fd >= 0) close(*fd);
                    *fd = -1;
                }
                return;
            }
            pollfd p[2];
            nfds_t n = 0;
            if (OutPipe >= 0) p[n++] = {OutPipe, POLLIN, 0};
            if (ErrPipe >= 0) p[n++] = {ErrPipe, POLLIN, 0};
            // The short wait brings the loop back to the time check above even when nothing is
            // written.
            if (poll(p, n, 50) <= 0) continue;
            // Both pipes are non-blocking, so trying the one that has nothing to read does no
            // harm.
            if (OutPipe >= 0) TakeOutput(OutPipe, Run.Stdout);
            if (ErrPipe >= 0) TakeOutput(ErrPipe, Run.Stderr);
        }
    }

    // One turn of the loop: waits up to waitMs for anything to happen.
    void Service(int waitMs)
    {
        pollfd p[3];
        int n = 0;
        // Closed descriptors are left out of the array, so the place of each one has to be
        // remembered.
        int masterSlot = -1, outSlot = -1, errSlot = -1;
        if (Master >= 0) {
            // Room to write is asked for only when bytes are due: a paced
            // line would otherwise wake the loop at once, again and again.
            masterSlot = n;
            p[n++] = {Master, static_cast<short>(POLLIN | (BytesDue() > 0 ? POLLOUT : 0)), 0};
        }
        if (OutPipe >= 0) {
            outSlot = n;
            p[n++] = {OutPipe, POLLIN, 0};
        }
        if (ErrPipe >= 0) {
            errSlot = n;
            p[n++] = {ErrPipe, POLLIN, 0};
        }
        // Short waits: the line's speed (DTR) is watched by looking at it.
        int wait = std::min(waitMs, 5);
        // A caller whose time has run out passes a negative wait, which poll would take as waiting
        // without limit.
        if (wait < 0) wait = 0;
        // If poll itself fails, this pause keeps the calling loop from spinning.
        if (poll(p, static_cast<nfds_t>(n), wait) < 0 && errno != EINTR) SleepMs(wait);
        if (masterSlot >= 0) {
            // Reading comes before writing, so that an echo can go out in the same turn.
            if (p[masterSlot].revents & POLLIN) ReadMaster();
            CheckLine();
            WriteMaster();
        }
        // At end of file poll may report POLLHUP alone. It has to be read as well, or the closed
        // pipe would wake the loop again and again.
        if (outSlot >= 0 && (p[outSlot].revents & (POLLIN | POLLHUP))) TakeOutput(OutPipe, Run.Stdout);
        if (errSlot >= 0 && (p[errSlot].revents & (POLLIN | POLLHUP))) TakeOutput(ErrPipe, Run.Stderr);
    }

    static void SleepMs(int ms)
    {
        if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
    }

    long MsSince(Clock::time_point t) const
    {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
    }

    bool OverTimeLimit() const
    {
        return MsSince(Start) > Options.TimeLimitMs;
    }

    // Finds the next command line in the incoming bytes without taking it:
    // up to CR, LF and NUL dropped, junk before the command trimmed, empty
    // lines passed over; end is where the line's CR is left behind.
    bool NextCommand(std::string& line, std::size_t& end) const
    {
        // For CR LF ATZ CR, the first CR at 0 gives an empty line, which is passed over. The next,
        // at 5, gives "ATZ" with end 6. Without a CR the unfinished line is left for a later look.
        std::size_t from = 0;
        for (;;) {
            std::size_t cr = Incoming.find('\r', from);
            if (cr == std::string::npos) return false;
            line.clear();
            for (std::size_t i = from; i < cr; i++) {
                char c = Incoming[i];
                if (c != '\n' && c != '\0') line += c;
            }
            std::size_t start = 0;
            while (start < line.size() && static_cast<unsigned char>(line[start]) <= ' ') start++;
            line = line.substr(start);
            from = cr + 1;
            if (!line.empty()) {
                end = from;
                return true;
            }
        }
    }

    // Takes one command line from the incoming bytes.
    bool TakeCommand(std::string& line)
    {
        std::size_t end = 0;
        if (!NextCommand(line, end)) return false;
        // Also removes the empty lines and junk that NextCommand passed over.
        Incoming.erase(0, end);
        Record(SimEventKind::Command, line);
        Run.Commands.push_back(line);
        // Hang-up and reset end the call when the command is taken, before any answer to it. An
        // Expect step takes command lines even while Online, so this can happen during a
        // connection.
        if (StartsWith(line, "ATH") || StartsWith(line, "ATZ")) {
            Online = false;
            SetCarrier(false);
        }
        return true;
    }

    bool HasAnswer(const std::string& line) const
    {
        for (const SimAnswer& a : Script.Answers) {
            if (Matches(a.Match, a.Pattern, line)) return true;
        }
        return false;
    }

    // Only the first matching answer is used. One with no results still counts as an answer, so
    // the command is accepted in silence.
    bool AnswerCommand(const std::string& line)
    {
        for (const SimAnswer& a : Script.Answers) {
            if (Matches(a.Match, a.Pattern, line)) {
                for (const std::string& r : a.Results) SendResult(r);
                return true;
            }
        }
        return false;
    }

    // Commands that arrive while a step waits for something other than a
    // command (the line, the program's end) get their answers at once. With
    // all, every command line is taken (nothing after the program's end can
    // expect it) and one without an answer is noted; otherwise the lines
    // stop at the first one without an answer, which stays for a later
    // step. Bytes during a connection are data, not commands.
    void ServeAnswers(bool all)
    {
        std::string line;
        std::size_t end = 0;
        // Online is looked at again on each turn, because an answer such as CONNECT turns the
        // bytes behind the command into data.
        while (Master >= 0 && !Online && NextCommand(line, end)) {
            if (!all && !HasAnswer(line)) return;
            TakeCommand(line);
            if (!AnswerCommand(line)) Record(SimEventKind::Note, "no answer for " + SimVisible(line));
        }
    }

    // Takes a DLE-framed block; false while its end has not arrived. The
    // block ends at DLE ETX, and with `pageEnds` also at DLE "," and DLE
    // "."; `end` tells which.
    bool TakeData(std::string& data, bool pageEnds, char& end)
    {
        // Goes on where the last call stopped. This holds only while nothing else removes bytes
        // from Incoming, so RunExpect starts each step from zero.
        std::size_t i = DataScanned;
        for (; i < Incoming.size(); i++) {
            char c = Incoming[i];
            if (c != DLE) {
                DataSoFar += c;
                continue;
            }
            // A DLE at the very end has no meaning until its partner arrives; i stays on it, and
            // the next call starts there.
            if (i + 1 >= Incoming.size()) break;
            char next = Incoming[++i];
            if (next == ETX || (pageEnds && (next == ',' || next == '.'))) {
                end = next;
                // Bytes behind the end mark stay in Incoming for the next step.
                Incoming.erase(0, i + 1);
                data.swap(DataSoFar);
                DataSoFar.clear();
                DataScanned = 0;
                return true;
            }
            // DLE DLE stands for one data byte, so 41 10 10 42 10 03 yields 41 10 42. A DLE before
            // some other byte is kept together with that byte.
            DataSoFar += DLE;
            if (next != DLE) DataSoFar += next;
        }
        DataScanned = i;
        return false;
    }

    bool TakeLineEvent(const std::string& wanted)
    {
        for (std::size_t i = 0; i < LineEvents.size(); i++) {
            if (LineEvents[i] == wanted) {
                // Events older than the wanted one are dropped with it. After "DTR low", "DTR
                // high", "speed 9600", taking the speed leaves no DTR event for a later step.
                LineEvents.erase(LineEvents.begin(), LineEvents.begin() + static_cast<long>(i) + 1);
                return true;
            }
        }
        return false;
    }

    std::string Describe(const SimStep& s) const
    {
        // Steps that came from a script file carry the number of their line.
        std::string where = s.Line > 0 ? " (line " + std::to_string(s.Line) + ")" : "";
        switch (s.Kind) {
        case SimStepKind::ExpectCommand:
            return std::string(s.Match == SimMatch::Exact ? "expect " : s.Match == SimMatch::Prefix ? "expect-prefix " : "expect-regex ") +
                   SimVisible(s.Text) + where;
        case SimStepKind::ExpectRaw: return "expect-raw " + SimVisible(s.Text) + where;
        case SimStepKind::ExpectData: return "expect-data" + where;
        case SimStepKind::ExpectDtrDrop: return "expect-dtr-drop" + where;
        case SimStepKind::ExpectDtrRaise: return "expect-dtr-raise" + where;
        case SimStepKind::ExpectSpeed: return "expect-speed " + std::to_string(s.Number) + where;
        case SimStepKind::ExpectExit: return "expect-exit " + std::to_string(s.Number) + where;
        case SimStepKind::Silence: return "silence " + std::to_string(s.Number) + where;
        default: return "step" + where;
        }
    }

    // Keeps the first failure as the run's result and records each one. It returns false so that
    // callers can fail and return in one statement.
    bool Fail(const SimStep& s, const std::string& why)
    {
        if (Run.Failure.empty()) Run.Failure = Describe(s) + ": " + why;
        Record(SimEventKind::Note, "FAILED " + Describe(s) + ": " + why);
        return false;
    }

    // Runs one Expect step: true when what it waits for came.
    bool RunExpect(const SimStep& s)
    {
        long timeout = s.TimeoutMs >= 0 ? s.TimeoutMs : Script.DefaultTimeoutMs;
        Clock::time_point begin = Clock::now();
        // Forgets a block that an earlier step left half taken; this step scans Incoming from its
        // start.
        DataSoFar.clear();
        DataScanned = 0;
        for (;;) {
            // Asked before the bytes are looked at: if the program has just ended, its last output
            // is already in Incoming, and the step can still succeed before it is failed for the
            // end.
            bool running = ChildRunning();
            switch (s.Kind) {
            case SimStepKind::ExpectCommand: {
                std::string line;
                while (TakeCommand(line)) {
                    // The expected command is tested first, so the step wins over a standing
                    // answer to the same command, and the script itself must reply to it. Other
                    // commands are served from the answers, and one without an answer fails the
                    // step.
                    if (Matches(s.Match, s.Text, line)) return true;
                    if (!AnswerCommand(line)) return Fail(s, "the program sent " + SimVisible(line));
                }
                break;
            }
            case SimStepKind::ExpectRaw: {
                // An empty text would be found at once; ParseModemScript refuses it.
                std::size_t at = Incoming.find(s.Text);
                if (at != std::string::npos) {
                    Incoming.erase(0, at + s.Text.size());
                    return true;
                }
                break;
            }
            case SimStepKind::ExpectData: {
                std::string data;
                char end = ETX;
                if (TakeData(data, s.DataEnd != ETX, end)) {
                    // Recorded and saved before the checks, so that a block that fails them can
                    // still be looked at.
                    Record(SimEventKind::Data, data);
                    Run.DataBlocks.push_back(data);
                    if (!s.SaveAs.empty()) {
                        std::ofstream f(s.SaveAs, std::ios::binary | std::ios::trunc);
                        f << data;
                    }
                    if (s.Number == 1 && data != s.Text)
                        return Fail(s, "data " + SimVisible(data) + " where " + SimVisible(s.Text) + " was expected");
                    if (end != s.DataEnd)
                        return Fail(s, "data ended with <DLE>" + SimVisible(std::string(1, end)) + " where <DLE>" +
                                           SimVisible(std::string(1, s.DataEnd)) + " was expected");
                    return true;
                }
                break;
            }
            case SimStepKind::ExpectDtrDrop:
                ServeAnswers(false);
                if (TakeLineEvent("DTR low")) return true;
                break;
            case SimStepKind::ExpectDtrRaise:
                ServeAnswers(false);
                if (TakeLineEvent("DTR high")) return true;
                break;
            case SimStepKind::ExpectSpeed:
                ServeAnswers(false);
                if (TakeLineEvent("speed " + std::to_string(s.Number))) return true;
                break;
            case SimStepKind::ExpectExit:
                ServeAnswers(true);
                if (!running && (Run.Exited || Run.Signal != 0)) {
                    if (s.Number >= 0 && Run.ExitCode != s.Number)
                        return Fail(s, "the program ended with exit code " + std::to_string(Run.ExitCode));
                    return true;
                }
                break;
            default: return true;
            }
            // For the other kinds nothing more can come from an ended program, and what it left
            // has just been searched.
            if (!running && s.Kind != SimStepKind::ExpectExit) return Fail(s, "the program ended first");
            if (!running && s.Kind == SimStepKind::ExpectExit) return Fail(s, "the program could not be run");
            // Checked after the look at the bytes, so even a time-out of 0 accepts what has
            // already arrived.
            if (MsSince(begin) > timeout) return Fail(s, "nothing after " + std::to_string(timeout) + " ms");
            if (OverTimeLimit()) return Fail(s, "time limit of the run reached");
            Service(static_cast<int>(timeout - MsSince(begin)));
        }
    }

    // Writes what is queued; a program that has ended takes nothing more
    // (the line would only fill up until the time limit).
    void Flush()
    {
        while (!Outgoing.empty() && Master >= 0 && !OverTimeLimit()) {
            // A paced line sends only what is due per turn, so this loop lasts as long as the
            // bytes would take at that rate.
            Service(5);
            if (!ChildRunning()) break;
        }
    }

    void Wait(long ms)
    {
        Clock::time_point begin = Clock::now();
        while (MsSince(begin) < ms && !OverTimeLimit()) {
            // Called for its effect: it collects the status and the last output of a program that
            // ends meanwhile. The pause still lasts its full time.
            ChildRunning();
            Service(static_cast<int>(ms - MsSince(begin)));
        }
    }

    bool RunStep(const SimStep& s)
    {
        switch (s.Kind) {
        case SimStepKind::Send:
            // Queue would drop the bytes silently on a closed line, so the step fails here
            // instead.
            if (Closed) return Fail(s, "the line is closed");
            Queue(s.Text);
            Flush();
            return true;
        case SimStepKind::Result:
            if (Closed) return Fail(s, "the line is closed");
            SendResult(s.Text);
            Flush();
            return true;
        case SimStepKind::Pause: Wait(s.Number); return true;
        case SimStepKind::Silence: {
            // Bytes already in Incoming do not count, only those read from now on. The failure
            // message shows all of Incoming, which may include older ones.
            std::size_t before = ReceivedTotal;
            Clock::time_point begin = Clock::now();
            while (MsSince(begin) < s.Number && !OverTimeLimit()) {
                ChildRunning();
                Service(static_cast<int>(s.Number - MsSince(begin)));
                if (ReceivedTotal != before) return Fail(s, "the program sent " + SimVisible(Incoming));
            }
            return true;
        }
        case SimStepKind::Echo: EchoOn = s.Number != 0; return true;
        case SimStepKind::Numeric: NumericOn = s.Number != 0; return true;
        case SimStepKind::Carrier: SetCarrier(s.Number != 0); return true;
        case SimStepKind::Cts:
            if (CtsOn != (s.Number != 0)) {
                CtsOn = s.Number != 0;
                DeclareLines();
                Record(SimEventKind::Line, CtsOn ? "CTS on" : "CTS off");
            }
            return true;
        case SimStepKind::Rate:
            // What is already queued goes out at the old rate first. The count then starts afresh,
            // or bytes sent before would be set against the new rate.
            Flush();
            RateBits = s.Number;
            RateStart = Clock::now();
            RateSent = 0;
            return true;
        case SimStepKind::Close:
            // Sends what is queued before closing, then closes both our ends, so that the program
            // sees the line hang up. From here on Master is -1, which the other methods check for.
            Flush();
            if (Master >= 0) close(Master);
            if (Holder >= 0) close(Holder);
            Master = Holder = -1;
            Closed = true;
            Record(SimEventKind::Line, "closed");
            return true;
        default: return RunExpect(s);
        }
    }

    // Must succeed before StartProgram, which passes the device name on. On failure Go builds its
    // message from errno.
    bool OpenLine()
    {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) return false;
        // The program must not inherit the master: a copy of it there would keep the line alive
        // after a Close step.
        fcntl(Master, F_SETFD, FD_CLOEXEC);
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
        const char* name = ptsname(Master);
        if (name == nullptr) return false;
        Run.Device = name;
        Holder = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Holder < 0) return false;
        // A line as a serial port comes up: binary, at the script's speed.
        termios t;
        tcgetattr(Holder, &t);
        cfmakeraw(&t);
        t.c_cflag |= HUPCL;   // a serial port hangs up on its last close unless told not to
        speed_t code = B19200;
        PortSpeedCode(static_cast<int32_t>(Script.InitialSpeed), code);
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        tcsetattr(Holder, TCSANOW, &t);
        // Takes the starting speed as the known one before the program runs, so that its own
        // changes show up as events. DeclareLines then tells the initial state: no carrier, CTS
        // on.
        CheckLine();
        DeclareLines();
        return true;
    }

    bool StartProgram()
    {
        std::string program = Options.Program;
#ifdef ORLIX_BINARY
        if (program.empty()) program = ORLIX_BINARY;
#endif
        if (program.empty()) program = "orlix";
        // Later entries win: the inherited environment, then the run's own settings, then
        // Options.Env. Unset comes last and can remove any of them.
        std::map<std::string, std::string> env;
        if (Options.KeepEnvironment) {
            for (char** e = environ; *e != nullptr; e++) {
                std::string kv = *e;
                std::size_t eq = kv.find('=');
                if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
            }
        }
        env["ORLIX_COM" + std::to_string(Options.PortNumber)] = Run.Device;
        env["ORLIX_LOCKDIR"] = Run.HomeDir;
        env["ORLIX"] = Run.HomeDir;
        for (const auto& [k, v] : Options.Env) env[k] = v;
        for (const std::string& k : Options.Unset) env.erase(k);
        // envp and argv point into these strings, so the vectors must stay unchanged until execve.
        // All of it is prepared before the fork, which leaves little for the child to do.
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argText{program};
        for (const std::string& a : Options.Args) argText.push_back(a);
        std::vector<char*> argv;
        for (std::string& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2], err[2];
        // The flag closes the pipe ends at execve; the copies that dup2 makes at 1 and 2 do not
        // carry it and stay open.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
        std::fflush(nullptr);
        Child = fork();
        if (Child < 0) return false;
        if (Child == 0) {
            // Gives the program a session and a process group of its own, numbered like Child, so
            // that kill(-Child) reaches what it started but not the test.
            setsid();
            if (!Options.Terminal.empty()) {
                // The program's console is this terminal: keys from it, the screen to it.
                int tty = open(Options.Terminal.c_str(), O_RDWR | O_NOCTTY);
                if (tty < 0) _exit(127);
                dup2(tty, 0);
                dup2(tty, 1);
                dup2(tty, 2);
            } else {
                int null = open("/dev/null", O_RDONLY);
                if (null >= 0) dup2(null, 0);
                dup2(out[1], 1);
                dup2(err[1], 2);
            }
            if (chdir(Run.HomeDir.c_str()) != 0) _exit(127);
            // An ignored signal stays ignored across execve, so the default is restored for the
            // program.
            signal(SIGPIPE, SIG_DFL);
            // Does not search PATH, and a relative path counts from the home directory entered
            // above.
            execve(argv[0], argv.data(), envp.data());
            // Reached only when execve failed. _exit skips the exit handlers and buffers copied
            // from the parent; the run then sees exit code 127.
            _exit(127);
        }
        // While our copies of the write ends were open, the pipes would never reach end of file
        // and DrainOutput would wait for its limit.
        close(out[1]);
        close(err[1]);
        OutPipe = out[0];
        ErrPipe = err[0];
        fcntl(OutPipe, F_SETFL, O_NONBLOCK);
        fcntl(ErrPipe, F_SETFL, O_NONBLOCK);
        Record(SimEventKind::Note, "started " + program + " on " + Run.Device);
        return true;
    }

    // The program and whatever it started (its process group: it runs in a
    // session of its own), asked to end, then made to.
    void StopProgram()
    {
        if (!ChildRunning()) return;
        Record(SimEventKind::Note, "stopping the program");
        kill(-Child, SIGTERM);
        // The line and the pipes are served while waiting, so that the program is not stuck on a
        // full pipe as it ends. After 2 seconds SIGKILL follows, which cannot be caught, so the
        // last loop comes to an end.
        Clock::time_point begin = Clock::now();
        while (ChildRunning() && MsSince(begin) < 2000) Service(5);
        if (ChildRunning()) kill(-Child, SIGKILL);
        while (ChildRunning()) Service(5);
    }

    void Go()
    {
        EchoOn = Script.InitialEcho;
        NumericOn = Script.InitialNumeric;
        // A directory the caller named is not recorded for removal here; one from MakeTempDir is.
        Run.HomeDir = Options.HomeDir.empty() ? MakeTempDir() : Options.HomeDir;
        mkdir(Run.HomeDir.c_str(), 0755);
        if (!OpenLine()) {
            Run.Failure = "no pseudo-terminal: " + std::string(std::strerror(errno));
            return;
        }
        if (!StartProgram()) {
            Run.Failure = "the program could not be started";
            return;
        }
        bool ok = true;
        // Stops at the first failed step, as later ones rely on the state it should have left.
        for (const SimStep& s : Script.Steps) {
            if (!RunStep(s)) {
                ok = false;
                break;
            }
        }
        // After the script, the line stays up: commands that have an
        // answer get it, until the program ends.
        Clock::time_point end = Clock::now();
        // Also runs after a failed step, giving the program the same time to end by itself.
        while (ChildRunning() && MsSince(end) < Options.ExitGraceMs && !OverTimeLimit()) {
            ServeAnswers(true);
            Service(5);
        }
        if (ChildRunning()) {
            // A program that outlives the grace time fails a run whose steps all went well; after
            // a failed step its own message stands.
            if (ok) {
                ok = false;
                Run.Failure = OverTimeLimit() ? "time limit of the run reached" : "the program did not end after the script";
            }
            StopProgram();
        }
        Run.ScriptOk = ok && Run.Failure.empty();
        if (Master >= 0) close(Master);
        if (Holder >= 0) close(Holder);
    }
};

static std::string FormatTranscript(const std::vector<SimEvent>& events)
{
    std::string out;
    for (const SimEvent& e : events) {
        const char* tag = "";
        switch (e.Kind) {
        case SimEventKind::FromProgram: tag = "orlix> "; break;
        case SimEventKind::ToProgram: tag = "modem> "; break;
        case SimEventKind::Command: tag = "cmd    "; break;
        case SimEventKind::Data: tag = "data   "; break;
        case SimEventKind::Line: tag = "line   "; break;
        case SimEventKind::Note: tag = "note   "; break;
        }
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%8.3f ", e.Seconds);
        // Line events and notes are plain text written by the engine; the other kinds hold raw
        // bytes and are made visible.
        std::string text = e.Kind == SimEventKind::Line || e.Kind == SimEventKind::Note ? e.Text : SimVisible(e.Text);
        if (e.Kind == SimEventKind::Data) {
            std::string hex;
            for (unsigned char c : e.Text) {
                char b[4];
                std::snprintf(b, sizeof b, "%02x ", c);
                hex += b;
            }
            // Each byte takes three characters, so blocks of up to 66 bytes are shown whole, and
            // longer ones are cut after 200 characters.
            text = std::to_string(e.Text.size()) + " bytes: " + (hex.size() > 200 ? hex.substr(0, 200) + "..." : hex);
        }
        out += stamp;
        out += tag;
        out += text;
        out += '\n';
    }
    return out;
}

SimRun RunModemSim(const ModemScript& script, const SimRunOptions& options)
{
    SimRun run;
    SimEngine engine(script, options, run);
    engine.Go();
    // Built after Go has returned, when the events and the program's output are complete.
    run.Transcript = FormatTranscript(run.Events);
    run.Transcript += "--- stdout ---\n" + run.Stdout;
    if (!run.Stderr.empty()) run.Transcript += "--- stderr ---\n" + run.Stderr;
    if (!run.Failure.empty()) run.Transcript += "--- failure ---\n" + run.Failure + "\n";
    run.Transcript += "--- home ---\n" + run.HomeDir + "\n";
    return run;
}

SimRun RunModemSim(const ModemScript& script, const std::vector<std::string>& args)
{
    SimRunOptions options;
    options.Args = args;
    return RunModemSim(script, options);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string SimRun::HomeFile(const std::string& name) const
{
    std::ifstream f(HomeDir + "/" + name, std::ios::binary);
    if (!f) return std::string();
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// An empty node gives ORLIX.LOG, node "2" gives ORLIX2.LOG.
std::string SimRun::Log(const std::string& node) const
{
    return HomeFile("ORLIX" + node + ".LOG");
}

// Compares whole command lines as TakeCommand stored them, without leading junk and CR.
bool SimRun::SawCommand(const std::string& command) const
{
    for (const std::string& c : Commands) {
        if (c == command) return true;
    }
    return false;
}

// The time from the last bytes sent to the program until the command was taken, for the given
// occurrence counted from 1. With bytes sent at 1.0 and 2.5 and the command taken at 3.0, it is
// 0.5. The result is -1 when nothing was sent before it or it did not occur that often.
double SimRun::SecondsBefore(const std::string& command, int occurrence) const
{
    double lastOutput = -1;
    for (const SimEvent& e : Events) {
        if (e.Kind == SimEventKind::ToProgram) lastOutput = e.Seconds;
        if (e.Kind == SimEventKind::Command && e.Text == command && --occurrence == 0)
            return lastOutput < 0 ? -1 : e.Seconds - lastOutput;
    }
    return -1;
}

// Searches the recorded events, not the queue, so it also finds carrier and CTS changes and events
// that a step has already taken.
bool SimRun::SawLine(const std::string& lineEvent) const
{
    for (const SimEvent& e : Events) {
        if (e.Kind == SimEventKind::Line && e.Text == lineEvent) return true;
    }
    return false;
}

// ---------------------------------------------------------------- script files

// The "> FILE" at the end of an expect-data line: the file's name, with the
// rest of the line left before it.
static std::string TakeSaveAs(std::string& rest)
{
    // From "00 ff > out.bin" this returns "out.bin" and leaves "00 ff " in rest; the space left at
    // the end is a separator to SimHexToBytes.
    const std::size_t to = rest.find("> ");
    if (to == std::string::npos) return "";
    const std::string save = rest.substr(to + 2);
    rest = rest.substr(0, to);
    return save;
}

// "text with \r\n, \x10 and \"quotes\"" to bytes; a text without quotes is taken as it is.
static bool Unquote(const std::string& in, std::string& out)
{
    out.clear();
    if (in.empty() || in[0] != '"') {
        out = in;
        return true;
    }
    std::size_t i = 1;
    for (; i < in.size() && in[i] != '"'; i++) {
        char c = in[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= in.size()) return false;
        switch (in[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            // Exactly two hex digits must follow the x and lie inside the text.
            if (i + 2 >= in.size()) return false;
            std::string b;
            if (!SimHexToBytes(in.substr(i + 1, 2), b)) return false;
            out += b;
            i += 2;
            break;
        }
        default: return false;
        }
    }
    // The loop ends either on the closing quote or at the end of the text; the latter means the
    // quote is missing.
    return i < in.size();
}

static bool OnOff(const std::string& word, bool& value)
{
    if (word == "on") value = true;
    else if (word == "off") value = false;
    else return false;
    return true;
}

// The whole word must be a decimal number: "20x" fails because strtol stops at the x, and an empty
// word is refused beforehand.
static bool Number(const std::string& word, long& value)
{
    if (word.empty()) return false;
    char* end = nullptr;
    value = std::strtol(word.c_str(), &end, 10);
    return *end == '\0';
}

// Adds to the script it is given and stops at the first bad line, with its number in error. What
// earlier lines added stays in the script.
bool ParseModemScript(const std::string& text, ModemScript& script, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        lineNumber++;
        // Accepts files with CR LF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        std::size_t space = line.find_first_of(" \t");
        std::string word = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", space));
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
        std::string bytes;
        long n = 0;
        bool flag = false;
        std::size_t before = script.Steps.size();
        auto bad = [&](const std::string& why) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        // An optional time-out after "within": "expect ATZ within 2000".
        long timeout = -1;
        // The space in front lets "within" be found even when the step has no argument: " within
        // 500" matches at 0 and leaves rest empty. For "ATZ within 2000" the match is at 4, the
        // number starts at 12 and rest becomes "ATZ".
        std::string padded = " " + rest;
        std::size_t within = padded.rfind(" within ");
        if (word.rfind("expect", 0) == 0 && within != std::string::npos && Number(padded.substr(within + 8), timeout)) {
            rest = within == 0 ? std::string() : padded.substr(1, within - 1);
        }
        if (word == "expect") {
            if (!Unquote(rest, bytes)) return bad("bad quoted text");
            script.Expect(bytes, timeout);
        } else if (word == "expect-prefix") {
            if (!Unquote(rest, bytes)) return bad("bad quoted text");
            script.ExpectPrefix(bytes, timeout);
        } else if (word == "expect-regex") {
            regex_t check;
            // Compiled only as a check, so that a bad pattern is reported with its line; at run
            // time it would simply match nothing.
            if (!CompilePattern(rest, check)) return bad("bad pattern");
            regfree(&check);
            script.ExpectRegex(rest, timeout);
        } else if (word == "expect-raw") {
            if (!Unquote(rest, bytes) || bytes.empty()) return bad("bad quoted text");
            script.ExpectRaw(bytes, timeout);
        } else if (word == "expect-data") {
            const std::string save = TakeSaveAs(rest);
            // The decoded bytes are not used; this catches bad hex, as ExpectData reports no
            // error. With nothing before the file name any block is accepted.
            if (!SimHexToBytes(rest, bytes)) return bad("bad hex");
            script.ExpectData(rest, timeout, save);
        } else if (word == "expect-page-data") {
            const std::string save = TakeSaveAs(rest);
            while (!rest.empty() && rest.back() == ' ') rest.pop_back();
            if (rest != "," && rest != ".") return bad("\",\" or \".\" expected");
            script.ExpectPageData(rest[0], save, timeout);
        } else if (word == "expect-dtr-drop") {
            script.ExpectDtrDrop(timeout);
        } else if (word == "expect-dtr-raise") {
            script.ExpectDtrRaise(timeout);
        } else if (word == "expect-speed") {
            if (!Number(rest, n)) return bad("speed expected");
            script.ExpectSpeed(n, timeout);
        } else if (word == "expect-exit") {
            // Without a number, -1 stands for any exit code.
            if (rest.empty()) n = -1;
            else if (!Number(rest, n)) return bad("exit code expected");
            script.ExpectExit(static_cast<int>(n), timeout);
        } else if (word == "reply" || word == "line") {
            if (!Unquote(rest, bytes) || bytes.empty()) return bad("result text expected");
            script.Reply(bytes);
        } else if (word == "send") {
            if (!Unquote(rest, bytes)) return bad("bad quoted text");
            script.Raw(bytes);
        } else if (word == "hex") {
            if (!SimHexToBytes(rest, bytes)) return bad("bad hex");
            script.Raw(bytes);
        } else if (word == "frame" || word == "frame-fcs") {
            if (!SimHexToBytes(rest, bytes)) return bad("bad hex");
            script.Frame(rest, word == "frame-fcs");
        } else if (word == "data") {
            if (!Unquote(rest, bytes)) return bad("bad quoted text");
            script.Data(bytes);
        } else if (word == "data-hex") {
            if (!SimHexToBytes(rest, bytes)) return bad("bad hex");
            script.Data(bytes);
        } else if (word == "data-file") {
            std::ifstream f(rest, std::ios::binary);
            // Checked here because DataFile would turn an unreadable file into an empty block.
            if (!f) return bad("cannot read " + rest);
            script.DataFile(rest);
        } else if (word == "pause" || word == "silence" || word == "rate" || word == "timeout") {
            // A timeout line adds no step: it sets the default for the whole script, including
            // steps above it.
            if (!Number(rest, n) || n < 0) return bad("number expected");
            if (word == "pause") script.Pause(n);
            else if (word == "silence") script.Silence(n);
            else if (word == "rate") script.Rate(n);
            else script.DefaultTimeoutMs = n;
        } else if (word == "echo" || word == "numeric" || word == "carrier" || word == "cts") {
            if (!OnOff(rest, flag)) return bad("on or off expected");
            if (word == "echo") script.Echo(flag);
            else if (word == "numeric") script.Numeric(flag);
            else if (word == "carrier") script.Carrier(flag);
            else script.Cts(flag);
        } else if (word == "line-speed") {
            speed_t code;
            // 0 is refused because the speed B0 means DTR low to CheckLine.
            if (!Number(rest, n) || !PortSpeedCode(static_cast<int32_t>(n), code) || n == 0) return bad("a line speed expected");
            script.InitialSpeed = n;
        } else if (word == "dtr-drop-ok") {
            if (!OnOff(rest, flag)) return bad("on or off expected");
            script.ReplyOkAfterDtrDrop = flag;
        } else if (word == "close") {
            script.Close();
        } else if (word == "answer" || word == "answer-prefix" || word == "answer-regex") {
            // "ATI3 => V1 | OK" gives the command ATI3 and the results V1 and OK. The bar
            // separates only with a space on both sides, and each result may be quoted on its own.
            std::size_t arrow = rest.find(" => ");
            if (arrow == std::string::npos) return bad("answer COMMAND => RESULT | RESULT ...");
            std::string command = rest.substr(0, arrow);
            std::vector<std::string> results;
            std::string list = rest.substr(arrow + 4);
            std::size_t from = 0;
            for (;;) {
                std::size_t bar = list.find(" | ", from);
                std::string r = list.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
                if (!Unquote(r, bytes)) return bad("bad quoted text");
                results.push_back(bytes);
                if (bar == std::string::npos) break;
                from = bar + 3;
            }
            regex_t check;
            if (word == "answer-regex") {
                if (!CompilePattern(command, check)) return bad("bad pattern");
                regfree(&check);
            }
            script.Answer(command, results,
                          word == "answer" ? SimMatch::Exact : word == "answer-prefix" ? SimMatch::Prefix : SimMatch::Regex);
        } else {
            return bad("unknown step " + word);
        }
        // Marks the steps this line added, so that a failure can name the line; lines such as
        // answer or timeout add none.
        for (std::size_t i = before; i < script.Steps.size(); i++) script.Steps[i].Line = lineNumber;
    }
    return true;
}
