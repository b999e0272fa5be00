// The Class 2 / Class 2.0 modem's command interpreter: the basic AT set, the
// +F fax commands of its class (answered ERROR outside it), the result codes
// and the information lines (+F reports) to the DTE, and the DTE's bytes in
// the data phases (DLE framing, DC2, flow control).

#include "fax2local.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fax2 {

// ---------------------------------------------------------------------------
// Vocabulary

const QuirkRow QuirkTable[] = {
    {"reversed-rx", "received page data reach the DTE bit-reversed (as Rockwell Class 2 modems deliver them)"},
    {"fcc-min-speed", "the BR of +FCC/+FDCC is taken as the lowest speed, not the highest"},
    {"no-rtc", "the modem appends no RTC to a page the DTE ends without one"},
    {"hex", "capability lists, ranges and line counts in hexadecimal (Class 2)"},
    {"v34", "capability ranges of a V.34 modem: BR (0-D)"},
    {"any-class", "fax commands accepted in any class (otherwise ERROR outside it)"},
    {"slow-connect=S", "phase B starts S seconds after AT+FDT, so CONNECT comes that much later"},
};
// Taken from the table, so a new row is counted by itself; SetQuirk still needs a branch for its
// name.
const int QuirkCount = sizeof QuirkTable / sizeof QuirkTable[0];

// Matches the names listed in QuirkTable one by one; the table itself serves as text and is not
// consulted here. False means an unknown name or a bad value, and q is then unchanged.
bool SetQuirk(Quirks& q, const std::string& item) {
    if (item == "reversed-rx") q.ReversedReceive = true;
    else if (item == "fcc-min-speed") q.MinimumSpeed = true;
    else if (item == "no-rtc") q.NoRtc = true;
    else if (item == "hex") q.Hex = true;
    else if (item == "v34") q.V34 = true;
    else if (item == "any-class") q.AnyClass = true;
    else if (item.rfind("slow-connect=", 0) == 0) {
        // The value starts after the 13 characters of "slow-connect=". Text after the number is
        // refused, so "2.5" is taken and "2.5s" is not. Writing the range test as a negated
        // condition also refuses NaN, which fails both comparisons.
        char* end = nullptr;
        double s = std::strtod(item.c_str() + 13, &end);
        if (!end || *end || !(s >= 0 && s <= 60)) return false;
        q.SlowConnect = s;
    } else return false;
    return true;
}

namespace {

// Result codes in words (V1) and digits (V0).
struct ResultRow {
    const char* Word;
    const char* Digit;
};
// Result looks words up here for the digit form. A word without a row is sent in letters even
// then.
const ResultRow ResultTable[] = {
    {"OK", "0"},        {"CONNECT", "1"}, {"RING", "2"},  {"NO CARRIER", "3"},
    {"ERROR", "4"},     {"NO DIALTONE", "6"}, {"BUSY", "7"}, {"NO ANSWER", "8"},
};

// The fax commands, by their name in each class (null: not in that class).
enum class Cmd { Class, Dcc, Dis, Lid, Cig, Dt, Dr, Et, Abort, Bor, Cr, Aa, Pts, Phcto, MinSp, Rel, Tbc, Bug,
                 Nr, Flo, Ie, Ap, Cq, Mfr, Mdl, Rev, Hng, Spl, Lpl };
// One Id for both names lets a single branch of FaxCommand serve the two classes: "+FBOR" on a
// Class 2 modem and "+FBO" on a Class 2.0 modem both lead to Bor.
struct CommandRow {
    const char* Class2;
    const char* Class20;
    Cmd Id;
    const char* Meaning;
};
const CommandRow CommandTable[] = {
    {"+FCLASS", "+FCLASS", Cmd::Class, "the service class"},
    {"+FDCC", "+FCC", Cmd::Dcc, "the capabilities the modem may use"},
    {"+FDIS", "+FIS", Cmd::Dis, "the current session's values"},
    {"+FLID", "+FLI", Cmd::Lid, "the local station identity"},
    {"+FCIG", "+FPI", Cmd::Cig, "the local polling identity"},
    {"+FDT", "+FDT", Cmd::Dt, "send a page"},
    {"+FDR", "+FDR", Cmd::Dr, "receive a page"},
    {"+FET", "+FET", Cmd::Et, "the post-page message after a page sent"},
    {"+FK", "+FKS", Cmd::Abort, "end the session"},
    {"+FBOR", "+FBO", Cmd::Bor, "bit order of the page data"},
    {"+FCR", "+FCR", Cmd::Cr, "able to receive"},
    {"+FAA", "+FAA", Cmd::Aa, "adaptive answer"},
    {"+FPTS", "+FPS", Cmd::Pts, "page transfer status"},
    {"+FPHCTO", "+FCT", Cmd::Phcto, "phase C time-out, 100 ms units"},
    {"+FMINSP", "+FMS", Cmd::MinSp, "the lowest speed"},
    {"+FREL", nullptr, Cmd::Rel, "received EOLs aligned on byte boundaries"},
    {"+FTBC", "+FPP", Cmd::Tbc, "packet protocol"},
    {"+FBUG", "+FBU", Cmd::Bug, "HDLC frame reports"},
    {nullptr, "+FNR", Cmd::Nr, "negotiation reports"},
    {nullptr, "+FLO", Cmd::Flo, "flow control of the page data"},
    {nullptr, "+FIE", Cmd::Ie, "procedure interrupts"},
    {nullptr, "+FAP", Cmd::Ap, "addressing and polling frames"},
    {"+FCQ", "+FCQ", Cmd::Cq, "copy quality checking"},
    {"+FMFR", "+FMI", Cmd::Mfr, "manufacturer"},
    {"+FMDL", "+FMM", Cmd::Mdl, "model"},
    {"+FREV", "+FMR", Cmd::Rev, "revision"},
    {nullptr, "+FHS", Cmd::Hng, "the last call's hang-up code"},
    {"+FSPL", "+FSP", Cmd::Spl, "polling request"},
    {"+FLPL", "+FLP", Cmd::Lpl, "a document to be polled"},
};

// The basic commands the modem takes (any argument); settings it does not
// model are accepted as a modem accepts them.
const char* const BasicLetters = "ABCDEHILMNOPQSTVWXYZ";
// The letters allowed after "&"; the next list holds those after a backslash. RunLine takes each
// with an optional number, and a letter missing here ends the line in ERROR.
const char* const AmpersandLetters = "BCDFGHIKMQRSVWY";
const char* const BackslashLetters = "GNQV";

// Governs both the printing and the reading of numbers, so a value the modem reports can be sent
// back to it unchanged.
bool Hexadecimal(const Modem& m) { return m.Class == Kind::Class20 || m.Q.Hex; }

Text Number(const Modem& m, long v) {
    char buf[32];
    // A value of 13 is written "D" in hexadecimal and "13" in decimal.
    std::snprintf(buf, sizeof buf, Hexadecimal(m) ? "%lX" : "%ld", v);
    return buf;
}

// The highest BR the modem knows: V.17 at 14,400 bit/s, or a V.34 modem's 33,600.
int TopRate(const Modem& m) { return m.Q.V34 ? 13 : 5; }

// The values each capability may take, as ranges of the =? answer.
struct RangeRow {
    // Both ends belong to the range; equal ends mean that one value alone is accepted.
    int Low, High;
};
// Used both for the =? answer and for checking values that are set, so the two cannot disagree. BR
// is the one field whose range depends on a quirk.
RangeRow CapRange(const Modem& m, int field) {
    switch (field) {
    case VR: return {0, 1};
    case BR: return {0, TopRate(m)};
    case WD: return {0, 0};
    case LN: return {0, 2};
    case DF: return {0, 1};
    case EC: return {0, 0};
    case BF: return {0, 0};
    default: return {0, 7};
    }
}

// Writes one value as "(0)", two neighbours as "(0,1)" and a longer range as "(0-5)". The ends
// follow the modem's number notation, so a V.34 modem of Class 2.0 answers "(0-D)".
Text RangeText(const Modem& m, RangeRow r) {
    if (r.Low == r.High) return "(" + Number(m, r.Low) + ")";
    if (r.High == r.Low + 1) return "(" + Number(m, r.Low) + "," + Number(m, r.High) + ")";
    return "(" + Number(m, r.Low) + "-" + Number(m, r.High) + ")";
}

Text CapRanges(const Modem& m) {
    Text t;
    for (int f = 0; f < FieldCount; f++) t += (f ? "," : "") + RangeText(m, CapRange(m, f));
    return t;
}

// Goes straight to the host, past the queue that Emit keeps while the DTE holds its input back.
// Echo, information texts and flow control characters take this way.
void Send(Modem& m, const Text& bytes) {
    if (!bytes.empty()) m.H.Output(m.H.User, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// ---------------------------------------------------------------------------
// Parsing

// One value of a command argument: decimal, or hexadecimal where the class
// writes its numbers so; -1 when empty, -2 when not a number.
long ParseValue(const Modem& m, const Text& s) {
    if (s.empty()) return -1;
    char* end = nullptr;
    // The same text can mean different values: "10" is 10 in decimal and 16 in hexadecimal. A lone
    // "D" fails in decimal and becomes 13 in the second attempt below, while "10" on a decimal
    // modem stays 10.
    long v = std::strtol(s.c_str(), &end, Hexadecimal(m) ? 16 : 10);
    if (!end || *end) {
        // mgetty writes the BR of a V.34 speed as a hexadecimal digit in Class 2 too.
        v = std::strtol(s.c_str(), &end, 16);
        if (!end || *end) return -2;
    }
    return v;
}

std::vector<Text> SplitArgs(const Text& s) {
    // Starting with one item means that an empty argument gives one empty item, and "1,,3" gives
    // "1", "" and "3". Spaces outside quotes are dropped; inside quotes commas and spaces are
    // kept, and the quotes stay for Unquote to remove.
    std::vector<Text> items(1);
    bool quoted = false;
    for (char c : s) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) items.emplace_back();
        else if (c != ' ' || quoted) items.back() += c;
    }
    return items;
}

Text Unquote(const Text& s) {
    // Both quotes must be there; a text with just one is returned as it stands.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

// Sets values of `count` numbers from the argument, each within its range;
// empty items keep the value they had. False when any item is wrong.
bool SetNumbers(const Modem& m, const Text& arg, int* values, int count, const RangeRow* ranges) {
    std::vector<Text> items = SplitArgs(arg);
    if (static_cast<int>(items.size()) > count) return false;
    // The new values are collected here and copied back after every item has passed, so a wrong
    // item leaves the old settings whole. With 0,5,0 set, ",3" gives 0,3,0. The array limits count
    // to 16.
    int next[16];
    for (int i = 0; i < count; i++) next[i] = values[i];
    for (size_t i = 0; i < items.size(); i++) {
        long v = ParseValue(m, items[i]);
        if (v == -1) continue;
        // The -2 for text that is no number fails here too, since the ranges passed in start at 0
        // or above.
        if (v < ranges[i].Low || v > ranges[i].High) return false;
        next[i] = static_cast<int>(v);
    }
    for (int i = 0; i < count; i++) values[i] = next[i];
    return true;
}

// One number setting: =? lists its range, ? its value, = sets it.
bool Setting(Modem& m, char op, const Text& arg, int& value, RangeRow range, Text& answer) {
    if (op == '?') {
        answer = Number(m, value);
        return true;
    }
    // RunLine uses 't' as the mark for "=?". A command given without any operator has op 0 and
    // ends in ERROR below.
    if (op == 't') {
        answer = RangeText(m, range);
        return true;
    }
    if (op != '=') return false;
    // An empty argument keeps the value and still succeeds, because SetNumbers sees one empty
    // item.
    return SetNumbers(m, arg, &value, 1, &range);
}

// The capability lists: +FDCC/+FCC and +FDIS/+FIS.
bool Capabilities(Modem& m, Cmd id, char op, const Text& arg, Text& answer) {
    Params& p = id == Cmd::Dcc ? m.Dcc : m.Dis;
    if (op == '?') {
        answer = FormatParams(m, p);
        return true;
    }
    if (op == 't') {
        answer = CapRanges(m);
        return true;
    }
    if (op != '=') return false;
    RangeRow ranges[FieldCount];
    for (int f = 0; f < FieldCount; f++) ranges[f] = CapRange(m, f);
    // The list is checked and adjusted in a copy, so a refused one changes neither Dcc nor Dis.
    Params next = p;
    if (!SetNumbers(m, arg, next.V, FieldCount, ranges)) return false;
    if (id == Cmd::Dcc) {
        // With the quirk on, a BR of 3 makes MinSp 3 and leaves BR at the top: 5, or 13 on a V.34
        // modem.
        if (m.Q.MinimumSpeed) {
            // The quirk: the speed given is kept as the lowest, the highest stays the modem's own.
            m.MinSp = next.V[BR];
            next.V[BR] = TopRate(m);
        }
        m.Dcc = next;
        m.Dis = next;   // the session's values follow the new capabilities
    } else {
        // The session's values cannot exceed the capabilities. With a BR of 3 in Dcc, asking for 5
        // stores 3 and still answers OK.
        for (int f = 0; f < FieldCount; f++)
            if (next.V[f] > m.Dcc.V[f]) next.V[f] = m.Dcc.V[f];
        m.Dis = next;
    }
    return true;
}


const char* ClassName(const Modem& m) { return m.Class == Kind::Class2 ? "2" : "2.0"; }

// One +F command; returns false for ERROR. `answer` holds an information
// text to send before OK; `deferred` is set when the command's result comes
// later (the fax actions).
bool FaxCommand(Modem& m, const Text& name, char op, const Text& arg, Text& answer, bool& deferred) {
    const CommandRow* row = nullptr;
    for (const CommandRow& r : CommandTable) {
        // The column of the modem's own class decides, so the other class's spelling is not found
        // and gives ERROR.
        const char* own = m.Class == Kind::Class2 ? r.Class2 : r.Class20;
        if (own && name == own) row = &r;
    }
    if (!row) return false;
    // Handled before the class check below, since otherwise a DTE in class 0 could not enter the
    // fax class.
    if (row->Id == Cmd::Class) {
        if (op == '?') answer = m.FClass == 20 ? "2.0" : std::to_string(m.FClass);
        else if (op == 't') answer = Text("0,") + ClassName(m);
        else if (op == '=') {
            // The text must match exactly: a Class 2.0 modem refuses "2", and a Class 2 modem
            // refuses "2.0". Class 2.0 is stored as the number 20.
            if (arg == "0") m.FClass = 0;
            else if (arg == ClassName(m)) m.FClass = m.Class == Kind::Class2 ? 2 : 20;
            else return false;
        } else return false;
        return true;
    }
    // Fax commands outside the fax class are errors, as the manuals describe.
    if (!IsFaxClassOf(m) && !m.Q.AnyClass) return false;
    static const RangeRow Bit = {0, 1};
    switch (row->Id) {
    case Cmd::Dcc:
    case Cmd::Dis:
        return Capabilities(m, row->Id, op, arg, answer);
    case Cmd::Lid:
    case Cmd::Cig: {
        Text& id = row->Id == Cmd::Lid ? m.LocalId : m.PollId;
        if (op == '?') answer = "\"" + id + "\"";
        else if (op == 't') answer = "(20)(32-127)";
        else if (op == '=') {
            Text v = Unquote(arg);
            // Counted after the quotes are removed, so 20 characters in quotes still fit.
            if (v.size() > 20) return false;
            id = v;
        } else return false;
        return true;
    }
    case Cmd::Dt:
        // These action commands take no operator, so "+FDT?" is an error and starts nothing.
        // Setting deferred keeps RunLine's caller from adding OK; the result follows from the
        // action itself.
        if (op != 0) return false;
        deferred = true;
        StartTransmit(m);
        return true;
    case Cmd::Dr:
        if (op != 0) return false;
        deferred = true;
        StartReceive(m);
        return true;
    case Cmd::Et: {
        // Starts at 0, so "+FET=" with nothing after it passes on 0.
        int ppm = 0;
        if (op == 't') {
            answer = "(0-2)";
            return true;
        }
        if (op != '=') return false;
        static const RangeRow r = {0, 2};
        if (!SetNumbers(m, arg, &ppm, 1, &r)) return false;
        deferred = true;
        PostPage(m, ppm);
        return true;
    }
    case Cmd::Abort:
        if (op != 0) return false;
        m.LastHangup = 2;
        Hangup(m);
        return true;
    case Cmd::Bor: return Setting(m, op, arg, m.Bor, {0, 3}, answer);
    case Cmd::Cr: return Setting(m, op, arg, m.Cr, Bit, answer);
    case Cmd::Aa: return Setting(m, op, arg, m.Aa, {0, 0}, answer);
    case Cmd::Pts: return Setting(m, op, arg, m.Pts, {1, 5}, answer);
    case Cmd::Phcto: return Setting(m, op, arg, m.Phcto, {0, 255}, answer);
    case Cmd::MinSp: return Setting(m, op, arg, m.MinSp, {0, TopRate(m)}, answer);
    case Cmd::Rel: return Setting(m, op, arg, m.Rel, Bit, answer);
    case Cmd::Cq: return Setting(m, op, arg, m.Cq, Bit, answer);
    case Cmd::Tbc:
    case Cmd::Bug:
    case Cmd::Ie:
    case Cmd::Spl:
    case Cmd::Lpl: {
        // The setting is written to this local and forgotten: "=0" gets OK, any other number gets
        // ERROR, and "?" answers 0.
        int zero = 0;   // only the plain mode: no packets, frame reports, interrupts or polling
        return Setting(m, op, arg, zero, {0, 0}, answer);
    }
    case Cmd::Flo: {
        bool ok = Setting(m, op, arg, m.Flo, {0, 2}, answer);
        // 0 turns both kinds of flow control off, 1 turns both on, and 2 leaves the hardware kind
        // alone on.
        m.SoftFlow = m.Flo == 1;
        m.HardFlow = m.Flo == 2 || m.Flo == 1;
        return ok;
    }
    case Cmd::Nr: {
        // Each of the four numbers is a switch of 0 or 1; "+FNR=1,1,,0" leaves the third as it
        // was.
        static const RangeRow r[4] = {Bit, Bit, Bit, Bit};
        if (op == '?') {
            answer = Number(m, m.Nr[0]) + "," + Number(m, m.Nr[1]) + "," + Number(m, m.Nr[2]) + "," + Number(m, m.Nr[3]);
            return true;
        }
        if (op == 't') {
            answer = "(0,1),(0,1),(0,1),(0,1)";
            return true;
        }
        return op == '=' && SetNumbers(m, arg, m.Nr, 4, r);
    }
    case Cmd::Ap: {
        int zeros[3] = {0, 0, 0};
        static const RangeRow r[3] = {{0, 0}, {0, 0}, {0, 0}};
        if (op == '?' || op == 't') {
            answer = op == '?' ? "0,0,0" : "(0),(0),(0)";
            return true;
        }
        // Accepts zeros and empty items, and stores nothing in the modem.
        return op == '=' && SetNumbers(m, arg, zeros, 3, r);
    }
    case Cmd::Mfr: if (op != '?') return false; answer = "ORLIX TEST EQUIPMENT"; return true;
    case Cmd::Mdl: if (op != '?') return false; answer = Text("FAXLINE CLASS ") + ClassName(m); return true;
    case Cmd::Rev: if (op != '?') return false; answer = "1.0"; return true;
    case Cmd::Hng:
        if (op != '?') return false;
        // This command exists in Class 2.0 alone, where HangupLine gives "+FHS:02" for code 2;
        // dropping the first five characters leaves "02".
        answer = HangupLine(m, m.LastHangup).substr(5);
        return true;
    default:
        return false;
    }
}

// Restores the settings for Open, AT&F and ATZ. It does not end a call, so ATZ hangs up first, and
// it leaves the station identities and the line kept for A/ alone.
void Reset(Modem& m) {
    m.Echo = true;
    m.Verbal = true;
    m.Quiet = false;
    std::memset(m.SReg, 0, sizeof m.SReg);
    m.FClass = 0;
    m.Dcc = Params();
    m.Dis = Params();
    m.Bor = 0;
    m.Cr = 1;
    m.Pts = 1;
    // In units of 100 ms, so 30 is 3 seconds.
    m.Phcto = 30;
    m.MinSp = 0;
    m.Rel = 0;
    // Class 2 has no +FNR, so its reports start switched on; in Class 2.0 the DTE has to ask for
    // them.
    for (int& v : m.Nr) v = m.Class == Kind::Class2 ? 1 : 0;
    // Keeps step with the two flags below, which are what the mapping in FaxCommand gives for 1.
    m.Flo = 1;
    m.SoftFlow = true;
    m.HardFlow = true;
}

// Runs one command line (without "AT"); false when it ends in ERROR.
// `deferred` is set when a command of it answers later (D, A, +FDT, +FDR, +FET).
bool RunLine(Modem& m, const Text& body, bool& deferred) {
    size_t i = 0;
    // Reads the digits at i and moves past them. No digits count as 0, so "E" means the same as
    // "E0".
    auto number = [&]() {
        long v = 0;
        bool any = false;
        while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) {
            v = v * 10 + (body[i++] - '0');
            any = true;
        }
        return any ? v : 0;
    };
    // Collects the information texts so that they go out together. A command that fails returns
    // without sending them, though the commands before it on the line keep their effect.
    Text info;
    while (i < body.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(body[i])));
        if (c == ' ' || c == ';') {
            i++;
            continue;
        }
        if (c == '+' || c == '#') {
            // An extended command runs to the next ';' outside quotes.
            size_t start = i;
            i++;
            while (i < body.size() && (std::isalnum(static_cast<unsigned char>(body[i])) || body[i] == '.')) i++;
            Text name = body.substr(start, i - start);
            for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            // 0 stands for no operator, '=' for a setting, '?' for a query and 't' for "=?", which
            // has to be told apart from a setting whose argument starts with a question mark.
            char op = 0;
            if (i < body.size() && body[i] == '=') {
                op = '=';
                i++;
                if (i < body.size() && body[i] == '?') {
                    op = 't';
                    i++;
                }
            } else if (i < body.size() && body[i] == '?') {
                op = '?';
                i++;
            }
            Text arg;
            // Without tracking quotes, the semicolon in +FLID="A;B" would cut the identity short
            // and leave the rest to be read as commands.
            bool quoted = false;
            while (i < body.size() && (quoted || body[i] != ';')) {
                if (body[i] == '"') quoted = !quoted;
                arg += body[i++];
            }
            Text answer;
            // Names starting with "#" get this far but fail here, as does any "+" command outside
            // the +F set.
            if (name.rfind("+F", 0) != 0 || !FaxCommand(m, name, op, arg, answer, deferred)) return false;
            if (!answer.empty()) info += "\r\n" + answer + "\r\n";
            // The rest of the line is dropped, because the modem has now left for an action that
            // gives its own result.
            if (deferred) break;
            continue;
        }
        i++;
        if (c == '&' || c == '\\' || c == '%') {
            if (i >= body.size()) return false;
            char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(body[i++])));
            const char* allowed = c == '&' ? AmpersandLetters : c == '\\' ? BackslashLetters : "CE";
            if (!std::strchr(allowed, letter)) return false;
            long v = number();
            if (c == '&' && letter == 'F') Reset(m);
            if (c == '&' && letter == 'K') {
                // 3 selects hardware flow control, 4 and 5 the software kind, 6 both, and any
                // other number neither. The other letters are accepted without effect, except &F.
                m.HardFlow = v == 3 || v == 6;
                m.SoftFlow = v == 4 || v == 5 || v == 6;
            }
            continue;
        }
        if (!std::strchr(BasicLetters, c)) return false;
        switch (c) {
        case 'D': {
            // Everything after the D is the dial string, so no further command can follow on the
            // line. The collected texts are sent before Dial so that they come ahead of anything
            // it reports.
            Text number = body.substr(i);
            Send(m, info);
            info.clear();
            deferred = true;
            Dial(m, number);
            return true;
        }
        case 'A':
            Send(m, info);
            info.clear();
            deferred = true;
            Answer(m);
            return true;
        case 'E': m.Echo = number() != 0; break;
        case 'V': m.Verbal = number() != 0; break;
        case 'Q': m.Quiet = number() != 0; break;
        case 'H':
            // The digit has to be consumed even though it is not used; left in place, the 0 of
            // "H0" would be taken as the next command and give ERROR.
            number();
            Hangup(m);
            break;
        case 'Z':
            number();
            Hangup(m);
            Reset(m);
            break;
        case 'I': {
            long v = number();
            info += "\r\n" + Text(v == 0 ? "FAXLINE" : v == 3 ? "FAXLINE CLASS " + Text(ClassName(m)) : "1.0") + "\r\n";
            break;
        }
        case 'S': {
            long reg = number();
            // Registers 0 to 99 exist. "S7=" without a number stores 0, and "S7" without an
            // operator does nothing and succeeds.
            if (reg < 0 || reg >= 100) return false;
            if (i < body.size() && body[i] == '=') {
                i++;
                m.SReg[reg] = static_cast<int>(number());
            } else if (i < body.size() && body[i] == '?') {
                i++;
                char buf[8];
                // Padded to three digits: 5 is answered as "005".
                std::snprintf(buf, sizeof buf, "%03d", m.SReg[reg]);
                info += Text("\r\n") + buf + "\r\n";
            }
            break;
        }
        case 'O':
            return false;   // no data call to return to
        default:
            number();
            break;
        }
    }
    Send(m, info);
    return true;
}

void CommandByte(Modem& m, uint8_t b) {
    // Flow control is taken out before the echo and does not become part of the command line. On
    // XON, FlushHeld sends what has queued up.
    if (b == Dc3 || b == Dc1) {
        m.In.Paused = b == Dc3;
        FlushHeld(m);
        return;
    }
    // Sent before the byte is acted on, so the echo of the carriage return comes ahead of the
    // answers and the result.
    if (m.Echo) Send(m, Text(1, static_cast<char>(b)));
    if (b == '\r') {
        Text line = m.Line;
        // Emptied before the command runs, so that the next byte starts a new line whatever the
        // command does.
        m.Line.clear();
        // Find the AT (or at) that starts the command; anything before it is noise.
        size_t at = Text::npos;
        for (size_t i = 0; i + 1 < line.size(); i++)
            if (std::toupper(static_cast<unsigned char>(line[i])) == 'A' &&
                std::toupper(static_cast<unsigned char>(line[i + 1])) == 'T') {
                at = i;
                break;
            }
        // A line without AT gets no result at all, not even ERROR.
        if (at == Text::npos) return;
        Text body = line.substr(at + 2);
        // Kept before it runs, so A/ can also repeat a line that failed.
        m.LastLine = body;
        if (m.Verbose >= 2) Trace(m, "<- AT%s", body.c_str());
        bool deferred = false;
        bool ok = RunLine(m, body, deferred);
        // One result for the whole line, or none here when a command has deferred it.
        if (!ok) Result(m, "ERROR");
        else if (!deferred) Result(m, "OK");
        return;
    }
    // Ignored, so a DTE that ends its lines with CR LF does not start the next one with a stray
    // character.
    if (b == '\n') return;
    if (b == 8 || b == 127) {
        if (!m.Line.empty()) m.Line.pop_back();
        return;
    }
    if (m.Line.empty() && b == '/') return;
    // Runs as soon as the slash arrives, without waiting for a carriage return.
    if (m.Line.size() == 1 && (m.Line[0] == 'A' || m.Line[0] == 'a') && b == '/') {
        // A/ repeats the last command line.
        m.Line.clear();
        bool deferred = false;
        bool ok = RunLine(m, m.LastLine, deferred);
        if (!ok) Result(m, "ERROR");
        else if (!deferred) Result(m, "OK");
        return;
    }
    // Characters beyond 512 are dropped, and the shortened line still runs at the carriage return.
    if (m.Line.size() < 512) m.Line += static_cast<char>(b);
}

// The DTE's page data after CONNECT for +FDT.
void PageOutByte(Modem& m, uint8_t b) {
    OutPump& p = m.Out;
    if (!p.Dle) {
        // The flag lives in the pump, so a DLE at the end of one block from the DTE still pairs
        // with the first byte of the next.
        if (b == Dle) p.Dle = true;
        else PageByte(m, b);
        return;
    }
    p.Dle = false;
    switch (b) {
    // A doubled DLE is one data byte of that value; the DTE has to double it because a single one
    // starts a control pair.
    case Dle:
        PageByte(m, Dle);
        break;
    case Etx:
        // This ending does not say what follows the page, so PageEnd gets no post-page message;
        // +FET is the command that gives one.
        PageEnd(m, PpmNone);
        break;
    case Sub:
        // Class 2.0 shortens two DLE data bytes to this pair. In Class 2 it carries nothing.
        if (m.Class == Kind::Class20) {
            PageByte(m, Dle);
            PageByte(m, Dle);
        }
        break;
    case ',':
    case ';':
    case '.':
        // In Class 2.0 the ending names the post-page message at once: another page, a new
        // document or the end. In Class 2 these pairs are ignored.
        if (m.Class == Kind::Class20) PageEnd(m, b == ',' ? PpmMps : b == ';' ? PpmEom : PpmEop);
        break;
    default:
        break;   // other DLE pairs carry nothing here
    }
}

} // namespace

// ---------------------------------------------------------------------------
// To the DTE

bool IsFaxClassOf(const Modem& m) { return m.FClass == (m.Class == Kind::Class2 ? 2 : 20); }

// Page data for the DTE wait for its DC2 (or DC1), and everything waits
// while it has sent XOFF; what comes meanwhile queues behind them.
bool GateClosed(const Modem& m) { return (m.State == Mode::PageIn && !m.In.Triggered) || m.In.Paused; }

void Emit(Modem& m, const Text& bytes) {
    InPump& in = m.In;
    // Once something is held, new bytes join the queue even if the gate is open, because sending
    // them directly would put them ahead of older ones. FlushHeld then sends the lot if it may.
    if (GateClosed(m) || !in.Held.empty()) {
        in.Held += bytes;
        FlushHeld(m);
        return;
    }
    Send(m, bytes);
}

void FlushHeld(Modem& m) {
    if (GateClosed(m) || m.In.Held.empty()) return;
    Send(m, m.In.Held);
    m.In.Held.clear();
}

void Result(Modem& m, const char* word) {
    // ATQ1 silences result codes alone; the information lines of Report still go out, and in their
    // usual form even with ATV0.
    if (m.Quiet) return;
    if (m.Verbose >= 2) Trace(m, "-> %s", word);
    if (m.Verbal) {
        Emit(m, Text("\r\n") + word + "\r\n");
        return;
    }
    for (const ResultRow& r : ResultTable)
        if (std::strcmp(r.Word, word) == 0) {
            // With V0, OK is sent as "0" and a carriage return, without line feeds.
            Emit(m, Text(r.Digit) + "\r");
            return;
        }
    Emit(m, Text(word) + "\r");
}

void Report(Modem& m, const Text& line) {
    if (m.Verbose >= 2) Trace(m, "-> %s", line.c_str());
    Emit(m, "\r\n" + line + "\r\n");
}

Text FormatParams(const Modem& m, const Params& p) {
    Text t;
    // The field order is that of CapRanges and SetNumbers, so a list read with "?" can be set
    // again as it is.
    for (int f = 0; f < FieldCount; f++) t += (f ? "," : "") + Number(m, p.V[f]);
    return t;
}

// The hang-up report: Class 2 "+FHNG:" with the decimal code of its command
// set, Class 2.0 "+FHS:" with two hexadecimal digits. `code` is in the
// numbering of Class 2.0.
Text HangupLine(const Modem& m, int code) {
    // Code 0x72 gives "+FHS:72" in Class 2.0 and "+FHNG:72" in Class 2, while 0xA2 gives "+FHS:A2"
    // and 2 + 100 = 102.
    char buf[32];
    if (m.Class == Kind::Class20) {
        std::snprintf(buf, sizeof buf, "+FHS:%02X", code);
        return buf;
    }
    // Class 2 writes the same digits for the codes below A0; receive phase D
    // (A0-A3 in Class 2.0) is 100-103 there.
    int decimal = code >= 0xA0 ? 100 + (code - 0xA0) : (code >> 4) * 10 + (code & 0x0F);
    std::snprintf(buf, sizeof buf, "+FHNG:%d", decimal);
    return buf;
}

void CommandDone(Modem& m, const char* word) {
    if (m.State == Mode::PageIn) m.In.Streaming = false;
    // Changed before Result is called, because in PageIn without the DTE's trigger the gate is
    // closed and the result would stay in the queue. Outside it, an XOFF from the DTE is all that
    // can still hold it.
    m.State = Mode::Command;
    Result(m, word);
}

void SetCts(Modem& m, bool on) {
    if (on == m.CtsOn) return;
    m.CtsOn = on;
    // XOFF goes out when none is outstanding and XON when one is, so the two alternate and the DTE
    // is not sent an XON it has no use for.
    if (m.SoftFlow && m.State == Mode::PageOut && on == m.XoffSent) {
        Send(m, Text(1, static_cast<char>(on ? Dc1 : Dc3)));
        m.XoffSent = !on;
    }
    // An empty string switches the line on and a null pointer switches it off. Without hardware
    // flow control it is reported as on in both cases.
    m.H.Control(m.H.User, AT_MODEM_CONTROL_CTS, on || !m.HardFlow ? "" : nullptr);
}

void Trace(Modem& m, const char* format, ...) {
    char buf[512];
    int head = std::snprintf(buf, sizeof buf, "modem %d (class %s): ", m.Index + 1, ClassName(m));
    va_list args;
    va_start(args, format);
    // Writes after the prefix and cuts a long message off at the end of the buffer.
    std::vsnprintf(buf + head, sizeof buf - head, format, args);
    va_end(args);
    m.H.Log(m.H.User, buf);
}

// ---------------------------------------------------------------------------
// The interface

Modem* Open(Kind kind, const Quirks& quirks, const Host& host, int index, int verbose, const std::string& workDir) {
    Modem* m = new Modem();
    m->Class = kind;
    m->Q = quirks;
    m->H = host;
    m->Index = index;
    m->Verbose = verbose;
    m->Dir = workDir;
    // Has to follow the setting of Class, which Reset reads to choose the report defaults. The
    // caller owns the modem and gives it back through Close.
    Reset(*m);
    return m;
}

void Close(Modem* m) {
    if (!m) return;
    // The call is ended while the modem still exists; a null pointer has returned above.
    EndCall(*m);
    delete m;
}

void FromDte(Modem& m, const uint8_t* bytes, size_t len) {
    for (size_t i = 0; i < len; i++) {
        uint8_t b = bytes[i];
        // The state is looked up again for each byte, since a byte can change it: after the
        // carriage return of a command, the rest of the same block goes to whatever state the
        // command has set.
        switch (m.State) {
        case Mode::Command:
            CommandByte(m, b);
            break;
        case Mode::Dialling:
        case Mode::Answering:
            // A byte during call set-up stops it, as on a real modem.
            Hangup(m);
            // The byte itself is thrown away, but those after it in the block are read as
            // commands, since the state is Command again.
            CommandDone(m, "NO CARRIER");
            break;
        case Mode::Busy:
            // The DTE waits for the result; only its flow control counts now.
            if (b == Dc3 || b == Dc1) {
                m.In.Paused = b == Dc3;
                FlushHeld(m);
            }
            break;
        case Mode::PageOut:
            PageOutByte(m, b);
            break;
        case Mode::PageIn:
            ReceiverByte(m, b);
            break;
        }
    }
}

} // namespace fax2
