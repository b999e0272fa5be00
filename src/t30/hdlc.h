// The Class 1 HDLC frame layer: the single frame buffer, frame transmit and
// receive through AT+FTH=3 / AT+FRH=3, the identification frames, the frame
// names with their canonical control values, the NSF display and the
// disconnect request of every dialect.
//
// Frames cross the serial line with DLE transparency: a 0x10 inside a frame
// travels as 0x10 0x10 and the frame ends with DLE ETX. The buffer always
// holds the frame itself, one byte per octet, followed by DLE ETX.
#pragma once
#include <cstdint>

#include "base/text.h"

constexpr int FrameCapacity = 128;

constexpr uint8_t FrameAddress = 0xFF;
constexpr uint8_t FrameControlFinal = 0x13;   // last frame of a sequence
constexpr uint8_t FrameControlMore = 0x03;    // another frame follows
constexpr uint8_t Dle = 0x10;
constexpr uint8_t Etx = 0x03;

// Names for the control values the engines build and compare: the stored
// (canonical) values of FrameNames below, plus CRP as this program sends it.
enum FrameControl : uint8_t {
    FcfNsf = 0x20,   // non-standard facilities
    FcfCsi = 0x40,   // called subscriber identification
    FcfDis = 0x80,   // digital identification signal
    FcfDtc = 0x81,   // digital transmit command
    FcfTsi = 0x43,   // transmitting subscriber identification
    FcfDcs = 0x83,   // digital command signal
    FcfCfr = 0x84,   // confirmation to receive
    FcfFtt = 0x44,   // failure to train
    FcfMcf = 0x8C,   // message confirmation
    FcfRtn = 0x4C,   // retrain negative
    FcfRtp = 0xCC,   // retrain positive
    FcfMps = 0x4F,   // multi-page signal
    FcfEop = 0x2F,   // end of procedure
    FcfEom = 0x8F,   // end of message
    FcfCrp = 0x1A,   // command repeat
    FcfCrpSent = 0x1B, // command repeat as this program sends it
    FcfDcn = 0xFB,   // disconnect
};

// Every control value a received frame can carry: value as received, name for
// trace and screen, value stored, meaning.
struct FrameName {
    uint8_t Received;
    const char* Name;
    uint8_t Stored;
    const char* Meaning;
};

constexpr FrameName FrameNames[] = {
    {0x1A, "CRP", 0x1A, "command repeat"},
    {0x1B, "crp", 0x1A, "command repeat, other X bit"},
    {0x20, "NSF", 0x20, "non-standard facilities"},
    {0x2C, "PIN", 0xFB, "procedural interrupt negative, taken as disconnect"},
    {0x2D, "PIN", 0xFB, "procedural interrupt negative, other X bit, taken as disconnect"},
    {0x2E, "eop", 0x2F, "end of procedure, other X bit"},
    {0x2F, "EOP", 0x2F, "end of procedure"},
    {0x3E, "eop", 0x2F, "procedure interrupt end of procedure"},
    {0x3F, "eop", 0x2F, "procedure interrupt end of procedure, other X bit"},
    {0x40, "CSI", 0x40, "called subscriber identification"},
    {0x42, "tsi", 0x43, "transmitting subscriber identification, other X bit"},
    {0x43, "TSI", 0x43, "transmitting subscriber identification"},
    {0x44, "FTT", 0x44, "failure to train"},
    {0x45, "ftt", 0x44, "failure to train, other X bit"},
    {0x4C, "RTN", 0x4C, "retrain negative"},
    {0x4D, "rtn", 0x4C, "retrain negative, other X bit"},
    {0x4E, "mps", 0x4F, "multi-page signal, other X bit"},
    {0x4F, "MPS", 0x4F, "multi-page signal"},
    {0x5E, "mps", 0x4F, "procedure interrupt multi-page signal"},
    {0x5F, "mps", 0x4F, "procedure interrupt multi-page signal, other X bit"},
    {0x80, "DIS", 0x80, "digital identification signal"},
    {0x81, "DTC", 0x81, "digital transmit command"},
    {0x82, "dcs", 0x83, "digital command signal, other X bit"},
    {0x83, "DCS", 0x83, "digital command signal"},
    {0x84, "CFR", 0x84, "confirmation to receive"},
    {0x85, "cfr", 0x84, "confirmation to receive, other X bit"},
    {0x8C, "MCF", 0x8C, "message confirmation"},
    {0x8D, "mcf", 0x8C, "message confirmation, other X bit"},
    {0x8E, "eom", 0x8F, "end of message, other X bit"},
    {0x8F, "EOM", 0x8F, "end of message"},
    {0x9E, "eom", 0x8F, "procedure interrupt end of message"},
    {0x9F, "eom", 0x8F, "procedure interrupt end of message, other X bit"},
    {0xAC, "PIP", 0xFB, "procedural interrupt positive, taken as disconnect"},
    {0xAD, "PIP", 0xFB, "procedural interrupt positive, other X bit, taken as disconnect"},
    {0xCC, "RTP", 0xCC, "retrain positive"},
    {0xCD, "rtp", 0xCC, "retrain positive, other X bit"},
    {0xFA, "dcn", 0xFB, "disconnect, other X bit"},
    {0xFB, "DCN", 0xFB, "disconnect"},
};

constexpr const char* UnknownFrameName = "???";

// The row for a received control value, or nullptr when it is not a T.30
// frame this program knows ("???", value kept).
const FrameName* LookupFrame(uint8_t fcf);

struct FrameRecord {
    uint8_t FrameBuffer[FrameCapacity] = {};
    uint8_t FrameLength = 0;
    Text FrameTrace;                 // decimal trace of the last frame sent or received
    // Limits of a frame receive; 6 seconds each in a real session.
    int32_t FrameGuardSeconds = 6;   // a frame must be complete this long after it starts
    uint16_t FrameLineSeconds = 6;   // ResponseTimeout around AT+FRH=3
    uint8_t MaxCarrierRetries = 20;  // NO CARRIER answers retried before abort reason 1
    // After a damaged frame that is not the last of its sequence, the rest
    // of the sequence is read with this FrameWait limit (ConnectWaitSeconds):
    // the frames of one sequence follow each other without a pause, so a
    // longer silence means the damaged frame was the last one.
    uint8_t SequenceGapSeconds = 2;
};

extern FrameRecord Frame;

// FIF octet n (1-based, byte n + 2 of the buffer) of the frame last received;
// 0 when the frame is too short to hold it (check octets and DLE ETX are not FIF).
uint8_t FifOctet(int n);
// Number of FIF octets of the frame last received.
int FifLength();
// The identity in a received TSI or CSI: FIF octets 20 down to 1, one
// character each. Octets the frame does not hold read as blanks; octets after
// the 20th are not part of the identity.
Text FrameIdText();

// DLE transparency on the wire: frame bytes with every 0x10 doubled.
Text DleEncode(const uint8_t* bytes, int count);

void StartHdlcTransmit();
void SendFrame(const Text& name);
// The modem's answer to a final frame just sent (DIS of a receiver, DCS of a
// sender): one line is read, and anything but OK shows and logs
// 'no "OK" for <DIS>' and ends the run through terminate with errorlevel 1.
void ExpectOkAfterFinalFrame();
void SendIdFrame(const Text& name);
// Receives one frame of a command sequence (the receiving side). A frame
// the modem reports as damaged is answered with CRP once its sequence has
// ended (the final frame came, or no further frame), and the repeated
// sequence is received: a damaged frame, and the frames after it in its
// sequence, never reach the caller. FrameArrived false: no frame began
// within the FrameWait limit.
void ReceiveFrame(bool reissue);

// What a sender got when it waited for one frame of the remote's response.
enum FrameResult : uint8_t {
    FrameGood,      // the frame is in FrameBuffer
    FrameDamaged,   // a frame of the response came damaged; its sequence has been read to the end
    FrameMissing,   // no frame within the FrameWait limit (FrameArrived false)
};
// Receives one frame of a response (the sending side): never asks for a
// repeat itself; on FrameDamaged or FrameMissing the caller repeats its last
// command. After FrameDamaged the modem is back in command mode; after
// FrameMissing it may still wait for a frame, which the next command line
// stops.
FrameResult ReceiveResponseFrame(bool reissue);
void ShowNsf();
void RequestDisconnect();
// Builds a short frame 0xFF, 0x13, fcf, DLE, ETX (CFR, FTT, MCF, MPS, EOP, DCN, CRP).
void BuildShortFrame(uint8_t fcf);
