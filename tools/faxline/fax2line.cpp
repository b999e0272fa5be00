// The Class 2 / Class 2.0 modem's line side: spandsp's fax front end and
// T.30 engine for the call, held at the points where the command sets let the
// DTE decide (the DCS waits for +FDT, CFR and the post-page answer wait for
// +FDR, a page carrier waits for the DTE's data), and the page data pumps:
// the DTE's page cut into rows on its way to the line, the received page
// packed into bytes on its way to the DTE, both as the bits come.

#include "fax2local.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace fax2 {

namespace {

constexpr double DisFreshSeconds = 2.0;     // a held DIS this recent is answered at once
constexpr double HangupDelay = 0.5;         // after phase E the modem goes on hook
constexpr double CarrierWaitSeconds = 2.0;  // the page carrier starts at the latest this long after CONNECT
constexpr int RtcEols = 6;

// Hang-up codes (Class 2.0 numbering; Class 2 writes them in decimal) for the
// ends spandsp's T.30 engine reports, for the modem that sends and the one
// that receives. -1: the code of the phase the call was in.
struct HangupRow {
    int Completion;
    int Sending;
    int Receiving;
    const char* Meaning;
};
const HangupRow HangupTable[] = {
    {T30_ERR_OK, 0x00, 0x00, "normal and proper end of the connection"},
    {T30_ERR_CEDTONE, 0x10, 0x10, "unspecified phase A error"},
    {T30_ERR_T0_EXPIRED, 0x11, 0x70, "no answer (T.30 T1 time-out) / unspecified receive phase B error"},
    {T30_ERR_T1_EXPIRED, 0x11, 0x70, "no answer (T.30 T1 time-out) / unspecified receive phase B error"},
    {T30_ERR_T3_EXPIRED, 0x10, 0x10, "unspecified phase A error"},
    {T30_ERR_HDLC_CARRIER, 0x20, 0x70, "unspecified phase B error"},
    {T30_ERR_CANNOT_TRAIN, 0x27, 0x70, "failure to train at 2,400 bit/s or the lowest speed allowed"},
    {T30_ERR_OPER_INT_FAIL, 0x58, 0xA3, "unable to continue after PIN or PIP"},
    {T30_ERR_INCOMPATIBLE, 0x26, 0x70, "DIS received, DCS not recognised"},
    {T30_ERR_RX_INCAPABLE, 0x20, 0x70, "the remote cannot receive"},
    {T30_ERR_TX_INCAPABLE, 0x21, 0x70, "the remote cannot be polled"},
    {T30_ERR_NORESSUPPORT, 0x20, 0x70, "the remote lacks the resolution"},
    {T30_ERR_NOSIZESUPPORT, 0x20, 0x70, "the remote lacks the page size"},
    {T30_ERR_UNEXPECTED, 0x20, 0x72, "unexpected message"},
    {T30_ERR_TX_BADDCS, 0x28, 0x70, "invalid response to DCS or training"},
    {T30_ERR_TX_BADPG, 0x51, 0xA0, "DCN after a page"},
    {T30_ERR_TX_ECMPHD, 0x50, 0xA0, "unspecified transmit phase D error"},
    {T30_ERR_TX_GOTDCN, 0x22, 0x70, "COMREC error in transmit phase B / got DCN"},
    {T30_ERR_TX_INVALRSP, 0x53, 0xA0, "invalid response to the post-page message"},
    {T30_ERR_TX_NODIS, 0x23, 0x70, "COMREC invalid command received / no DIS"},
    {T30_ERR_TX_PHBDEAD, 0x25, 0x70, "DCS sent 3 times without response"},
    {T30_ERR_TX_PHDDEAD, 0x52, 0xA0, "no response to the post-page message repeated 3 times"},
    {T30_ERR_TX_T5EXP, 0x50, 0xA0, "unspecified transmit phase D error"},
    {T30_ERR_RX_ECMPHD, 0x50, 0xA0, "unspecified receive phase D error"},
    {T30_ERR_RX_GOTDCS, 0x20, 0x70, "unspecified receive phase B error"},
    {T30_ERR_RX_INVALCMD, 0x20, 0xA2, "COMREC invalid command received"},
    {T30_ERR_RX_NOCARRIER, 0x40, 0x90, "unspecified phase C error"},
    {T30_ERR_RX_NOEOL, 0x40, 0x91, "missing EOL after 5 seconds"},
    {T30_ERR_RX_NOFAX, 0x40, 0x91, "missing EOL after 5 seconds"},
    {T30_ERR_RX_T2EXPDCN, 0x50, 0xA0, "unspecified receive phase D error"},
    {T30_ERR_RX_T2EXPD, 0x50, 0xA0, "unspecified receive phase D error"},
    {T30_ERR_RX_T2EXPFAX, 0x40, 0x73, "T.30 T2 time-out, expected page not received"},
    {T30_ERR_RX_T2EXPMPS, 0x40, 0x73, "T.30 T2 time-out, expected page not received"},
    {T30_ERR_RX_T2EXPRR, 0x50, 0xA0, "unspecified receive phase D error"},
    {T30_ERR_RX_T2EXP, 0x20, 0x73, "T.30 T2 time-out"},
    {T30_ERR_RX_DCNWHY, 0x22, 0x71, "RSPREC error / got DCN"},
    {T30_ERR_RX_DCNDATA, 0x22, 0x71, "RSPREC error / got DCN"},
    {T30_ERR_RX_DCNFAX, 0x50, 0xA0, "unspecified receive phase D error"},
    {T30_ERR_RX_DCNPHD, 0x50, 0xA0, "unspecified receive phase D error"},
    {T30_ERR_RX_DCNRRD, 0x50, 0xA0, "unspecified receive phase D error"},
    {T30_ERR_RX_DCNNORTN, 0x50, 0xA0, "unspecified receive phase D error"},
    {T30_ERR_RETRYDCN, 0x25, 0x70, "disconnected after the permitted retries"},
    {T30_ERR_CALLDROPPED, -1, -1, "the call dropped"},
};

// The code of the phase a call was in when it ended otherwise.
int PhaseCode(const Modem& m) {
    bool sending = m.Side == Role::Caller;
    bool inPage = m.State == Mode::PageOut || m.State == Mode::PageIn || m.In.Streaming ||
                  (m.Out.ConnectAt > 0 && !m.Out.Ended);
    if (inPage) return sending ? 0x40 : 0x90;
    if (m.PagesDone > 0) return sending ? 0x50 : 0xA0;
    return sending ? 0x20 : 0x70;
}

// Post-page answers in the numbering of +FPTS (1 MCF, 2 RTN, 3 RTP, 4 PIN, 5 PIP).
int PprOf(int fcf) {
    switch (fcf & 0xFE) {
    case T30_MCF: return 1;
    case T30_RTN: return 2;
    case T30_RTP: return 3;
    case T30_PIN: return 4;
    case T30_PIP: return 5;
    default: return 0;
    }
}

int PpmOf(int fcf) {
    switch (fcf & 0xFE) {
    case T30_MPS: return 0;
    case T30_EOM: return 1;
    case T30_EOP: return 2;
    case T30_PRI_MPS: return 3;
    case T30_PRI_EOM: return 4;
    case T30_PRI_EOP: return 5;
    default: return PpmNone;
    }
}

bool IsDisGroup(int fcf) { return fcf == T30_DIS || fcf == T30_DTC || fcf == T30_CSI || fcf == T30_NSF; }

// The session values in a DIS (the remote's capabilities) or DCS (the
// session it chose), from the frame's bits as T.30 numbers them.
Params DecodeFrame(const uint8_t* msg, int len, bool isDis) {
    Params p;
    auto octet = [&](int n) { return 2 + n < len ? msg[2 + n] : 0; };   // FIF octet n, from 1
    int o2 = octet(2), o3 = octet(3), o4 = octet(4);
    p.V[VR] = (o2 & 0x40) ? 1 : 0;
    int rate = o2 & 0x3C;
    if (isDis) {
        p.V[BR] = rate == 0x00 ? 0 : rate == 0x08 ? 1 : (rate == 0x04 || rate == 0x0C) ? 3 : (rate & 0x20) ? 5 : 1;
    } else {
        switch (rate) {
        case 0x00: p.V[BR] = 0; break;
        case 0x08: p.V[BR] = 1; break;
        case 0x0C: case 0x2C: p.V[BR] = 2; break;
        case 0x04: case 0x24: p.V[BR] = 3; break;
        case 0x18: case 0x28: p.V[BR] = 4; break;
        default: p.V[BR] = 5; break;
        }
    }
    p.V[WD] = (o3 & 0x03) == 2 ? 2 : (o3 & 0x03) == 1 ? 1 : 0;
    p.V[LN] = (o3 & 0x0C) == 0x08 ? 2 : (o3 & 0x0C) == 0x04 ? 1 : 0;
    p.V[DF] = (o2 & 0x80) ? 1 : 0;
    p.V[EC] = (o4 & 0x04) ? 1 : 0;
    p.V[BF] = 0;
    switch (o3 & 0x70) {
    case 0x70: p.V[ST] = 0; break;
    case 0x10: p.V[ST] = 1; break;
    case 0x60: p.V[ST] = 2; break;
    case 0x20: p.V[ST] = 3; break;
    case 0x30: p.V[ST] = 4; break;
    case 0x00: p.V[ST] = 5; break;
    case 0x50: p.V[ST] = 6; break;
    default: p.V[ST] = 7; break;
    }
    return p;
}

// A station identity as it travels in CSI and TSI: 20 characters, last first.
Text DecodeIdent(const uint8_t* msg, int len) {
    Text id;
    for (int i = len - 1; i >= 3; i--) id += static_cast<char>(msg[i]);
    size_t a = id.find_first_not_of(' ');
    size_t b = id.find_last_not_of(' ');
    return a == Text::npos ? "" : id.substr(a, b - a + 1);
}

bool Reports(const Modem& m, int index) { return m.Class == Kind::Class2 || m.Nr[index] != 0; }
const char* Name(const Modem& m, const char* class2, const char* class20) {
    return m.Class == Kind::Class2 ? class2 : class20;
}

// Writes a small TIFF of two white pages: the engine's stand-in document,
// whose pages it never sends (the DTE's page data go out instead).
bool WriteStandIn(const Text& path, bool fine) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    std::vector<uint8_t> row(1728 / 8, 0);
    for (int page = 0; page < 2; page++) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1728);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, fine ? 196.0f : 98.0f);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page), static_cast<uint16_t>(2));
        for (int y = 0; y < 4; y++) TIFFWriteScanline(tif, row.data(), y, 0);
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return true;
}

// The highest speed the DTE allows, as a BR value the line can run (V.17 at most).
int MaxRate(const Modem& m) { return std::min({m.Dis.V[BR], m.Dcc.V[BR], 5}); }

// The DIS rate bits (11-14, in FIF octet 2) that offer no more than the
// highest speed the DTE allows: 2,400 bit/s alone, V.27 ter, V.29 with V.27
// ter, or all with V.17. (7,200 and 12,000 bit/s have no pattern of their
// own: the next faster family is offered.)
int RateBitsFor(int br) { return br <= 0 ? 0x00 : br == 1 ? 0x08 : br <= 3 ? 0x0C : 0x2C; }

// Limits the modulations a DIS offers to the highest speed the DTE allows:
// the remote's DIS before the engine chooses from it, and the engine's own
// before it goes out.
void LimitDisRates(const Modem& m, uint8_t* msg, int len) {
    if (len < 5) return;
    int offered = msg[4] & 0x3C;
    int allowed = RateBitsFor(MaxRate(m));
    int rank[2];
    for (int i = 0; i < 2; i++) {
        int bits = i == 0 ? offered : allowed;
        rank[i] = bits == 0x00 ? 0 : bits == 0x08 ? 1 : (bits == 0x0C || bits == 0x04) ? 2 : 3;
    }
    if (rank[1] < rank[0]) msg[4] = static_cast<uint8_t>((msg[4] & ~0x3C) | allowed);
}

int RateOfBr(int br) { return (br + 1) * 2400; }

// The scan-line times of the ST values (the finer one where ST names two).
const int ScanTimeMs[8] = {0, 5, 10, 10, 20, 20, 40, 40};

// Sets the engine to the DTE's values before it negotiates.
void ConfigureEngine(Modem& m) {
    t30_state_t* t = m.T30;
    if (!m.LocalId.empty()) t30_set_tx_ident(t, m.LocalId.c_str());
    int top = MaxRate(m);
    int modems = T30_SUPPORT_V27TER;
    if (top >= 2) modems |= T30_SUPPORT_V29;
    if (top >= 4) modems |= T30_SUPPORT_V17;
    if (m.MinSp >= 2) modems &= ~T30_SUPPORT_V27TER;
    if (m.MinSp >= 4) modems &= ~T30_SUPPORT_V29;
    if (modems == 0) modems = T30_SUPPORT_V17;
    t30_set_supported_modems(t, modems);
    int res = T30_SUPPORT_STANDARD_RESOLUTION | T30_SUPPORT_R8_RESOLUTION;
    if (m.Dis.V[VR]) res |= T30_SUPPORT_FINE_RESOLUTION;
    t30_set_supported_resolutions(t, res);
    int comp = T30_SUPPORT_T4_1D_COMPRESSION;
    if (m.Dis.V[DF] >= 1) comp |= T30_SUPPORT_T4_2D_COMPRESSION;
    t30_set_supported_compressions(t, comp);
    t30_set_ecm_capability(t, 0);
    t30_set_minimum_scan_line_time(t, ScanTimeMs[m.Dis.V[ST] & 7]);
    if (m.Side == Role::Caller) t30_set_tx_file(t, m.TxFile[m.Dis.V[VR] ? 1 : 0].c_str(), -1, -1);
    else if (m.Cr) t30_set_rx_file(t, m.RxFile.c_str(), -1);
}

// ---------------------------------------------------------------------------
// Holding the engine's transmitter

int HoldTx(void* user, int16_t* amp, int len) {
    Modem& m = *static_cast<Modem*>(user);
    if (m.Holding) {
        std::memset(amp, 0, len * sizeof(int16_t));
        return len;
    }
    m.Fax->modems.tx_handler = m.HeldTx;
    m.Fax->modems.tx_user_data = m.HeldTxUser;
    return m.HeldTx(m.HeldTxUser, amp, len);
}

// Puts the transmission the engine has just set up behind a hold.
void HoldTransmitter(Modem& m) {
    fax_modems_state_t& fm = m.Fax->modems;
    if (fm.tx_handler == HoldTx) {
        m.Holding = true;
        return;
    }
    m.HeldTx = fm.tx_handler;
    m.HeldTxUser = fm.tx_user_data;
    fm.tx_handler = HoldTx;
    fm.tx_user_data = &m;
    m.Holding = true;
}

void Release(Modem& m) {
    m.Holding = false;
    m.HoldNext = false;
}

// ---------------------------------------------------------------------------
// The DTE's page on its way to the line

int HighWater(const Modem& m) { return std::max(1024, RateOfBr(m.Session.V[BR]) * 3 / 16); }

size_t QueuedBytes(const OutPump& p) { return (p.Bits.size() + p.Unit.size()) / 8; }

bool TwoDimensional(const Modem& m) { return m.Session.V[DF] >= 1; }

void CompleteUnit(Modem& m) {
    OutPump& p = m.Out;
    if (p.Unit.empty()) return;
    if (p.SeenEol) {
        // A row (or an empty EOL of an RTC): pad it to the minimum scan-line time.
        size_t body = TwoDimensional(m) ? 2 : 1;
        bool empty = std::all_of(p.Unit.begin() + std::min(body, p.Unit.size()), p.Unit.end(),
                                 [](uint8_t b) { return b == 0; });
        if (empty) p.EmptyRun++;
        else {
            p.EmptyRun = 0;
            p.Rows++;
        }
        int minimum = m.T30 ? m.T30->t4.tx.t4_t6_tx.min_bits_per_row : 0;
        if (!empty && static_cast<int>(p.Unit.size()) < minimum) p.Unit.resize(minimum, 0);
    }
    p.Bits.insert(p.Bits.end(), p.Unit.begin(), p.Unit.end());
    p.Unit.clear();
}

void PageBit(Modem& m, uint8_t bit) {
    OutPump& p = m.Out;
    if (bit && p.Zeros >= 11) {
        CompleteUnit(m);
        p.SeenEol = true;
    }
    p.Unit.push_back(bit);
    p.Zeros = bit ? 0 : p.Zeros + 1;
    if (p.Unit.size() > 65536) CompleteUnit(m);   // no EOL for a long while: not page data, sent as it is
}

int GetPageBit(void* user) {
    Modem& m = *static_cast<Modem*>(user);
    OutPump& p = m.Out;
    if (!p.Bits.empty()) {
        int bit = p.Bits.front();
        p.Bits.pop_front();
        return bit;
    }
    if (!p.Ended || !p.Unit.empty()) return 0;   // fill before the next EOL
    if (!p.Drained) {
        p.Drained = true;
        m.DrainedAt = m.Clock;
    }
    if (p.Ppm == PpmNone) return 0;              // waits for the post-page message
    // The engine's stand-in document says what comes next: another page
    // (its second page), or none, and the document handler says whether
    // another document follows.
    t4_tx_state_t& tx = m.T30->t4.tx;
    tx.current_page = 0;
    tx.tiff.stop_page = p.Ppm == PpmMps || p.Ppm == 3 ? 1 : 0;
    m.PagesDone++;
    return SIG_STATUS_END_OF_DATA;
}

int DocumentHandler(t30_state_t*, void* user, int) {
    Modem& m = *static_cast<Modem*>(user);
    return m.Out.Ppm == PpmEom || m.Out.Ppm == 4;
}

// CONNECT for +FDT: the page data may come.
void ConnectForPage(Modem& m) {
    if (m.NewSession) {
        if (Reports(m, 1)) Report(m, Text(Name(m, "+FDCS:", "+FCS:")) + FormatParams(m, m.Session));
        m.NewSession = false;
    }
    m.FdtPending = false;
    m.Out = OutPump();
    m.Out.CarrierHeld = true;
    m.Out.ConnectAt = m.Clock;
    m.State = Mode::PageOut;
    m.XoffSent = false;
    Result(m, "CONNECT");
    if (m.Class == Kind::Class2) Emit(m, Text(1, static_cast<char>(Dc1)));   // ready for data
}

// ---------------------------------------------------------------------------
// The received page on its way to the DTE

void InFlushChunk(Modem& m) {
    if (m.In.Chunk.empty()) return;
    Emit(m, m.In.Chunk);
    m.In.Chunk.clear();
}

void InByte(Modem& m, uint8_t b) {
    m.In.Chunk += static_cast<char>(b);
    if (b == Dle) m.In.Chunk += static_cast<char>(Dle);
    m.In.Bytes++;
}

void InPutBit(Modem& m, int bit) {
    InPump& in = m.In;
    bool reversed = ((m.Bor & 1) != 0) != m.Q.ReversedReceive;
    if (bit) in.Byte |= static_cast<uint8_t>(reversed ? 0x80 >> in.BitCount : 1 << in.BitCount);
    if (++in.BitCount == 8) {
        InByte(m, in.Byte);
        in.Byte = 0;
        in.BitCount = 0;
    }
}

void FinishStream(Modem& m) {
    InPump& in = m.In;
    if (!in.Streaming) return;
    in.Streaming = false;
    if (in.BitCount > 0) {
        InByte(m, in.Byte);
        in.Byte = 0;
        in.BitCount = 0;
    }
    in.Chunk += static_cast<char>(Dle);
    in.Chunk += static_cast<char>(Etx);
    InFlushChunk(m);
    m.State = Mode::Busy;   // the post-page message follows
    m.DteGo = false;
    m.PagesDone++;
    if (m.Verbose) Trace(m, "page of %ld bytes, %ld rows to the DTE", in.Bytes, in.Rows);
}

void InBit(Modem& m, int bit) {
    InPump& in = m.In;
    if (!in.Streaming) return;
    if (bit) {
        if (in.Zeros >= 11) {
            // An EOL: count the rows and the RTC, align it when asked.
            if (in.BitsSinceEol >= 0) {
                if (in.Ones == 0) in.EolRun++;
                else {
                    in.EolRun = 1;
                    in.Rows++;
                }
            } else in.EolRun = 1;
            in.Ones = 0;
            if (m.Rel)
                while (in.BitCount != 7) InPutBit(m, 0);
            InPutBit(m, 1);
            in.BitsSinceEol = 0;
            in.Zeros = 0;
            if (in.EolRun >= RtcEols) {
                in.RtcSeen = true;
                FinishStream(m);
            }
            return;
        }
        if (!(TwoDimensional(m) && in.BitsSinceEol == 0)) in.Ones++;
        in.Zeros = 0;
    } else {
        in.Zeros++;
    }
    InPutBit(m, bit);
    if (in.BitsSinceEol >= 0) in.BitsSinceEol++;
}

// ---------------------------------------------------------------------------
// The engine's hooks

void ReportHangup(Modem& m) { Report(m, HangupLine(m, m.LastHangup)); }

void PhaseEHandler(t30_state_t*, void* user, int completion) {
    Modem& m = *static_cast<Modem*>(user);
    if (m.PhaseE) return;
    m.PhaseE = true;
    m.Completion = completion;
    m.LastHangup = HangupCode(m, completion);
    if (m.Verbose) Trace(m, "phase E: %s, hang-up code %02X", t30_completion_code_to_str(completion), m.LastHangup);
    if (m.In.Streaming) FinishStream(m);
    switch (m.State) {
    case Mode::Busy:
    case Mode::Dialling:
    case Mode::Answering:
        ReportHangup(m);
        CommandDone(m, "OK");
        break;
    case Mode::PageOut:
        m.Out.Dead = true;   // the rest of the page is dropped; the report follows its end
        SetCts(m, true);
        break;
    default:
        m.HangupPending = true;
        break;
    }
    m.AwaitPhaseE = false;
    if (m.CallUp) m.HangupAt = m.Clock + HangupDelay;
}

// After the remote's answer to a page sent: +FPTS / +FPS, then the result.
void PageAnswered(Modem& m, int fcf) {
    int ppr = PprOf(fcf);
    m.PprIn = ppr;
    Report(m, Text(Name(m, "+FPTS:", "+FPS:")) + std::to_string(ppr));
    bool good = ppr == 1 || ppr == 3 || ppr == 5;
    if (m.Out.Ppm == PpmEop && good) {
        m.AwaitPhaseE = true;   // DCN follows, then the hang-up report and OK
        return;
    }
    m.Out = OutPump();
    CommandDone(m, m.Class == Kind::Class20 && !good ? "ERROR" : "OK");
}

// After a page received and its post-page message: the page's status, the
// message, and OK.
void PageReceived(Modem& m) {
    t30_stats_t st;
    t30_get_transfer_statistics(m.T30, &st);
    if (m.In.Streaming) FinishStream(m);
    char buf[96];
    if (m.Class == Kind::Class2)
        std::snprintf(buf, sizeof buf, m.Q.Hex ? "+FPTS:%d,%lX,%X,%X" : "+FPTS:%d,%ld,%d,%d", m.PprOut, m.In.Rows,
                      st.bad_rows, st.longest_bad_row_run);
    else
        std::snprintf(buf, sizeof buf, "+FPS:%d,%lX,%X,%X,0", m.PprOut, m.In.Rows, st.bad_rows, st.longest_bad_row_run);
    Report(m, buf);
    Report(m, "+FET:" + std::to_string(m.PpmIn));
    bool good = m.PprOut == 1 || m.PprOut == 3 || m.PprOut == 5;
    m.DteGo = false;
    CommandDone(m, m.Class == Kind::Class20 && !good ? "ERROR" : "OK");
}

// Phase B on the answering side is through (CFR is ready): OK for ATA.
void SessionAgreed(Modem& m) {
    if (m.State == Mode::Busy && !m.DteGo) CommandDone(m, "OK");
}

void FirstContact(Modem& m) {
    if (m.Connected) return;
    m.Connected = true;
    Report(m, Name(m, "+FCON", "+FCO"));
}

// The remote's DIS (and the CSI before it), reported for ATD.
void ReportRemote(Modem& m) {
    if (!m.FirstReport) return;
    m.FirstReport = false;
    FirstContact(m);
    if (!m.RemoteId.empty() && Reports(m, 2)) Report(m, Text(Name(m, "+FCSI:", "+FCI:")) + "\"" + m.RemoteId + "\"");
    if (Reports(m, 1)) Report(m, Text(Name(m, "+FDIS:", "+FIS:")) + FormatParams(m, m.Remote));
    CommandDone(m, "OK");
}

void ReleaseDis(Modem& m) {
    ConfigureEngine(m);
    std::vector<std::vector<uint8_t>> frames;
    frames.swap(m.HeldFrames);
    m.PassDis = true;
    if (m.Verbose) Trace(m, "DIS answered for +FDT");
    for (std::vector<uint8_t>& f : frames) {
        if (f.size() >= 3 && (f[2] == T30_DIS || f[2] == T30_DTC)) LimitDisRates(m, f.data(), static_cast<int>(f.size()));
        t30_hdlc_accept(m.T30, f.data(), static_cast<int>(f.size()), 1);
    }
}

// An HDLC frame (or a status) from the line, on its way to the engine.
void FrameFromLine(void* user, const uint8_t* msg, int len, int ok) {
    Modem& m = *static_cast<Modem*>(user);
    if (len < 0) {
        if (len == SIG_STATUS_CARRIER_UP) m.RxCarrier = true;
        if (len == SIG_STATUS_CARRIER_DOWN) m.RxCarrier = false;
        t30_hdlc_accept(m.T30, msg, len, ok);
        return;
    }
    if (!ok || len < 3) {
        t30_hdlc_accept(m.T30, msg, len, ok);
        return;
    }
    int fcf = msg[2];
    bool final = (msg[1] & 0x10) != 0;
    m.LastIn = fcf;
    m.LastInSerial = ++m.FrameSerial;
    if (m.Side == Role::Caller) {
        if (IsDisGroup(fcf)) {
            if (fcf == T30_CSI) m.RemoteId = DecodeIdent(msg, len);
            if (fcf == T30_DIS || fcf == T30_DTC) m.Remote = DecodeFrame(msg, len, true);
            if (!m.PassDis) {
                // Held until the DTE asks for the page (+FDT).
                m.Collecting.emplace_back(msg, msg + len);
                if (final) {
                    m.HeldFrames.swap(m.Collecting);
                    m.Collecting.clear();
                    m.HeldAt = m.Clock;
                    ReportRemote(m);
                }
                return;
            }
            if (final) ConfigureEngine(m);
            if (fcf == T30_DIS || fcf == T30_DTC) {
                std::vector<uint8_t> limited(msg, msg + len);
                LimitDisRates(m, limited.data(), len);
                t30_hdlc_accept(m.T30, limited.data(), len, ok);
                return;
            }
        }
        int ppr = PprOf(fcf);
        t30_hdlc_accept(m.T30, msg, len, ok);
        if (ppr && m.State == Mode::Busy && m.Out.Ppm != PpmNone) PageAnswered(m, fcf);
        return;
    }
    // The answering modem.
    FirstContact(m);
    int fcfx = fcf & 0xFE;
    if (fcfx == T30_TSI) {
        m.RemoteId = DecodeIdent(msg, len);
        if (Reports(m, 2)) Report(m, Text(Name(m, "+FTSI:", "+FTI:")) + "\"" + m.RemoteId + "\"");
    } else if (fcfx == T30_DCS) {
        m.Session = DecodeFrame(msg, len, false);
        if (Reports(m, 0)) Report(m, Text(Name(m, "+FDCS:", "+FCS:")) + FormatParams(m, m.Session));
    }
    int ppm = PpmOf(fcf);
    if (ppm != PpmNone) {
        m.PpmIn = ppm;
        m.PprOut = 0;
    }
    t30_hdlc_accept(m.T30, msg, len, ok);
    if (ppm != PpmNone && m.PprOut != 0 && (m.State == Mode::Busy || m.In.Streaming)) PageReceived(m);
}

// A frame the engine sends.
void SendHdlc(void* user, const uint8_t* msg, int len) {
    Modem& m = *static_cast<Modem*>(user);
    if (msg && len >= 3) {
        int fcf = msg[2];
        int fcfx = fcf & 0xFE;
        m.LastOut = fcf;
        m.LastOutSerial = ++m.FrameSerial;
        if (m.Side == Role::Caller && fcfx == T30_DCS) {
            m.Session = DecodeFrame(msg, len, false);
            m.NewSession = true;
            if (m.Session.V[BR] < m.MinSp) {
                // Fallen back below the lowest speed the DTE allows: the call fails as a training failure.
                if (m.Verbose) Trace(m, "DCS at %d bit/s is below the lowest speed allowed", RateOfBr(m.Session.V[BR]));
                m.ForcedCompletion = T30_ERR_CANNOT_TRAIN;
            }
        }
        if (m.Side == Role::Answerer && (fcf == T30_DIS || fcf == T30_DTC)) {
            std::vector<uint8_t> limited(msg, msg + len);
            LimitDisRates(m, limited.data(), len);
            m.EngineSendHdlc(m.EngineSendUser, limited.data(), len);
            return;
        }
        if (m.Side == Role::Answerer) {
            int ppr = PprOf(fcf);
            if (ppr) m.PprOut = ppr;
            bool holdable = fcfx == T30_CFR || ppr != 0;
            if (holdable && !m.DteGo) {
                // The DTE decides when this answer goes: +FDR.
                fax_modems_state_t& fm = m.Fax->modems;
                if (fm.tx_handler == reinterpret_cast<span_tx_handler_t*>(&silence_gen)) HoldTransmitter(m);
                else m.HoldNext = true;
            }
            if (fcfx == T30_CFR) SessionAgreed(m);
        }
    }
    m.EngineSendHdlc(m.EngineSendUser, msg, len);
}

void PutPageBit(void* user, int bit);

void SetRxType(void* user, int type, int bitRate, int shortTrain, int useHdlc) {
    Modem& m = *static_cast<Modem*>(user);
    m.EngineRxType(m.EngineRxUser, type, bitRate, shortTrain, useHdlc);
    fax_modems_state_t& fm = m.Fax->modems;
    fm.hdlc_rx.frame_handler = FrameFromLine;
    fm.hdlc_rx.frame_user_data = &m;
    bool fast = type == T30_MODEM_V17 || type == T30_MODEM_V27TER || type == T30_MODEM_V29;
    if (!fast || useHdlc) return;
    // A training check follows a DCS just received; anything else is a page.
    m.RxPage = !((m.LastIn & 0xFE) == T30_DCS && m.LastInSerial > m.LastOutSerial);
    put_bit_func_t put = PutPageBit;
    switch (type) {
    case T30_MODEM_V17: v17_rx_set_put_bit(&fm.fast_modems.v17_rx, put, &m); break;
    case T30_MODEM_V27TER: v27ter_rx_set_put_bit(&fm.fast_modems.v27ter_rx, put, &m); break;
    default: v29_rx_set_put_bit(&fm.fast_modems.v29_rx, put, &m); break;
    }
}

void SetTxType(void* user, int type, int bitRate, int shortTrain, int useHdlc) {
    Modem& m = *static_cast<Modem*>(user);
    m.EngineTxType(m.EngineTxUser, type, bitRate, shortTrain, useHdlc);
    fax_modems_state_t& fm = m.Fax->modems;
    bool fast = type == T30_MODEM_V17 || type == T30_MODEM_V27TER || type == T30_MODEM_V29;
    if (type == T30_MODEM_V21 && m.HoldNext) {
        m.HoldNext = false;
        HoldTransmitter(m);
    }
    if (!fast || useHdlc) return;
    // The training check follows our DCS; anything else is a page.
    bool tcf = (m.LastOut & 0xFE) == T30_DCS && m.LastOutSerial > m.LastInSerial;
    if (tcf) return;
    get_bit_func_t get = GetPageBit;
    switch (type) {
    case T30_MODEM_V17: v17_tx_set_get_bit(&fm.fast_modems.v17_tx, get, &m); break;
    case T30_MODEM_V27TER: v27ter_tx_set_get_bit(&fm.fast_modems.v27ter_tx, get, &m); break;
    default: v29_tx_set_get_bit(&fm.fast_modems.v29_tx, get, &m); break;
    }
    // The page carrier waits until the DTE has asked for the page and sent some of it.
    HoldTransmitter(m);
    m.PageCarrierReady = true;
    if (m.FdtPending && m.Clock - m.FdtAt >= m.Q.SlowConnect) ConnectForPage(m);
}

void PutPageBit(void* user, int bit) {
    Modem& m = *static_cast<Modem*>(user);
    if (m.RxPage) {
        if (bit >= 0) InBit(m, bit);
        else if (bit == SIG_STATUS_TRAINING_SUCCEEDED && m.DteGo && m.State == Mode::Busy) {
            // The page carrier: CONNECT, and the page data once the DTE sends DC2.
            m.In = InPump();
            m.In.Streaming = true;
            m.State = Mode::PageIn;
            Result(m, "CONNECT");
        } else if (bit == SIG_STATUS_CARRIER_DOWN && m.In.Streaming) {
            FinishStream(m);
        }
    }
    t30_non_ecm_put_bit(m.T30, bit);
}

void TraceMessage(int, const char* text) { std::fprintf(stderr, "faxline: %s", text); }

} // namespace

// ---------------------------------------------------------------------------

int HangupCode(const Modem& m, int completion) {
    if (m.ForcedCompletion != T30_ERR_OK) completion = m.ForcedCompletion;
    for (const HangupRow& r : HangupTable)
        if (r.Completion == completion) {
            int code = m.Side == Role::Caller ? r.Sending : r.Receiving;
            return code >= 0 ? code : PhaseCode(m);
        }
    return PhaseCode(m);
}

bool StartCall(Modem& m, Role side) {
    EndCall(m);
    if (m.TxFile[0].empty()) {
        Text base = m.Dir + "/modem" + std::to_string(m.Index + 1);
        m.TxFile[0] = base + "-standard.tif";
        m.TxFile[1] = base + "-fine.tif";
        m.RxFile = base + "-received.tif";
        if (!WriteStandIn(m.TxFile[0], false) || !WriteStandIn(m.TxFile[1], true)) return false;
    }
    m.Side = side;
    m.Fax = fax_init(nullptr, side == Role::Caller ? 1 : 0);
    if (!m.Fax) return false;
    fax_set_transmit_on_idle(m.Fax, 1);
    m.T30 = fax_get_t30_state(m.Fax);
    t30_state_t* t = m.T30;
    m.EngineRxType = t->set_rx_type_handler;
    m.EngineRxUser = t->set_rx_type_user_data;
    m.EngineTxType = t->set_tx_type_handler;
    m.EngineTxUser = t->set_tx_type_user_data;
    m.EngineSendHdlc = t->send_hdlc_handler;
    m.EngineSendUser = t->send_hdlc_user_data;
    t->set_rx_type_handler = SetRxType;
    t->set_rx_type_user_data = &m;
    t->set_tx_type_handler = SetTxType;
    t->set_tx_type_user_data = &m;
    t->send_hdlc_handler = SendHdlc;
    t->send_hdlc_user_data = &m;
    m.Fax->modems.hdlc_rx.frame_handler = FrameFromLine;
    m.Fax->modems.hdlc_rx.frame_user_data = &m;
    t30_set_phase_e_handler(t, PhaseEHandler, &m);
    t30_set_document_handler(t, DocumentHandler, &m);
    ConfigureEngine(m);
    if (m.Verbose >= 2) {
        logging_state_t* logs[] = {t30_get_logging_state(t), fax_get_logging_state(m.Fax)};
        for (logging_state_t* log : logs) {
            span_log_set_level(log, SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_SHOW_TAG | SPAN_LOG_FLOW);
            span_log_set_tag(log, m.Index == 0 ? "modem-1" : "modem-2");
            span_log_set_message_handler(log, TraceMessage);
        }
    }
    m.CallUp = true;
    m.PhaseE = false;
    m.Completion = T30_ERR_OK;
    m.ForcedCompletion = T30_ERR_OK;
    m.Connected = false;
    m.FirstReport = true;
    m.PassDis = false;
    m.HeldFrames.clear();
    m.Collecting.clear();
    m.DteGo = false;
    m.FdtPending = false;
    m.Holding = false;
    m.HoldNext = false;
    m.PageCarrierReady = false;
    m.NewSession = false;
    m.HangupPending = false;
    m.HangupAt = -1;
    m.PagesDone = 0;
    m.RemoteId.clear();
    m.LastIn = m.LastOut = -1;
    m.LastInSerial = m.LastOutSerial = 0;
    m.Out = OutPump();
    m.In = InPump();
    m.AwaitPhaseE = false;
    m.WaitDrainOk = false;
    return true;
}

void EndCall(Modem& m) {
    if (m.Fax) {
        fax_free(m.Fax);
        m.Fax = nullptr;
        m.T30 = nullptr;
    }
    m.CallUp = false;
    m.Holding = false;
    m.HoldNext = false;
}

void Dial(Modem& m, const Text& number) {
    if (!IsFaxClassOf(m)) {
        Result(m, "NO CARRIER");   // a data call: this modem only does fax
        return;
    }
    m.State = Mode::Dialling;
    m.Side = Role::Caller;
    m.H.Control(m.H.User, AT_MODEM_CONTROL_CALL, number.c_str());
}

void Answer(Modem& m) {
    if (!IsFaxClassOf(m)) {
        Result(m, "NO CARRIER");
        return;
    }
    m.State = Mode::Answering;
    m.Side = Role::Answerer;
    m.H.Control(m.H.User, AT_MODEM_CONTROL_ANSWER, nullptr);
}

void Hangup(Modem& m) {
    bool active = m.CallUp || m.State == Mode::Dialling || m.State == Mode::Answering;
    if (active) m.H.Control(m.H.User, AT_MODEM_CONTROL_HANGUP, nullptr);
    EndCall(m);
    m.HangupPending = false;
    m.HangupAt = -1;
    m.Rings = 0;
    SetCts(m, true);
}

// Class 2 and 2.0 reject +FDT and +FDR outside a call with the hang-up report.
static bool CallOver(Modem& m) {
    if (m.CallUp && !m.PhaseE && m.T30) return false;
    if (m.HangupPending || m.PhaseE) {
        m.HangupPending = false;
        ReportHangup(m);
        CommandDone(m, "OK");
    } else {
        CommandDone(m, "ERROR");
    }
    return true;
}

void StartTransmit(Modem& m) {
    if (CallOver(m)) return;
    if (m.Side != Role::Caller) {
        CommandDone(m, "ERROR");
        return;
    }
    m.State = Mode::Busy;
    m.FdtPending = true;
    m.FdtAt = m.Clock;
    m.PassDis = m.Q.SlowConnect <= 0;
    if (m.PageCarrierReady && m.Holding && m.Q.SlowConnect <= 0) ConnectForPage(m);
    Tick(m);
}

void StartReceive(Modem& m) {
    if (CallOver(m)) return;
    if (m.Side != Role::Answerer) {
        CommandDone(m, "ERROR");
        return;
    }
    m.State = Mode::Busy;
    m.DteGo = true;
    bool wasHeld = m.Holding || m.HoldNext;
    Release(m);
    if (wasHeld && m.Class == Kind::Class2 && (m.LastOut & 0xFE) == T30_CFR) Report(m, "+FCFR");
}

void PostPage(Modem& m, int ppm) {
    if (CallOver(m)) return;
    if (!m.Out.Ended || m.Out.Ppm != PpmNone || m.Side != Role::Caller) {
        CommandDone(m, "ERROR");
        return;
    }
    m.Out.Ppm = ppm;
    m.State = Mode::Busy;
    m.WaitDrainOk = false;
}

void PageByte(Modem& m, uint8_t b) {
    if (m.Out.Dead) return;
    bool reversed = (m.Bor & 1) != 0;
    for (int i = 0; i < 8; i++) PageBit(m, (b >> (reversed ? 7 - i : i)) & 1);
    if (static_cast<int>(QueuedBytes(m.Out)) > HighWater(m)) SetCts(m, false);
}

void PageEnd(Modem& m, int ppm) {
    OutPump& p = m.Out;
    SetCts(m, true);
    if (p.Dead || m.PhaseE) {
        m.State = Mode::Busy;
        ReportHangup(m);
        CommandDone(m, "OK");
        m.HangupPending = false;
        return;
    }
    CompleteUnit(m);
    if (p.EmptyRun < RtcEols && !m.Q.NoRtc) {
        for (int e = 0; e < RtcEols; e++) {
            p.Bits.insert(p.Bits.end(), 11, 0);
            p.Bits.push_back(1);
            if (TwoDimensional(m)) p.Bits.push_back(1);
        }
    }
    p.Ended = true;
    p.Ppm = ppm;
    m.State = Mode::Busy;
    if (ppm == PpmNone) m.WaitDrainOk = true;
    if (m.Verbose) Trace(m, "page of %ld rows from the DTE%s", p.Rows, p.EmptyRun >= RtcEols ? " (its own RTC)" : "");
}

void ReceiverByte(Modem& m, uint8_t b) {
    InPump& in = m.In;
    if (b == Dc2 || (b == Dc1 && !in.Triggered && m.Class == Kind::Class2)) {
        in.Triggered = true;
        FlushHeld(m);
    } else if (b == Dc3) {
        in.Paused = true;
    } else if (b == Dc1) {
        in.Paused = false;
        FlushHeld(m);
    } else if (b == Can) {
        FinishStream(m);
    }
}

void Tick(Modem& m) {
    InFlushChunk(m);
    if (m.HangupAt >= 0 && m.Clock >= m.HangupAt) {
        m.HangupAt = -1;
        if (m.CallUp) m.H.Control(m.H.User, AT_MODEM_CONTROL_HANGUP, nullptr);
        m.CallUp = false;
    }
    if (!m.T30) return;
    // +FDT: the held DIS is answered now, or the next one when it is stale.
    if (m.FdtPending && !m.PhaseE && m.Clock - m.FdtAt >= m.Q.SlowConnect) {
        m.PassDis = true;
        if (!m.HeldFrames.empty() && !m.RxCarrier) {
            if (m.Clock - m.HeldAt <= DisFreshSeconds) ReleaseDis(m);
            else m.HeldFrames.clear();
        }
        if (m.PageCarrierReady && m.Holding && m.FdtPending) ConnectForPage(m);
    }
    OutPump& p = m.Out;
    if (m.Side == Role::Caller && p.CarrierHeld && m.Holding &&
        (static_cast<int>(QueuedBytes(p)) >= HighWater(m) / 2 || p.Ended || m.Clock - p.ConnectAt >= CarrierWaitSeconds)) {
        p.CarrierHeld = false;
        m.PageCarrierReady = false;
        Release(m);
    }
    if (m.State == Mode::PageOut && !m.CtsOn && static_cast<int>(QueuedBytes(p)) < HighWater(m) / 2) SetCts(m, true);
    if (m.WaitDrainOk && p.Drained) {
        m.WaitDrainOk = false;
        m.PhctoAt = m.Clock + m.Phcto * 0.1;
        CommandDone(m, "OK");
    }
    if (m.State == Mode::Command && p.Ended && p.Ppm == PpmNone && m.PhctoAt > 0 && m.Clock >= m.PhctoAt) {
        // No +FET within the phase C time-out: the document ends here.
        m.PhctoAt = -1;
        p.Ppm = PpmEop;
    }
    if (m.ForcedCompletion != T30_ERR_OK && !m.PhaseE) {
        t30_terminate(m.T30);
        PhaseEHandler(m.T30, &m, m.ForcedCompletion);
    }
}

void CallEvent(Modem& m, int event) {
    switch (event) {
    case AT_CALL_EVENT_ALERTING:
        Result(m, "RING");
        m.Rings++;
        if (m.SReg[0] > 0 && m.Rings >= m.SReg[0] && m.State == Mode::Command) Answer(m);
        break;
    case AT_CALL_EVENT_CONNECTED:
    case AT_CALL_EVENT_ANSWERED: {
        m.Rings = 0;
        bool dialled = event == AT_CALL_EVENT_CONNECTED;
        if ((dialled && m.State != Mode::Dialling) || (!dialled && m.State != Mode::Answering)) break;
        if (!StartCall(m, dialled ? Role::Caller : Role::Answerer)) {
            CommandDone(m, "ERROR");
            break;
        }
        m.State = Mode::Busy;
        break;
    }
    case AT_CALL_EVENT_BUSY:
        if (m.State == Mode::Dialling) CommandDone(m, "BUSY");
        break;
    case AT_CALL_EVENT_NO_ANSWER:
        if (m.State == Mode::Dialling) CommandDone(m, "NO ANSWER");
        else if (m.State == Mode::Answering) CommandDone(m, "NO CARRIER");
        break;
    case AT_CALL_EVENT_HANGUP:
        m.Rings = 0;
        if (m.State == Mode::Dialling || m.State == Mode::Answering) {
            CommandDone(m, "NO CARRIER");
            EndCall(m);
            break;
        }
        m.CallUp = false;
        m.HangupAt = -1;
        if (m.T30 && !m.PhaseE) {
            t30_terminate(m.T30);
            if (!m.PhaseE) PhaseEHandler(m.T30, &m, T30_ERR_CALLDROPPED);
        }
        break;
    default:
        break;
    }
}

int Transmit(Modem& m, int16_t* amp, int len) {
    Tick(m);
    int got = m.Fax ? fax_tx(m.Fax, amp, len) : 0;
    if (got < len) std::memset(amp + got, 0, (len - got) * sizeof(int16_t));
    return len;
}

void Receive(Modem& m, int16_t* amp, int len) {
    m.Clock += static_cast<double>(len) / SampleRate;
    if (m.Fax) fax_rx(m.Fax, amp, len);
}

int SignalType(const Modem& m) {
    if (!m.Fax || (m.Holding && m.Fax->modems.tx_handler == HoldTx)) return T30_MODEM_NONE;
    return m.Fax->modems.current_tx_type;
}

} // namespace fax2
