// The scripted modem: a modem simulator on a pseudo-terminal that runs the
// real orlix binary end to end. The program under test opens the slave side
// through ORLIX_COM<n>; the simulator holds the master side and follows a
// script of steps: expect a command, reply with result lines or raw bytes,
// send unsolicited lines, pause, watch for the DTR drop (the line speed set
// to 0) and close the line like an unplugged modem. Everything both sides
// send is kept in a timestamped transcript.
//
//   ModemScript s;
//   s.Expect("ATZ").Reply("OK")
//    .ExpectPrefix("AT+FCLASS=").Reply("OK")
//    .Line("RING").Line("RING")
//    .Expect("ATA").Reply("CONNECT 14400");
//   SimRun run = RunModemSim(s, {"/INIT", "$ORLIX.CNF"});
//   EXPECT_TRUE(run.ScriptOk) << run.Transcript;
//   EXPECT_EQ(run.ExitCode, 0) << run.Transcript;
//
// The same engine reads script files (ParseModemScript, tools/modemsim/README.md)
// and drives the tools/modemsim command for manual sessions.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/serialport.h"   // PeerLines: the modem-status lines the simulator declares

enum class SimStepKind {
    ExpectCommand,  // a command line up to CR (LF dropped), matched by SimMatch
    ExpectRaw,      // raw bytes until Text appears in them
    ExpectData,     // DLE-framed data up to DLE ETX, unstuffed into the data record
    ExpectDtrDrop,  // DTR goes low (the line speed becomes 0)
    ExpectDtrRaise, // DTR comes back
    ExpectSpeed,    // the line speed becomes Number bit/s
    ExpectExit,     // the program ends (Number: its exit code, -1 any)
    Send,           // bytes to the program (result lines are built when the script is made)
    Pause,          // Number ms, still reading and recording
    Silence,        // Number ms in which the program must send nothing
    Echo,           // command echo on (Number 1) or off (0)
    Numeric,        // result codes as digits (Number 1) or words (0)
    Carrier,        // carrier detect on (1) or off (0)
    Cts,            // CTS on (1) or off (0)
    Rate,           // pace what follows at Number bit/s (0: as fast as the line takes it)
    Close,          // close the line: the modem is unplugged
    Result,         // a result line: Text as a word, or its digit in numeric mode
};

// Regex: the line contains a match of a POSIX extended regular expression.
enum class SimMatch { Exact, Prefix, Regex };

struct SimStep {
    SimStepKind Kind = SimStepKind::Pause;
    SimMatch Match = SimMatch::Exact;
    std::string Text;          // command, pattern or bytes
    long Number = 0;           // ms, flag, speed or exit code
    long TimeoutMs = -1;       // for the Expect steps; -1: the script's default
    std::string SaveAs;        // ExpectData: also write the data to this file
    // ExpectData: the byte after DLE that ends the block. With ETX only DLE
    // ETX ends it; with "," or "." (Class 2.0 page ends) DLE ETX, DLE "," and
    // DLE "." all end it and any but this one fails the step.
    char DataEnd = 0x03;
    int Line = 0;              // script-file line, for messages
};

// A command answered whenever it arrives outside of its place in the script,
// e.g. "AT+FCLASS=?": while an expect step waits for another command, for a
// line change (DTR, speed) or for the program's end, and after the last
// step. During pause steps commands wait for the step after.
struct SimAnswer {
    SimMatch Match = SimMatch::Exact;
    std::string Pattern;
    std::vector<std::string> Results;   // result lines, sent like Result
};

struct ModemScript {
    std::vector<SimStep> Steps;
    std::vector<SimAnswer> Answers;
    long DefaultTimeoutMs = 10000;   // an Expect step that waits longer fails
    bool InitialEcho = false;
    bool InitialNumeric = false;
    bool ReplyOkAfterDtrDrop = true; // a DTR drop during a connection: hang up, then "OK"
    // The line comes up at this speed, before the program sets its own (a
    // program that takes the port's speed as its DTE speed finds this one).
    long InitialSpeed = 19200;

    ModemScript& Expect(const std::string& command, long timeoutMs = -1);
    ModemScript& ExpectPrefix(const std::string& prefix, long timeoutMs = -1);
    ModemScript& ExpectRegex(const std::string& pattern, long timeoutMs = -1);
    // Raw bytes without line framing ("+++", a space byte, text to a caller).
    ModemScript& ExpectRaw(const std::string& bytes, long timeoutMs = -1);
    // DLE-framed data (an HDLC frame under +FTH, page data): up to DLE ETX.
    // With hex given, the unstuffed data must equal it ("ff 13 fe ...").
    ModemScript& ExpectData(const std::string& hex = "", long timeoutMs = -1, const std::string& saveAs = "");
    // Class 2.0 page data: DLE-framed up to DLE "," (more pages follow) or
    // DLE "." (the last page); `end` is the one that must come.
    ModemScript& ExpectPageData(char end, const std::string& saveAs = "", long timeoutMs = -1);
    ModemScript& ExpectDtrDrop(long timeoutMs = -1);
    ModemScript& ExpectDtrRaise(long timeoutMs = -1);
    ModemScript& ExpectSpeed(long bitsPerSecond, long timeoutMs = -1);
    ModemScript& ExpectExit(int exitCode = -1, long timeoutMs = -1);

    // A result line: CR LF text CR LF in verbose mode; in numeric mode the
    // digit and CR for the basic words (OK 0, CONNECT 1, RING 2, NO CARRIER 3,
    // ERROR 4, NO DIALTONE 6, BUSY 7, NO ANSWER 8), text CR LF otherwise.
    // Several results may be given at once: Reply("+FCON", "OK").
    ModemScript& Reply(const std::string& result);
    template <typename... More>
    ModemScript& Reply(const std::string& result, const More&... more)
    {
        Reply(result);
        return Reply(more...);
    }
    ModemScript& Line(const std::string& text) { return Reply(text); }   // unsolicited: RING, NMBR = ...
    ModemScript& Raw(const std::string& bytes);          // exactly these bytes
    ModemScript& Hex(const std::string& hex);            // "10 03" or "1003"
    // An HDLC frame as Class 1 delivers it: the octets (hex, plus the FCS
    // when withFcs), DLE doubled, then DLE ETX. Follow with Reply("OK").
    ModemScript& Frame(const std::string& hex, bool withFcs = false);
    // Page data: the bytes DLE doubled, then DLE ETX.
    ModemScript& Data(const std::string& bytes);
    ModemScript& DataFile(const std::string& path);
    ModemScript& Pause(long ms);
    ModemScript& Silence(long ms);
    ModemScript& Echo(bool on);
    ModemScript& Numeric(bool on);
    ModemScript& Carrier(bool on);
    ModemScript& Cts(bool on);
    ModemScript& Rate(long bitsPerSecond);
    ModemScript& Close();

    // Answers a command whenever it arrives where the script does not expect it.
    ModemScript& Answer(const std::string& command, const std::vector<std::string>& results = {"OK"},
                        SimMatch match = SimMatch::Exact);
};

// One entry of the transcript.
enum class SimEventKind {
    FromProgram,   // bytes the program sent
    ToProgram,     // bytes the modem sent
    Command,       // a command line recognised (Text without CR)
    Data,          // a DLE-framed block received, unstuffed (Text: the bytes)
    Line,          // line state: "DTR low", "DTR high", "speed 19200", "carrier on", "closed"
    Note,          // the simulator's own remarks: step failures, the program's end
};

struct SimEvent {
    double Seconds = 0;    // since the start of the run (bytes to the program: when they were handed over)
    SimEventKind Kind = SimEventKind::Note;
    std::string Text;
};

struct SimRunOptions {
    std::vector<std::string> Args;               // arguments after the program name
    std::map<std::string, std::string> Env;      // added to (or replacing in) the environment
    std::vector<std::string> Unset;              // removed from the environment
    std::string Program;                         // default: the built orlix (ORLIX_BINARY)
    std::string HomeDir;                         // default: a fresh temporary directory (MakeTempDir)
    int PortNumber = 1;                          // ORLIX_COM<n> names the line
    long TimeLimitMs = 60000;                    // the program is killed after this
    long ExitGraceMs = 5000;                     // after the script ends, wait this long for the exit
    bool KeepEnvironment = true;                 // start from this process's environment
    // A terminal device (e.g. a tmux pane's tty) that becomes the program's
    // standard input, output and error instead of /dev/null and the pipes;
    // Stdout and Stderr then stay empty.
    std::string Terminal;
};

struct SimRun {
    bool ScriptOk = false;         // every step done as scripted
    std::string Failure;           // the first step that failed, and why
    bool Exited = false;           // the program ended by itself within the limit
    int ExitCode = -1;             // its exit status (-1 killed or by signal)
    int Signal = 0;
    // Whether the line's settings still had the hang-up on close (HUPCL,
    // which drops DTR on a serial port) when the program ended.
    bool HangUpOnClose = true;
    std::string Stdout;            // what it wrote to standard output
    std::string Stderr;
    std::string HomeDir;           // the directory it ran in (see MakeTempDir for when it goes)
    std::string Device;            // the slave device it opened
    std::vector<SimEvent> Events;
    std::vector<std::string> Commands;            // every command line in order
    std::vector<std::string> DataBlocks;          // every DLE-framed block, unstuffed
    std::string Transcript;                       // the events as readable text

    // The contents of a file in the home directory ("" when missing).
    std::string HomeFile(const std::string& name) const;
    // The activity log ORLIX<node>.LOG of the run.
    std::string Log(const std::string& node = "") const;
    bool SawCommand(const std::string& command) const;
    bool SawLine(const std::string& lineEvent) const;   // e.g. "DTR low"
    // Seconds from the modem's last output before the program's
    // `occurrence`-th command line `command` (1 = the first) to that
    // command: how long the program let the line rest before it; -1 when
    // the command never came (or nothing came from the modem before it).
    double SecondsBefore(const std::string& command, int occurrence = 1) const;
};

// Runs the program against the script on a fresh pseudo-terminal.
SimRun RunModemSim(const ModemScript& script, const SimRunOptions& options);
SimRun RunModemSim(const ModemScript& script, const std::vector<std::string>& args);

// Writes a file into a home directory (creating the directory), for the
// ORLIX.CNF and input files of a test.
void WriteHomeFile(const std::string& homeDir, const std::string& name, const std::string& content);
// A fresh private temporary directory. In a test program it is removed
// when the test that made it passes (one made outside any test: when the
// whole program passes); a failed test keeps it and prints where it is. The
// modemsim command removes its home after a run that went as scripted.
std::string MakeTempDir(const std::string& prefix = "orlix-sim");
// Keeps a directory made by MakeTempDir, printing where it is.
void SimKeepTempDir(const std::string& dir);
// Removes the directories MakeTempDir made during test (nullptr: all of
// them), unless failed or kept; the kept ones are printed.
void SimRemoveTempDirs(const void* test, bool failed);

// Script files (format in tools/modemsim/README.md). Returns false with a
// message naming the line when the text cannot be read.
bool ParseModemScript(const std::string& text, ModemScript& script, std::string& error);

// Escapes bytes for the transcript: printable ASCII as it is, <CR> <LF>
// <DLE> <ETX> <XON> <XOFF> and \xHH for the rest.
std::string SimVisible(const std::string& bytes);
// "ff 13" / "ff13" to bytes; false when not hex.
bool SimHexToBytes(const std::string& hex, std::string& bytes);
// The HDLC frame check sequence (CRC-16/X.25) of the octets, low byte first.
std::string SimFcs(const std::string& octets);
