#include "t30/outcome.h"

#include <sys/stat.h>
#include <unistd.h>

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "faxfile/faxfile.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "base/settings.h"
#include "t30/hdlc.h"

OutcomeRecord Outcome;
PartialFaxRecord PartialFax;
void (*SendLogHook)(const Text& note) = nullptr;

// Rows are found by their Reason value, not by position, so their order is free and the codes may
// have gaps. The first log text starts with a blank because the timeout value is put in front of
// it: 60 gives "60 second timeout".
const AbortReasonRow AbortReasons[] = {
    {AbortResponseTimeout, "no modem line within ResponseTimeout", " second timeout", "Timeout", ErrorlevelSessionTimeout},
    {AbortHdlcTimeout, "HDLC frame not received", "hdlc frame timeout", "No HDLC", ErrorlevelSessionTimeout},
    {AbortZyxelSync, "ZyXEL synchronisation lost", "zyxel sync timeout", "No Sync", ErrorlevelSessionTimeout},
    {AbortNoMcf, "sender: no answer to MPS or EOP", "eop: never got mcf", "No MCF", ErrorlevelNoConfirmation},
    {AbortGotDcn, "sender: DCN instead of MCF", "eop: got dcn", "Got DCN", ErrorlevelNoConfirmation},
    {AbortNoFine, "sender: remote cannot receive fine resolution", nullptr, "HR kill", ErrorlevelNoFine},
    {Abort2dRefused, "sender: remote cannot receive 2-D coding", nullptr, "2D kill", ErrorlevelNo2d},
    {AbortNoDcs, "receiver: no DCS after three CSI/DIS tries", "never got dcs from remote", nullptr, ErrorlevelFailure},
    {AbortUnsecure, "RequiredRemoteId not in the remote's ID", "Unsecure transmission", "Not sec", ErrorlevelUnsecure},
    {AbortRetrain, "more than six FTT answers in the run", nullptr, "Retrain", ErrorlevelRetrain},
    {AbortLive, "RING or ERROR while a call is active", "live abort <ring/error>", nullptr, ErrorlevelFailure},
};
const std::size_t AbortReasonCount = sizeof(AbortReasons) / sizeof(AbortReasons[0]);

namespace {

struct BareHeaderRow {
    char Format;
    int32_t Size;
};
// Fax file formats: letter, size of a file that holds only its header.
constexpr BareHeaderRow BareHeaders[] = {
    {'F', TiffHeaderSize},
    {'Q', QfxHeaderSize},
    {'Z', ZfaxHeaderSize},
};

Text TrimBlanks(const Text& t)
{
    std::size_t first = t.find_first_not_of(' ');
    if (first == Text::npos) return Text();
    return TrimRight(t.substr(first));
}

} // namespace

void KeepPartialFax()
{
    if (!PartialFax.FaxFileOpen || !PartialFax.CloseFaxFile) return;
    // The pages the file holds decide, never its size: the format may have
    // changed after the file was made (a 2-D session stores ZFAX), and a
    // header of one format is no page of another.
    const uint16_t pages = PartialFax.CloseFaxFile();
    PartialFax.FaxFileOpen = false;
    struct stat st {};
    int32_t size = 0;
    if (pages > 0 && stat(PartialFax.FaxFileName.c_str(), &st) == 0) size = static_cast<int32_t>(st.st_size);
    PartialFax.SessionBytes = size;
    if (size > 0) {
        logwrite("partial fax, could be corrupted");
        if (PartialFax.CompleteReception) PartialFax.CompleteReception();
    } else {
        unlink(PartialFax.FaxFileName.c_str());
    }
}

AbortReasonRow AbortReasonFor(uint8_t reason)
{
    for (std::size_t i = 0; i < AbortReasonCount; ++i)
        if (AbortReasons[i].Reason == reason) return AbortReasons[i];
    return AbortReasonRow{reason, "unknown reason", nullptr, nullptr, 1};
}

int32_t BareHeaderSize(char faxFormat)
{
    for (const BareHeaderRow& row : BareHeaders)
        if (row.Format == faxFormat) return row.Size;
    // With an unknown format, just a file of zero bytes counts as empty.
    return 0;
}

bool IsHangupReport()
{
    // The line stays as the modem sent it: "+FHNG" is read as "+FHS".
    Text line = Modem.LastResponse;
    if (StartsWith(line, "+FHNG")) {
        line.erase(3, 1);
        line[3] = 'S';
    }
    if (line == "NO CARRIER") {
        switch (Run.Dialect) {
        case FaxDialect::Class1:   // follows every data phase: no hang-up report
            break;
        case FaxDialect::Class2:
        case FaxDialect::Class20:
        case FaxDialect::Zyxel:
            Outcome.HangupCode = 255;
            logwrite("call termination by \"no carrier\"");
            return true;
        }
    }
    if (StartsWith(line, "+FHS")) {
        Text code;
        for (char c : line)
            if (c != ' ') code.push_back(c);
        code = TextFrom(code, 6);
        Outcome.HangupStatus = code;
        Outcome.HangupCode = TextToNumber("$" + code) > 0 ? 1 : 0;
        logwrite("call termination status code [" + code + "]");
        return true;
    }
    return false;
}

void TakeRemoteIdText(const Text& raw)
{
    const Text id = CutText(TrimBlanks(raw), RemoteIdLength);
    if (id.empty()) {
        logwrite("null id received");
        Outcome.RemoteId = FitText("Null Fax ID", RemoteIdLength);
        ShowField(FieldRemoteId, "Null ID Received", ToneWarning);
        return;
    }
    Outcome.RemoteId = FitText(id, RemoteIdLength);
    logwrite("Remote Identity [" + id + "]");
    if (!Settings.RequiredRemoteId.empty()) {
        if (UpperCase(id).find(UpperCase(Settings.RequiredRemoteId)) == Text::npos) AbortSession(AbortUnsecure);
        logwrite("ID secure!");
    }
    ShowField(FieldRemoteId, Outcome.RemoteId);
}

void TakeRemoteId(uint8_t skip)
{
    switch (Run.Dialect) {
    case FaxDialect::Class1:
        TakeRemoteIdText(FrameIdText());
        return;
    case FaxDialect::Class2:
    case FaxDialect::Class20:
    case FaxDialect::Zyxel:
        TakeRemoteIdFrom(Modem.LastResponse, skip);
        return;
    }
}

void TakeRemoteIdFrom(const Text& line, uint8_t skip)
{
    Text text;
    for (char c : TextFrom(line, std::size_t(skip) + 1))
        if (c != '"') text.push_back(c);
    TakeRemoteIdText(text);
}

void LiveAbort()
{
    // The line is copied into AbortText first, because AbortSession empties LastResponse for
    // reasons from 50 on.
    Outcome.AbortText = "<<< Live abort " + Modem.LastResponse + " >>>";
    AbortSession(AbortLive);
}

void AbortSession(uint8_t reason)
{
    setcolor(ColourWhiteOnRed);
    if (reason < 50) {
        if (Settings.ScreenMode < 2) write(" <<< Timeout >>> ");
    } else {
        write(" " + Outcome.AbortText + " ");
        Outcome.AbortText.clear();
        Modem.LastResponse.clear();
    }
    setcolor(ColourNormal);
    writeln("");

    const AbortReasonRow row = AbortReasonFor(reason);
    if (reason == AbortUnsecure) writeln("BAD ID!");
    if (row.LogText) {
        if (reason == AbortResponseTimeout) logwrite(NumberToText(Modem.ResponseTimeout) + row.LogText);
        else logwrite(row.LogText);
    }
    if (row.SendLogNote && SendLogHook) SendLogHook(row.SendLogNote);
    if (reason == AbortHdlcTimeout) Modem.LastResponse = Frame.FrameTrace;
    if (reason == AbortZyxelSync) Modem.LastResponse.clear();

    // Closing and completing the fax may overwrite LastResponse, so the text is saved around that
    // step and is intact for abortmodem and terminate.
    const Text kept = Modem.LastResponse;
    if (Run.RunMode != RunModeSend) KeepPartialFax();
    Modem.LastResponse = kept;

    abortmodem();
    terminate(Settings.ExtendedResults ? row.ExtendedErrorlevel : uint16_t(ErrorlevelFailure));
}
