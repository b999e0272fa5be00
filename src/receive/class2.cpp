// Class 2 and Class 2.0 reception around one page: the modem negotiates, the
// program asks for each page with AT+FDR and reads the post-page report
// +FET (Class 2.0 says +FET too; its hang-up report is +FHS, Class 2's
// +FHNG).
#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "receive/page.h"
#include "receive/receive.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"

namespace {

// Post-page status values of +FET: value, meaning.
enum PostPageValue : int32_t {
    FetAnotherPage = 0,      // MPS: another page of this document
    FetAnotherDocument = 1,  // EOM: another document follows
    FetLastPage = 2,         // EOP: the document is complete
};

constexpr const char* BitOrderCommand = "AT+FBOR=0";
constexpr const char* BitOrderRefusedLog = "AT+FBOR=0 refused: page data read in the modem's own order";

} // namespace

bool IsSessionReport(const Text& line)
{
    return StartsWith(line, "+FDCS") || StartsWith(line, "+FCS");
}

namespace {

// Class 2, before the call's first page: the page data are asked for in
// direct order (the first bit on the line in bit 0), the order the modem
// gives them by default and the one they are read in. A modem that refuses
// the command keeps its default; its ERROR is its answer, not a line gone.
// False when the modem reports the end of the call instead.
bool SetPageBitOrder()
{
    sendstring(Text(BitOrderCommand) + "\r", 100);
    Modem.FrameVerdict = true;
    bool hangup = false;
    do {
        readresponse();
        hangup = IsHangupReport();
    } while (Modem.LastResponse != "OK" && Modem.LastResponse != "ERROR" && !hangup);
    Modem.FrameVerdict = false;
    if (Modem.LastResponse == "ERROR") logwrite(BitOrderRefusedLog);
    return !hangup;
}

// Whether the dialect's page data need their bit order asked for.
bool AsksForBitOrder()
{
    bool asks = false;
    switch (Run.Dialect) {
    case FaxDialect::Class2:   // +FBOR: the modem's order may have been changed
        asks = true;
        break;
    case FaxDialect::Class1:
    case FaxDialect::Class20:  // +FBO: the modem's default, direct, is never changed
    case FaxDialect::Zyxel:
        break;
    }
    return asks;
}

// A hang-up report before the page: the session is over.
void EndBeforePage()
{
    Receive.SessionEnded = true;
    if (Outcome.HangupCode == 0) {
        const Text success = "Successful fax reception";
        setstatus(success);
        logwrite(success);
    } else {
        logshow("Problematic fax reception (BOP)");
    }
}

} // namespace

bool BeforePageClass2()
{
    if (AsksForBitOrder() && Receive.PagesReceived == 0 && !SetPageBitOrder()) {
        EndBeforePage();
        return false;
    }
    sendstring("AT+FDR\r", 190);
    logwrite("Sending +FDR");
    Text& line = Modem.LastResponse;
    while (line != "CONNECT") {
        readresponse();
        // Some modems put other characters in front of their hang-up report.
        const std::size_t at = line.find("+FH");
        if (at != Text::npos && at > 0) {
            line.erase(0, at);
            writeln("GVC -> [" + line + "]");
        }
        if (IsSessionReport(line)) {
            DecodeCapabilities(true);
        } else if (IsHangupReport()) {
            EndBeforePage();
            return false;
        }
    }
    return true;
}

void AfterPageClass2()
{
    Text& line = Modem.LastResponse;
    while (line != "OK") {
        readresponse();
        if (StartsWith(line, "+FET")) {
            Text compact;
            for (char c : line)
                if (c != ' ') compact.push_back(c);
            const Text rest = TextFrom(compact, 6);
            switch (TextToNumber(rest)) {
            case FetAnotherPage:
                setstatus("Waiting for next page");
                Receive.SessionEnded = false;
                break;
            case FetAnotherDocument:
                logwrite("eom/multidocument frame");
                writeln("<<< NEW DOCUMENT FOLLOWS >>>");
                Receive.SessionEnded = false;
                break;
            case FetLastPage:
                setstatus("End of fax document");
                Receive.EopReceived = true;
                break;
            default:
                writeln("Remote requests procedure interrupt!");
                logwrite("procedure interrupt [+FET=" + rest + "]");
                break;
            }
        } else if (IsHangupReport()) {
            logshow("Problematic fax reception (EOP)");
            Receive.SessionEnded = true;
            return;
        }
    }
}
