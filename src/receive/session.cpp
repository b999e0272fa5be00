#include "receive/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "modem/modem.h"
#include "platform/filesafe.h"
#include "platform/runend.h"
#include "receive/complete.h"
#include "receive/page.h"
#include "receive/pagedata.h"
#include "receive/receive.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/faxclass.h"
#include "t30/outcome.h"
#include "t4/eolscan.h"

namespace {

constexpr uint16_t SessionResponseSeconds = 40;
constexpr int32_t ShiftedDteSpeed = 19200;

// The connection wait: reads lines until one names the dialect, says OK or
// reports the end of the call. True for an end-of-call report.
bool WaitForConnection()
{
    writeln("Waiting for +FCON, CONNECT, OK,");
    writeln("ZyXEL, or +FHNG/+FHS...");
    for (;;) {
        const Text& line = Modem.LastResponse;
        if (StartsWith(line, "+FCO") || line == "OK" || line == "CONNECT" || line == "ZyXEL") return false;
        if (IsHangupReport()) return true;
        readresponse();
    }
}

// Class 2 and 2.0: the modem's OK after the negotiation.
void WaitForOk()
{
    if (Run.RunMode == RunModeFaxAnswered) return;
    const bool timed = Run.RunMode == RunModeFaxTimedWait;
    if (timed) {
        const Text raw = Parameter(1);
        const std::size_t colon = raw.find(':');
        if (colon != Text::npos) Modem.ConnectWaitSeconds = uint8_t(TextToNumber(raw.substr(colon + 1)));
        writeln(NumberToText(Modem.ConnectWaitSeconds) + " second wait for [OK]...");
    } else {
        writeln("Waiting for [OK]...");
    }
    while (Modem.LastResponse != "OK") {
        Modem.FrameArrived = true;
        if (timed) Modem.FrameWait = true;
        readresponse();
        Modem.FrameWait = false;
        if (!Modem.FrameArrived) {
            // The OK is taken as missed: the wait ends here, and the bytes
            // that came without their CR are dropped.
            logwrite("OK response timeout");
            FlushPlainRow();
            std::fputs("OK not received, assuming it was missed by ORLIX...\n", stdout);
            std::fflush(stdout);
            Modem.LastResponse.clear();
            return;
        }
        if (IsSessionReport(Modem.LastResponse)) {
            DecodeCapabilities(true);
        } else if (IsHangupReport()) {
            writeln("Did not get OK [TCF-RCV]");
            logwrite("no ok");
            terminate(ErrorlevelFailure);
        }
    }
}

uint16_t CloseSessionFile();

// Renames an existing `name` to <name without ".$$$">-<its modification
// time in seconds>[-k].$$$, a name no other file has (the rename never
// replaces one). Returns the new name, empty when there was no such file.
// One that cannot be moved ends the run: the new file would overwrite it.
Text SetAsideOldSessionFile(const Text& name)
{
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) return Text();
    if (!S_ISREG(st.st_mode)) {
        unlink(name.c_str());
        return Text();
    }
    const std::size_t dot = name.rfind('.');
    const Text stem = name.substr(0, dot) + "-" + NumberToText(int64_t(st.st_mtime));
    Text aside = stem + name.substr(dot);
    int code = RenameNoReplace(name, aside);
    for (int32_t k = 1; code == EEXIST && k < 10000; ++k) {
        aside = stem + "-" + NumberToText(k) + name.substr(dot);
        code = RenameNoReplace(name, aside);
    }
    if (code != 0) {
        writeln("Temporary fax file of an earlier run cannot be moved [" + name + "]");
        logwrite("temporary fax file of an earlier run not moved [" + NumberToText(code) + "] [" + name + "]");
        abortmodem();
        terminate(ErrorlevelFailure);
    }
    SyncDirectoryOf(aside);
    return aside;
}

void CreateSessionFile()
{
    PageData.PageStartMs = 0;
    Receive.ReceivedFileName = TemporaryFaxName();
    ShowFaxFile(Settings.FaxFormat, "");
    ShowFaxFile(Settings.FaxFormat, Receive.ReceivedFileName);
    // A temporary file left by a run that was killed may hold pages the
    // caller was told had arrived: it is moved aside, never deleted, and the
    // new one is made afresh.
    const Text kept = SetAsideOldSessionFile(Receive.ReceivedFileName);
    MakeTemporaryFaxFile();
    if (!kept.empty()) {
        struct stat st {};
        // One with no more than an empty file's header held no page data.
        if (lstat(kept.c_str(), &st) == 0 && st.st_size <= int64_t(Pages.PageStart[1])) {
            unlink(kept.c_str());
        } else {
            writeln("Temporary fax file of an earlier run kept [" + kept + "]");
            logwrite("temporary fax file of an earlier run kept [" + kept + "]");
        }
    }
    PartialFax.FaxFileName = Receive.ReceivedFileName;
    PartialFax.CloseFaxFile = CloseSessionFile;
    PartialFax.CompleteReception = CompleteReception;
    PartialFax.FaxFileOpen = true;
    Receive.SessionBytes += int32_t(Pages.PageStart[1]);
    Receive.KeptBytes = int32_t(Pages.PageStart[1]);
    ShowField(FieldBinarySize, NumberToText(Receive.SessionBytes));
}

// After each ReceivePage call: the header or page directory names the page.
void FinishSessionPage(uint16_t pagesBefore)
{
    // Only a call that began a page adds one to the file; a call that ended
    // the session without a page (a hangup report, DCN) leaves it as it is.
    if (Receive.PagesReceived == pagesBefore) return;
    // A page answered RTN is finished only as its better copy, or at the end.
    if (CopyQuality.Held) return;
    // A page finished before its confirmation went out is finished once.
    if (FaxFile.Handle < 0 || FaxFile.PagesWritten >= Receive.PagesReceived) return;
    // The header or directory takes the page's coding, resolution and width
    // as negotiated for it. A page without a coded line becomes a white line
    // there: the page's bytes count as it is stored.
    const int64_t before = FaxFileSize();
    FinishPage(Receive.PagesReceived, uint8_t(Session.PageFlags),
               WidthFromText(PageWidthText(Session.CapabilityList)));
    const int64_t added = FaxFileSize() - before - (FaxFile.Format == 'F' ? TiffDirectorySize : 0);
    Receive.SessionBytes += int32_t(added);
    // The finished page is on disk before anything goes on.
    if (FaxFile.Handle >= 0) fdatasync(FaxFile.Handle);
    Receive.KeptBytes = int32_t(FaxFileSize());
}

// The session abort's close: a page whose data phase ended but that the
// exchange after it never confirmed is finished like the others (it is whole,
// with its RTC); bytes of a page still coming are cut off. Either way the
// file names exactly the pages it holds, and the page count follows it.
// Returns that count.
uint16_t CloseSessionFile()
{
    KeepHeldPage();
    if (FaxFile.Handle >= 0 && FaxFileSize() > Receive.KeptBytes) {
        if (PageData.PageComplete && FaxFile.PagesWritten < Receive.PagesReceived) {
            FinishSessionPage(FaxFile.PagesWritten);
        } else if (ftruncate(FaxFile.Handle, Receive.KeptBytes) == 0) {
            fdatasync(FaxFile.Handle);
        }
    }
    if (FaxFile.Handle >= 0) {
        Receive.PagesReceived = FaxFile.PagesWritten;
        Receive.SessionBytes = int32_t(FaxFileSize());
    }
    CloseFaxFile();
    return FaxFile.PagesWritten;
}

} // namespace

void ShiftDte()
{
    switch (Run.Dialect) {
    case FaxDialect::Class20:   // a Class 2.0 modem keeps its speed unless the port forces the shift
        if (!Serial.ForceDteShift) Serial.DteShift = false;
        break;
    case FaxDialect::Class1:
    case FaxDialect::Class2:
    case FaxDialect::Zyxel:
        break;
    }
    if (Serial.DteShift || Serial.ForceDteShift) {
        setdtespeed(ShiftedDteSpeed);
        Modem.ResetModemOnExit = true;
    } else {
        writeln("Will NOT shift DTE to 19200");
    }
}

Text TemporaryFaxName()
{
    return Run.FaxPath + "/ORLIX" + Settings.NodeNumber + ".$$$";
}

void MakeTemporaryFaxFile()
{
    if (CreateFaxFile(Settings.FaxFormat, Receive.ReceivedFileName)) return;
    ReportIoError("making temp file");
    abortmodem();
    terminate(ErrorlevelFailure);
}

void KeepPageBeforeConfirming()
{
    if (PartialFax.FaxFileOpen) FinishSessionPage(FaxFile.PagesWritten);
}

namespace {

// Cuts the open fax file back to `size` bytes and goes on writing there.
void CutFaxFile(int64_t size)
{
    Receive.SessionBytes -= int32_t(FaxFileSize() - size);
    if (ftruncate(FaxFile.Handle, off_t(size)) != 0) KeepPagesAndFail();
    lseek(FaxFile.Handle, 0, SEEK_END);
}

} // namespace

void HoldPageForResend()
{
    CopyQualityRecord& q = CopyQuality;
    if (FaxFile.Handle < 0) return;
    q.Held = true;
    q.HeldStart = Pages.PageStart[FaxFile.PagesWritten + 1];
    q.HeldEnd = int32_t(FaxFileSize());
    q.HeldRows = q.Rows;
    q.HeldBadRows = q.BadRows;
    q.HeldLongestBadRun = q.LongestBadRun;
    q.HeldLines = EolScanner.LineCount;
    // Not received until a copy of it is kept.
    --Receive.PagesReceived;
    logwrite("page [#" + NumberToText(Receive.PagesReceived + 1) + "] answered RTN, held for the copy sent again");
}

void TakeBetterCopy()
{
    CopyQualityRecord& q = CopyQuality;
    if (!q.Held || FaxFile.Handle < 0) return;
    q.Held = false;
    const int64_t end = FaxFileSize();
    const Text page = "page [#" + NumberToText(Receive.PagesReceived) + "] sent again: ";
    if (q.BadRows <= q.HeldBadRows) {
        // The new copy moves down over the held one.
        uint8_t chunk[4096];
        int64_t to = q.HeldStart;
        for (int64_t from = q.HeldEnd; from < end;) {
            const ssize_t n = pread(FaxFile.Handle, chunk, sizeof chunk, off_t(from));
            if (n <= 0 || pwrite(FaxFile.Handle, chunk, std::size_t(n), off_t(to)) != n) KeepPagesAndFail();
            from += n;
            to += n;
        }
        EolScanner.TotalLineCount -= q.HeldLines;
        Receive.SessionBytes -= q.HeldEnd - q.HeldStart;
        if (ftruncate(FaxFile.Handle, off_t(to)) != 0) KeepPagesAndFail();
        lseek(FaxFile.Handle, 0, SEEK_END);
        logwrite(page + "the new copy kept (" + NumberToText(q.BadRows) + " bad rows, the earlier " +
                 NumberToText(q.HeldBadRows) + ")");
    } else {
        CutFaxFile(q.HeldEnd);
        EolScanner.TotalLineCount -= EolScanner.LineCount;
        EolScanner.LineCount = q.HeldLines;
        logwrite(page + "the earlier copy kept (" + NumberToText(q.HeldBadRows) + " bad rows, the new " +
                 NumberToText(q.BadRows) + ")");
        q.Rows = q.HeldRows;
        q.BadRows = q.HeldBadRows;
        q.LongestBadRun = q.HeldLongestBadRun;
    }
}

void KeepHeldPage()
{
    CopyQualityRecord& q = CopyQuality;
    if (!q.Held || FaxFile.Handle < 0) return;
    q.Held = false;
    // A copy sent again that was cut off goes; the held one stays.
    if (FaxFileSize() > q.HeldEnd) {
        CutFaxFile(q.HeldEnd);
        EolScanner.TotalLineCount -= EolScanner.LineCount;
    }
    EolScanner.LineCount = q.HeldLines;
    Receive.PagesReceived = uint16_t(FaxFile.PagesWritten + 1);
    FinishSessionPage(FaxFile.PagesWritten);
    logwrite("page [#" + NumberToText(Receive.PagesReceived) + "] kept as it came after RTN (" +
             NumberToText(q.HeldBadRows) + " bad rows)");
}

void KeepPagesAndFail()
{
    if (PartialFax.FaxFileOpen && FaxFile.Handle >= 0) {
        PartialFax.FaxFileOpen = false;
        if (FaxFile.PagesWritten > 0) {
            // The page that did not fit goes; the pages before it stay whole.
            if (ftruncate(FaxFile.Handle, Receive.KeptBytes) == 0) {
                fdatasync(FaxFile.Handle);
                CloseFaxFile();
                logwrite("fax kept with " + NumberToText(FaxFile.PagesWritten) + " page(s) before the disk filled");
                Receive.SessionBytes = Receive.KeptBytes;
                // The logs name the pages the file holds, not the one cut off.
                Receive.PagesReceived = FaxFile.PagesWritten;
                CompleteReception();
            } else {
                CloseFaxFile();
                logwrite("temporary fax file kept [" + Receive.ReceivedFileName + "]");
            }
        } else {
            fdatasync(FaxFile.Handle);
            CloseFaxFile();
            logwrite("temporary fax file kept [" + Receive.ReceivedFileName + "]");
        }
    }
    abortmodem();
    terminate(ErrorlevelFailure);
}

void ReceiveSession()
{
    // From here on a termination signal ends the session as a time-out does.
    SetFaxSessionSignals(true);
    Modem.ResponseTimeout = SessionResponseSeconds;
    if (Serial.ForceDteShift) {
        writeln("Using old-style Class 1 DTE shifting.");
        ShiftDte();
    }

    // /FAX waits for the connection; so do the host modes, unless a bare
    // CONNECT at the answer has already said Class 1.
    bool waits = Run.RunMode < RunModeFaxAnswered;
    if (Run.RunMode > RunModeInit) {
        switch (Run.Dialect) {
        case FaxDialect::Class1:
            break;
        case FaxDialect::Class2:
        case FaxDialect::Class20:
        case FaxDialect::Zyxel:
            waits = true;
            break;
        }
    }
    bool hangup = false;
    if (waits) hangup = WaitForConnection();

    if (Modem.LastResponse != "OK") {
        if (!waits) hangup = IsHangupReport();
        if (hangup) {
            writeln("Unable to +FCON with remote fax.");
            logwrite("no +fcon");
            terminate(ErrorlevelFailure);
        }
        // The modem's connection line names the dialect it speaks.
        const Text& line = Modem.LastResponse;
        if (line == "+FCO") Run.Dialect = FaxDialect::Class20;
        else if (line == "ZyXEL") Run.Dialect = FaxDialect::Zyxel;
        else if (line == "CONNECT") Run.Dialect = FaxDialect::Class1;
        CountFax(FaxCounters.AbortedFaxes);

        switch (Run.Dialect) {
        case FaxDialect::Zyxel:
            writeln("ZyXEL #B1+FCLASS=6 mode.");
            logwrite("zyxel class");
            break;
        case FaxDialect::Class1:
            ShowClass(FaxDialect::Class1);
            break;
        case FaxDialect::Class20:
            ShowClass(FaxDialect::Class20);
            WaitForOk();
            break;
        case FaxDialect::Class2:
            ShowClass(FaxDialect::Class2);
            ShiftDte();
            WaitForOk();
            break;
        }
        // The dialect as the OK wait left it (a +FCS report there makes a
        // Class 2 modem Class 2.0).
        switch (Run.Dialect) {
        case FaxDialect::Class20:
            ShiftDte();
            break;
        case FaxDialect::Class1:
        case FaxDialect::Class2:
        case FaxDialect::Zyxel:
            break;
        }
    }

    switch (Run.Dialect) {
    case FaxDialect::Class1:
        setstatus("Handshaking");
        break;
    case FaxDialect::Class2:
    case FaxDialect::Class20:
    case FaxDialect::Zyxel:
        setstatus("Training");
        break;
    }
    CreateSessionFile();

    EolScanner.TotalLineCount = 0;
    Receive.PagesReceived = 0;
    Receive.NewDocument = false;
    do {
        const uint16_t pagesBefore = Receive.PagesReceived;
        ReceivePage();
        FinishSessionPage(pagesBefore);
    } while (!Receive.SessionEnded);
    KeepHeldPage();

    if (Settings.ScreenMode == 1) {
        Settings.ScreenMode = 0;
        writeln("{Video active}");
    }
    CloseFaxFile();
    PartialFax.FaxFileOpen = false;

    // The logs name the pages the file holds; a file without one is no fax,
    // whatever its header.
    Receive.PagesReceived = FaxFile.PagesWritten;
    if (Receive.PagesReceived == 0) {
        writeln("Killing file, nothing received.");
        logwrite("no fax received");
        unlink(Receive.ReceivedFileName.c_str());
        terminate(ErrorlevelFailure);
    }
    CompleteReception();
    terminate(ErrorlevelFaxReceived);
}
