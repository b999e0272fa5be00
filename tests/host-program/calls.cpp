/*
 * Builds the options of a scripted call in a fresh home directory and, once the run is over,
 * searches its text and its timed events for what the tests check; both time lookups go through
 * EventAt and differ only in the direction of the bytes.
 */
#include "calls.h"

SimRunOptions CallRun(const std::string& config, const std::vector<std::string>& mode)
{
    SimRunOptions options;
    options.HomeDir = MakeTempDir("orlix-call");
    WriteHomeFile(options.HomeDir, "ORLIX.CNF", "PO=1\n" + config);
    options.Args = mode;
    options.Args.push_back("$ORLIX.CNF");
    return options;
}

void AnswerCallReset(ModemScript& modem)
{
    modem.Answer("ATH0").Answer("AT+FCLASS=0").Answer("ATZ").Answer("ATH0Z").Answer("ATH0M");
}

bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

int Count(const std::string& text, const std::string& needle)
{
    int n = 0;
    // The search resumes behind each match, so overlapping matches count once; an empty needle
    // would never advance.
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

namespace {

double EventAt(const SimRun& run, SimEventKind kind, const std::string& text, int nth)
{
    for (const SimEvent& e : run.Events) {
        if (e.Kind != kind || !Contains(e.Text, text)) continue;
        // Each matching event uses up one of nth, however often it holds the text.
        if (nth-- == 0) return e.Seconds;
    }
    return -1;
}

} // namespace

double SentAt(const SimRun& run, const std::string& text, int nth)
{
    return EventAt(run, SimEventKind::FromProgram, text, nth);
}

double ModemSentAt(const SimRun& run, const std::string& text, int nth)
{
    return EventAt(run, SimEventKind::ToProgram, text, nth);
}

std::string ExebbsLine(const SimRun& run, const std::string& fields)
{
    return run.HomeDir + "/EXEBBS.BAT " + fields + "\n";
}
