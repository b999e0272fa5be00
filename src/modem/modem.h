// The dialogue with the modem's command interpreter: command lines out,
// normalised response lines in, the elapsed-time counter, DTE speed, DTR,
// hang-up and reset, and the operator's keys while waiting.
#pragma once
#include <cstdint>

#include "shell/text.h"

struct ModemRecord {
    Text LastResponse;              // last complete response line, normalised
    uint8_t LastByte = 0;
    uint16_t ResponseTimeout = 40;  // seconds
    bool FrameWait = false;
    uint8_t ConnectWaitSeconds = 2;
    bool FrameArrived = false;
    bool CallActive = false;
    bool UserInterrupt = false;
    bool SpaceInterrupts = false;
    bool ErrorTest = false;
    bool ModemOk = false;
    bool ResetModemOnExit = false;
    uint16_t ElapsedSeconds = 0;
    int32_t ElapsedMark = 0;
    Text ElapsedText = "00:00";
    Text DteText = "19200";
};

extern ModemRecord Modem;

void sendstring(const Text& text, int guardMs);
bool sendcommand(const Text& command);
void readresponse();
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
