/*
 * Releases what the records hold open, then overwrites them layer by layer with freshly
 * constructed ones, so nothing from one run reaches the next. A run-wide record added to the
 * program needs its own assignment here, or its values carry over.
 */
#include "shell/records.h"

#include <cstdio>

#include "console/fields.h"
#include "console/log.h"
#include "faxfile/faxfile.h"
#include "host/hostlink.h"
#include "host/hostloop.h"
#include "modem/modem.h"
#include "receive/complete.h"
#include "receive/page.h"
#include "receive/pagedata.h"
#include "receive/receive.h"
#include "send/pageack.h"
#include "send/pages.h"
#include "send/sendlog.h"
#include "serial/serial.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/hdlc.h"
#include "t30/outcome.h"
#include "t4/banner.h"
#include "t4/eolscan.h"
#include "t4/pump.h"

void ResetRunRecords()
{
    // Must precede the assignments below: replacing FaxFile or BannerFile while open would lose
    // the handle and leak it.
    CloseFaxFile();
    // fclose may not be given a null pointer. The closed pointer stays in BannerFile until that
    // record is replaced below.
    if (BannerFile.File != nullptr) std::fclose(BannerFile.File);
    serialinit();
    PortInput = PortInputRecord{};

    // shell
    Settings = SettingsRecord{};
    Run = RunRecord{};
    // console
    Log = LogRecord{};
    IoCheck = IoCheckRecord{};
    StatsBoxPlace = StatsBoxPlaceRecord{};
    // modem
    Modem = ModemRecord{};
    // t30, t4, faxfile
    Session = SessionRecord{};
    Outcome = OutcomeRecord{};
    PartialFax = PartialFaxRecord{};
    Frame = FrameRecord{};
    EolScanner = EolScannerRecord{};
    Pump = PumpRecord{};
    PageSource = PageSourceRecord{};
    BannerFile = BannerFileRecord{};
    Pages = PagesRecord{};
    FaxFile = FaxFileRecord{};
    // receive
    Receive = ReceiveRecord{};
    CopyQuality = CopyQualityRecord{};
    PageData = PageDataRecord{};
    Class1Limits = Class1LimitsRecord{};
    FaxCounters = FaxCountersRecord{};
    // send
    SendState = SendStateRecord{};
    SendProgress = SendProgressRecord{};
    PageAck = PageAckRecord{};
    // host
    HostCall = HostCallRecord{};
    HostLink = HostLinkRecord{};
    HostLoop = HostLoopRecord{};
    // Restarts the counters that HostStatistics hands to the statistics box.
    Statistics = StatisticsRecord{};
}
