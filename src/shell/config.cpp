/*
 * Finds the configuration file, reads it line by line and turns its two-letter directives into
 * fields of the shared Settings and Run records. ReadConfigFile has LocateConfigFile choose the
 * path, then passes each line to ApplyConfigLine, which splits off name and value for
 * ApplyDirective. A bad value of a known directive can end the run through Refuse, while an
 * unknown directive is reported and reading goes on. Some fields keep a value they already hold,
 * so whatever is to override the file must be stored before ReadConfigFile runs.
 */
#include "shell/config.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "console/console.h"
#include "console/log.h"
#include "platform/runend.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "shell/switches.h"

namespace {

constexpr std::size_t CommandLimit = 78;

#ifdef ORLIX_SYSCONFDIR
constexpr const char* InstalledConfigDirectory = ORLIX_SYSCONFDIR "/orlix";
#else
constexpr const char* InstalledConfigDirectory = "/usr/local/etc/orlix";
#endif

// Whether the search found no file anywhere: the open report then says
// where it looked.
bool NoConfigFound = false;

// Does not return, so callers go on to use a value right after its check, without an else branch.
[[noreturn]] void Refuse(const Text& message)
{
    ExitWithReason(message, ErrorlevelNone);
}

}  // namespace

// Order matters: LocateConfigFile takes the first directory here that holds an ORLIX.CNF.
ConfigSearchRecord ConfigSearch = {{"/etc/orlix", InstalledConfigDirectory}};

// Both bounds are inclusive. Callers cast the result to uint8_t or uint16_t, so the range must fit
// the target field: 256 let through to a byte would be stored as 0.
int32_t SettingNumber(const char* name, const Text& value, int32_t low, int32_t high)
{
    const int32_t n = TextToNumber(value);
    if (n < low || n > high)
        Refuse(Text(name) + " [" + value + "] must be " + NumberToText(low) + ".." + NumberToText(high));
    return n;
}

namespace {

// Fills the next free slot and raises EventCount last, once every check has passed. "23:30,15" is
// stored as minute 23 * 60 + 30 = 1410 with errorlevel 15, read from the seventh character on.
void AddEvent(const Text& value)
{
    static_assert(MaxEvents == 32, "the refusal below names the capacity");
    if (Settings.EventCount >= MaxEvents) Refuse("No more than [32] events allowed.");
    // A time of day: hours 0..23 and minutes 0..59 (99:99 names no minute
    // of the day and would never fire, or fire at a wrapped time).
    const int32_t hour = value.size() >= 6 ? TextToNumber(CutText(value, 2)) : -1;
    // The length test keeps positions 3 and 4 inside the text; a shorter value gets -1 and is
    // refused below.
    const int32_t minute = value.size() >= 6 ? TextToNumber(value.substr(3, 2)) : -1;
    if (value.size() < 6 || value[2] != ':' || value[5] != ',' || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59)
        Refuse("Improper event time [" + value + "] must be in format [hh:mm,xxx]");
    ScheduledEvent& e = Settings.Events[Settings.EventCount];
    e.Time = static_cast<uint16_t>(hour * 60 + minute);
    e.Errorlevel = static_cast<uint8_t>(SettingNumber("EV", TextFrom(value, 7), 0, 255));
    e.LastRun = 0;
    // With the 0..255 check before it, this leaves 10..255 as the errorlevels an event may use.
    if (e.Errorlevel < 10) Refuse("Invalid errorlevel for event [" + value + "]");
    ++Settings.EventCount;
}

// The value is a letter, one separator character that is passed over, and an errorlevel from the
// third character on. The slot written is the letter's position in AltKeyLetters, so that list and
// the AltKeyErrorlevels array must stay in the same order.
void BindAltKey(const Text& value)
{
    const Text letter = UpperCase(CutText(value, 1));
    const char c = letter.empty() ? '\0' : letter[0];
    const Text letters = AltKeyLetters;
    const std::size_t at = c >= 'A' && c <= 'Z' ? letters.find(c) : Text::npos;
    if (at == Text::npos) Refuse("Key [" + letter + "] must be A..Z");
    const int scanCode = static_cast<int>(at) + FirstAltScanCode;
    Settings.AltKeyErrorlevels[scanCode - FirstAltScanCode] =
        static_cast<uint8_t>(SettingNumber("KY", TextFrom(value, 3), 0, 255));
}

}  // namespace

// Takes off one trailing slash so that "/" and a file name can be appended: "/var/fax/" becomes
// "/var/fax". The root "/" stays whole, and an empty path stays empty, which LocateConfigFile
// relies on as its sign of nothing found yet.
Text DirectorySetting(const Text& path)
{
    Text dir = path;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Follows the /proc/self/exe link and falls back on the program's own parameter 0. If neither
// holds a slash, the current directory is the answer, or "." when that cannot be read.
Text ProgramDirectory()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating null, so the text is built from the length it returns.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    Text self = n > 0 ? Text(buffer, static_cast<std::size_t>(n)) : Parameter(0);
    const std::size_t slash = self.rfind('/');
    if (slash == Text::npos) {
        char cwd[PATH_MAX];
        return getcwd(cwd, sizeof cwd) != nullptr ? Text(cwd) : Text(".");
    }
    // A program directly under the root has its slash at 0; cutting there would give an empty path
    // instead of "/".
    return slash == 0 ? Text("/") : self.substr(0, slash);
}

// Names in DirectiveList start at every third position, so a match at any other offset straddles
// two entries and does not count. The length test also rejects an empty name, which find would
// report at 0.
bool ApplyDirectiveKnown(const Text& name)
{
    const std::size_t at = Text(DirectiveList).find(name);
    return name.size() == 2 && at != Text::npos && at % 3 == 0;
}

// Returns false only for a name outside DirectiveList. For most directives a later line replaces
// an earlier one, but IN and EV add entries, and SP, PI, ID and FR write only while their field
// still counts as unset.
bool ApplyDirective(const Text& name, const Text& value)
{
    SettingsRecord& s = Settings;
    if (!ApplyDirectiveKnown(name)) return false;

    if (name == "PO") {
        // Start-up opens the port once the whole file is read and the log is
        // open; a later PO line replaces the port of an earlier one.
        s.Port = value;
        TakePortText(value);
    } else if (name == "FT") {
        const Text letter = UpperCase(CutText(value, 1));
        // An empty letter is refused here too, so letter[0] below exists.
        if (letter != "Z" && letter != "Q" && letter != "F") Refuse("Fax type [" + letter + "] not Z Q or F");
        s.FaxFormat = letter[0];
        if (letter == "F") s.AlignScanLines = true;
    } else if (name == "SP") {
        if (s.DteSpeed < 1) s.DteSpeed = TextToNumber(value);
    } else if (name == "IN") {
        if (s.InitStringCount >= MaxInitStrings) Refuse("No more than [5] init strings allowed.");
        s.InitStrings[s.InitStringCount++] = CutText(value, CommandLimit);
    } else if (name == "RI") {
        s.RingsToAnswer = static_cast<uint8_t>(SettingNumber("RI", value, 0, 255));
    } else if (name == "AN") {
        s.AnswerCommand = CutText(value, CommandLimit);
    } else if (name == "DO") {
        s.DataCallAction = CutText(value, CommandLimit);
    } else if (name == "LO") {
        s.LoadingMessage = CutText(value, CommandLimit);
    } else if (name == "EC") {
        s.ErrorCorrectionText = CutText(value, CommandLimit);
    } else if (name == "SL") {
        s.MinimumDataSpeed = TextToNumber(value);
    } else if (name == "TS") {
        s.TooSlowMessage = CutText(value, CommandLimit);
    } else if (name == "CM") {
        // The first two characters are the string, the third is passed over and the errorlevel
        // follows: "ab,20" gives "ab" and 20.
        s.CrashString = CutText(value, 2);
        s.CrashErrorlevel = static_cast<uint8_t>(SettingNumber("CM", TextFrom(value, 4), 0, 255));
        if (s.CrashErrorlevel < 10) Refuse("Invalid errorlevel for crash string.");
    } else if (name == "EV") {
        AddEvent(value);
    } else if (name == "PI") {
        // Going through a number drops leading zeros, so 007 is kept as 7.
        if (s.NodeNumber.empty()) s.NodeNumber = CutText(NumberToText(TextToNumber(value)), 3);
    } else if (name == "DS") {
        s.DialPrefix = CutText(UpperCase(value), CommandLimit);
    } else if (name == "MB") {
        s.MaxDialAttempts = static_cast<uint8_t>(SettingNumber("MB", value, 0, 255));
    } else if (name == "RP") {
        // Moves only the fax directory; Run.HomeDir stays with the configuration file.
        Run.FaxPath = DirectorySetting(value);
    } else if (name == "TC") {
        s.TerminateCommand = CutText(value, CommandLimit);
    } else if (name == "SW") {
        s.RedialWait = static_cast<uint16_t>(SettingNumber("SW", value, 0, 65535));
    } else if (name == "KY") {
        BindAltKey(value);
    } else if (name == "DT") {
        s.DialTimeout = static_cast<uint16_t>(SettingNumber("DT", value, 0, 65535));
    } else if (name == "ID") {
        if (s.StationId.empty()) s.StationId = CutText(value, 20);
    } else if (name == "BU") {
        s.BusyCommand = CutText(value, CommandLimit);
    } else if (name == "FH") {
        s.HeaderTemplate = CutText(value, 176);
    } else if (name == "FR") {
        // The text "~!" marks a sender that has not been set yet.
        if (s.HeaderFrom == "~!") s.HeaderFrom = CutText(value, 100);
    } else if (name == "FF") {
        s.FontFile = value;   // a path: never cut
    } else if (name == "SS") {
        s.SendSetupString = CutText(value, CommandLimit);
    } else if (name == "VM") {
        s.VoiceResponse = CutText(value, 40);
    } else if (name == "MR") {
        s.RingPattern = CutText(value, 20);
    } else if (name == "VR") {
        s.VoiceRingPattern = CutText(value, 20);
    } else if (name == "P2") {
        // accepted and ignored
    } else if (name == "ND") {
        s.NoDataMessage = CutText(value, CommandLimit);
    } else if (name == "MS") {
        s.ManualDialString = CutText(value, CommandLimit);
    } else if (name == "CQ") {
        // CQ=rtp,rtn,run: percent of bad rows above which a page gets RTP,
        // percent above which it gets RTN, longest run of bad rows above
        // which it gets RTN.
        const std::size_t first = value.find(',');
        // For "10,20,5" the commas are at 2 and 5, so the middle part starts at 3 and is 5 - 2 - 1
        // = 2 characters long.
        const std::size_t second = first == Text::npos ? Text::npos : value.find(',', first + 1);
        if (second == Text::npos) Refuse("Copy quality [" + value + "] must be rtp,rtn,run");
        s.CopyQualityRtpPercent = static_cast<uint8_t>(SettingNumber("CQ", value.substr(0, first), 0, 100));
        s.CopyQualityRtnPercent =
            static_cast<uint8_t>(SettingNumber("CQ", value.substr(first + 1, second - first - 1), 0, 100));
        s.CopyQualityRtnRun = static_cast<uint16_t>(SettingNumber("CQ", value.substr(second + 1), 0, 65535));
    } else if (name == "TA") {
        // The range is checked even when a switch has already fixed the pause, so a bad value ends
        // the run either way.
        const int32_t ms = SettingNumber("TA", value, 0, MaxPauseMs);
        if (!s.TurnaroundBySwitch) s.TurnaroundMs = static_cast<uint16_t>(ms);
    } else if (name == "CP") {
        const int32_t ms = SettingNumber("CP", value, 0, MaxPauseMs);
        if (!s.CommandPauseBySwitch) s.CommandPauseMs = static_cast<uint16_t>(ms);
    }
    return true;
}

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

void ApplyConfigLine(const Text& line, int lineNumber)
{
    // A line is cut at 255 characters before it is looked at, except one
    // that names a directory or a file: a cut path names another file.
    std::size_t from = 0;
    while (from < line.size() && IsBlank(line[from])) ++from;
    // Read from the uncut line, because the name decides whether the line may be cut at all.
    const Text head = UpperCase(line.substr(from, 2));
    const bool pathDirective = head == "RP" || head == "FF";
    const Text text = TrimRight(pathDirective ? line : CutText(line, MaxTextLength));
    // Blank lines and comments (";" first, after any indentation).
    if (from >= text.size() || text[from] == ';') return;
    // NN=value, or NN = value: blanks before the name, and around the "="
    // when the name stands alone before it, are passed over. The value is
    // everything after "=" as written in the NN=value form, and after the
    // blanks that follow "=" in the spaced one.
    std::size_t at = from + 2;
    while (at < text.size() && IsBlank(text[at])) ++at;
    // In " SP = 19200" the name starts at 1 and the "=" is at 4 rather than 3, so the form is
    // spaced and the value starts at 6.
    const bool spaced = at != from + 2;
    Text name;
    Text value;
    if (text.size() >= from + 2 && at < text.size() && text[at] == '=') {
        name = UpperCase(text.substr(from, 2));
        std::size_t valueFrom = at + 1;
        if (spaced)
            while (valueFrom < text.size() && IsBlank(text[valueFrom])) ++valueFrom;
        // TextFrom counts characters from 1, hence the added one.
        value = TextFrom(text, valueFrom + 1);
    }
    // A directive without a value keeps the setting's default.
    if (!name.empty() && value.empty() && ApplyDirectiveKnown(name)) return;
    // An unknown name without a value also ends up here, since the return above is for known names
    // only.
    if (name.empty() || !ApplyDirective(name, value)) {
        const Text report = "Unknown ORLIX.CNF directive, line " + NumberToText(lineNumber) + " [" + text + "]";
        writeln(report);
        logwrite(report);
        PressAnyKey();
    }
}

// A last parameter starting with "$" names the file, and its directory becomes both home and fax
// directory. Otherwise the ORLIX environment variable, the system directories and the program's
// directory are tried in that order.
void LocateConfigFile()
{
    const std::size_t last = ParameterCount();
    const Text lastParameter = Parameter(last);
    if (last >= 1 && !lastParameter.empty() && lastParameter[0] == '$') {
        const Text name = TextFrom(lastParameter, 2);
        // The file parameter was counted as a positional one; it is taken off so that it is not
        // used as such.
        if (Run.PositionalCount > 0) --Run.PositionalCount;
        Run.ConfigFile = name;
        Text full = name;
        if (full.find('/') == Text::npos) {
            char cwd[PATH_MAX];
            full = Text(getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".") + "/" + full;
        }
        const std::size_t slash = full.rfind('/');
        Text dir = full.substr(0, slash);
        if (dir.empty()) dir = "/";
        Run.HomeDir = DirectorySetting(dir);
        Run.FaxPath = Run.HomeDir;
        return;
    }
    NoConfigFound = false;
    // A directory given by the variable is taken without looking for the file in it, so a missing
    // file there shows up as a plain open error.
    Run.FaxPath = DirectorySetting(EnvironmentText("ORLIX"));
    for (const Text& dir : ConfigSearch.SystemDirectories) {
        // Tested before each directory, so a path from the variable skips the whole search and the
        // first hit ends it.
        if (!Run.FaxPath.empty()) break;
        if (!dir.empty() && access((dir + "/ORLIX.CNF").c_str(), F_OK) == 0) Run.FaxPath = DirectorySetting(dir);
    }
    if (Run.FaxPath.empty()) {
        Run.FaxPath = DirectorySetting(ProgramDirectory());
        NoConfigFound = access((Run.FaxPath + "/ORLIX.CNF").c_str(), F_OK) != 0;
    }
    Run.HomeDir = Run.FaxPath;
    Run.ConfigFile = Run.HomeDir + "/ORLIX.CNF";
}

void ReadConfigFile()
{
    LocateConfigFile();
    IoCheck.IoErrorFile = Run.ConfigFile;
    std::FILE* f = std::fopen(Run.ConfigFile.c_str(), "r");
    // errno is saved at once, before a later call can change it.
    IoCheck.LastIoResult = f == nullptr ? errno : 0;
    if (f == nullptr && NoConfigFound) {
        // Both system entries are the same when ORLIX_SYSCONFDIR is "/etc"; the find below keeps
        // such a directory from being listed twice.
        Text places = "$ORLIX";
        for (const Text& dir : ConfigSearch.SystemDirectories)
            if (!dir.empty() && places.find(", " + dir) == Text::npos) places += ", " + dir;
        writeln("No ORLIX.CNF found (looked in " + places + " and " + Run.HomeDir +
                "); name one with $file or copy the installed ORLIX.CNF.sample");
    }
    CheckIoError("opening");
    if (f == nullptr) ExitProgram(ErrorlevelNone);  // an open failure without an error code
    // The home directory is the file's: a run that ends while it is read
    // explains itself in the log there.
    loghomeknown();

    int lineNumber = 0;
    Text line;
    // True while characters have been read since the last newline, which tells an unfinished last
    // line from a file that ends with a newline.
    bool any = false;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') {
            // Files with CR LF line ends would otherwise leave the CR at the end of a value.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            ApplyConfigLine(line, ++lineNumber);
            line.clear();
            any = false;
            continue;
        }
        line.push_back(static_cast<char>(c));  // whole: a directive may hold a long path
    }
    // fgetc returns EOF for a read error as well as at the end of the file. The code is copied
    // before fclose, which may change errno.
    if (std::ferror(f)) {
        const int code = errno != 0 ? errno : EIO;
        std::fclose(f);
        RuntimeIoError(code, Run.ConfigFile);
    }
    // A last line without a newline is applied like the others.
    if (any) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ApplyConfigLine(line, ++lineNumber);
    }
    if (std::fclose(f) != 0) RuntimeIoError(errno, Run.ConfigFile);
}
