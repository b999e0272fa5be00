// The Class 2 and Class 2.0 steps of the page engine. The modem conducts the
// T.30 exchange; the program reads its reports before a page (+FDIS / +FIS
// with the remote's capabilities, OK when it is ready), opens every page
// with AT+FDT (the modem answers +FDCS / +FCS with the session's parameters,
// then CONNECT) and, in Class 2, ends every page with AT+FET and the
// post-page code. A Class 2.0 page carries its post-page code in the end of
// its data stream (DLE "," or DLE "."). A Class 2 engine that hears a Class
// 2.0 report (+FIS, +FCS) goes on as Class 2.0.
#include "console/console.h"
#include "console/log.h"
#include "modem/modem.h"
#include "send/pages.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/outcome.h"

namespace {

constexpr const char* NoReportMessage = "Did not get +FDIS/OK [TCF send]";
constexpr const char* NoReportLog = "no ok BOP";
constexpr const char* NoConnectMessage = "Did not get CONNECT [TCF send]";
constexpr const char* NoConnectLog = "no connect BOP";
constexpr const char* MultiDocumentMessage = "Sending multi-document command.  Use only to debug!";

}  // namespace

void TakePageStatus()
{
    const uint16_t page = SendState.PendingPage;
    const PageStatusRow* row = page != 0 ? PageStatusOf(Modem.LastResponse) : nullptr;
    if (row == nullptr) return;
    SendState.PendingPage = 0;
    if (row->Accepted) {
        ConfirmPage(page);
        return;
    }
    logshow("WARNING: page not accepted [" + Text(row->Name) + "]");
    RefusePage(page);
}

void SettlePendingPage(bool callEnded)
{
    const uint16_t page = SendState.PendingPage;
    if (page == 0) return;
    SendState.PendingPage = 0;
    if (!callEnded || Outcome.HangupCode == 0) ConfirmPage(page);
}

bool Class2ReportWait()
{
    for (;;) {
        readresponse();
        TakePageStatus();
        if (StartsWith(Modem.LastResponse, "+FDIS") || StartsWith(Modem.LastResponse, "+FIS")) {
            DecodeCapabilities(false);
            // A Class 2 modem reports its capabilities last: the report is
            // the ready signal. A Class 2.0 modem (also one the report has
            // just shown to be one) ends with OK.
            switch (Run.Dialect) {
            case FaxDialect::Class20:
                continue;
            case FaxDialect::Class1:
            case FaxDialect::Class2:
            case FaxDialect::Zyxel:
                SettlePendingPage(false);
                return true;
            }
            continue;
        }
        if (IsHangupReport()) {
            if (Outcome.HangupCode > 0) {
                SettlePendingPage(true);
                // A hang-up after the remote confirmed the last page ends a
                // delivered fax: the call is over, the fax is not lost.
                if (FaxDelivered() || SendState.RefusedPage != 0) return true;
                SendState.EndOfDocument = false;
                writeln(NoReportMessage);
                logwrite(NoReportLog);
                return false;
            }
            continue;
        }
        if (Modem.LastResponse == "OK") {
            SettlePendingPage(false);
            return true;
        }
        // A modem may end the report of a page the remote refused with ERROR.
        if (Modem.LastResponse == "ERROR" && SendState.RefusedPage != 0) return true;
    }
}

bool Class2OpenPage()
{
    sendstring("AT+FDT\r", 200);
    for (;;) {
        readresponse();
        if (StartsWith(Modem.LastResponse, "+FDCS") || StartsWith(Modem.LastResponse, "+FCS")) {
            DecodeCapabilities(false);
        } else if (IsHangupReport()) {
            writeln(NoConnectMessage);
            logwrite(NoConnectLog);
            return false;
        }
        if (Modem.LastResponse.find("CONNECT") != Text::npos) return true;
    }
}

void Class2PostPage(int kind)
{
    if (Settings.SmdTestMode) {
        writeln(MultiDocumentMessage);
        kind = PostPageEndOfMessage;
    }
    // The modem's answers are read by the report wait before the next page.
    sendstring("AT+FET=" + NumberToText(kind) + "\r", 100);
}
