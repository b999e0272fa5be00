// The Class 2 / Class 2.0 modem's own record, shared by its command
// interpreter (fax2commands.cpp) and its line side (fax2line.cpp).
#pragma once

#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fax2modem.h"

namespace fax2 {

using Text = std::string;

constexpr int SampleRate = 8000;
constexpr uint8_t Dle = 0x10;
constexpr uint8_t Etx = 0x03;
constexpr uint8_t Dc1 = 0x11;   // XON; in Class 2 also the DTE's "send the page data"
constexpr uint8_t Dc2 = 0x12;   // the DTE's "send the page data"
constexpr uint8_t Dc3 = 0x13;   // XOFF
constexpr uint8_t Can = 0x18;   // the DTE aborts a page it receives
constexpr uint8_t Sub = 0x1A;   // Class 2.0: DLE SUB stands for two DLE data bytes

// The eight session values of Class 2 and 2.0 in their order.
enum Field { VR, BR, WD, LN, DF, EC, BF, ST, FieldCount };
struct Params {
    int V[FieldCount] = {1, 5, 0, 2, 0, 0, 0, 0};
};

// Post-page messages in the numbering of +FET (0 MPS, 1 EOM, 2 EOP).
constexpr int PpmNone = -1;
constexpr int PpmMps = 0;
constexpr int PpmEom = 1;
constexpr int PpmEop = 2;

enum class Mode {
    Command,        // reading command lines
    Dialling,       // ATD handed to the line; a byte from the DTE aborts it
    Answering,      // ATA handed to the line
    Busy,           // a fax action (ATD/ATA phase B, +FDT, +FDR, +FET, a page's end) in progress
    PageOut,        // after CONNECT for +FDT: the DTE's page data, up to DLE ETX (or DLE ppm)
    PageIn,         // after CONNECT for +FDR: page data to the DTE
};

enum class Role { None, Caller, Answerer };

// The DTE's page on its way to the line, cut into units that each run from
// the final 1 of an EOL to the last bit before the next one: between two
// units the modem may put fill bits (zeros before an EOL) when the DTE is
// late and to make a row last the minimum scan-line time.
struct OutPump {
    std::vector<uint8_t> Unit;       // bits of the unit being collected, one per byte
    std::deque<uint8_t> Bits;        // complete units (and the RTC), ready for the line
    int Zeros = 0;                   // zero bits at the end of what came so far
    int EmptyRun = 0;                // consecutive units without a row (EOLs of an RTC)
    bool SeenEol = false;
    bool Ended = false;              // the DTE ended the page
    bool Drained = false;            // every bit of the page has gone out
    int Ppm = PpmNone;               // the post-page message, once known
    bool Dle = false;                // the last byte was a DLE
    bool CarrierHeld = false;        // the page carrier waits for data
    double ConnectAt = 0;            // when CONNECT went to the DTE
    bool Dead = false;               // the call ended: the rest of the page is dropped
    long Rows = 0;
};

// A received page on its way to the DTE.
struct InPump {
    int Zeros = 0;
    int Ones = 0;                    // 1 bits since the last EOL (the 2-D tag bit not counted)
    int BitsSinceEol = -1;           // -1 before the first EOL
    int EolRun = 0;                  // EOLs in a row without a row between them
    bool RtcSeen = false;
    uint8_t Byte = 0;
    int BitCount = 0;
    bool Streaming = false;          // bits of the page go to the DTE
    bool Triggered = false;          // the DTE sent DC2 (or DC1)
    bool Paused = false;             // the DTE sent XOFF
    Text Held;                       // what waits for the trigger or XON
    Text Chunk;                      // page bytes of this 20 ms, DLE doubled
    long Bytes = 0;
    long Rows = 0;
};

struct Modem {
    Kind Class = Kind::Class2;
    Quirks Q;
    Host H;
    int Index = 0;
    int Verbose = 0;
    Text Dir;                        // the modem's own files
    double Clock = 0;                // seconds of audio the modem has seen

    // Command interpreter
    Mode State = Mode::Command;
    Text Line;                       // the command line being typed
    Text LastLine;                   // for A/
    bool Echo = true;
    bool Verbal = true;              // V1: words, V0: digits
    bool Quiet = false;
    int SReg[100] = {};
    int FClass = 0;                  // 0 data, 2 or 20: the fax class in use
    bool SoftFlow = true;            // XON/XOFF to the DTE while it sends page data
    bool HardFlow = true;            // CTS while it sends page data

    // Fax settings of the DTE
    Params Dcc;                      // +FDCC / +FCC: what the modem may use
    Params Dis;                      // +FDIS / +FIS: the session's values
    Text LocalId;                    // +FLID / +FLI
    Text PollId;                     // +FCIG / +FPI
    int Bor = 0;                     // +FBOR / +FBO
    int Cr = 1;                      // +FCR: able to receive
    int Aa = 0;                      // +FAA
    int Pts = 1;                     // +FPTS / +FPS set by the DTE
    int Phcto = 30;                  // +FPHCTO / +FCT, in 100 ms
    int MinSp = 0;                   // +FMINSP / +FMS
    int Rel = 0;                     // +FREL: received EOLs byte-aligned
    int Cq = 1;                      // +FCQ
    int Nr[4] = {0, 0, 0, 0};        // +FNR: report the remote's values, the session's, identities, NSF
    int Flo = 1;                     // +FLO (Class 2.0)
    int LastHangup = 0;              // code of the last call's end (+FHS?)

    // The call
    Role Side = Role::None;
    fax_state_t* Fax = nullptr;
    t30_state_t* T30 = nullptr;
    Text RxFile, TxFile[2];          // the engine's copy of a received page; the stand-in documents
    t30_set_handler_t* EngineRxType = nullptr;
    void* EngineRxUser = nullptr;
    t30_set_handler_t* EngineTxType = nullptr;
    void* EngineTxUser = nullptr;
    t30_send_hdlc_handler_t* EngineSendHdlc = nullptr;
    void* EngineSendUser = nullptr;
    span_tx_handler_t* HeldTx = nullptr;   // the transmitter waiting behind a hold
    void* HeldTxUser = nullptr;
    bool Holding = false;            // the engine's next transmission waits
    bool HoldNext = false;           // ... hold the one about to start
    bool DteGo = false;              // receiving: the DTE has asked for the next step (+FDR)
    bool FdtPending = false;         // sending: the DTE has asked for a page (+FDT)
    double FdtAt = 0;
    bool Connected = false;          // +FCON / +FCO reported
    bool FirstReport = true;         // the first DIS of the call still to be reported
    bool PhaseE = false;
    int Completion = T30_ERR_OK;
    int ForcedCompletion = T30_ERR_OK;   // the modem itself ends the call so (lowest speed not reached)
    bool PassDis = false;            // sending: DIS frames go to the engine at once
    bool PageCarrierReady = false;   // sending: the engine waits to start a page carrier
    bool NewSession = false;         // sending: a DCS went out since the last +FDCS report
    bool RxPage = false;             // receiving: the fast modem carries a page (not a TCF)
    int PagesDone = 0;
    int Rings = 0;
    double PhctoAt = -1;             // sending: the time-out for +FET after a page
    bool HangupPending = false;      // a hang-up report waits for the next fax command
    double HangupAt = -1;            // the modem goes on hook then
    bool CallUp = false;             // the line's call is connected
    int LastIn = -1, LastOut = -1;   // FCF of the last frame received and sent
    long FrameSerial = 0;
    long LastInSerial = 0, LastOutSerial = 0;
    Text RemoteId;
    Params Session;                  // what DCS chose
    Params Remote;                   // what the remote's DIS offered
    // DIS frames held until +FDT
    std::vector<std::vector<uint8_t>> HeldFrames;
    std::vector<std::vector<uint8_t>> Collecting;
    double HeldAt = -1;
    bool RxCarrier = false;          // the V.21 receiver hears a carrier
    int PpmIn = PpmNone;             // receiving: the post-page message that came
    int PprOut = 0;                  // receiving: the engine's answer to it
    int PprIn = 0;                   // sending: the remote's answer
    bool ReportPpm = false;          // receiving: report the page's end once the engine answered
    bool AwaitPhaseE = false;        // sending: the last page confirmed, the end of the call follows
    bool WaitDrainOk = false;        // sending: OK when the page has gone out (after DLE ETX)
    double DrainedAt = -1;

    OutPump Out;
    InPump In;
    bool CtsOn = true;
    bool XoffSent = false;
};

// fax2commands.cpp
bool IsFaxClassOf(const Modem& m);
void Emit(Modem& m, const Text& bytes);          // to the DTE (through the receive gate)
void FlushHeld(Modem& m);                        // what waited for DC2 or XON
void Result(Modem& m, const char* word);         // OK, ERROR, CONNECT... in words or digits
void Report(Modem& m, const Text& line);         // an information line (+F...)
Text FormatParams(const Modem& m, const Params& p);
Text HangupLine(const Modem& m, int code);
void CommandDone(Modem& m, const char* word);    // result of the fax action in progress
void SetCts(Modem& m, bool on);

// fax2line.cpp
bool StartCall(Modem& m, Role side);
void EndCall(Modem& m);
void Dial(Modem& m, const Text& number);
void Answer(Modem& m);
void Hangup(Modem& m);
void StartTransmit(Modem& m);        // +FDT
void StartReceive(Modem& m);         // +FDR
void PostPage(Modem& m, int ppm);    // +FET or DLE ppm
void PageByte(Modem& m, uint8_t b);  // a data byte of the DTE's page (after DLE handling)
void PageEnd(Modem& m, int ppm);     // DLE ETX (PpmNone) or DLE ppm
void ReceiverByte(Modem& m, uint8_t b);  // a byte from the DTE while page data go to it
void Tick(Modem& m);
int HangupCode(const Modem& m, int completion);
void Trace(Modem& m, const char* format, ...);

} // namespace fax2
