// Data callers: speed and error correction from the CONNECT line, rejection
// of slow or unwanted callers, the banner and the Esc wait (which also
// catches mail-crash callers), and the hand-off to the board through
// ZUDAD<n>.BAT and errorlevel 2.
#pragma once
#include <cstdint>

#include "base/text.h"

// What a data CONNECT line tells: "CONNECT 2400/ARQ/V42BIS" gives the speed
// text 2400, error correction, and the part from the first "/" on.
struct ConnectReport {
    Text Rest;             // the line after "CONNECT ", split speeds as 1200, first blank as "/"
    Text SpeedText;        // Rest up to its first "/"
    bool ErrorCorrecting = false;
    Text EchoText;         // Rest from its first "/" on (all of it without one), max 78
};
ConnectReport ReadConnectLine(const Text& line);

// The hand-off file of a data call: HomeDir/ZUDAD<n>.BAT.
Text DataCallFileName();
// Its one line: HomeDir/EXEBBS.BAT, the bit rate, the port id, the minutes to
// the next event (1440 for none), the error-correction text and the caller
// ID ("N/A" for none). Every field is given as one shell word (the caller ID
// as its blank-separated words), so no byte of outside text can change what
// the line does.
Text DataCallFileLine();
// Replaces a hand-off file by the one line (LF ending), whole or not at all;
// a file that cannot be written ends the run with the runtime I/O report.
void WriteHandOffFile(const Text& file, const Text& line);

// The port as the hand-off lines name it: PortId, or with /SB the open port
// handle in decimal (at most 8 characters).
Text HandOffPortId();

// A banner text (it holds a blank: sent as one line) or a banner file (its
// lines paced at about 80 % of their time on the wire). A missing file is
// reported to the log, the screen and the caller; the call goes on.
void sendbanner(const Text& value);
// The pause after a banner line of `length` characters at `bitRate`, in ms.
int32_t BannerLinePauseMs(std::size_t length, int32_t bitRate);

// Entered with the CONNECT line in LastResponse; ends the run.
[[noreturn]] void datacall();
