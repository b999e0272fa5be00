// The dialogue with the modem's command interpreter: command lines out,
// normalised response lines in, the elapsed-time counter, DTE speed, DTR,
// hang-up and reset, and the operator's keys while waiting.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/text.h"

struct ModemRecord {
    Text LastResponse;              // last complete response line, normalised (max 255)
    uint8_t LastByte = 0;           // last byte taken by readresponse or sendcommand
    uint16_t ResponseTimeout = 40;  // seconds readresponse waits before the session time-out
    bool FrameWait = false;         // readresponse gives up quietly after ConnectWaitSeconds
    uint8_t ConnectWaitSeconds = 2;
    bool FrameArrived = false;      // cleared when the FrameWait limit expires
    bool CallActive = false;        // a RING or ERROR line then means the line dropped
    // Set while the frame layer reads the modem's verdict on a frame it has
    // just received: an ERROR line there says the frame's check sequence was
    // bad, not that the line dropped, so it brings no live abort (RING still does).
    bool FrameVerdict = false;
    bool UserInterrupt = false;     // Space pressed while SpaceInterrupts is on
    bool SpaceInterrupts = false;   // set by the send session around dialling
    bool ErrorTest = false;         // key e: the next received frame counts as damaged
    bool ModemOk = false;           // result of the last sendcommand of busy-out and terminate
    bool ResetModemOnExit = false;  // terminate resets the modem only when set
    uint16_t ElapsedSeconds = 0;    // seconds of the current call or send session
    // monoms at the last whole second counted; below 0 until a call or
    // session starts the counter (the first tick then only sets the mark).
    int64_t ElapsedMark = -1;
    // monoms when the modem last reported the end of the remote's signal on
    // the line (a received frame's verdict, NO CARRIER after its carrier);
    // -1 once ORLIX has started a signal of its own after it.
    int64_t RemoteSignalEnd = -1;
    Text ElapsedText = "00:00";     // mm:ss of ElapsedSeconds, 5 characters
    Text DteText = "19200";         // DTE speed for display, 5 characters
};

extern ModemRecord Modem;

// The steps of the session layers that readresponse takes on the lines it
// reads. The layers above install them at start-up (InstallLayerHooks); a
// step not installed is not taken, except that a response time-out without
// its hook still ends the run (log line, then terminate with 1).
struct ResponseHookRecord {
    // No line within ResponseTimeout: the session abort (reason 0); must not return.
    void (*SessionAbort)(uint8_t reason) = nullptr;
    // RING, or ERROR outside a frame verdict, while CallActive: the live
    // abort; must not return.
    void (*OnLiveAbort)() = nullptr;
    // +FTSI/+FCSI (skip 6) and +FTI/+FCI (skip 5): the remote's identity.
    void (*RemoteId)(uint8_t skip) = nullptr;
    // The line equals the VoiceResponse setting: the voice-call exit; must not return.
    void (*VoiceCall)() = nullptr;
};

extern ResponseHookRecord ResponseHooks;

// Numeric result codes: a response line of one character after the leading
// control characters are removed is translated by this table; any other
// single character (5, 9, ...) stays as it is.
struct ResultCodeRow {
    char Code;
    const char* Name;
    const char* Meaning;
};
extern const ResultCodeRow ResultCodes[];
extern const std::size_t ResultCodeCount;

// The longest response line kept; the rest of a longer line is dropped.
constexpr std::size_t MaxResponseLength = 255;

// The guard of the Class 1 commands (AT+FTH=3, AT+FRH=3, AT+FTM=): the
// command pause (CommandPauseMs, CP) goes before them. Any other guard
// above 0 pauses guard - 10 ms.
constexpr int CommandGuard = 40;
void sendstring(const Text& text, int guardMs);
// The modem reported the end of the remote's signal: ORLIX's next signal
// keeps the turnaround after it.
void RemoteSignalEnded();
// Sends a Class 1 command that starts a signal of ORLIX's own (AT+FTH=3,
// AT+FTM=): once the turnaround (TurnaroundMs, TA) has passed since the end
// of the remote's last signal, and never sooner than the command pause.
void sendturnaround(const Text& command);
bool sendcommand(const Text& command);
void readresponse();
// Reads response lines until one is `first` (or `second`, when given); that
// line stays in LastResponse.
void ReadUntil(const char* first, const char* second = nullptr);
void setdtespeed(int32_t speed);
void dtrtoggle();
bool busyout();
[[noreturn]] void terminate(uint16_t errorlevel);
void disconnect(bool reset);
void abortmodem();
void userkey();
void tickelapsed();
void emergencykey(int& counter);
// Starts the elapsed-time counter of a call or session at 0.
void ResetElapsed();
// The display form of a DTE speed: "115.2" for 115200, otherwise the
// decimal speed left-aligned in 5 columns.
Text DteDisplayText(int32_t speed);
// mm:ss of a second count: minutes at least two digits, cut to 5 characters.
Text ElapsedDisplayText(uint16_t seconds);
