// faxline: a virtual fax line.
//
// One end is a pseudo-terminal that behaves as a Class 1 fax modem (spandsp's
// T.31 emulation) or, with --class, a Class 2 or 2.0 one (fax2modem.h); the other end is a spandsp T.30 fax terminal that sends a
// TIFF file or receives into one, or (pair mode) a second such modem on its own
// pseudo-terminal. Audio flows between the two ends in real time, 8,000 samples
// a second in 20 ms chunks, so the program under test sees the timing of a real
// telephone line.

// The timeline reads which modulation each end is sending from the
// library's state records.
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fax2modem.h"
#include "noise.h"

namespace {

using Text = std::string;

constexpr int SampleRate = 8000;
constexpr int ChunkSamples = SampleRate / 50;           // 20 ms of audio
constexpr double ChunkSeconds = 0.020;
constexpr int ReadLimit = 256;               // DTE bytes taken per read: far below the
                                             // room left in the modem's buffer when it
                                             // raises flow control
constexpr double RemoteHangupDelay = 0.5;    // the far end puts the phone down after phase E
constexpr double LingerQuiet = 3.0;          // after the call: end when the DTE is quiet this long
constexpr double LingerLimit = 15.0;        // ... or at the latest after this long

constexpr char Dc1 = 0x11;                   // XON
constexpr char Dc3 = 0x13;                   // XOFF

// A pseudo-terminal has no modem-status lines. The modem declares carrier
// detect and CTS to the DTE through the window size: ws_xpixel holds the
// mark, ws_ypixel the lines (the serial port of ORLIX reads them so).
constexpr unsigned short PeerLinesMagic = 0x4D4C;
constexpr unsigned short PeerLineCarrier = 1;
constexpr unsigned short PeerLineCts = 2;

// ---------------------------------------------------------------------------
// Settings from the command line

struct Settings {
    Text SendFile;                 // the fax terminal sends this TIFF
    Text ReceiveFile;              // the fax terminal receives into this TIFF
    bool RemoteCalls = false;      // the remote calls the DTE (else the DTE dials)
    bool PairMode = false;         // two modems on one line
    Text Ident = "FAXLINE";        // the fax terminal's station identity
    int Modems = T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17;
    int Resolutions = 0;           // 0: the library's default set
    bool Ecm = true;
    int Rings = 10;                // rings before the caller gives up
    double RingInterval = 6.0;     // seconds from one RING to the next
    double CallDelay = 2.0;        // the remote calls once the DTE has been quiet this long
    double AnswerDelay = 2.0;      // the remote answers a dialled call after this long
    Text CallerNumber;             // caller-ID lines sent before the second RING
    Text CallerName;
    double TimeLimit = 300.0;      // overall limit of a run
    int HangupAfterPages = 0;      // the terminal puts the phone down after this many pages (0: never)
    double HangupDelay = 0.5;      // ... this long after the last of them
    int MuteAfterPage = 0;         // the DTE's modem falls silent once the DTE has the answer to this page
    int UnplugAfterPage = 0;       // ... or goes away (its pseudo-terminal closes)
    int ScanTimeMs = -1;           // the terminal's minimum scan-line time (-1: spandsp's default)
    Text Link;                     // symlink to the first modem's pty
    Text Link2;                    // symlink to the second modem's pty (pair mode)
    bool XonXoff = false;          // also signal flow control in band (DC3/DC1)
    int Verbose = 0;               // 1: T.30 trace, 2: T.30 and T.31 trace
    int LineDelayMs = -1;          // one-way delay of the line; -1: 40 ms in pair mode, else 0
    Text TimelineFile;             // the session's signals, frames and pages, timed
    std::vector<int> DamageFrames; // HDLC frames of the fax terminal (1 = its first) sent with a bad FCS
    int SpoilTrainings = 0;        // the first N high-speed data streams arrive spoilt
    int ModemClass[2] = {1, 1};    // each modem's fax class: 1, 2 or 20 (2.0)
    fax2::Quirks Quirks;           // of a Class 2 / 2.0 modem
};
Settings Options;

// One row per modulation the fax terminal can be limited to.
struct ModemRow {
    const char* Name;
    int Bit;
    const char* Meaning;
};
const ModemRow ModemTable[] = {
    {"v27ter", T30_SUPPORT_V27TER, "V.27ter, 2,400 and 4,800 bit/s"},
    {"v29", T30_SUPPORT_V29, "V.29, 7,200 and 9,600 bit/s"},
    {"v17", T30_SUPPORT_V17, "V.17, 7,200 to 14,400 bit/s"},
};

// One row per vertical resolution of a fax page.
struct ResolutionRow {
    const char* Name;
    int Bit;                       // the capability bit of the fax terminal
    int YResolution;               // pixels per metre as spandsp reports it
    const char* Meaning;
};
const ResolutionRow ResolutionTable[] = {
    {"standard", T30_SUPPORT_STANDARD_RESOLUTION, T4_Y_RESOLUTION_STANDARD, "98 lines per inch"},
    {"fine", T30_SUPPORT_FINE_RESOLUTION, T4_Y_RESOLUTION_FINE, "196 lines per inch"},
    {"superfine", T30_SUPPORT_SUPERFINE_RESOLUTION, T4_Y_RESOLUTION_SUPERFINE, "392 lines per inch"},
};

// ---------------------------------------------------------------------------
// Run-wide state

// A software Class 1 modem on a pseudo-terminal.
struct Modem {
    int Index = 0;
    int Master = -1;
    int Hold = -1;                 // our own descriptor of the slave: keeps the pty alive
    Text SlaveName;
    int Class = 1;                 // 1: spandsp's T.31 modem; 2 or 20: fax2modem
    t31_state_t* T31 = nullptr;
    fax2::Modem* Fax2 = nullptr;
    Text ToDte;                    // bytes waiting to be written to the DTE
    bool Cts = true;               // false while the modem holds the DTE's data back
    bool Carrier = false;          // true while the modem is in a connected call
    bool DtrHigh = true;
    bool HeardDte = false;
    double LastInput = 0;
    int FramesSent = 0;            // HDLC frames the DTE has handed over (pair mode)
    // Requests of the AT interpreter, carried out by the line between chunks.
    bool WantsDial = false;
    bool WantsAnswer = false;
    bool WantsHangup = false;
};
Modem Modems[2];

enum class CallState { Idle, Ringing, Dialling, Connected, Ended };

struct Line {
    CallState State = CallState::Idle;
    int Caller = -1;               // pair mode: the modem that dialled
    int Callee = -1;               // the modem that rings
    int RingsSent = 0;
    double NextRing = 0;
    double AnswerAt = 0;
    double CallStart = -1;
    double HangupAt = -1;          // the remote puts the phone down at this time
    double EndedAt = -1;
    Text HangupBy;                 // "dte", "remote", "dtr", "no answer", "time limit"
};
Line Call;

// The spandsp fax terminal at the far end of the line.
struct Terminal {
    fax_state_t* Fax = nullptr;
    t30_state_t* T30 = nullptr;
    bool Done = false;             // phase E reached
    int Completion = -1;
    double PhaseEAt = -1;
    std::vector<int> PageYResolutions;
    std::vector<int> PageMinRowBits;   // receiving: shortest row of each page, EOL to EOL, in bits
    std::vector<int> PageBadRows;      // receiving: rows of each page the decoder had to repair
    t30_stats_t Stats{};
    Text RemoteId;
    int FramesSent = 0;            // HDLC frames the terminal has sent so far
    bool DamagePending = false;    // the frame going out now gets a bad FCS
    int FastModem = T30_MODEM_NONE;          // the high-speed modulation last set up
    std::vector<int> PageModems;             // ... as each page ended
};
Terminal Remote;

// Line errors on demand: the first N high-speed data streams on the line
// (in either direction) have every zero byte turned into 0xAA on their way,
// so the receiving end sees a training check full of errors and answers FTT;
// the next training check is then a stream of its own, until N are spoilt.
// The streams are cut at the modem's data interface: what the DTE writes
// after AT+FTM, what the modem delivers after AT+FRM.
struct Spoiler {
    int Spoilt = 0;
    bool InStream[2] = {false, false};   // 0: the DTE's modem sends, 1: it receives
    bool Spoiling[2] = {false, false};
};
Spoiler Spoil;

constexpr uint8_t SpoiltZero = 0xAA;

// A modem that fails once its DTE has the fax terminal's answer to page N
// (--mute-after-page, --unplug-after-page): the terminal has ended page N,
// the modem has been receiving (AT+FRH) and is back in command mode (the
// answer and its OK are delivered), and the DTE then sends again. From
// there a muted modem still carries out commands but sends the DTE nothing
// until the call has ended; an unplugged one closes its pseudo-terminal.
struct ModemFailure {
    int AfterPage = 0;
    bool Unplug = false;
    int Stage = 0;                 // 0 waiting for the page, 1 answer being received, 2 delivered
    double DeliveredAt = 0;
    bool Muted = false;
};
ModemFailure Failing;

struct Clock {
    double Start = 0;
    bool Stop = false;
};
Clock Run;

// The session's timeline: every signal each end put on the line (start, end,
// modulation), every T.30 frame (when the terminal sent or received it), when
// the DTE's own data began in each of its high-speed transmissions, each
// page (its encoded size) and the end of the call. Times count from the
// moment the call connected.
struct Burst {
    bool Open = false;
    double Start = 0;
    double Last = 0;
    const char* Kind = "";
};
struct Timeline {
    FILE* File = nullptr;
    Burst From[2];                 // 0: the DTE's modem, 1: the fax terminal
};
Timeline Trace;

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double Elapsed() { return Now() - Run.Start; }

void Note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "faxline %8.3f: ", Elapsed());
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

void TraceMessage(int level, const char* text) {
    (void)level;
    std::fprintf(stderr, "faxline %8.3f: %s", Elapsed(), text);
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "faxline: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

void OnSignal(int) { Run.Stop = true; }

// ---------------------------------------------------------------------------
// The pseudo-terminal side of a modem

// Shows the modem's carrier and CTS to the DTE (TIOCGWINSZ on its side).
void DeclareLines(const Modem& m) {
    winsize w{};
    w.ws_xpixel = PeerLinesMagic;
    w.ws_ypixel = static_cast<unsigned short>((m.Carrier ? PeerLineCarrier : 0) | (m.Cts ? PeerLineCts : 0));
    if (ioctl(m.Master, TIOCSWINSZ, &w) != 0) Fail("TIOCSWINSZ");
}

// Changes the modem's carrier and CTS; the DTE sees a change at once, and
// with --xonxoff a change of CTS in band as well.
void SetLines(Modem& m, bool carrier, bool cts) {
    if (carrier == m.Carrier && cts == m.Cts) return;
    if (cts != m.Cts && Options.XonXoff && m.Class == 1) m.ToDte.push_back(cts ? Dc1 : Dc3);
    if (carrier != m.Carrier && Options.Verbose) Note(carrier ? "modem %d: carrier on" : "modem %d: carrier off", m.Index + 1);
    if (cts != m.Cts && Options.Verbose >= 2) Note(cts ? "modem %d: CTS on" : "modem %d: CTS off", m.Index + 1);
    m.Carrier = carrier;
    m.Cts = cts;
    DeclareLines(m);
}

void FlushToDte(Modem& m) {
    while (!m.ToDte.empty()) {
        ssize_t n = write(m.Master, m.ToDte.data(), m.ToDte.size());
        if (n > 0) {
            m.ToDte.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;                     // EAGAIN: the DTE is not reading; try again next chunk
    }
}

bool FastTransmit(int modem) {
    return modem == FAX_MODEM_V17_TX || modem == FAX_MODEM_V27TER_TX || modem == FAX_MODEM_V29_TX;
}

bool FastReceive(int modem) {
    return modem == FAX_MODEM_V17_RX || modem == FAX_MODEM_V27TER_RX || modem == FAX_MODEM_V29_RX;
}

// One byte of a data stream in one direction; fast is whether the modem is
// in a high-speed data phase of that direction now. A stream begins with
// the first such byte and ends with the first byte of anything else.
void SpoilByte(int direction, bool fast, uint8_t& b) {
    if (!fast) {
        Spoil.InStream[direction] = false;
        return;
    }
    if (!Spoil.InStream[direction]) {
        Spoil.InStream[direction] = true;
        Spoil.Spoiling[direction] = Spoil.Spoilt < Options.SpoilTrainings;
        if (Spoil.Spoiling[direction]) {
            Spoil.Spoilt++;
            Note("spoiling high-speed stream %d (%s)", Spoil.Spoilt, direction == 0 ? "from the DTE" : "to the DTE");
        }
    }
    if (Spoil.Spoiling[direction] && b == 0) b = SpoiltZero;
}

bool DteSpokeAfterAnswer(const Modem& m) {
    return m.Index == 0 && Failing.Stage == 2 && m.LastInput > Failing.DeliveredAt;
}

int AtOutput(at_state_t*, void* user, const uint8_t* buf, size_t len) {
    Modem& m = *static_cast<Modem*>(user);
    if (!Failing.Unplug && DteSpokeAfterAnswer(m) && !Failing.Muted && Call.State == CallState::Connected) {
        Failing.Muted = true;
        Note("modem 1 falls silent");
    }
    if (Failing.Muted) return static_cast<int>(len);
    const size_t from = m.ToDte.size();
    m.ToDte.append(reinterpret_cast<const char*>(buf), len);
    // In pair mode the sending modem's side already spoilt the stream.
    if (Options.SpoilTrainings > 0 && !Options.PairMode && m.T31) {
        const bool fast = FastReceive(m.T31->modem);
        for (size_t i = from; i < m.ToDte.size(); i++) {
            uint8_t b = static_cast<uint8_t>(m.ToDte[i]);
            SpoilByte(1, fast, b);
            m.ToDte[i] = static_cast<char>(b);
        }
    }
    FlushToDte(m);
    return static_cast<int>(len);
}

int ModemControl(t31_state_t*, void* user, int op, const char* num) {
    Modem& m = *static_cast<Modem*>(user);
    switch (op) {
    case AT_MODEM_CONTROL_CALL:
        m.WantsDial = true;
        if (Options.Verbose) Note("modem %d dials [%s]", m.Index + 1, num ? num : "");
        break;
    case AT_MODEM_CONTROL_ANSWER:
        m.WantsAnswer = true;
        break;
    case AT_MODEM_CONTROL_HANGUP:
        // The carrier goes off before the modem's OK reaches the DTE; the
        // line ends the call at the next chunk.
        m.WantsHangup = true;
        SetLines(m, false, m.Cts);
        break;
    case AT_MODEM_CONTROL_CTS:
        SetLines(m, m.Carrier, num != nullptr);
        FlushToDte(m);
        break;
    default:
        break;
    }
    return 0;
}

// The modem's side of the call and the line, whatever its class.
void ModemCallEvent(Modem& m, int event) {
    if (m.Fax2) fax2::CallEvent(*m.Fax2, event);
    else t31_call_event(m.T31, event);
}

int ModemTx(Modem& m, int16_t* amp) {
    if (m.Fax2) return fax2::Transmit(*m.Fax2, amp, ChunkSamples);
    return t31_tx(m.T31, amp, ChunkSamples);
}

void ModemRx(Modem& m, int16_t* amp) {
    if (m.Fax2) fax2::Receive(*m.Fax2, amp, ChunkSamples);
    else t31_rx(m.T31, amp, ChunkSamples);
}

void Fax2Output(void* user, const uint8_t* bytes, size_t len) { AtOutput(nullptr, user, bytes, len); }
void Fax2Control(void* user, int op, const char* text) { ModemControl(nullptr, user, op, text); }
void Fax2Log(void*, const char* text) { Note("%s", text); }

// Files of the Class 2 modems (the engine's stand-in documents) live here.
Text WorkDir;

void OpenModem(Modem& m, int index, const Text& link) {
    m.Index = index;
    m.Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m.Master < 0) Fail("posix_openpt");
    if (grantpt(m.Master) != 0 || unlockpt(m.Master) != 0) Fail("grantpt/unlockpt");
    const char* name = ptsname(m.Master);
    if (!name) Fail("ptsname");
    m.SlaveName = name;
    m.Hold = open(name, O_RDWR | O_NOCTTY);
    if (m.Hold < 0) Fail("open pty slave");
    // Raw until the DTE sets its own mode: an echoing slave would send our RINGs
    // straight back to the modem as commands.
    termios tio;
    if (tcgetattr(m.Hold, &tio) != 0) Fail("tcgetattr");
    cfmakeraw(&tio);
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
    if (tcsetattr(m.Hold, TCSANOW, &tio) != 0) Fail("tcsetattr");
    if (!link.empty()) {
        // Only a stale link of an earlier run is replaced, never another file.
        struct stat st;
        if (lstat(link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::fprintf(stderr, "faxline: not a symbolic link, left alone [%s]\n", link.c_str());
                std::exit(2);
            }
            unlink(link.c_str());
        }
        if (symlink(name, link.c_str()) != 0) Fail("symlink");
    }
    DeclareLines(m);               // carrier off, CTS on: an idle modem
    m.Class = Options.ModemClass[index];
    if (m.Class != 1) {
        fax2::Host host;
        host.User = &m;
        host.Output = Fax2Output;
        host.Control = Fax2Control;
        host.Log = Fax2Log;
        m.Fax2 = fax2::Open(m.Class == 2 ? fax2::Kind::Class2 : fax2::Kind::Class20, Options.Quirks, host, index,
                            Options.Verbose, WorkDir);
        if (link.empty()) Note("class %s modem %d on %s", m.Class == 2 ? "2" : "2.0", index + 1, name);
        else Note("class %s modem %d on %s as %s", m.Class == 2 ? "2" : "2.0", index + 1, name, link.c_str());
        return;
    }
    m.T31 = t31_init(nullptr, AtOutput, &m, ModemControl, &m, nullptr, nullptr);
    if (!m.T31) Fail("t31_init");
    t31_set_transmit_on_idle(m.T31, 1);
    if (Options.Verbose >= 2) {
        logging_state_t* log = t31_get_logging_state(m.T31);
        span_log_set_level(log, SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_SHOW_TAG | SPAN_LOG_FLOW);
        span_log_set_tag(log, index == 0 ? "modem-1" : "modem-2");
        span_log_set_message_handler(log, TraceMessage);
    }
    if (link.empty()) Note("modem %d on %s", index + 1, name);
    else Note("modem %d on %s as %s", index + 1, name, link.c_str());
}

// DTR low is the slave's line speed set to 0 (B0); tcgetattr on the master of a
// Linux pty reads the slave's settings.
bool ReadDtr(const Modem& m) {
    termios tio;
    if (tcgetattr(m.Master, &tio) != 0) return true;
    return cfgetospeed(&tio) != B0;
}

// Hands the DTE's bytes to the modem one at a time, so that a mode change in the
// middle of a read (the DLE ETX that ends page data) takes effect at once.
// The DTE's own data in each of its high-speed transmissions: when it first
// went out (until then the modem sends its fill, ones by T.31, which the far
// end counts as part of the page) and how many bytes the DTE gave, DLE
// doubling undone. One timeline line each when the transmission ends.
struct DteDataRecord {
    bool Open = false;     // the modem sends the DTE's data now
    double Start = 0;
    long Bytes = 0;        // counted as they come from the DTE
    bool DlePending = false;
};
DteDataRecord DteData;

// One byte from the DTE on its way to a modem in non-ECM data mode.
void CountDteData(uint8_t b) {
    if (DteData.DlePending) {
        DteData.DlePending = false;
        if (b == 0x10) DteData.Bytes++;
        return;
    }
    if (b == 0x10) DteData.DlePending = true;
    else DteData.Bytes++;
}

void ReadFromDte(Modem& m) {
    if (!m.Cts) return;
    char buf[ReadLimit];
    ssize_t n = read(m.Master, buf, sizeof buf);
    if (n <= 0) return;
    m.HeardDte = true;
    m.LastInput = Now();
    if (m.Fax2) {
        fax2::FromDte(*m.Fax2, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n));
        return;
    }
    for (ssize_t i = 0; i < n; i++) {
        if (Options.SpoilTrainings > 0) {
            uint8_t b = static_cast<uint8_t>(buf[i]);
            SpoilByte(m.Index == 0 ? 0 : 1, FastTransmit(m.T31->modem), b);
            buf[i] = static_cast<char>(b);
        }
        // In pair mode --damage-frame counts the frames the second modem's
        // DTE hands over: each ends with DLE ETX in HDLC transmit mode, and
        // the modem puts it into its HDLC transmitter at once.
        const bool frameEnds = Options.PairMode && m.Index == 1 && m.T31->at_state.at_rx_mode == AT_MODE_HDLC &&
                               m.T31->dled && uint8_t(buf[i]) == 0x03;
        if (!Options.PairMode && m.T31->at_state.at_rx_mode == AT_MODE_STUFFED && FastTransmit(m.T31->modem))
            CountDteData(uint8_t(buf[i]));
        t31_at_rx(m.T31, buf + i, 1);
        if (!frameEnds) continue;
        m.FramesSent++;
        for (int k : Options.DamageFrames)
            if (k == m.FramesSent && hdlc_tx_corrupt_frame(&m.T31->audio.modems.hdlc_tx) == 0)
                Note("modem 2: HDLC frame %d of its DTE goes out with a bad FCS", m.FramesSent);
    }
}

// Sleeps until the deadline of the next chunk, taking the DTE's bytes as they come.
void WaitUntil(double deadline, int modemCount) {
    for (;;) {
        double left = deadline - Now();
        if (left <= 0 || Run.Stop) return;
        pollfd fds[2];
        int nfds = 0;
        for (int i = 0; i < modemCount; i++) {
            fds[i].fd = Modems[i].Master;
            fds[i].events = Modems[i].Cts ? POLLIN : 0;
            fds[i].revents = 0;
            nfds++;
        }
        timespec ts;
        ts.tv_sec = static_cast<time_t>(left);
        ts.tv_nsec = static_cast<long>((left - ts.tv_sec) * 1e9);
        int r = ppoll(fds, nfds, &ts, nullptr);
        if (r <= 0) continue;
        for (int i = 0; i < modemCount; i++)
            if (fds[i].revents & POLLIN) ReadFromDte(Modems[i]);
    }
}

// ---------------------------------------------------------------------------
// The fax terminal

const char* const EndName[2] = {"dte", "terminal"};

double SinceCall(double t) { return Call.CallStart >= 0 ? t - Call.CallStart : 0; }

// The modulation the DTE's modem sends with (its queued modem type).
const char* DteSignalKind(int modem) {
    switch (modem) {
    case FAX_MODEM_V21_TX: return "V21";
    case FAX_MODEM_V17_TX: return "V17";
    case FAX_MODEM_V27TER_TX: return "V27ter";
    case FAX_MODEM_V29_TX: return "V29";
    case FAX_MODEM_CED_TONE: return "CED";
    case FAX_MODEM_CNG_TONE: return "CNG";
    default: return "other";
    }
}

// The modulation the fax terminal sends with.
const char* TerminalSignalKind(int type) {
    switch (type) {
    case T30_MODEM_V21: return "V21";
    case T30_MODEM_V17: return "V17";
    case T30_MODEM_V27TER: return "V27ter";
    case T30_MODEM_V29: return "V29";
    case T30_MODEM_CED: return "CED";
    case T30_MODEM_CNG: return "CNG";
    default: return "other";
    }
}

void CloseBurst(int end) {
    Burst& b = Trace.From[end];
    if (!b.Open) return;
    b.Open = false;
    std::fprintf(Trace.File, "signal %s %s %.3f %.3f\n", EndName[end], b.Kind, SinceCall(b.Start),
                 SinceCall(b.Last + ChunkSeconds));
}

// Notes one 20 ms chunk an end sent: a burst runs while chunks carry sound
// of one modulation.
void NoteChunk(int end, const int16_t* amp, const char* kind) {
    if (!Trace.File) return;
    bool sound = false;
    for (int i = 0; i < ChunkSamples && !sound; i++) sound = amp[i] > 64 || amp[i] < -64;
    Burst& b = Trace.From[end];
    double now = Now() - ChunkSeconds;
    if (b.Open && (!sound || std::strcmp(b.Kind, kind) != 0)) CloseBurst(end);
    if (!sound) return;
    if (!b.Open) {
        b.Open = true;
        b.Start = now;
        b.Kind = kind;
    }
    b.Last = now;
}

void NoteDteData(const t31_state_t& t31) {
    const bool sending = FastTransmit(t31.modem) && t31.tx.data_started;
    if (sending && !DteData.Open) {
        DteData.Open = true;
        DteData.Start = Now() - ChunkSeconds;
    } else if (!sending && DteData.Open) {
        DteData.Open = false;
        if (Trace.File) std::fprintf(Trace.File, "data dte %.3f %ld\n", SinceCall(DteData.Start), DteData.Bytes);
    }
    if (!FastTransmit(t31.modem)) {
        DteData.Bytes = 0;
        DteData.DlePending = false;
    }
}

void FrameHandler(t30_state_t*, void*, int incoming, const uint8_t msg[], int len) {
    if (!incoming) {
        Remote.FramesSent++;
        for (int n : Options.DamageFrames)
            if (n == Remote.FramesSent) Remote.DamagePending = true;
    }
    if (!Trace.File || len < 3) return;
    std::fprintf(Trace.File, "frame %s %s %.3f\n", EndName[incoming ? 0 : 1], t30_frametype(msg[2]),
                 SinceCall(Now()));
}

// After each page: keep its resolution for the result line.
int PhaseDHandler(t30_state_t* t30, void*, int) {
    t30_stats_t stats;
    t30_get_transfer_statistics(t30, &stats);
    Remote.PageYResolutions.push_back(stats.y_resolution);
    if (!Options.ReceiveFile.empty()) {
        // The receiver's own count of the page just decoded (non-ECM pages).
        const int shortest = t30->t4.rx.min_row_bits;
        Remote.PageMinRowBits.push_back(shortest == INT_MAX ? 0 : shortest);
        Remote.PageBadRows.push_back(stats.bad_rows);
    }
    Remote.PageModems.push_back(Remote.FastModem);
    if (Trace.File)
        std::fprintf(Trace.File, "page %zu %d %d %d %.3f\n", Remote.PageYResolutions.size(), stats.image_size,
                     stats.bit_rate, stats.y_resolution, SinceCall(Now()));
    if (Options.Verbose) Note("page done at %d bit/s", stats.bit_rate);
    if (Options.HangupAfterPages > 0 && int(Remote.PageYResolutions.size()) == Options.HangupAfterPages &&
        Call.State == CallState::Connected) {
        Note("fax terminal hangs up after page %d", Options.HangupAfterPages);
        Call.HangupAt = Now() + Options.HangupDelay;
    }
    return T30_ERR_OK;
}

void PhaseEHandler(t30_state_t* t30, void*, int completion) {
    if (Remote.Done) return;
    Remote.Done = true;
    Remote.Completion = completion;
    Remote.PhaseEAt = Now();
    t30_get_transfer_statistics(t30, &Remote.Stats);
    const char* id = t30_get_rx_ident(t30);
    Remote.RemoteId = id ? id : "";
    Note("fax terminal: phase E, %d (%s)", completion, t30_completion_code_to_str(completion));
    if (Trace.File) std::fprintf(Trace.File, "phase_e %d %.3f\n", completion, SinceCall(Remote.PhaseEAt));
    if (Call.State == CallState::Connected) Call.HangupAt = Now() + RemoteHangupDelay;
}

void StartTerminal(bool callingParty) {
    Remote.Fax = fax_init(nullptr, callingParty ? 1 : 0);
    if (!Remote.Fax) Fail("fax_init");
    fax_set_transmit_on_idle(Remote.Fax, 1);
    t30_state_t* t30 = fax_get_t30_state(Remote.Fax);
    Remote.T30 = t30;
    t30_set_tx_ident(t30, Options.Ident.c_str());
    t30_set_supported_modems(t30, Options.Modems);
    if (Options.Resolutions) t30_set_supported_resolutions(t30, Options.Resolutions | T30_SUPPORT_R8_RESOLUTION);
    t30_set_ecm_capability(t30, Options.Ecm ? 1 : 0);
    if (Options.ScanTimeMs >= 0) t30_set_minimum_scan_line_time(t30, Options.ScanTimeMs);
    if (!Options.SendFile.empty()) t30_set_tx_file(t30, Options.SendFile.c_str(), -1, -1);
    if (!Options.ReceiveFile.empty()) t30_set_rx_file(t30, Options.ReceiveFile.c_str(), -1);
    t30_set_phase_d_handler(t30, PhaseDHandler, nullptr);
    t30_set_phase_e_handler(t30, PhaseEHandler, nullptr);
    if (Trace.File || !Options.DamageFrames.empty()) t30_set_real_time_frame_handler(t30, FrameHandler, nullptr);
    if (Options.Verbose) {
        logging_state_t* logs[] = {t30_get_logging_state(t30), fax_get_logging_state(Remote.Fax)};
        for (logging_state_t* log : logs) {
            span_log_set_level(log, SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_SHOW_TAG | SPAN_LOG_FLOW);
            span_log_set_tag(log, "terminal");
            span_log_set_message_handler(log, TraceMessage);
        }
    }
}

// ---------------------------------------------------------------------------
// The call

int ModemCount() { return Options.PairMode ? 2 : 1; }

void EndCall(const char* by, int hungUp) {
    if (Call.State == CallState::Ended) return;
    bool wasConnected = Call.State == CallState::Connected;
    Call.State = CallState::Ended;
    Call.EndedAt = Now();
    Call.HangupBy = by;
    Note("call ended (%s)", by);
    if (Failing.Muted) {
        Failing.Muted = false;
        Failing.Stage = 3;         // the modem speaks again, and fails no more
    }
    if (Trace.File) {
        for (int end = 0; end < 2; end++) CloseBurst(end);
        std::fprintf(Trace.File, "end %s %.3f\n", by, SinceCall(Call.EndedAt));
    }
    // On hook, the modems show no carrier (before their NO CARRIER reaches a
    // DTE) and take commands again: what was left in a transmit buffer went
    // with the call.
    for (int i = 0; i < ModemCount(); i++) SetLines(Modems[i], false, true);
    if (Remote.T30 && !Remote.Done) {
        t30_terminate(Remote.T30);
        if (!Remote.Done) PhaseEHandler(Remote.T30, nullptr, T30_ERR_CALLDROPPED);
    }
    // Every modem still off hook hears the line drop.
    for (int i = 0; i < ModemCount(); i++) {
        if (i == hungUp) continue;
        bool involved = wasConnected || i == Call.Caller || (!Options.PairMode && i == 0);
        if (involved) ModemCallEvent(Modems[i], AT_CALL_EVENT_HANGUP);
    }
}

void Connect(int answering) {
    Call.State = CallState::Connected;
    for (int i = 0; i < ModemCount(); i++) SetLines(Modems[i], true, Modems[i].Cts);
    Call.CallStart = Now();
    NoiseCallStarts(SampleRate);
    if (Options.PairMode) {
        int other = 1 - answering;
        ModemCallEvent(Modems[answering], AT_CALL_EVENT_ANSWERED);
        ModemCallEvent(Modems[other], AT_CALL_EVENT_CONNECTED);
        Note("modem %d answered modem %d", answering + 1, other + 1);
    } else if (answering == 0) {
        StartTerminal(true);
        ModemCallEvent(Modems[0], AT_CALL_EVENT_ANSWERED);
        Note("the DTE answered");
    } else {
        StartTerminal(false);
        ModemCallEvent(Modems[0], AT_CALL_EVENT_CONNECTED);
        Note("the fax terminal answered");
    }
}

void SendRing(Modem& m) {
    if (Call.RingsSent == 1 && (!Options.CallerNumber.empty() || !Options.CallerName.empty())) {
        // Caller identification comes between the first and the second ring.
        if (!Options.CallerNumber.empty()) m.ToDte += "\r\nNMBR = " + Options.CallerNumber + "\r\n";
        if (!Options.CallerName.empty()) m.ToDte += "\r\nNAME = " + Options.CallerName + "\r\n";
        FlushToDte(m);
    }
    ModemCallEvent(m, AT_CALL_EVENT_ALERTING);
    Call.RingsSent++;
    if (Options.Verbose) Note("RING %d on modem %d", Call.RingsSent, m.Index + 1);
}

void StartRinging(int callee, double now) {
    Call.State = CallState::Ringing;
    Call.Callee = callee;
    Call.RingsSent = 0;
    Call.NextRing = now;
}

// Whether a modem's hang-up (ATH, ATZ, a DTR drop) ends the call: it is in a
// connected call, or it is the one that dialled. A modem that is only ringing
// is still on hook.
bool InCall(int modem) {
    switch (Call.State) {
    case CallState::Connected:
        return true;
    case CallState::Dialling:
        return !Options.PairMode || modem == Call.Caller;
    case CallState::Ringing:
        return Options.PairMode && modem == Call.Caller;
    default:
        return false;
    }
}

// Carries out what the AT interpreters asked for and moves the call on.
void AdvanceCall(double now) {
    for (int i = 0; i < ModemCount(); i++) {
        Modem& m = Modems[i];
        bool dtr = ReadDtr(m);
        if (dtr != m.DtrHigh) {
            m.DtrHigh = dtr;
            if (Options.Verbose) Note(dtr ? "modem %d: DTR high" : "modem %d: DTR low", i + 1);
            if (!dtr && InCall(i)) {
                ModemCallEvent(m, AT_CALL_EVENT_HANGUP);
                EndCall("dtr", i);
            }
        }
        if (m.WantsHangup) {
            m.WantsHangup = false;
            if (InCall(i)) EndCall("dte", i);
        }
        if (m.WantsDial) {
            m.WantsDial = false;
            if (Call.State != CallState::Idle || (!Options.PairMode && Options.RemoteCalls)) {
                ModemCallEvent(m, AT_CALL_EVENT_BUSY);
            } else if (Options.PairMode) {
                Call.Caller = i;
                StartRinging(1 - i, now);
            } else {
                Call.State = CallState::Dialling;
                Call.AnswerAt = now + Options.AnswerDelay;
            }
        }
        if (m.WantsAnswer) {
            m.WantsAnswer = false;
            if (Call.State == CallState::Ringing && Call.Callee == i) {
                Connect(i);
            } else if (Call.State == CallState::Idle && !Options.PairMode && Options.RemoteCalls) {
                // Answered before the first RING went out: the remote's call is
                // already on the line, as when someone picks up a ringing phone.
                Connect(0);
            } else {
                ModemCallEvent(m, AT_CALL_EVENT_NO_ANSWER);
            }
        }
    }

    switch (Call.State) {
    case CallState::Idle:
        if (!Options.PairMode && Options.RemoteCalls && Modems[0].HeardDte &&
            now - Modems[0].LastInput >= Options.CallDelay)
            StartRinging(0, now);
        break;
    case CallState::Ringing:
        if (now >= Call.NextRing) {
            if (Call.RingsSent >= Options.Rings) {
                if (Options.PairMode) ModemCallEvent(Modems[Call.Caller], AT_CALL_EVENT_NO_ANSWER);
                Call.State = CallState::Ended;
                Call.EndedAt = now;
                Call.HangupBy = "no answer";
                Note("no answer after %d rings", Call.RingsSent);
            } else {
                SendRing(Modems[Call.Callee]);
                Call.NextRing = now + Options.RingInterval;
            }
        }
        break;
    case CallState::Dialling:
        if (now >= Call.AnswerAt) Connect(1);
        break;
    case CallState::Connected:
        if (Call.HangupAt >= 0 && now >= Call.HangupAt) EndCall("remote", -1);
        break;
    case CallState::Ended:
        break;
    }

    if (Call.State != CallState::Ended && now - Run.Start >= Options.TimeLimit) {
        Note("time limit of %.0f seconds reached", Options.TimeLimit);
        EndCall("time limit", -1);
    }
}

void Pad(int16_t* amp, int got) {
    if (got < 0) got = 0;
    if (got < ChunkSamples) std::memset(amp + got, 0, (ChunkSamples - got) * sizeof(int16_t));
}

// The line's delay: each direction holds its audio back for a few chunks.
struct Chunk {
    int16_t Amp[ChunkSamples];
};
struct Delay {
    std::deque<Chunk> Towards[2];  // audio on its way to end 0 and to end 1
};
Delay LineDelay;

int DelayChunks() {
    int ms = Options.LineDelayMs >= 0 ? Options.LineDelayMs : (Options.PairMode ? 40 : 0);
    return (ms + 19) / 20;
}

// Puts a chunk on the line towards an end and takes out the one that arrives now.
void Transmit(int towards, int16_t* amp) {
    int chunks = DelayChunks();
    if (chunks == 0) return;
    std::deque<Chunk>& q = LineDelay.Towards[towards];
    Chunk c;
    std::memcpy(c.Amp, amp, sizeof c.Amp);
    q.push_back(c);
    while (static_cast<int>(q.size()) <= chunks) {
        Chunk silence{};
        q.push_front(silence);
    }
    std::memcpy(amp, q.front().Amp, sizeof c.Amp);
    q.pop_front();
}

// A frame chosen with --damage-frame leaves the terminal with its check
// sequence inverted, as a line hit would leave it: the far modem reports the
// frame as damaged. The frame is in the transmitter from the moment T.30
// hands it over until its last flag; its FCS goes out at the end of it.
void DamageFrameInProgress() {
    if (!Remote.DamagePending) return;
    if (hdlc_tx_corrupt_frame(&Remote.Fax->modems.hdlc_tx) != 0) return;
    Remote.DamagePending = false;
    Note("fax terminal: HDLC frame %d goes out with a bad FCS", Remote.FramesSent);
}

void MoveAudio() {
    int16_t a[ChunkSamples];
    int16_t b[ChunkSamples];
    bool connected = Call.State == CallState::Connected;
    if (Options.PairMode) {
        Pad(a, ModemTx(Modems[0], a));
        Pad(b, ModemTx(Modems[1], b));
        if (!connected) {
            std::memset(a, 0, sizeof a);
            std::memset(b, 0, sizeof b);
        }
        Transmit(1, a);
        Transmit(0, b);
        if (connected) {
            NoiseOnArrival(1, a, ChunkSamples);
            NoiseOnArrival(0, b, ChunkSamples);
        }
        ModemRx(Modems[1], a);
        ModemRx(Modems[0], b);
        return;
    }
    Pad(a, ModemTx(Modems[0], a));
    if (!connected) std::memset(a, 0, sizeof a);
    if (connected)
        NoteChunk(0, a, Modems[0].Fax2 ? TerminalSignalKind(fax2::SignalType(*Modems[0].Fax2))
                                       : DteSignalKind(Modems[0].T31->modem));
    if (connected && !Modems[0].Fax2) NoteDteData(*Modems[0].T31);
    Transmit(1, a);
    if (connected) NoiseOnArrival(1, a, ChunkSamples);
    if (connected && Remote.Fax) {
        fax_rx(Remote.Fax, a, ChunkSamples);
        DamageFrameInProgress();
        Pad(b, fax_tx(Remote.Fax, b, ChunkSamples));
        DamageFrameInProgress();
        for (int type : {Remote.Fax->modems.current_rx_type, Remote.Fax->modems.current_tx_type})
            if (type == T30_MODEM_V17 || type == T30_MODEM_V27TER || type == T30_MODEM_V29) Remote.FastModem = type;
        NoteChunk(1, b, TerminalSignalKind(Remote.Fax->modems.current_tx_type));
    } else {
        std::memset(b, 0, sizeof b);
    }
    Transmit(0, b);
    if (connected) NoiseOnArrival(0, b, ChunkSamples);
    ModemRx(Modems[0], b);
}

// Moves the failure of --mute-after-page / --unplug-after-page on; true
// when the modem has just gone away.
bool WatchModemFailure() {
    if (Failing.AfterPage == 0 || Failing.Stage > 2 || Call.State != CallState::Connected) return false;
    const int mode = Modems[0].T31->at_state.at_rx_mode;
    if (Failing.Stage == 0 && int(Remote.PageYResolutions.size()) >= Failing.AfterPage && mode == AT_MODE_DELIVERY) {
        Failing.Stage = 1;
    } else if (Failing.Stage == 1 && mode != AT_MODE_DELIVERY) {
        Failing.Stage = 2;
        Failing.DeliveredAt = Now();
    } else if (Failing.Stage == 2 && Failing.Unplug && DteSpokeAfterAnswer(Modems[0])) {
        Failing.Stage = 3;
        Note("modem 1 goes away");
        EndCall("unplugged", 0);
        close(Modems[0].Master);
        Modems[0].Master = -1;
        return true;
    }
    return false;
}

bool Finished(double now) {
    if (Call.State != CallState::Ended) return false;
    // The time limit is the run's: no lingering past it.
    if (now - Run.Start >= Options.TimeLimit) return true;
    double quietSince = Call.EndedAt;
    for (int i = 0; i < ModemCount(); i++)
        if (Modems[i].LastInput > quietSince) quietSince = Modems[i].LastInput;
    return now - quietSince >= LingerQuiet || now - Call.EndedAt >= LingerLimit;
}

// ---------------------------------------------------------------------------
// The result line

Text JsonText(const Text& s) {
    Text out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

Text JsonNumbers(const std::vector<int>& values) {
    Text list = "[";
    for (size_t i = 0; i < values.size(); i++) list += (i ? "," : "") + std::to_string(values[i]);
    return list + "]";
}

const char* ResolutionName(int yResolution) {
    for (const ResolutionRow& row : ResolutionTable)
        if (row.YResolution == yResolution) return row.Name;
    return "other";
}

// How the call went, in both modes: who hung up and how many rings it took.
Text CallFields() {
    char buf[32];
    std::snprintf(buf, sizeof buf, ",\"rings\":%d", Call.RingsSent);
    return ",\"hangup\":" + JsonText(Call.HangupBy) + buf;
}

// Pair mode: no fax terminal of our own; the call is the result.
Text PairResult(int& status) {
    char buf[64];
    double seconds = Call.CallStart >= 0 && Call.EndedAt >= 0 ? Call.EndedAt - Call.CallStart : 0;
    std::snprintf(buf, sizeof buf, ",\"call_seconds\":%.1f", seconds);
    status = Call.CallStart >= 0 && Call.HangupBy != "time limit" ? 0 : 1;
    return Text("\"mode\":\"pair\",\"connected\":") + (Call.CallStart >= 0 ? "true" : "false") + CallFields() + buf;
}

// The fax terminal's session: its completion, pages, speed and resolutions,
// the identity the DTE sent, and the time from the call to phase E.
Text TerminalResult(int& status) {
    char buf[128];
    int code = Remote.T30 ? Remote.Completion : -1;
    Text text;
    if (Remote.T30) text = t30_completion_code_to_str(code);
    else if (Call.HangupBy == "no answer") text = "No answer";
    else if (Call.HangupBy == "time limit") text = "Time limit reached before a call";
    else text = "No call";
    const t30_stats_t& st = Remote.Stats;
    std::snprintf(buf, sizeof buf, "\"completion\":%d", code);
    Text json = buf;
    json += ",\"completion_text\":" + JsonText(text);
    std::snprintf(buf, sizeof buf, ",\"pages_sent\":%d,\"pages_received\":%d,\"bit_rate\":%d",
                  Remote.T30 ? st.pages_tx : 0, Remote.T30 ? st.pages_rx : 0, Remote.T30 ? st.bit_rate : 0);
    json += buf;
    json += ",\"resolution\":";
    json += JsonText(Remote.PageYResolutions.empty() ? "" : ResolutionName(Remote.PageYResolutions.back()));
    json += ",\"page_resolutions\":[";
    for (size_t i = 0; i < Remote.PageYResolutions.size(); i++) {
        if (i) json += ",";
        json += JsonText(ResolutionName(Remote.PageYResolutions[i]));
    }
    json += "]";
    json += ",\"page_min_row_bits\":" + JsonNumbers(Remote.PageMinRowBits);
    json += ",\"page_bad_rows\":" + JsonNumbers(Remote.PageBadRows);
    // The modulation of each page: the high-speed one the terminal last set
    // up for receiving or sending before the page ended.
    json += ",\"page_modems\":[";
    for (size_t i = 0; i < Remote.PageModems.size(); i++) {
        if (i) json += ",";
        json += JsonText(TerminalSignalKind(Remote.PageModems[i]));
    }
    json += "]";
    json += ",\"ecm\":";
    json += Remote.T30 && st.error_correcting_mode ? "true" : "false";
    json += ",\"remote_id\":" + JsonText(Remote.RemoteId);
    json += ",\"station_id\":" + JsonText(Options.Ident);
    json += CallFields();
    if (Remote.PhaseEAt >= 0 && Call.CallStart >= 0)
        std::snprintf(buf, sizeof buf, ",\"seconds_to_phase_e\":%.1f", Remote.PhaseEAt - Call.CallStart);
    else
        std::snprintf(buf, sizeof buf, ",\"seconds_to_phase_e\":null");
    json += buf;
    status = Remote.T30 && Remote.Done && Remote.Completion == T30_ERR_OK ? 0 : 1;
    return json;
}

// Prints the one JSON line of the run; returns the exit status.
int ReportResult() {
    int status = 1;
    Text json = Options.PairMode ? PairResult(status) : TerminalResult(status);
    std::printf("{%s}\n", json.c_str());
    std::fflush(stdout);
    return status;
}

// ---------------------------------------------------------------------------
// Command line

const char* const Usage =
    "usage: faxline [options] (--send FILE | --receive FILE)\n"
    "       faxline --pair --link PATH --link2 PATH [options]\n"
    "  --send FILE          the fax terminal sends this TIFF file\n"
    "  --receive FILE       the fax terminal receives into this TIFF file\n"
    "  --remote-calls       the fax terminal calls the DTE (RING until ATA);\n"
    "                       without it the DTE dials (ATD) and the terminal answers\n"
    "  --pair               join two modems: a DTE on one dials, the other rings\n"
    "  --link PATH          symlink to the (first) modem's pseudo-terminal\n"
    "  --link2 PATH         symlink to the second modem's pseudo-terminal (--pair)\n"
    "  --ident TEXT         the fax terminal's station identity (default FAXLINE)\n"
    "  --modems LIST        modulations of the fax terminal: v27ter,v29,v17 (default all)\n"
    "  --resolutions LIST   standard,fine,superfine (default: all the terminal knows)\n"
    "  --no-ecm             the fax terminal offers no error correction mode\n"
    "  --rings N            rings before the caller gives up (default 10)\n"
    "  --ring-interval S    seconds from one RING to the next (default 6)\n"
    "  --call-delay S       the terminal calls once the DTE was quiet S seconds (default 2)\n"
    "  --answer-delay S     the terminal answers a dialled call after S seconds (default 2)\n"
    "  --caller-number TEXT report caller identification NMBR = TEXT before the second RING\n"
    "  --caller-name TEXT   report NAME = TEXT with it\n"
    "  --time-limit S       end the run after S seconds (default 300)\n"
    "  --hangup-after-pages N  the fax terminal hangs up once N pages are through\n"
    "  --hangup-delay S     ... S seconds after the last of them (default 0.5)\n"
    "  --mute-after-page N  once the DTE has read the terminal's answer to page N and\n"
    "                       sends again, the modem answers nothing until the call ends\n"
    "  --unplug-after-page N  ... the modem goes away instead: its pseudo-terminal\n"
    "                       closes (the DTE's reads fail) and faxline ends\n"
    "  --scan-time MS       the terminal's minimum scan-line time: 0, 5, 10, 20 or 40\n"
    "                       (its DIS asks for it; the result line gives each received\n"
    "                       page's shortest row in bits and its repaired rows)\n"
    "  --xonxoff            signal flow control to the DTE with XOFF/XON as well\n"
    "  --line-delay MS      one-way delay of the line in milliseconds, in 20 ms steps\n"
    "                       (default 40 in pair mode, 0 otherwise)\n"
    "  --verbose            T.30 trace on standard error (twice: the modem's too)\n"
    "  --spoil-tcf N        turn every zero byte of the first N high-speed data streams\n"
    "                       into 0xAA (line errors in the training checks: the receiving\n"
    "                       end answers FTT, and the next training check is the next stream)\n"
    "  --timeline FILE      write the session's signals, frames, the starts of the DTE's\n"
    "                       own data and pages with their times (seconds from the\n"
    "                       call's start) to FILE\n"
    "  --damage-frame LIST  the fax terminal sends these of its HDLC frames (1 = its\n"
    "                       first of the call; comma-separated) with a bad FCS; with\n"
    "                       --pair the second modem damages these of its DTE's frames\n"
    "  --class 1|2|2.0      the (first) modem's fax class (default 1: spandsp's T.31\n"
    "                       modem; 2 and 2.0: the modem runs T.30 itself)\n"
    "  --second-class 1|2|2.0  the second modem's class in pair mode (default 1)\n"
    "  --quirks LIST        ways of real Class 2/2.0 modems, comma-separated:\n"
    "                       reversed-rx, fcc-min-speed, no-rtc, hex, v34, any-class,\n"
    "                       slow-connect=S (see the README)\n"
    "  --noise DBM0         white noise at this level (e.g. -28) on what each end hears\n"
    "                       while the other end sends; silence stays silent\n"
    "  --noise-burst LIST   raise the noise to the burst level for these stretches of\n"
    "                       the call, AT:LENGTH in seconds from its start (e.g. 20:0.3,41:1)\n"
    "  --noise-burst-level DBM0  the noise during a burst (default -10)\n"
    "  --noise-seed N       the noise's random source, 0 to 59999 (default 1): the same\n"
    "                       seed lays the same noise over the same signals\n"
    "  --record FILE        a WAV file of the call (8 kHz, 16 bit, 4 channels: towards the\n"
    "                       terminal as sent and as heard, towards the DTE as sent and as heard)\n"
    "At the end one JSON line on standard output reports the session; the exit\n"
    "status is 0 only when the fax terminal's T.30 session ended without error\n"
    "(with --pair: when the call connected and ended before the time limit).\n";

[[noreturn]] void BadUsage(const char* message, const char* arg) {
    std::fprintf(stderr, "faxline: %s [%s]\n%s", message, arg, Usage);
    std::exit(2);
}

double SecondsArg(const char* s) {
    char* end = nullptr;
    double v = std::strtod(s, &end);
    if (!end || *end || !(v >= 0)) BadUsage("Not a number of seconds", s);   // NaN too
    return v;
}

int MillisecondsArg(const char* s) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!end || *end || v < 0 || v > 2000) BadUsage("Not a number of milliseconds from 0 to 2000", s);
    return static_cast<int>(v);
}

int ScanTimeArg(const char* s) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!end || *end || (v != 0 && v != 5 && v != 10 && v != 20 && v != 40))
        BadUsage("Not a scan-line time of 0, 5, 10, 20 or 40 ms", s);
    return static_cast<int>(v);
}

// A fax class as the command line names it: 1, 2 or 2.0 (20).
int ClassArg(const char* s) {
    Text v = s;
    if (v == "1") return 1;
    if (v == "2") return 2;
    if (v == "2.0") return 20;
    BadUsage("Not a fax class of 1, 2 or 2.0", s);
}

int CountArg(const char* s) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!end || *end || v < 1 || v > 1000) BadUsage("Not a count from 1 to 1000", s);
    return static_cast<int>(v);
}

// The items of a comma-separated list, empty ones included.
std::vector<Text> ListItems(const char* list) {
    std::vector<Text> items(1);
    for (const char* p = list; *p; ++p) {
        if (*p == ',') items.emplace_back();
        else items.back() += *p;
    }
    return items;
}

// A comma-separated list of counts.
std::vector<int> CountList(const char* list) {
    std::vector<int> counts;
    for (const Text& item : ListItems(list)) counts.push_back(CountArg(item.c_str()));
    return counts;
}

// The bits of the table rows named in a comma-separated list; an unknown
// name is a usage error.
template <typename Row, std::size_t N>
int NamedBits(const char* list, const Row (&table)[N], const char* unknown) {
    int mask = 0;
    for (const Text& item : ListItems(list)) {
        bool found = false;
        for (const Row& row : table)
            if (item == row.Name) {
                mask |= row.Bit;
                found = true;
            }
        if (!found) BadUsage(unknown, item.c_str());
    }
    return mask;
}

void ParseArguments(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        Text a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) BadUsage("Missing value after", argv[i]);
            return argv[++i];
        };
        if (a == "--send") Options.SendFile = value();
        else if (a == "--receive") Options.ReceiveFile = value();
        else if (a == "--remote-calls") Options.RemoteCalls = true;
        else if (a == "--pair") Options.PairMode = true;
        else if (a == "--link") Options.Link = value();
        else if (a == "--link2") Options.Link2 = value();
        else if (a == "--ident") Options.Ident = value();
        else if (a == "--modems") Options.Modems = NamedBits(value(), ModemTable, "Unknown modem");
        else if (a == "--resolutions") Options.Resolutions = NamedBits(value(), ResolutionTable, "Unknown resolution");
        else if (a == "--no-ecm") Options.Ecm = false;
        else if (a == "--rings") Options.Rings = CountArg(value());
        else if (a == "--ring-interval") Options.RingInterval = SecondsArg(value());
        else if (a == "--call-delay") Options.CallDelay = SecondsArg(value());
        else if (a == "--answer-delay") Options.AnswerDelay = SecondsArg(value());
        else if (a == "--caller-number") Options.CallerNumber = value();
        else if (a == "--caller-name") Options.CallerName = value();
        else if (a == "--time-limit") Options.TimeLimit = SecondsArg(value());
        else if (a == "--hangup-after-pages") Options.HangupAfterPages = CountArg(value());
        else if (a == "--hangup-delay") Options.HangupDelay = SecondsArg(value());
        else if (a == "--mute-after-page") Options.MuteAfterPage = CountArg(value());
        else if (a == "--unplug-after-page") Options.UnplugAfterPage = CountArg(value());
        else if (a == "--scan-time") Options.ScanTimeMs = ScanTimeArg(value());
        else if (a == "--xonxoff") Options.XonXoff = true;
        else if (a == "--line-delay") Options.LineDelayMs = MillisecondsArg(value());
        else if (a == "--verbose") Options.Verbose++;
        else if (a == "--timeline") Options.TimelineFile = value();
        else if (a == "--damage-frame") Options.DamageFrames = CountList(value());
        else if (a == "--spoil-tcf") Options.SpoilTrainings = CountArg(value());
        else if (a == "--class") Options.ModemClass[0] = ClassArg(value());
        else if (a == "--second-class") Options.ModemClass[1] = ClassArg(value());
        else if (a == "--quirks") {
            for (const Text& item : ListItems(value()))
                if (!fax2::SetQuirk(Options.Quirks, item)) BadUsage("Unknown quirk", item.c_str());
        }
        else if (a == "--noise" || a == "--noise-burst-level") {
            const char* v = value();
            double& level = a == "--noise" ? Noise.Level : Noise.BurstLevel;
            if (!NoiseLevelValue(v, level)) BadUsage("Not a level in dBm0 from -90 to 3", v);
            if (a == "--noise") Noise.Steady = true;
        } else if (a == "--noise-seed") {
            const char* v = value();
            if (!NoiseSeedValue(v, Noise.Seed)) BadUsage("Not a seed from 0 to 59999", v);
        } else if (a == "--noise-burst") {
            const char* v = value();
            if (!NoiseBurstValues(v, Noise.Bursts)) BadUsage("Not a list of bursts AT:LENGTH in seconds", v);
        } else if (a == "--record") Noise.RecordFile = value();
        else if (a == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else BadUsage("Unknown option", argv[i]);
    }
    if (Options.PairMode) {
        if (!Options.SendFile.empty() || !Options.ReceiveFile.empty())
            BadUsage("No fax file in pair mode", "--pair");
    } else if (Options.SendFile.empty() == Options.ReceiveFile.empty()) {
        BadUsage("Give exactly one of --send and --receive", argc > 1 ? argv[1] : "");
    }
    bool class2 = Options.ModemClass[0] != 1 || (Options.PairMode && Options.ModemClass[1] != 1);
    if (Options.SpoilTrainings > 0 && class2) BadUsage("Spoilt training checks need Class 1 modems", "--spoil-tcf");
    if (Options.PairMode && !Options.DamageFrames.empty() && Options.ModemClass[1] != 1)
        BadUsage("The second modem damages its DTE's frames only in Class 1", "--damage-frame");
    if (!class2 && (Options.Quirks.ReversedReceive || Options.Quirks.MinimumSpeed || Options.Quirks.NoRtc ||
                    Options.Quirks.Hex || Options.Quirks.V34 || Options.Quirks.AnyClass || Options.Quirks.SlowConnect > 0))
        BadUsage("Quirks are of Class 2 and 2.0 modems", "--quirks");
    if (Options.MuteAfterPage > 0 && Options.UnplugAfterPage > 0)
        BadUsage("Give one of --mute-after-page and --unplug-after-page", "--unplug-after-page");
    if ((Options.MuteAfterPage > 0 || Options.UnplugAfterPage > 0) && (Options.PairMode || Options.ReceiveFile.empty()))
        BadUsage("A failing modem needs the terminal receiving (--receive)", "--mute-after-page");
    if ((Options.MuteAfterPage > 0 || Options.UnplugAfterPage > 0) && Options.ModemClass[0] != 1)
        BadUsage("A failing modem is a Class 1 modem", "--mute-after-page");
    Failing.AfterPage = Options.MuteAfterPage > 0 ? Options.MuteAfterPage : Options.UnplugAfterPage;
    Failing.Unplug = Options.UnplugAfterPage > 0;
    if (!Options.SendFile.empty() && access(Options.SendFile.c_str(), R_OK) != 0)
        BadUsage("Cannot read the file to send", Options.SendFile.c_str());
    if (!Options.TimelineFile.empty()) {
        if (Options.PairMode) BadUsage("No timeline in pair mode", "--timeline");
        Trace.File = std::fopen(Options.TimelineFile.c_str(), "w");
        if (!Trace.File) BadUsage("Cannot write the timeline file", Options.TimelineFile.c_str());
    }
    if (!NoiseOpenRecording()) BadUsage("Cannot write the recording file", Noise.RecordFile.c_str());
}

// Removes the Class 2 modems' files and their directory.
void RemoveWorkDir() {
    if (WorkDir.empty()) return;
    if (DIR* d = opendir(WorkDir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink((WorkDir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(WorkDir.c_str());
}

// Removes the link at the end, unless it no longer leads to this run's pty.
void RemoveLink(const Text& link, const Modem& m) {
    if (link.empty()) return;
    char target[256];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) return;
    target[n] = '\0';
    if (m.SlaveName == target) unlink(link.c_str());
}

} // namespace

int main(int argc, char** argv) {
    ParseArguments(argc, argv);
    Run.Start = Now();
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    signal(SIGHUP, OnSignal);
    signal(SIGPIPE, SIG_IGN);

    if (Options.ModemClass[0] != 1 || (Options.PairMode && Options.ModemClass[1] != 1)) {
        const char* tmp = std::getenv("TMPDIR");
        Text pattern = Text(tmp && *tmp ? tmp : "/tmp") + "/faxline-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) Fail("mkdtemp");
        WorkDir = buf.data();
    }
    OpenModem(Modems[0], 0, Options.Link);
    if (Options.PairMode) OpenModem(Modems[1], 1, Options.Link2);
    if (Noise.Steady) Note("noise at %.1f dBm0 while a signal is on the line (seed %d)", Noise.Level, Noise.Seed);
    if (!Noise.Bursts.empty()) Note("%zu noise burst(s) at %.1f dBm0", Noise.Bursts.size(), Noise.BurstLevel);

    double deadline = Now();
    while (!Run.Stop) {
        deadline += ChunkSeconds;
        WaitUntil(deadline, ModemCount());
        double now = Now();
        if (now - deadline > 0.2) deadline = now;   // fell far behind: carry on from here
        AdvanceCall(now);
        MoveAudio();
        if (WatchModemFailure()) break;
        for (int i = 0; i < ModemCount(); i++) FlushToDte(Modems[i]);
        if (Finished(now)) break;
    }
    if (Run.Stop && Call.State != CallState::Ended) EndCall("stopped", -1);
    for (int i = 0; i < ModemCount(); i++)
        if (Modems[i].Master >= 0) FlushToDte(Modems[i]);
    int status = ReportResult();
    if (Trace.File) std::fclose(Trace.File);
    NoiseCloseRecording();
    RemoveLink(Options.Link, Modems[0]);
    if (Options.PairMode) RemoveLink(Options.Link2, Modems[1]);
    for (int i = 0; i < ModemCount(); i++) fax2::Close(Modems[i].Fax2);
    RemoveWorkDir();
    return status;
}
