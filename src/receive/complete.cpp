// Completion of a received fax: numbering, renaming and the fax logs.
#include "receive/complete.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "console/console.h"
#include "console/log.h"
#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "modem/modem.h"
#include "platform/filesafe.h"
#include "platform/runend.h"
#include "platform/wholefile.h"
#include "receive/receive.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"
#include "t4/eolscan.h"

FaxCountersRecord FaxCounters;

namespace {

constexpr const char* MonthNames = "JanFebMarAprMayJunJulAugSepOctNovDec";
// Tries at further numbers when other nodes keep taking the next one.
constexpr uint32_t MaxNameTries = 100000;

Text FaxPathFile(const char* name)
{
    return Run.FaxPath + "/" + name;
}

Text FinalExtension()
{
    if (Settings.FaxFormat == 'Q') return "QFX";
    return "FAX";
}

// The final name's number part: prefix "FX" has 6 digits, "FAX" 4.
int DigitsForPrefix(const Text& prefix)
{
    return prefix == "FX" ? 6 : 4;
}

Text FinalName(const Text& prefix, uint32_t number)
{
    return Run.FaxPath + "/" + prefix + PadZero(NumberToText(number), static_cast<std::size_t>(DigitsForPrefix(prefix))) +
           "." + FinalExtension();
}

void AppendOrStop(const Text& file, const Text& header, const Text& line)
{
    const int code = AppendWholeToFile(file, line + "\n", header);
    if (code != 0) RuntimeIoError(code, file);
}

// FAX.IDX: the number in its first line (at most 6 characters), 0 when
// missing or not a number.
uint32_t IndexNumber(const Text& faxPath)
{
    const int fd = ::open((faxPath + "/FAX.IDX").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[6];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return 0;
    Text text(buffer, static_cast<std::size_t>(n));
    const std::size_t end = text.find_first_of("\r\n");
    if (end != Text::npos) text.resize(end);
    const int32_t number = TextToNumber(TrimRight(text));
    return number > 0 ? static_cast<uint32_t>(number) : 0;
}

// FAX.IDX is kept up to date only where the sysop has one.
void UpdateIndex(uint32_t next)
{
    const Text file = FaxPathFile("FAX.IDX");
    if (::unlink(file.c_str()) != 0) return;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const Text text = NumberToText(next) + "    ";
    if (::write(fd, text.data(), text.size()) < 0) {
        // errors of the index are ignored: the search finds the number anyway
    }
    ::close(fd);
}

// FAX.LOG's date: day-Mon-yy. The day and month come from the run's date,
// so the day-month order of /ED shows the same true date.
Text FaxLogDate()
{
    int month = Run.StartMonth;
    int day = Run.StartDay;
    const Text& d = Run.DateText;
    if (month < 1 || month > 12) {
        month = TextToNumber(d.substr(0, 2));
        day = TextToNumber(d.size() >= 5 ? d.substr(3, 2) : Text());
    }
    const Text monthName = month >= 1 && month <= 12 ? Text(MonthNames + (month - 1) * 3, 3) : Text("???");
    const Text year = d.size() >= 8 ? d.substr(6, 2) : Text("00");
    return PadZero(NumberToText(day), 2) + "-" + monthName + "-" + year;
}

// The highest number used by the fax files in `faxPath` and by its FAX.IDX
// (whose number is the next one to use).
uint32_t HighestFaxNumber(const Text& faxPath, const Text& prefix)
{
    const int digits = DigitsForPrefix(prefix);
    uint32_t highest = 0;
    SearchRecord found;
    findfirst(faxPath + "/" + prefix + RepeatChar('?', digits) + ".??X", 0, found);
    while (SearchError == 0) {
        const int32_t n = TextToNumber(found.Name.substr(prefix.size(), static_cast<std::size_t>(digits)));
        if (n > 0 && static_cast<uint32_t>(n) > highest) highest = static_cast<uint32_t>(n);
        findnext(found);
    }
    uint32_t indexed = IndexNumber(faxPath);
    if (indexed > 0) --indexed;
    return indexed > highest ? indexed : highest;
}

} // namespace

void CountFax(uint16_t* counter)
{
    if (counter) ++*counter;
}

uint32_t NameReceivedFile(const Text& prefix)
{
    if (Settings.FaxFormat == 'F') {
        writeln("Adjusting " + NumberToText(Receive.PagesReceived) + " page numbers...");
        if (FaxFile.Handle < 0) FaxFile.Name = Receive.ReceivedFileName;
        NumberTiffPages();
    }
    writeln("Renaming file...");

    const uint32_t highest = HighestFaxNumber(Run.FaxPath, prefix);

    // Nothing names the fax before its pages are on the disk.
    const Text temporary = Receive.ReceivedFileName;
    if (const int code = SyncFile(temporary); code != 0)
        logwrite("sync failed [" + NumberToText(code) + "] [" + temporary + "]");

    uint32_t number = highest + 1;
    Text name = FinalName(prefix, number);
    int code = RenameNoReplace(temporary, name);
    for (uint32_t tries = 1; code == EEXIST && tries < MaxNameTries; ++tries) {
        ++number;
        name = FinalName(prefix, number);
        code = RenameNoReplace(temporary, name);
    }
    if (code != 0) {
        // The fax directory failed during the call: the pages stay in the
        // temporary file, which the next run keeps aside; the run fails.
        IoCheck.IoErrorFile = name;
        IoCheck.LastIoResult = code;
        ReportIoError("renaming");
        logwrite("temporary fax file kept [" + temporary + "]");
        terminate(ErrorlevelFailure);
    }
    // Counted as received once it has its name: a fax the directory could
    // not take stays an aborted one.
    CountFax(FaxCounters.ReceivedFaxes);
    if (FaxCounters.AbortedFaxes && *FaxCounters.AbortedFaxes > 0) --*FaxCounters.AbortedFaxes;
    if (const int dirCode = SyncDirectoryOf(name); dirCode != 0)
        logwrite("sync failed [" + NumberToText(dirCode) + "] [" + Run.FaxPath + "]");
    Receive.ReceivedFileName = name;
    FaxFile.Name = name;

    logwrite("Fax saved [" + name + "]");
    ShowFaxFile(Settings.FaxFormat, name);
    setcolor(ColourYellowOnBlue);
    writeln(name);
    setcolor(ColourNormal);
    logwrite("size [" + NumberToText(Receive.SessionBytes) + "]  pages [" + NumberToText(Receive.PagesReceived) +
             "]  lines [" + NumberToText(EolScanner.TotalLineCount) + "]  elapsed time [" + Modem.ElapsedText + "]");
    if (Settings.AlignScanLines) logwrite("re-aligned scan lines [" + NumberToText(Receive.RealignedLines) + "]");
    UpdateIndex(number + 1);
    return number;
}

namespace {

// The DOPRINT.BAT line for the final file name (with its directory).
Text PrintHookLine(const Text& finalName)
{
    Text id = TrimRight(Outcome.RemoteId);
    for (char& c : id)
        if (c == ' ') c = '_';
    // The board's shell runs this line: every outside byte stays inside one
    // quoted word, and the hook runs as a shell script as CALL would run it.
    return "sh " + ShellWord(Run.HomeDir + "/EXEPRINT.BAT") + " " + ShellWord(finalName) + " " + ShellWord(id);
}

// The FAXIN.LOG entry for the file name without its directory (mark included).
Text FaxInLogLine(const Text& markedName)
{
    Text line = FitText(Run.DateText, 5) + " " + FitText(Log.LastLogTime, 5) + " " + FitText(Modem.ElapsedText, 5);
    line += PadBlank(NumberToText(Receive.SessionBytes), 8);
    line += PadBlank(NumberToText(Session.BitRate), 6);
    line += FitText(markedName, 13);
    line += " " + FitText(VisibleText(Outcome.RemoteId), RemoteIdLength) + " ";
    line += PadBlank(NumberToText(Receive.PagesReceived), 3);
    line += "  ";
    line += Receive.EopReceived ? "Finished" : "Not Done";
    return line;
}

// The FAX.LOG line for the fax numbered `number`.
Text FaxLogLine(uint32_t number)
{
    // The remote's ID is one field of a comma-separated line.
    Text id = VisibleText(TrimRight(Outcome.RemoteId));
    for (char& c : id)
        if (c == ',') c = ';';
    return NumberToText(number % 100000) + "," + FaxLogDate() + "," + FitText(Log.LastLogTime, 5) + "," +
           NumberToText(Receive.PagesReceived) + ",Rcvd  ," + FitText(Modem.ElapsedText, 5) + ",0,0,0,," + id +
           ",,,,,,,,," + ProgramSelfName + ",,,";
}

} // namespace

void CompleteReception()
{
    if (Receive.EopReceived) {
        logwrite("All pages received");
    } else {
        writeln("Fax document incomplete");
        logwrite("Fax document incomplete");
    }
    const uint32_t number = NameReceivedFile(Settings.FaxFormat == 'F' ? "FX" : "FAX");
    const Text finalName = Receive.ReceivedFileName;

    AppendOrStop(Run.HomeDir + "/DOPRINT.BAT", Text(), PrintHookLine(finalName));

    const std::size_t slash = finalName.rfind('/');
    Receive.ReceivedFileName = Text(1, FaxModeMark()) + (slash == Text::npos ? finalName : finalName.substr(slash + 1));
    AppendOrStop(FaxPathFile("FAXIN.LOG"), Text(FaxInLogHeader) + "\n" + RepeatChar('-', 79) + "\n",
                 FaxInLogLine(Receive.ReceivedFileName));

    // A FAX.LOG that can neither be opened nor created is left out.
    if (Settings.FaxFormat == 'F') AppendWholeToFile(FaxPathFile("FAX.LOG"), FaxLogLine(number) + "\n");
}
