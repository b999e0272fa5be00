// What the modem and the calling machine say about a session: Class 2 and
// 2.0 capability reports, the ZyXEL "/S" line, Class 1 DIS/DCS frames, the
// remote's ID in a TSI/CSI frame or a modem line, the NSF text and the
// end-of-call report. The first byte picks the kind, the rest is the text.
// Whatever arrives, the session's figures stay inside their tables and the
// remote's ID is exactly 20 characters.
#include <cstring>

#include "fuzzsupport.h"
#include "modem/modem.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/hdlc.h"
#include "t30/outcome.h"

namespace {

uint8_t Kind = 0;
Text Body;

void FillFrame()
{
    const std::size_t n = std::min<std::size_t>(Body.size(), FrameCapacity - 2);
    std::memcpy(Frame.FrameBuffer, Body.data(), n);
    Frame.FrameBuffer[n] = Dle;
    Frame.FrameBuffer[n + 1] = Etx;
    Frame.FrameLength = static_cast<uint8_t>(n + 2);
}

void Step()
{
    const bool asReceiver = (Kind & 0x10) != 0;
    if (Kind & 0x20) Settings.RequiredRemoteId = "FAX";
    Modem.LastResponse = CutText(Body, MaxResponseLength);
    switch (Kind % 6) {
    case 0:  // Class 2 / 2.0 capability report
        DecodeCapabilities(asReceiver);
        break;
    case 1:  // ZyXEL "/S" line, the remote's ID from its 17th character on
        Run.Dialect = FaxDialect::Zyxel;
        DecodeCapabilities(asReceiver);
        break;
    case 2:  // Class 1 DIS or DCS
        Run.Dialect = FaxDialect::Class1;
        FillFrame();
        DecodeCapabilities(asReceiver);
        break;
    case 3:  // a TSI or CSI frame
        Run.Dialect = FaxDialect::Class1;
        FillFrame();
        FUZZ_CHECK(FrameIdText().size() == RemoteIdLength, "frame identity width");
        TakeRemoteId(0);
        break;
    case 4:  // +FTSI:/+FCSI: style line, the NSF text, the frame's name
        TakeRemoteId(static_cast<uint8_t>(Kind >> 4));
        FillFrame();
        ShowNsf();
        LookupFrame(Frame.FrameBuffer[2]);
        break;
    default:  // an end-of-call report
        IsHangupReport();
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    FuzzInit();
    FuzzReset();
    Kind = data[0];
    Body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    FuzzRun(Step);
    FUZZ_CHECK(Session.SpeedIndex < SpeedCount, "speed row");
    if (Session.BitRate != 0) FUZZ_CHECK(Session.BitRate == SpeedTable[Session.SpeedIndex].BitRate, "bit rate");
    FUZZ_CHECK(Session.PageFlags <= (PageFine | PageTwoDim), "page flags");
    const uint8_t ms = Session.ScanLineMs;
    FUZZ_CHECK(ms == 0 || ms == 5 || ms == 10 || ms == 20 || ms == 40, "scan-line time");
    FUZZ_CHECK(Session.CapabilityList.size() <= 42, "capability list");
    FUZZ_CHECK(Outcome.RemoteId.size() == RemoteIdLength, "remote id width");
    return 0;
}
