#include "send/setup.h"

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "faxfile/faxfile.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "base/settings.h"
#include "t30/capability.h"

namespace {

// The cells of the page number and binary size fields blanked before each attempt.
constexpr int ClearedWidth = 22;

// The station ID as it may stand between the quotes of a modem command: a
// double quote would end the string early and hand the rest of the ID to the
// modem as commands, a control character could end the command line, so
// the one becomes an apostrophe and the others blanks.
Text QuotableId(const Text& id)
{
    Text out = id;
    for (char& c : out) {
        if (c == '"') c = '\'';
        else if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    }
    return out;
}

// The session's capabilities to a Class 2 or 2.0 modem with `command`
// (AT+FDIS= or AT+FCC=); a modem that refuses them ends the send.
void OfferCapabilities(const char* command)
{
    if (sendcommand(command + SendCapabilityList())) return;
    writeln(CapabilitiesRefusedMessage);
    logwrite(CapabilitiesRefusedLog);
    terminate(ErrorlevelFailure);
}

}  // namespace

Text StationIdCommand()
{
    Text command = CutText("AT+FLI=\"" + QuotableId(Settings.StationId), 28);
    command = CutText(command + "\"", 29);
    switch (Run.Dialect) {
    case FaxDialect::Class20:   // AT+FLI=
        break;
    case FaxDialect::Class1:
    case FaxDialect::Class2:
    case FaxDialect::Zyxel:
        command.insert(6, "D");   // AT+FLID=
        break;
    }
    return command;
}

Text SendCapabilityList()
{
    const uint16_t flags = Session.PageFlags;
    return NumberToText((flags & PageFine) ? 1 : 0) + "," + NumberToText(Run.MaxSendSpeed) + ",0,2," +
           NumberToText((flags & PageTwoDim) ? 1 : 0) + "," + NumberToText(Settings.ErrorCorrection) + ",0,0";
}

void SendSetup()
{
    switch (Run.Dialect) {
    case FaxDialect::Class1:
        if (Settings.Class1Ateqv) sendcommand("ATEQV");
        break;
    case FaxDialect::Class20:
        sendcommand(StationIdCommand());   // a refused ID does not stop the send
        sendcommand("AT+FNR=1,1,1,1");
        OfferCapabilities("AT+FCC=");
        break;
    case FaxDialect::Class2:
    case FaxDialect::Zyxel:
        sendcommand(StationIdCommand());
        OfferCapabilities("AT+FDIS=");
        break;
    }

    ShowField(FieldPageNumber, RepeatChar(' ', ClearedWidth));
    ShowField(FieldBinarySize, RepeatChar(' ', ClearedWidth));

    // Every attempt reads the pages from the start of a freshly opened file.
    CloseFaxFile();
    const int code = OpenFaxFileForReading(Run.FaxFilename);
    if (code != 0) {
        logshow("Error [" + NumberToText(code) + "] reopening fax file [" + Run.FaxFilename + "]");
        terminate(ErrorlevelFailure);
    }
}
