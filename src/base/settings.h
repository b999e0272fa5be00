// The run-wide records: the settings made by command-line
// switches and ORLIX.CNF directives, and the run values of start-up. One
// instance each, alive for the whole run. Start-up (switches, ORLIX.CNF and
// the dispatch) writes them; after it only the fields listed in front of
// each record change, in the places named there, and every other part only
// reads them. A value a session works with for a while lives in that
// session's own record, not here.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"

constexpr const char* VersionTag = "60ph";
constexpr const char* ProgramTitle = "ORLIX32 60ph";   // in messages
constexpr const char* ProgramSelfName = "ORLIX 60ph";  // to a peer or in a file

// RunMode values: value, name, meaning. The four receive modes differ in the
// waits of the receive session; the class flags come with the mode parameter.
enum RunModeValue : uint8_t {
    RunModeNone = 0,          // before dispatch
    RunModeFax = 1,           // /FAX: receive on an answered call, waits for the connection
    RunModeFaxAnswered = 2,   // /FCOS, /FCON, /FZYX: receive, no connection or OK wait
    RunModeFaxTimedWait = 3,  // /FCO, /FAST: receive with a timed OK wait
    RunModeFaxClass1 = 4,     // /FHAY: receive in Class 1
    RunModeSend = 9,          // /SEND: send one fax file
    RunModeInit = 10,         // /INIT: initialise the modem only
    RunModeRing = 11,         // /RING: answer now, then the host loop
    RunModeHost = 12,         // /HOST: the host loop
};

// The fax dialect the modem is driven in: value, name, meaning. The mode
// parameter names it for the receive modes, the modem's connection line in a
// receive session, the class probe (and /C1, /C2) in send mode; a Class 2
// modem that reports in Class 2.0 goes on as one. Code that behaves by
// dialect switches over it without a default, so a new dialect is named in
// every place that must handle it.
enum class FaxDialect : uint8_t {
    Class2,    // Class 2 [Ballot TR-29.2]: the modem runs T.30, +FDCS/+FET reports; the start value
    Class1,    // Class 1 [EIA-578]: the program runs T.30 through the modem's HDLC frames and carriers
    Class20,   // Class 2.0 [EIA-592]: as Class 2, with +FCS/+FHS reports and the post-page code in the page's end
    Zyxel,     // the ZyXEL fax mode (#B1+FCLASS=6): "/S" status line, page data without DLE framing
};

constexpr int MaxInitStrings = 5;
constexpr int MaxEvents = 32;          // capacity of the event list
constexpr int FirstAltScanCode = 16;   // AltKeyErrorlevels[0] is scan code 16
constexpr int AltKeyCount = 35;        // scan codes 16..50
// The letter of each Alt scan code from FirstAltScanCode on, as the keys lie
// on the keyboard; "." where the scan code is no letter key.
constexpr const char* AltKeyLetters = "QWERTYUIOP....ASDFGHJKL.....ZXCVBNM";
static_assert(std::char_traits<char>::length(AltKeyLetters) == AltKeyCount, "one place per Alt scan code");

struct ScheduledEvent {
    uint16_t Time = 0;        // minutes after midnight, hh * 60 + mm as written
    uint8_t Errorlevel = 0;   // exit errorlevel when the event fires, >= 10
    int16_t LastRun = 0;      // owned by the event check of the host loop
};

// Settings from switches and directives. These change outside start-up:
//   Monochrome      set by the console's start (consoleinit, console/console.cpp)
//                   when NO_COLOR is in the environment, as /MO sets it.
//   ScreenMode      0 becomes 1 while a session holds screen updates back: each
//                   Class 1 page received (BeforePageClass1, receive/class1.cpp),
//                   a send's training exchange (HoldScreen and ReleaseScreen,
//                   send/pages.cpp); a reception's end makes it 0 again
//                   (ReceiveSession, receive/session.cpp). 2 (/QQ) never changes.
//   FaxFormat, AlignScanLines
//                   the send-file analysis takes the file's own format, TIFF-F
//                   with aligned scan lines (faxfile/analyse.cpp); a received
//                   DCS asking for 2-D coding makes them ZFAX and unaligned
//                   (the receiver's DCS decoding, t30/capability.cpp).
//   ErrorCorrectionText
//                   a data call's CONNECT line: its error-correction text in
//                   place of "<ECHO>", "N/A" when the link corrects no errors
//                   (host/datacall.cpp).
struct SettingsRecord {
    // Switches
    bool ForceClass2 = false;          // /C2
    bool ExtendedResults = false;      // /ER
    bool SendBanner = true;            // /NB clears
    bool CreateBanners = true;         // /XB clears
    bool WriteHeaderText = true;       // /HB clears
    bool MovingIdleBox = true;         // /NH clears
    bool ForceClass1 = false;          // /C1
    bool OnlineAfterData = false;      // /AT
    Text NodeNumber;                   // /PI, PI=   (max 3)
    bool SmdTestMode = false;          // /SM
    int16_t BannerScanLines = 0;       // /SL
    bool BareConnectIs300 = false;     // /30
    int32_t DteSpeed = 0;              // /DT, SP=
    uint8_t DisOctet = 110;            // /DI; receiver, V.27 ter/V.29/V.17, fine, no polling
    Text HeaderFrom = "~!";            // /FR, FR=   (max 100)
    Text HeaderTo = "~!";              // /TO        (max 100)
    bool ExarDleMode = false;          // /EX
    bool HumanMustEscape = false;      // /ME
    bool AlignScanLines = false;       // /TF, FT=F
    bool PassPortHandle = false;       // /SB
    bool RejectDataCallers = false;    // /ND
    Text RequiredRemoteId;             // /CI        (max 20)
    uint8_t ScreenMode = 0;            // /QQ: 2 = quiet screen
    bool Monochrome = false;           // /MO, NO_COLOR
    bool Class1Ateqv = false;          // /NM
    bool LogEnabled = true;            // /NL clears
    bool DebugLog = true;              // /SD clears
    uint8_t ErrorCorrection = 0;       // /EC
    bool WaitForXon = true;            // /NX clears
    uint16_t MaxElapsedSeconds = 0;    // /EM
    bool RetrainOnErrors = true;       // /NT clears
    // CQ=rtp,rtn,run: a received page with more than this percent of bad rows
    // gets RTP, more than the second or a run longer than the third RTN.
    uint8_t CopyQualityRtpPercent = 1;
    uint8_t CopyQualityRtnPercent = 5;
    uint16_t CopyQualityRtnRun = 10;
    bool NoIdleSleep = false;          // /PH
    Text StationId;                    // /ID, ID=   (max 20)
    bool WcOnlineLink = false;         // /WC

    // Directives
    Text Port;                                      // PO=
    char FaxFormat = 'Z';                           // FT=: Z ZFAX, Q QFX, F TIFF-F
    std::array<Text, MaxInitStrings> InitStrings;   // IN=  (max 78 each)
    uint8_t InitStringCount = 0;
    uint8_t RingsToAnswer = 1;                      // RI=
    Text AnswerCommand = "ATA";                     // AN=
    Text DataCallAction = "<LOAD>";                 // DO=
    Text LoadingMessage = "Loading the bulletin board.  Please wait.";  // LO=
    Text ErrorCorrectionText = "<ECHO>";            // EC=
    int32_t MinimumDataSpeed = 2400;                // SL=
    Text TooSlowMessage = "Please buy a faster modem.  Click.";  // TS=
    Text CrashString;                               // CM=  (2 characters)
    uint8_t CrashErrorlevel = 1;                    // CM=
    std::array<ScheduledEvent, MaxEvents> Events;   // EV=
    uint8_t EventCount = 0;
    Text DialPrefix = "ATDT";                       // DS=
    uint8_t MaxDialAttempts = 3;                    // MB=
    Text TerminateCommand = "ATZ";                  // TC=
    uint16_t RedialWait = 4;                        // SW=
    std::array<uint8_t, AltKeyCount> AltKeyErrorlevels{};  // KY=, 1 = not bound
    uint16_t DialTimeout = 40;                      // DT=
    Text BusyCommand = "ATH0M";                     // BU=
    Text HeaderTemplate =
        "To: %to21% From: %fr42% %mo2%/%dy2%/%yr2%  %hr2%:%mi2%  Pg %pg2%/%mp2%";  // FH=
    Text FontFile;                                  // FF=
    Text SendSetupString = "ATH0Z";                 // SS=
    Text VoiceResponse = "CONNECT VOICE";           // VM=
    Text RingPattern = "RING";                      // MR=
    Text VoiceRingPattern = "RABC";                 // VR=
    Text NoDataMessage = "Human callers are not being accepted at this time.";  // ND=
    Text ManualDialString = "ATX1DT";               // MS=
    // Class 1: from the end of the remote's signal (as the modem reports it)
    // to ORLIX's own next signal, T.30's response time.
    uint16_t TurnaroundMs = 75;                     // TA=, /TA   (0..1000)
    // Before each Class 1 command (AT+FTH=3, AT+FRH=3, AT+FTM=).
    uint16_t CommandPauseMs = 30;                   // CP=, /CP   (0..1000)
    // A switch wins over the directive: set by /TA and /CP.
    bool TurnaroundBySwitch = false;
    bool CommandPauseBySwitch = false;
};

extern SettingsRecord Settings;

// Run values established by start-up. These change after it:
//   Dialect and MaxSendSpeed
//                   the modem's answers name the dialect: the send's class and
//                   speed queries (send/prepare.cpp), a bare CONNECT at the
//                   answer (host/answer.cpp), the connection line of a reception
//                   (ReceiveSession, receive/session.cpp), a Class 2.0 report
//                   (Class2CapabilityList, t30/capability.cpp).
//   LastPageSuccessfullySent
//                   the page before StartPage after the send-file analysis
//                   (faxfile/analyse.cpp), then each page the remote confirms
//                   (ConfirmPage, send/pages.cpp).
//   LogFile         the activity log's path once it is opened (console/log.cpp).
struct RunRecord {
    uint8_t RunMode = RunModeNone;     // a RunModeValue
    uint8_t PositionalCount = 0;
    // Paths are never cut: a cut path names another file.
    Text HomeDir;
    Text FaxPath;
    Text ConfigFile = "n/a";
    Text LogFile = "n/a";
    Text DateText;                     // MM-DD-YY or DD-MM-YY
    Text MultitaskerName = "Win32 32-bit console";
    uint8_t ScreenRows = 25;
    uint8_t StatusRow = 24;
    FaxDialect Dialect = FaxDialect::Class2;
    uint8_t MaxSendSpeed = 6;          // 6 = not known
    uint16_t IdleLimitMinutes = 0;
    bool ManualDial = false;
    Text FaxFilename;                  // the file to send, as given
    Text FaxTelephoneNumber;           // max 60
    uint16_t StartPage = 1;
    int16_t LastPageSuccessfullySent = -1;
    uint16_t TotalNumberOfPages = 0;   // declared page count of the send file, copied from the analysis
    int StartYear = 0, StartMonth = 0, StartDay = 0;  // the start-up date behind DateText
    Text ProgramBanner;                // max 78
    // The command line as the platform delivered it; Parameters[0] is the
    // program path. Parameters are 1-based like everywhere else here.
    std::vector<Text> Parameters;
};

extern RunRecord Run;

// Parameter i (1-based) of the command line, or empty.
Text Parameter(std::size_t i);
std::size_t ParameterCount();
