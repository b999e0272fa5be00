#include "shell/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "faxfile/analyse.h"
#include "faxfile/faxfile.h"
#include "host/hostlink.h"
#include "host/hostloop.h"
#include "modem/modem.h"
#include "platform/filesafe.h"
#include "platform/runend.h"
#include "receive/session.h"
#include "send/prepare.h"
#include "send/sendlog.h"
#include "send/session.h"
#include "serial/serial.h"
#include "shell/config.h"
#include "shell/hooks.h"
#include "base/settings.h"
#include "shell/switches.h"
#include "shell/usage.h"
#include "t30/capability.h"
#include "t4/banner.h"

namespace {

#ifdef ORLIX_DATADIR
constexpr const char* InstalledDataDirectory = ORLIX_DATADIR;
#else
constexpr const char* InstalledDataDirectory = "/usr/local/share/orlix";
#endif

constexpr const char* BannerNotice = "  fax and data front end for bulletin-board hosts";

}  // namespace

void TakeCommandLine(int argc, char** argv)
{
    // With argc 0 the list stays empty, which ParameterCount reports as 0 like a call without
    // parameters.
    Run.Parameters.clear();
    // Parameters are kept whole: a file to send, a fax directory or "$" and a
    // configuration file are paths, and a cut path names another file.
    for (int i = 0; i < argc; ++i) Run.Parameters.push_back(argv[i] != nullptr ? argv[i] : "");
}

void InitialiseRun()
{
    InstallLayerHooks();
    // What is logged before the log opens (a refusal, a cut switch value)
    // is held for it.
    logbegin();
    serialinit();
    consoleinit();
    Run.MultitaskerName = "Win32 32-bit console";
    Run.ScreenRows = 25;
    clearscreen();
    const DateParts today = getdate();
    Run.StartYear = today.Year;
    Run.StartMonth = today.Month;
    Run.StartDay = today.Day;
    BuildDateText(false);
    Run.ProgramBanner = CutText(Text(ProgramTitle) + BannerNotice, 78);
    Run.PositionalCount = static_cast<uint8_t>(ParameterCount() > 255 ? 255 : ParameterCount());
}

// The mode must be upper-cased already. "/FAX" qualifies by its second character, "/HOST*" by the
// "*" in sixth place; plain "/HOST" reads the configuration file instead.
bool UsesCommandLineConfiguration(const Text& mode)
{
    return (mode.size() >= 2 && mode[1] == 'F') || (mode.size() > 5 && mode[5] == '*');
}

void CommandLineConfiguration()
{
    Run.FaxPath = DirectorySetting(Parameter(2));
    Run.HomeDir = DirectorySetting(EnvironmentText("ORLIX"));
    if (Run.HomeDir.empty()) Run.HomeDir = Run.FaxPath;
    loghomeknown();
    ApplyDirective("PO", Parameter(3));
    ApplyDirective("FT", Parameter(4));
}

// Where the page-header font is looked for when FF names none and the home
// directory has no ORLIX.FNT: beside the program (the build tree), then the
// installed copy (share/orlix beside the program's bin directory, then the
// directory it was installed to). The home directory's name when none is
// there, so that the report names the file a sysop would put there.
Text DefaultFontFile(const Text& inHome)
{
    // The test is for read permission, not mere existence, so an unreadable font is passed over
    // like an absent one.
    if (access(inHome.c_str(), R_OK) == 0) return inHome;
    const Text programDir = ProgramDirectory();
    const Text candidates[] = {
        programDir + "/ORLIX.FNT",
        programDir + "/../share/orlix/ORLIX.FNT",
        Text(InstalledDataDirectory) + "/ORLIX.FNT",
    };
    for (const Text& file : candidates)
        if (access(file.c_str(), R_OK) == 0) return file;
    return inHome;
}

void CompleteSettings()
{
    // Runs after switches and configuration, because it fills only what both have left empty and
    // needs the final HomeDir.
    SettingsRecord& s = Settings;
    if (s.StationId.empty()) s.StationId = ProgramSelfName;
    // Three cases: no name starts the search in DefaultFontFile, a bare name such as MY.FNT is
    // taken from HomeDir, and a name holding a "/" is kept as given.
    if (s.FontFile.empty())
        s.FontFile = DefaultFontFile(Run.HomeDir + "/ORLIX.FNT");
    else if (s.FontFile.find('/') == Text::npos)
        s.FontFile = Run.HomeDir + "/" + s.FontFile;
    // Only a message with a blank in it is padded, up to the length of DataCallAction but not
    // beyond 78. The default message has 41 characters: an action of 50 adds 9 blanks, an action
    // of 100 adds 37.
    if (s.LoadingMessage.find(' ') != Text::npos) {
        while (s.LoadingMessage.size() < s.DataCallAction.size() && s.LoadingMessage.size() < 78)
            s.LoadingMessage += ' ';
    }
}

int SendSpeedRow(const Text& text)
{
    // Compares the whole first word, so "144" does not match a row named "14400". The scan runs
    // from the top, so the highest row wins if two share a first word.
    for (int row = SpeedCount - 1; row >= 0; --row) {
        const Text name = SpeedTable[row].Name;
        if (text == name.substr(0, name.find(' '))) return row;
    }
    return -1;
}

bool SelectMode(const Text& mode)
{
    const Text first4 = CutText(mode, 4);
    const Text first5 = CutText(mode, 5);
    if (first4 == "/FAX") {
        Run.RunMode = RunModeFax;
        if (mode.size() > 4 && mode[4] == ':') Settings.StationId = UnderscoreToBlank(CutText(TextFrom(mode, 6), 20));
    } else if (mode == "/FCOS") {
        Run.RunMode = RunModeFaxAnswered;
        Run.Dialect = FaxDialect::Class20;
    } else if (mode == "/FCON") {
        Run.RunMode = RunModeFaxAnswered;
    } else if (first4 == "/FCO") {
        Run.RunMode = RunModeFaxTimedWait;
        Run.Dialect = FaxDialect::Class20;
        Modem.ConnectWaitSeconds = 20;
    } else if (first5 == "/FHAY") {
        Run.RunMode = RunModeFaxClass1;
        Run.Dialect = FaxDialect::Class1;
        if (mode.size() > 5 && mode[5] == ':') Settings.StationId = UnderscoreToBlank(CutText(TextFrom(mode, 7), 20));
    } else if (first5 == "/FAST") {
        Run.RunMode = RunModeFaxTimedWait;
        Modem.ConnectWaitSeconds = 20;
    } else if (mode == "/FZYX") {
        Run.RunMode = RunModeFaxAnswered;
        Run.Dialect = FaxDialect::Zyxel;
    } else if (first5 == "/SEND") {
        Run.RunMode = RunModeSend;
    } else if (mode == "/INIT") {
        Run.RunMode = RunModeInit;
    } else if (mode == "/RING") {
        Run.RunMode = RunModeRing;
    } else if (first5 == "/HOST") {
        Run.RunMode = RunModeHost;
        const std::size_t colon = mode.find(':');
        Run.IdleLimitMinutes = colon == Text::npos ? 0 : static_cast<uint16_t>(TextToNumber(mode.substr(colon + 1)));
    } else {
        return false;
    }
    return true;
}

void CheckFaxDirectories()
{
    // A mode that takes calls must be able to keep a fax: that is found out
    // now, before the modem is set up, not once a caller has been answered.
    if (const int code = DirectoryWriteError(Run.FaxPath); code != 0) {
        logshow("Fax directory [" + Run.FaxPath + "] cannot be written: " + std::strerror(code));
        ExitProgram(ErrorlevelFailure);
    }
    if (Run.HomeDir == Run.FaxPath) return;
    if (const int code = DirectoryWriteError(Run.HomeDir); code != 0) {
        logshow("Home directory [" + Run.HomeDir + "] cannot be written: " + std::strerror(code));
        ExitProgram(ErrorlevelFailure);
    }
}

void RunSendMode(const Text& mode)
{
    // The maximum send speed named after "/SEND:".
    if (mode.size() > 5 && mode[5] == ':') {
        const Text speed = TextFrom(mode, 7);
        const int row = SendSpeedRow(speed);
        if (row < 0) {
            logshow("Bad fax send DCE [" + speed + "]");
            ExitProgram(ErrorlevelNone);
        }
        Run.MaxSendSpeed = static_cast<uint8_t>(row);
    }

    logwrite("win32 send fax mode " + mode + " [" + VersionTag + "]  port [" + Serial.PortText + "]");
    ShowFaxPanel();
    statusscreen();
    Modem.ResetModemOnExit = true;

    Settings.AlignScanLines = false;
    Run.FaxFilename = Parameter(2);
    Text number = CutText(UpperCase(Parameter(3)), 60);
    for (char& c : number) {
        if (c == '.') c = ',';
        if (c == '+') c = '-';
    }
    Run.FaxTelephoneNumber = number;
    if (Run.FaxTelephoneNumber == "GO") {
        Run.ManualDial = true;
        Run.FaxTelephoneNumber = "Manual Dial";
    }
    const Text& shown = Run.FaxTelephoneNumber;
    Text last36 = shown.size() > 36 ? shown.substr(shown.size() - 36) : shown;
    ShowField(FieldPanelTitle, " " + PadBlank(last36, 36));
    Text line = CutText("file [" + Run.FaxFilename, 85);
    line = CutText(line + "]  phone [", 95);
    line = CutText(line + Run.FaxTelephoneNumber, 155);
    logwrite(CutText(line + "]", 156));

    if (Run.PositionalCount != 3) {
        window(1, 1, 80, 25);
        setcolor(ColourGrey);
        clrscr();
        writeln("Invalid command line parameters.");
        writeln("");
        Text all;
        for (std::size_t i = 1; i <= ParameterCount(); ++i) all += "[" + Parameter(i) + "] ";
        writeln(CutText(all, MaxTextLength));
        writeln("");
        const Text counts = "pcount=" + NumberToText(Run.PositionalCount) + " paramcount=" + NumberToText(ParameterCount());
        writeln(counts);
        setcolor(ColourYellowOnBlue);
        writeln("ORLIX /SEND:maxdce filename phonenumber");
        setcolor(ColourNormal);
        logwrite("Invalid command line parameters. " + counts + ", expected: ORLIX /SEND:maxdce filename phonenumber");
        ExitProgram(ErrorlevelNone);
    }

    AnalyseSendFile();
    Run.TotalNumberOfPages = Pages.TotalNumberOfPages;
    // From here the status file speaks for this run, not for an earlier one.
    StoreSendStatusLogged();
    if (Settings.SendBanner) CreateHeaders();

    PrepareSendModem();
    SendSession();
    ExitProgram(ErrorlevelNone);
}

void StartProgram(int argc, char** argv)
{
    TakeCommandLine(argc, argv);
    // The usage and the version need neither console nor settings.
    if (ShowUsageOrVersion()) EndRun(ErrorlevelNone);
    InitialiseRun();
    ApplySwitches();

    if (ParameterCount() == 0) {
        setcolor(ColourGrey);
        std::fflush(stdout);
        std::fputs("\a", stdout);
        std::fflush(stdout);
        writeln(Text("[") + ProgramTitle + "]  Consult documentation for command line syntax!");
        EndRun(ErrorlevelNone);
    }

    writeln("");
    olcrttransparent(Settings.Monochrome ? ColourGrey : ColourGreyOnCyan, ' ');

    const Text mode = UpperCase(Parameter(1));
    if (UsesCommandLineConfiguration(mode))
        CommandLineConfiguration();
    else
        ReadConfigFile();

    CompleteSettings();

    if (!Serial.PortDefined) ExitWithReason("A port has not been defined in ORLIX.CNF", ErrorlevelNone);

    // The log opens before the port: a port that cannot be opened is
    // explained in it, under the run's header.
    if (Settings.LogEnabled) logopen();
    openport(Serial.PortId);
    LoadHostLibrary();  // only with /WC; the port is open now
    if (Settings.DteSpeed < 1) Settings.DteSpeed = getdte();
    logwrite("Port " + Serial.PortId + ", Initial DTE " + NumberToText(Settings.DteSpeed));
    ResetElapsed();

    if (!SelectMode(mode)) {
        writeln("Invalid switch [" + mode + "]");
        writeln("Consult the ORLIX documentation.");
        logwrite("Invalid switch [" + mode + "]");
        ExitProgram(ErrorlevelNone);
    }

    // Host mode with calls (/RING, /HOST) and the receive modes store faxes.
    const bool receives = Run.RunMode == RunModeRing || Run.RunMode == RunModeHost ||
                          (Run.RunMode >= RunModeFax && Run.RunMode <= RunModeFaxClass1);
    if (receives) CheckFaxDirectories();

    if (Run.RunMode >= RunModeInit) {
        statusscreen();
        hostloop();
        ExitProgram(ErrorlevelNone);
    }
    if (Run.RunMode == RunModeSend) RunSendMode(mode);

    // Fax receive on a call another program has answered.
    Modem.CallActive = true;
    ShowFaxPanel();
    statusscreen();
    // The speed is checked before it is set: a port that reports no speed is
    // never given speed 0 (the line's hang-up on this platform).
    if (Settings.DteSpeed < 1) {
        writeln("Cannot determine link speed.");
        logwrite("unable to detect port dte");
        terminate(ErrorlevelFailure);
    }
    setdtespeed(Settings.DteSpeed);
    Modem.ResetModemOnExit = true;
    ReceiveSession();
    ExitProgram(ErrorlevelNone);
}
