#include "shell/switches.h"

#include <cstring>

#include "console/console.h"
#include "console/log.h"
#include "platform/runend.h"
#include "shell/config.h"
#include "base/settings.h"

namespace {

constexpr std::size_t RawValueLimit = 50;

// The value forms: V3 from the 5th character (after the key and one
// separator), V4 from the 6th, R the same as V3 with case kept.
struct SwitchValues {
    // For "/FR:John_Doe" V3 is "JOHN DOE" and R is "John Doe". V4 allows for a third key letter:
    // "/DTE:38400" gives "38400".
    Text V3;
    Text V4;
    Text R;
};

void ApplyKey(const Text& key, const SwitchValues& v)
{
    SettingsRecord& s = Settings;
    if (key == "NS" || key == "NF") return;
    if (key == "C2") { s.ForceClass2 = true; return; }
    if (key == "50") { Run.StatusRow = static_cast<uint8_t>(Run.ScreenRows - 1); return; }
    if (key == "SP") {
        int32_t page = TextToNumber(v.V3);
        Run.StartPage = page < 1 || static_cast<uint16_t>(page) == 0 ? 1 : static_cast<uint16_t>(page);
        return;
    }
    if (key == "ER") { s.ExtendedResults = true; return; }
    if (key == "NB") { s.SendBanner = false; return; }
    if (key == "XB") { s.CreateBanners = false; return; }
    if (key == "HB") { s.WriteHeaderText = false; return; }
    if (key == "NH") { s.MovingIdleBox = false; return; }
    if (key == "C1") { s.ForceClass1 = true; return; }
    if (key == "ED") { BuildDateText(true); return; }
    if (key == "AT") { s.OnlineAfterData = true; return; }
    if (key == "PI") { s.NodeNumber = CutText(NumberToText(TextToNumber(v.V4)), 3); return; }
    if (key == "SM") { s.SmdTestMode = true; return; }
    if (key == "SL") { s.BannerScanLines = static_cast<int16_t>(SettingNumber("/SL", v.V3, -32768, 32767)); return; }
    if (key == "30") { s.BareConnectIs300 = true; return; }
    if (key == "DT") { s.DteSpeed = TextToNumber(v.V4); return; }
    if (key == "DI") { s.DisOctet = static_cast<uint8_t>(SettingNumber("/DI", v.V4, 0, 255)); return; }
    if (key == "FR") { s.HeaderFrom = CutText(v.R, 100); return; }
    if (key == "TO") { s.HeaderTo = CutText(v.R, 100); return; }
    if (key == "EX") { s.ExarDleMode = true; return; }
    if (key == "ME") { s.HumanMustEscape = true; return; }
    if (key == "TF") { s.AlignScanLines = true; return; }
    if (key == "SB") { s.PassPortHandle = true; return; }
    if (key == "HW") {
        const Text message = "/HW switch only valid on DOS version!  XON/XOFF works great in OS/2!";
        writeln(message);
        writeln("");
        writeln("");
        logwrite(message);
        ExitProgram(ErrorlevelNone);
    }
    if (key == "ND") { s.RejectDataCallers = true; return; }
    if (key == "CI") { s.RequiredRemoteId = CutText(v.V3, 20); return; }
    if (key == "QQ") {
        s.ScreenMode = 2;
        int32_t row = TextToNumber(v.V3);
        Run.StatusRow = row < 1 || row > 25 ? 1 : static_cast<uint8_t>(row);
        return;
    }
    if (key == "MO") { s.Monochrome = true; return; }
    if (key == "NM") { s.Class1Ateqv = true; return; }
    if (key == "NL") { s.LogEnabled = false; return; }
    if (key == "SD") { s.DebugLog = false; return; }
    if (key == "EC") { s.ErrorCorrection = 1; return; }
    if (key == "NX") { s.WaitForXon = false; return; }
    if (key == "EM") { s.MaxElapsedSeconds = static_cast<uint16_t>(SettingNumber("/EM", v.V3, 0, 65535)); return; }
    if (key == "NT") { s.RetrainOnErrors = false; return; }
    if (key == "PH") { s.NoIdleSleep = true; return; }
    if (key == "ID") { s.StationId = CutText(v.R, 20); return; }
    if (key == "WC") { s.WcOnlineLink = true; return; }
    if (key == "TA") {
        s.TurnaroundMs = static_cast<uint16_t>(SettingNumber("/TA", v.V3, 0, MaxPauseMs));
        s.TurnaroundBySwitch = true;
        return;
    }
    if (key == "CP") {
        s.CommandPauseMs = static_cast<uint16_t>(SettingNumber("/CP", v.V3, 0, MaxPauseMs));
        s.CommandPauseBySwitch = true;
        return;
    }
}

// An absolute path ("/var/spool/fax", "/home/bbs/fax.tif") also begins with
// "/": a parameter with a second "/" is a path and stays positional, unless
// its key is one of the text switches, whose value may hold a "/". The whole
// parameter is looked at, not the 50 characters a switch keeps.
bool IsAbsolutePath(const Text& parameter, const Text& upper)
{
    if (parameter.find('/', 1) == Text::npos) return false;
    // The caller has turned away texts of two characters or fewer, so both key letters are there.
    const Text key = upper.substr(1, 2);
    return key != "FR" && key != "TO" && key != "ID" && key != "CI";
}

// The switches whose number starts at the sixth character (V4).
bool SixthCharacterValue(const Text& key)
{
    return key == "PI" || key == "DT" || key == "DI";
}

// The text setting a switch sets and its case rule (V3 upper-cased, R as
// written); nullptr for the switches that set no text.
const Text* TextSetting(const Text& key, bool& upperCased)
{
    upperCased = key == "CI";
    if (key == "ID") return &Settings.StationId;
    if (key == "FR") return &Settings.HeaderFrom;
    if (key == "TO") return &Settings.HeaderTo;
    if (key == "CI") return &Settings.RequiredRemoteId;
    return nullptr;
}

// A value the switch rules cut is taken, and said on the screen and in the
// log: a number of a sixth-character switch whose fifth character is part
// of it (/DI:238 gives 38), a text longer than its setting or than the 50
// characters a switch keeps.
void ReportCutValue(const Text& parameter, const Text& key, const SwitchValues& v)
{
    Text message;
    const Text shown = VisibleText(parameter);
    if (SixthCharacterValue(key)) {
        const char fifth = v.V3.empty() ? '\0' : v.V3[0];
        if (!((fifth >= '0' && fifth <= '9') || fifth == '+' || fifth == '-' || fifth == '$')) return;
        const Text taken = key == "PI" ? Settings.NodeNumber : NumberToText(TextToNumber(v.V4));
        message = "Switch [" + shown + "] taken as " + key + " " + taken +
                  ": its number starts at the sixth character (/" + key + "::" + VisibleText(v.V3) + ")";
    } else {
        bool upperCased = false;
        const Text* setting = TextSetting(key, upperCased);
        if (setting == nullptr) return;
        Text written = TextFrom(UnderscoreToBlank(parameter), 5);
        if (upperCased) written = UpperCase(written);
        if (*setting == written) return;
        message = "Switch /" + key + " value cut to " + NumberToText(static_cast<int32_t>(setting->size())) +
                  " characters [" + VisibleText(*setting) + "]";
    }
    writeln(message);
    logwrite(message);
}

}  // namespace

void BuildDateText(bool dayFirst)
{
    // 7 March 2005 gives "03-07-05", or "07-03-05" with the day first.
    Text month = PadZero(NumberToText(Run.StartMonth), 2);
    Text day = PadZero(NumberToText(Run.StartDay), 2);
    Text year = PadZero(NumberToText(Run.StartYear % 100), 2);
    Run.DateText = dayFirst ? day + "-" + month + "-" + year : month + "-" + day + "-" + year;
}

void PressAnyKey()
{
    setstatus("Press any key to continue...");
    if (KeyboardPresent()) readkey();
    writeln("");
}

bool ApplySwitch(const Text& parameter)
{
    const Text raw = CutText(UnderscoreToBlank(parameter), RawValueLimit);
    const Text upper = UpperCase(raw);
    if (upper.size() <= 2 || upper[0] != '/') return false;
    if (IsAbsolutePath(parameter, upper)) return false;
    if (Run.PositionalCount > 0) --Run.PositionalCount;
    const Text rest = TextFrom(upper, 2);
    const Text key = CutText(rest, 2);
    const std::size_t at = Text(SwitchList).find(key);
    if (key.size() < 2 || at == Text::npos) {
        writeln("Unknown command line switch [/" + rest + "]");
        PressAnyKey();
        return true;
    }
    if (at % 3 != 0) return true;  // inside the list across a ".": no such key
    const SwitchValues values{TextFrom(upper, 5), TextFrom(upper, 6), TextFrom(raw, 5)};
    ApplyKey(key, values);
    ReportCutValue(parameter, key, values);
    return true;
}

void ApplySwitches()
{
    // Parameter 1 is the mode and is left out. Going downwards means that of two switches setting
    // the same value the leftmost wins.
    for (std::size_t i = ParameterCount(); i >= 2; --i) ApplySwitch(Parameter(i));
}
