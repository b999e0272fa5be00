// Runs a piece of the modem dialogue in a child process against a raw
// pseudo-terminal whose other end this process plays as the modem. The child
// starts with fresh run-wide records, opens the port as COM1 and the log in a
// private home directory, runs the body and reports LastResponse; a body
// that ends the program (abort, voice exit, terminate) ends the child with
// that errorlevel.
#pragma once
#include <functional>
#include <string>
#include <vector>

// A reply rule of the pretend modem: when a command line (up to CR) starting
// with Command arrives, Reply is written; at most Times times (-1 = always).
struct ModemRule {
    std::string Command;
    std::string Reply;
    int Times = -1;
};

struct DialogueRun {
    int ExitCode = -1;           // errorlevel of the child
    bool Returned = false;       // the body returned (did not end the program)
    std::vector<std::string> Responses;  // every value the body recorded
    std::string Log;             // the activity log
    std::string Screen;          // what the child streamed to standard output
    std::string Sent;            // every byte the child sent to the modem
    std::string Home;            // the child's home directory (kept until the harness goes)
};

struct DialogueHarness {
    // Bytes waiting in the line before the child opens the port.
    std::string Unsolicited;
    // Pauses (ms) and byte chunks sent one after the other once the child is ready.
    std::vector<std::pair<int, std::string>> Timed;
    std::vector<ModemRule> Rules;
    // The modem declares carrier detect on for the whole run, DTR or not
    // (a modem that will not hang up).
    bool CarrierStuck = false;
    // Run before the body, after the port and log are open.
    std::function<void()> Setup;
    int TimeoutSeconds = 60;

    DialogueRun Run(const std::function<void()>& body);
    ~DialogueHarness();

private:
    std::vector<std::string> Homes;
};

// In the child: record a value for the parent (typically Modem.LastResponse).
void Record(const std::string& value);
// Number of times `needle` occurs in `text`.
int CountOf(const std::string& text, const std::string& needle);
