#include "send/sendlog.h"

#include <cstdio>

#include "console/log.h"
#include "faxfile/faxfile.h"
#include "modem/modem.h"
#include "platform/wholefile.h"
#include "base/settings.h"
#include "t30/capability.h"

SendProgressRecord SendProgress;

const char* const SendLogTitle = "Date  Time  ET    Bytes   Rate  Filename     Phone Number         Pgs  Notes";
const char* const SendLogRule =
    "-------------------------------------------------------------------------------";

namespace {

constexpr std::size_t MaxPhoneColumns = 20;
// The file name's column: 13 characters, the last one always a blank, so that
// a long name never runs into the number after it.
constexpr std::size_t FileNameColumns = 13;

// The file name without its directories; both separators count, so a name
// written in the other system's form ("C:\FAX\OUT.QFX") shows its last part.
Text BareFileName(const Text& path)
{
    const std::size_t cut = path.find_last_of("/\\");
    return cut == Text::npos ? path : path.substr(cut + 1);
}

} // namespace

Text SendLogLine(const Text& note)
{
    Text& phone = Run.FaxTelephoneNumber;
    if (phone.size() > MaxPhoneColumns) phone = phone.substr(phone.size() - MaxPhoneColumns);
    // The file name keeps its case: it names a file on a case-sensitive system.
    const Text name = FitText(BareFileName(Parameter(2)), FileNameColumns - 1) + " ";
    const Text pair = name + UpperCase(FitText(phone, MaxPhoneColumns));
    const Text rate = Session.BitRate > 0 ? PadBlank(NumberToText(Session.BitRate), 6) : Text(" NOFAX");
    return CutText(Run.DateText, 5) + " " + CutText(Log.LastLogTime, 5) + " " + CutText(Modem.ElapsedText, 5) +
           PadBlank(NumberToText(SendProgress.SendOffset), 8) + rate + FaxModeMark() + pair + " " +
           PadBlank(NumberToText(SendProgress.CurrentPage), 3) + "  " + note;
}

Text SendStatusFileName()
{
    return Run.HomeDir + "/SEND" + Settings.NodeNumber + ".DAT";
}

int StoreSendStatus()
{
    const Text file = SendStatusFileName();
    if (Run.LastPageSuccessfullySent == -1) {
        std::remove(file.c_str());
        return 0;
    }
    // Written beside the old one and renamed over it: the board's script
    // reads the old status or the new one, never part of one.
    const Text text = "FaxFilename " + VisibleText(Parameter(2)) + "\n" +
                      "FaxTelephoneNumber " + VisibleText(Parameter(3)) + "\n" +
                      "LastPageSuccessfullySent " + NumberToText(Run.LastPageSuccessfullySent) + "\n" +
                      "TotalNumberOfPages " + NumberToText(Pages.TotalNumberOfPages) + "\n";
    return ReplaceWholeFile(file, text);
}

void StoreSendStatusLogged()
{
    const int error = StoreSendStatus();
    if (error != 0) logshow("Error [" + NumberToText(error) + "] writing [" + SendStatusFileName() + "]");
}

void WriteSendLog(const Text& note)
{
    if (Run.RunMode != RunModeSend || SendProgress.LineWritten) return;
    SendProgress.LineWritten = true;
    // The full path: a name cut at a fixed length would write some other file.
    const Text path = Run.HomeDir + "/FAXOUT.LOG";
    // One write with O_APPEND: the line goes in whole or not at all, and the
    // lines of several nodes sending at once never mix. A new file gets its
    // title in the same write.
    const Text header = Text(SendLogTitle) + "\n" + SendLogRule + "\n";
    const int error = AppendWholeToFile(path, VisibleText(SendLogLine(note)) + "\n", header);
    if (error != 0) logshow("Error [" + NumberToText(error) + "] writing [" + path + "]");
}
