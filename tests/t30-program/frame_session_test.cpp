// Frame exchanges against the scripted modem. Each case runs this test
// program again as the modem's peer: the child opens COM1 on the simulator's
// line, runs one piece of the frame layer and prints what it found; the
// parent checks the wire, the log, the screen lines and the errorlevel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "filetext.h"
#include "modem/modem.h"
#include "modemsim.h"
#include "portsetup.h"
#include "scenario.h"
#include "platform/runend.h"
#include "base/settings.h"
#include "t30/capability.h"
#include "t30/hdlc.h"
#include "t30/outcome.h"

namespace {

// ---- child side ---------------------------------------------------------

std::string BufferHex()
{
    std::string hex;
    for (int i = 0; i < Frame.FrameLength; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x ", Frame.FrameBuffer[i]);
        hex += b;
    }
    if (!hex.empty()) hex.pop_back();
    return hex;
}

void ReportFrame()
{
    Report("arrived", Modem.FrameArrived ? "1" : "0");
    Report("frame", BufferHex());
    Report("fcf", std::to_string(Frame.FrameBuffer[2]));
}

const std::map<std::string, std::function<void()>>& Scenarios()
{
    static const std::map<std::string, std::function<void()>> scenarios = {
        {"receive", [] { ReceiveFrame(true); ReportFrame(); }},
        {"receive-no-reissue", [] { ReceiveFrame(false); ReportFrame(); }},
        {"receive-errortest", [] { Modem.ErrorTest = true; ReceiveFrame(true); ReportFrame(); Report("errortest", Modem.ErrorTest ? "1" : "0"); }},
        {"receive-framewait", [] {
             Modem.FrameWait = true;
             Modem.ConnectWaitSeconds = 1;
             ReceiveFrame(true);
             Modem.FrameWait = false;
             Report("arrived", Modem.FrameArrived ? "1" : "0");
         }},
        {"response", [] {
             const FrameResult result = ReceiveResponseFrame(true);
             Report("result", result == FrameGood ? "good" : result == FrameDamaged ? "damaged" : "missing");
             ReportFrame();
         }},
        {"receive-read", [] {
             ::Run.Dialect = FaxDialect::Class1;
             ReceiveFrame(true);
             ReportFrame();
             Report("final", Frame.FrameBuffer[1] == FrameControlFinal ? "1" : "0");
             Report("fif", std::to_string(FifLength()));
             const uint8_t fcf = Frame.FrameBuffer[2];
             if (fcf == FcfTsi || fcf == FcfCsi) {
                 TakeRemoteId(0);
                 Report("remote", Outcome.RemoteId);
             }
         }},
        {"receive-guard", [] { Frame.FrameGuardSeconds = 1; ReceiveFrame(true); ReportFrame(); }},
        {"nsf", [] { ReceiveFrame(true); ShowNsf(); }},
        {"send-dle", [] {
             StartHdlcTransmit();
             const uint8_t frame[] = {0xFF, 0x13, 0x83, 0x00, 0x10, 0x03, 0x10, 0x10, 0x03};
             for (std::size_t i = 0; i < sizeof frame; ++i) Frame.FrameBuffer[i] = frame[i];
             Frame.FrameLength = sizeof frame;
             SendFrame("DCS");
             readresponse();
             Report("line", Modem.LastResponse);
         }},
        {"send-dcs", [] {
             Session.SpeedIndex = 3;
             Session.PageFlags = PageFine;
             Session.ScanLineMs = 20;
             StartHdlcTransmit();
             BuildDcsFrame();
             SendFrame("DCS");
             readresponse();
         }},
        {"tsi", [] { Settings.StationId = "ABC"; SendIdFrame("TSI"); Report("line", Modem.LastResponse); }},
        {"csi-20", [] { Settings.StationId = "+1 555 0123 4567 890"; StartHdlcTransmit(); SendIdFrame("CSI"); }},
        {"disconnect-class1", [] { ::Run.Dialect = FaxDialect::Class1; RequestDisconnect(); Report("done", "1"); }},
        {"disconnect-class20", [] { ::Run.Dialect = FaxDialect::Class20; RequestDisconnect(); Report("done", "1"); }},
        {"disconnect-class2", [] { RequestDisconnect(); Report("done", "1"); }},
        {"sender-fine-class2", [] {
             ::Run.RunMode = 9;
             Settings.ExtendedResults = true;
             Session.PageFlags = PageFine;
             Modem.LastResponse = "+FDIS:0,5,0,2,0,0,0,0";
             DecodeCapabilities(false);
             Report("returned", "1");
         }},
        {"sender-2d-class1", [] {
             ::Run.RunMode = 9;
             ::Run.Dialect = FaxDialect::Class1;
             Settings.ExtendedResults = true;
             Session.PageFlags = PageTwoDim;
             ReceiveFrame(true);
             DecodeCapabilities(false);
             Report("returned", "1");
         }},
        {"sender-accepted", [] {
             ::Run.RunMode = 9;
             ::Run.Dialect = FaxDialect::Class1;
             Session.PageFlags = PageFine | PageTwoDim;
             ReceiveFrame(true);
             DecodeCapabilities(false);
             Report("speed", std::to_string(Session.SpeedIndex));
             Report("flags", std::to_string(Session.PageFlags));
         }},
    };
    return scenarios;
}

// In a run as the simulator's peer (see RunScenario) the scenario replaces
// the tests: it runs when the test environment comes up and ends the process.
class ScenarioEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* name = std::getenv("ORLIX_T30_SCENARIO");
        if (name == nullptr) return;
        auto it = Scenarios().find(name);
        if (it == Scenarios().end()) {
            std::printf("unknown scenario %s\n", name);
            std::exit(99);
        }
        StartRunOnCom1(std::getenv("ORLIX"));
        // Every frame exchange happens inside a call: RING and ERROR lines
        // are read as a real session reads them.
        Modem.CallActive = true;
        it->second();
        Report("end", "returned");
        ExitProgram(0);
    }
};

[[maybe_unused]] ::testing::Environment* const TheScenarioEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScenarioEnvironment);

// ---- parent side --------------------------------------------------------

// One frame-layer scenario of the child side, as the scripted modem's peer.
ScenarioRun RunScenario(const std::string& name, const ModemScript& script)
{
    // The environment only comes up when some test is selected.
    return ::RunScenario("ORLIX_T30_SCENARIO", name, "FrameSend.DleInTheFrameIsDoubled", script);
}

// Everything the program sent, in one string.
std::string ProgramBytes(const SimRun& run)
{
    std::string bytes;
    for (const SimEvent& e : run.Events)
        if (e.Kind == SimEventKind::FromProgram) bytes += e.Text;
    return bytes;
}

// The end of a session abort: the blank and ATH0 of the modem stop, the
// hang-up with its reset, then the program's end.
ModemScript& AbortTail(ModemScript& s, int exitCode)
{
    return s.Expect("ATH0").Reply("OK").Expect("ATH0Z").Reply("OK").ExpectExit(exitCode);
}

#define EXPECT_RUN_OK(run)                                                 \
    EXPECT_TRUE((run).Sim.ScriptOk) << (run).Sim.Failure << "\n" << (run).Sim.Transcript; \
    EXPECT_TRUE((run).Sim.Exited) << (run).Sim.Transcript

// A DCS that arrives with the other X bit and check octets 0x10 0x03: the
// doubled DLE neither ends the frame early nor shifts it.
TEST(FrameReceive, DcsWithDleInTheCheckOctets)
{
    ModemScript s;
    s.Expect("AT+FRH=3").Reply("CONNECT")
        .Hex("0a ff 13 82 00 46 88 00 10 10 03 10 03").Reply("OK");
    ScenarioRun run = RunScenario("receive", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Sim.ExitCode, 0);
    EXPECT_EQ(run.Value("frame"), "ff 13 83 00 46 88 00 10 03 10 03");
    EXPECT_EQ(run.Value("fcf"), "131");
    const std::string log = run.Sim.Log();
    EXPECT_NE(log.find("hr=dcs:[255.19.130.0.70.136.0.16.3.16.3]"), std::string::npos) << log;
    EXPECT_NE(run.Sim.Stdout.find("Received <dcs> frame"), std::string::npos) << run.Sim.Stdout;
}

// Line feeds: dropped before the first frame byte, kept inside the frame.
// PIN and PIP are stored as DCN; an unknown control value is kept and logged.
TEST(FrameReceive, LineFeedsAndMappedValues)
{
    struct Case { const char* Wire; const char* Stored; const char* Name; };
    const Case cases[] = {
        {"0a 0a ff 13 2c 0a 55 aa 10 03", "ff 13 fb 0a 55 aa 10 03", "PIN"},
        {"ff 13 ac 55 aa 10 03", "ff 13 fb 55 aa 10 03", "PIP"},
        {"ff 13 77 55 aa 10 03", "ff 13 77 55 aa 10 03", "???"},
    };
    for (const Case& c : cases) {
        ModemScript s;
        s.Expect("AT+FRH=3").Reply("CONNECT").Hex(c.Wire).Reply("OK");
        ScenarioRun run = RunScenario("receive", s);
        EXPECT_RUN_OK(run);
        EXPECT_EQ(run.Value("frame"), c.Stored) << c.Wire;
        const std::string log = run.Sim.Log();
        EXPECT_NE(log.find(std::string("hr=") + c.Name + ":["), std::string::npos) << log;
        EXPECT_EQ(log.find("UNKNOWN T.30 FRAME") != std::string::npos, std::string(c.Name) == "???") << log;
    }
}

// Frames of 0 to 3 bytes read as zeros where an octet is missing.
TEST(FrameReceive, ShortFrames)
{
    struct Case { const char* Wire; const char* Stored; };
    const Case cases[] = {
        {"10 03", "00 00 00 10 03"},
        {"ff 10 03", "ff 00 00 10 03"},
        {"ff 13 10 03", "ff 13 00 10 03"},
        {"ff 13 fb 10 03", "ff 13 fb 10 03"},
    };
    for (const Case& c : cases) {
        ModemScript s;
        s.Expect("AT+FRH=3").Reply("CONNECT").Hex(c.Wire).Reply("OK");
        ScenarioRun run = RunScenario("receive", s);
        EXPECT_RUN_OK(run);
        EXPECT_EQ(run.Value("frame"), c.Stored) << c.Wire;
    }
}

// The modem's ERROR verdict on a final frame brings a CRP and the frame once
// more; inside a call the verdict is the frame's, not a dropped line.
TEST(FrameReceive, ErrorVerdictRequestsARepeat)
{
    ModemScript s;
    s.Expect("AT+FRH=3").Reply("CONNECT")
        .Frame("ff 13 80 00 6f f8 00", true).Reply("ERROR")
        .Expect("AT+FTH=3").Reply("CONNECT")
        .ExpectData("ff 13 1b").Reply("OK")
        .Expect("AT+FRH=3").Reply("CONNECT")
        .Frame("ff 13 80 00 6f f8 00", true).Reply("OK");
    ScenarioRun run = RunScenario("receive", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Sim.ExitCode, 0);
    EXPECT_EQ(run.Value("fcf"), "128");
    EXPECT_EQ(run.Value("frame").substr(0, 20), "ff 13 80 00 6f f8 00");
    const std::string log = run.Sim.Log();
    EXPECT_EQ(Occurrences(log, "REQUESTING FRAME REPEAT!"), 1) << log;
    EXPECT_NE(log.find("hs=crp:[255 19 27 16 3]"), std::string::npos) << log;
    EXPECT_EQ(Occurrences(log, "hr=DIS:["), 2) << log;
    EXPECT_EQ(log.find("Live abort"), std::string::npos) << log;
    EXPECT_NE(run.Sim.Stdout.find("Sending <crp> frame"), std::string::npos);
}

// ERROR where it means the line dropped still ends the call: after the
// command that starts a frame transmission, and RING during a verdict.
TEST(FrameReceive, LiveAbortOutsideTheVerdict)
{
    ModemScript fth;
    fth.Expect("AT+FTH=3").Reply("ERROR");
    AbortTail(fth, 1);
    ScenarioRun tx = RunScenario("send-dle", fth);
    EXPECT_RUN_OK(tx);
    EXPECT_EQ(tx.Sim.ExitCode, 1);
    EXPECT_NE(tx.Sim.Stdout.find("<<< Live abort ERROR >>>"), std::string::npos) << tx.Sim.Stdout;
    EXPECT_EQ(tx.Value("end"), "<none>");

    ModemScript ring;
    ring.Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 84", true).Reply("RING");
    AbortTail(ring, 1);
    ScenarioRun rx = RunScenario("receive", ring);
    EXPECT_RUN_OK(rx);
    EXPECT_EQ(rx.Sim.ExitCode, 1);
    EXPECT_NE(rx.Sim.Stdout.find("<<< Live abort RING >>>"), std::string::npos) << rx.Sim.Stdout;
}

// A damaged frame that another frame follows (control 0x03) is answered at
// the end of its sequence: the frames after it are read first, then CRP
// asks for the whole sequence again. A damaged frame after which nothing
// comes ends its sequence too, once the modem has been stopped.
TEST(FrameReceive, DamagedFrameIsAnsweredAtTheEndOfItsSequence)
{
    std::string tsi = "ff 03 43";
    for (int i = 0; i < 20; ++i) tsi += " 41";
    ModemScript s;
    s.Expect("AT+FRH=3").Reply("CONNECT")
        .Frame(tsi, true).Reply("ERROR")
        .Expect("AT+FRH=3").Reply("CONNECT")
        .Frame("ff 13 83 00 46 88 00", true).Reply("OK")
        .Expect("AT+FTH=3").Reply("CONNECT")
        .ExpectData("ff 13 1b").Reply("OK")
        .Expect("AT+FRH=3").Reply("CONNECT")
        .Frame(tsi, true).Reply("OK");
    ScenarioRun run = RunScenario("receive", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Sim.ExitCode, 0);
    EXPECT_EQ(run.Value("fcf"), "67");
    const std::string log = run.Sim.Log();
    EXPECT_EQ(Occurrences(log, "REQUESTING FRAME REPEAT!"), 1) << log;
    EXPECT_NE(log.find("Damaged <TSI> frame"), std::string::npos) << log;
    EXPECT_LT(log.find("hr=DCS:["), log.find("REQUESTING FRAME REPEAT!")) << log;

    ModemScript last;
    last.Expect("AT+FRH=3").Reply("CONNECT")
        .Frame(tsi, true).Reply("ERROR")
        .Expect("AT+FRH=3").Pause(4000)
        .Expect("AT").Reply("OK")
        .Expect("AT+FTH=3").Reply("CONNECT")
        .ExpectData("ff 13 1b").Reply("OK")
        .Expect("AT+FRH=3").Reply("CONNECT")
        .Frame("ff 13 83 00 46 88 00", true).Reply("OK");
    ScenarioRun quiet = RunScenario("receive", last);
    EXPECT_RUN_OK(quiet);
    EXPECT_EQ(quiet.Sim.ExitCode, 0);
    EXPECT_EQ(quiet.Value("fcf"), "131");
    EXPECT_EQ(quiet.Value("arrived"), "1");
}

// A sender never asks for a damaged response: it hears of it and repeats
// its own command. The frames after a damaged one are read to the end of
// the sequence first.
TEST(FrameReceive, DamagedResponseIsReportedNotRepeated)
{
    ModemScript s;
    s.Expect("AT+FRH=3").Reply("CONNECT")
        .Frame("ff 03 40 41 41", true).Reply("ERROR")
        .Expect("AT+FRH=3").Reply("CONNECT")
        .Frame("ff 13 80 00 6f f8 00", true).Reply("OK");
    ScenarioRun run = RunScenario("response", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Sim.ExitCode, 0);
    EXPECT_EQ(run.Value("result"), "damaged");
    EXPECT_FALSE(run.Sim.SawCommand("AT+FTH=3"));
    EXPECT_EQ(run.Sim.Log().find("REQUESTING FRAME REPEAT!"), std::string::npos);

    ModemScript good;
    good.Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 84", true).Reply("OK");
    ScenarioRun ok = RunScenario("response", good);
    EXPECT_RUN_OK(ok);
    EXPECT_EQ(ok.Value("result"), "good");
    EXPECT_EQ(ok.Value("fcf"), "132");
}

// Frames as real peers put them on the line, the two check octets after the
// FIF as the modem passes them on: spandsp's terminal calling (TSI, DCS, MPS,
// EOP) and answering (CSI, DIS, DTC, CFR, MCF), and efax 0.9a sending (TSI,
// DCS) and receiving (CSI, DIS). Each is read under its name with its
// control octet, FIF and the identity in it.
TEST(FrameReceive, FramesAsRealPeersSendThem)
{
    const std::string faxline = "45 4e 49 4c 58 41 46 20 20 20 20 20 20 20 20 20 20 20 20 20";
    const std::string blanks9 = " 20 20 20 20 20 20 20 20 20";
    const std::string efaxTsi = "ff 03 43 31 30 30 30 20 35 35 35 20 31 2b" + blanks9 + " b3 bf";
    const std::string efaxCsi = "ff 03 40 32 30 30 30 20 35 35 35 20 31 2b" + blanks9 + " ec 8f";
    struct Case {
        const char* Wire;
        const char* Name;
        int Fcf;
        const char* Final;
        const char* Fif;
        const char* Remote;   // the identity taken, for TSI and CSI
    };
    const std::string tsi = "ff 03 43 " + faxline + " a6 38";
    const std::string csi = "ff 03 40 " + faxline + " 12 61";
    const Case cases[] = {
        {tsi.c_str(), "TSI", 0x43, "0", "20", "FAXLINE             "},
        {"ff 13 83 00 22 78 c6 44", "DCS", 0x83, "1", "3", nullptr},
        {"ff 13 4f 35 05", "MPS", 0x4F, "1", "0", nullptr},
        {"ff 13 2f 33 66", "EOP", 0x2F, "1", "0", nullptr},
        {csi.c_str(), "CSI", 0x40, "0", "20", "FAXLINE             "},
        {"ff 13 80 00 ee f8 84 80 91 80 80 80 18 0e 38", "DIS", 0x80, "1", "10", nullptr},
        {"ff 13 81 00 ee f8 84 80 91 80 80 80 18 9f 6d", "DTC", 0x81, "1", "10", nullptr},
        {"ff 13 84 15 82", "CFR", 0x84, "1", "0", nullptr},
        {"ff 13 8c a2 f1", "MCF", 0x8C, "1", "0", nullptr},
        {efaxTsi.c_str(), "TSI", 0x43, "0", "20", "+1 555 0001         "},
        {"ff 13 83 00 62 78 a0 02", "DCS", 0x83, "1", "3", nullptr},
        {efaxCsi.c_str(), "CSI", 0x40, "0", "20", "+1 555 0002         "},
        {"ff 13 80 00 6e 78 cd 8e", "DIS", 0x80, "1", "3", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ModemScript s;
        s.Expect("AT+FRH=3").Reply("CONNECT").Frame(c.Wire).Reply("OK");
        ScenarioRun run = RunScenario("receive-read", s);
        EXPECT_RUN_OK(run);
        EXPECT_EQ(run.Value("fcf"), std::to_string(c.Fcf));
        EXPECT_EQ(run.Value("final"), c.Final);
        EXPECT_EQ(run.Value("fif"), c.Fif);
        EXPECT_EQ(run.Value("frame").substr(0, 8), std::string(c.Wire).substr(0, 8));
        EXPECT_NE(run.Sim.Log().find(std::string("hr=") + c.Name + ":["), std::string::npos) << run.Sim.Log();
        if (c.Remote) {
            EXPECT_EQ(run.Value("remote"), c.Remote);
        }
    }
}

// The "e" key's test flag treats the next frame as damaged although the
// modem said OK, once.
TEST(FrameReceive, ErrorTestDamagesOneFrame)
{
    ModemScript s;
    s.Expect("AT+FRH=3").Reply("CONNECT")
        .Frame("ff 13 83 00 46 88 00", true).Reply("OK")
        .Expect("AT+FTH=3").Reply("CONNECT")
        .ExpectData("ff 13 1b").Reply("OK")
        .Expect("AT+FRH=3").Reply("CONNECT")
        .Frame("ff 13 83 00 46 88 00", true).Reply("OK");
    ScenarioRun run = RunScenario("receive-errortest", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Value("fcf"), "131");
    EXPECT_EQ(run.Value("errortest"), "0");
    EXPECT_EQ(Occurrences(run.Sim.Log(), "REQUESTING FRAME REPEAT!"), 1);
}

// A frame longer than the buffer is never stored past it: it counts as
// damaged and is asked for again.
TEST(FrameReceive, OverlongFrameIsRepeated)
{
    std::string longFrame = "ff 13 20";
    for (int i = 0; i < 300; ++i) longFrame += " 41";
    ModemScript s;
    s.Expect("AT+FRH=3").Reply("CONNECT")
        .Frame(longFrame, true).Reply("OK")
        .Expect("AT+FTH=3").Reply("CONNECT")
        .ExpectData("ff 13 1b").Reply("OK")
        .Expect("AT+FRH=3").Reply("CONNECT")
        .Frame("ff 13 20 41 42", true).Reply("OK");
    ScenarioRun run = RunScenario("receive", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Sim.ExitCode, 0);
    EXPECT_EQ(run.Value("frame").substr(0, 14), "ff 13 20 41 42");
    const std::string log = run.Sim.Log();
    EXPECT_NE(log.find("HDLC frame longer than the frame buffer, discarded"), std::string::npos) << log;
    EXPECT_EQ(Occurrences(log, "REQUESTING FRAME REPEAT!"), 1);
}

// Without the reissue flag the modem is already receiving: no AT+FRH=3.
TEST(FrameReceive, FirstFrameWithoutReissue)
{
    ModemScript s;
    s.Frame("ff 13 80 00 6f f8 00", true).Reply("OK");
    ScenarioRun run = RunScenario("receive-no-reissue", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Value("fcf"), "128");
    EXPECT_FALSE(run.Sim.SawCommand("AT+FRH=3"));
}

// Twenty NO CARRIER answers are retried; the twenty-first ends the session
// with abort reason 1.
TEST(FrameReceive, TwentyOneNoCarrierAbort)
{
    ModemScript noCarrier;
    for (int i = 0; i < 20; ++i) noCarrier.Expect("AT+FRH=3").Reply("NO CARRIER");
    noCarrier.Expect("AT+FRH=3").Reply("NO CARRIER");
    AbortTail(noCarrier, 1);
    ScenarioRun run = RunScenario("receive", noCarrier);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Sim.ExitCode, 1);
    EXPECT_EQ(Occurrences(run.Sim.Stdout, "Carrier not present, retrying..."), 20);
    EXPECT_NE(run.Sim.Log().find("hdlc frame timeout"), std::string::npos) << run.Sim.Log();
    EXPECT_EQ(run.Value("end"), "<none>");

    // Twenty, then a frame: the call goes on.
    ModemScript twenty;
    for (int i = 0; i < 20; ++i) twenty.Expect("AT+FRH=3").Reply("NO CARRIER");
    twenty.Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 84", true).Reply("OK");
    ScenarioRun ok = RunScenario("receive", twenty);
    EXPECT_RUN_OK(ok);
    EXPECT_EQ(ok.Sim.ExitCode, 0);
    EXPECT_EQ(ok.Value("fcf"), "132");
}

// A frame that stops coming: after the frame guard the session ends with
// abort reason 1 and the bytes so far in the log.
TEST(FrameReceive, FrameGuard)
{
    ModemScript s;
    s.Expect("AT+FRH=3").Reply("CONNECT").Hex("ff 13");
    AbortTail(s, 1);
    ScenarioRun run = RunScenario("receive-guard", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Sim.ExitCode, 1);
    const std::string log = run.Sim.Log();
    EXPECT_NE(log.find("HR=[.255.19]"), std::string::npos) << log;
    EXPECT_NE(log.find("hdlc frame timeout"), std::string::npos) << log;
}

// In frame-wait mode silence returns with no frame instead of a time-out.
TEST(FrameReceive, FrameWaitGivesUpQuietly)
{
    ModemScript s;
    s.Expect("AT+FRH=3").Pause(3500);
    ScenarioRun run = RunScenario("receive-framewait", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Sim.ExitCode, 0);
    EXPECT_EQ(run.Value("arrived"), "0");
    EXPECT_EQ(run.Value("end"), "returned");
}

TEST(FrameReceive, NsfText)
{
    ModemScript s;
    s.Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 20 31 32 41 42 43 f0 f1", true).Reply("OK");
    ScenarioRun run = RunScenario("nsf", s);
    EXPECT_RUN_OK(run);
    EXPECT_NE(run.Sim.Log().find("<NSF> [ 12ABC]"), std::string::npos) << run.Sim.Log();
}

// Frames go out DLE doubled; the trace shows the frame itself.
TEST(FrameSend, DleInTheFrameIsDoubled)
{
    ModemScript s;
    s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 83 00 10 03 10").Reply("OK");
    ScenarioRun run = RunScenario("send-dle", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Value("line"), "OK");
    EXPECT_NE(ProgramBytes(run.Sim).find(std::string("\xff\x13\x83\x00\x10\x10\x03\x10\x10\x10\x03", 11)),
              std::string::npos);
    EXPECT_NE(run.Sim.Log().find("hs=DCS:[255 19 131 0 16 3 16 16 3]"), std::string::npos) << run.Sim.Log();
    EXPECT_NE(run.Sim.Stdout.find("Sending <DCS> frame"), std::string::npos);
}

TEST(FrameSend, DcsForFineAt9600)
{
    ModemScript s;
    s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 83 00 46 88 00").Reply("OK");
    ScenarioRun run = RunScenario("send-dcs", s);
    EXPECT_RUN_OK(run);
    EXPECT_NE(run.Sim.Log().find("hs=DCS:[255 19 131 0 70 136 0 16 3]"), std::string::npos) << run.Sim.Log();
}

TEST(FrameSend, IdentificationFrames)
{
    // The identity "ABC": C, B, A, then 17 blanks (the padding goes out
    // after the first character).
    std::string hex = "ff 03 43 43 42 41";
    for (int i = 0; i < 17; ++i) hex += " 20";
    ModemScript s;
    s.Expect("AT+FTH=3").Reply("CONNECT").ExpectData(hex).Reply("CONNECT");
    ScenarioRun run = RunScenario("tsi", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Value("line"), "CONNECT");
    EXPECT_NE(run.Sim.Stdout.find("Sending <TSI> frame"), std::string::npos);

    // A full 20-character identity, and no CONNECT after it.
    const std::string id = "+1 555 0123 4567 890";
    std::string idHex = "ff 03 40";
    for (int i = 19; i >= 0; --i) {
        char b[4];
        std::snprintf(b, sizeof b, " %02x", static_cast<unsigned char>(id[std::size_t(i)]));
        idHex += b;
    }
    ModemScript bad;
    bad.Expect("AT+FTH=3").Reply("CONNECT").ExpectData(idHex).Reply("OK").ExpectExit(1);
    ScenarioRun fail = RunScenario("csi-20", bad);
    EXPECT_RUN_OK(fail);
    EXPECT_EQ(fail.Sim.ExitCode, 1);
    EXPECT_NE(fail.Sim.Log().find("no CONNECT for <CSI>"), std::string::npos) << fail.Sim.Log();
    EXPECT_EQ(fail.Value("end"), "<none>");
}

TEST(FrameSend, DisconnectRequestInEveryDialect)
{
    ModemScript c1;
    c1.Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 fb").Reply("OK");
    ScenarioRun one = RunScenario("disconnect-class1", c1);
    EXPECT_RUN_OK(one);
    EXPECT_EQ(one.Value("done"), "1");
    EXPECT_NE(one.Sim.Log().find("hs=DCN:[255 19 251 16 3]"), std::string::npos);

    ModemScript c20;
    c20.Expect("AT+FKS").Reply("OK");
    ScenarioRun twenty = RunScenario("disconnect-class20", c20);
    EXPECT_RUN_OK(twenty);
    EXPECT_EQ(twenty.Value("done"), "1");

    ModemScript c2;
    c2.Expect("AT+FK").Reply("OK");
    ScenarioRun two = RunScenario("disconnect-class2", c2);
    EXPECT_RUN_OK(two);
    EXPECT_EQ(two.Value("done"), "1");
    EXPECT_FALSE(two.Sim.SawCommand("AT+FKS"));
}

// A remote that cannot take the document is disconnected before any page:
// abort reasons 52 and 53.
TEST(SenderChecks, RemoteWithoutFineResolution)
{
    ModemScript s;
    s.Expect("AT+FK").Reply("OK");
    AbortTail(s, 16);
    ScenarioRun run = RunScenario("sender-fine-class2", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Sim.ExitCode, 16);
    const std::string log = run.Sim.Log();
    EXPECT_NE(log.find("c2dcsf [0,5,0,2,0,0,0,0] Low Res, 14400, 1D-MH, 0 ms/sl"), std::string::npos) << log;
    EXPECT_NE(log.find("remote does not accept high res documents"), std::string::npos) << log;
    EXPECT_EQ(run.Value("returned"), "<none>");
}

TEST(SenderChecks, RemoteWithoutTwoDimensionalCoding)
{
    ModemScript s;
    s.Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 80 00 4f f8 00", true).Reply("OK")
        .Expect("AT+FTH=3").Reply("CONNECT").ExpectData("ff 13 fb").Reply("OK");
    AbortTail(s, 17);
    ScenarioRun run = RunScenario("sender-2d-class1", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Sim.ExitCode, 17);
    EXPECT_NE(run.Sim.Log().find("remote does not accept 2d faxes"), std::string::npos) << run.Sim.Log();
}

TEST(SenderChecks, CapableRemoteGoesOn)
{
    ModemScript s;
    s.Expect("AT+FRH=3").Reply("CONNECT").Frame("ff 13 80 00 ef f8 00", true).Reply("OK");
    ScenarioRun run = RunScenario("sender-accepted", s);
    EXPECT_RUN_OK(run);
    EXPECT_EQ(run.Sim.ExitCode, 0);
    EXPECT_EQ(run.Value("speed"), "5");
    EXPECT_EQ(run.Value("flags"), "3");
    EXPECT_FALSE(run.Sim.SawCommand("AT+FTH=3"));
}

} // namespace
