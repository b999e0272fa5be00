// ORLIX.CNF lines and command-line switches. Every value that is taken must
// fit its setting: texts within their field widths, events at a minute of
// the day with an errorlevel of 10 or more, a crash errorlevel of 10 or more.
// Lines that would open a serial port or load the host library are left out.
#include <cstring>

#include "fuzzsupport.h"
#include "shell/config.h"
#include "base/settings.h"
#include "shell/switches.h"

namespace {

Text Input;

void ApplyLines()
{
    std::size_t from = 0;
    int number = 0;
    while (from <= Input.size()) {
        std::size_t end = Input.find('\n', from);
        if (end == Text::npos) end = Input.size();
        const Text line = Input.substr(from, end - from);
        from = end + 1;
        ++number;
        const Text head = UpperCase(CutText(line, 3));
        if (head == "PO=" || head == "/WC" || head == "/HW") continue;
        if (!line.empty() && line[0] == '/') {
            Run.Parameters.push_back(UpperCase(line));
            ApplySwitch(UpperCase(line));
        } else {
            ApplyConfigLine(line, number);
        }
    }
}

void CheckSettings()
{
    const SettingsRecord& s = Settings;
    FUZZ_CHECK(s.NodeNumber.size() <= 3, "node number");
    FUZZ_CHECK(s.StationId.size() <= 20, "station id");
    FUZZ_CHECK(s.HeaderFrom.size() <= 100 && s.HeaderTo.size() <= 100, "header names");
    FUZZ_CHECK(s.RequiredRemoteId.size() <= 20, "/CI text");
    FUZZ_CHECK(s.InitStringCount <= MaxInitStrings, "init string count");
    for (int i = 0; i < s.InitStringCount; ++i) FUZZ_CHECK(s.InitStrings[i].size() <= 78, "init string");
    FUZZ_CHECK(s.CrashString.size() <= 2, "crash string");
    if (!s.CrashString.empty()) FUZZ_CHECK(s.CrashErrorlevel >= 10, "crash errorlevel");
    FUZZ_CHECK(s.EventCount <= MaxEvents, "event count");
    for (int i = 0; i < s.EventCount; ++i) {
        FUZZ_CHECK(s.Events[i].Time < 24 * 60, "event time");
        FUZZ_CHECK(s.Events[i].Errorlevel >= 10, "event errorlevel");
    }
    FUZZ_CHECK(s.FaxFormat == 'Z' || s.FaxFormat == 'Q' || s.FaxFormat == 'F', "fax format");
    FUZZ_CHECK(s.HeaderTemplate.size() <= 176, "header template");
    FUZZ_CHECK(Run.StatusRow >= 1 && Run.StatusRow <= 25, "status row");
    FUZZ_CHECK(Run.StartPage >= 1, "start page");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInit();
    FuzzReset();
    Input.assign(reinterpret_cast<const char*>(data), size);
    if (FuzzRun(ApplyLines) < 0) CheckSettings();
    return 0;
}
