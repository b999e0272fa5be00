#include "host/hostloop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <random>

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "host/answer.h"
#include "host/datacall.h"
#include "host/events.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "serial/serial.h"
#include "base/settings.h"

StatisticsRecord Statistics;
HostLoopRecord HostLoop;

namespace {

constexpr uint8_t KeyAlt = 0;
constexpr uint8_t KeyCtrlA = 1;
constexpr uint8_t KeyEnter = 13;
constexpr uint8_t KeyCtrlR = 18;
constexpr uint8_t KeyEsc = 27;

constexpr int BoxInnerWidth = 33;
constexpr int BoxInnerHeight = 15;
constexpr int BoxColumns = 46;       // the box's left column is 1..46
constexpr int BoxRowsFree = 16;      // the box's top row is 1..ScreenRows-16
constexpr int IdleCheckSeconds = 10;
constexpr int IdlePassMs = 1000;     // a pass of the idle loop: its two 500 ms pauses

std::mt19937 BoxRandom;

// Class 2.0: every negotiation report on (session parameters, the remote's
// capabilities, its identity, NSF).
constexpr const char* NegotiationReportsCommand = "AT+FNR=1,1,1,1";

void PutWord(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t GetWord(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Writes the record as the whole of the file. Returns 0 or the error code.
int WriteStatisticsFile(const Text& file, const StatisticsRecord& record)
{
    uint8_t bytes[StatisticsRecordSize];
    StatisticsToBytes(record, bytes);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    ssize_t written = ::write(fd, bytes, sizeof bytes);
    int error = written == static_cast<ssize_t>(sizeof bytes) ? 0 : (written < 0 ? errno : EIO);
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

// The record is written back when the run ends; a failure there is shown
// but does not change the run's errorlevel (a caller may be waiting on it).
void StoreStatisticsAtShutdown()
{
    const Text file = StatisticsFileName();
    int error = WriteStatisticsFile(file, Statistics);
    if (error != 0) writeln("Error [" + NumberToText(error) + "] writing [" + file + "]");
}

// Start step 1: the statistics record from ORLIX.DAT, rebuilt when the file
// is missing, empty or shorter than one record.
void LoadStatistics()
{
    const Text file = StatisticsFileName();
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT) {
            IoCheck.IoErrorFile = file;
            IoCheck.LastIoResult = errno;
            CheckIoError("opening");
        }
        uint8_t bytes[StatisticsRecordSize];
        ssize_t got = 0;
        if (fd >= 0) {
            got = read(fd, bytes, sizeof bytes);
            int error = got < 0 ? errno : 0;
            close(fd);
            if (error != 0) RuntimeIoError(error, file);
            if (got == static_cast<ssize_t>(sizeof bytes)) {
                Statistics = StatisticsFromBytes(bytes);
                return;
            }
        }
        writeln("Rebuilding ORLIX.DAT.");
        resetstatistics();
    }
}

// True when the init strings leave the modem in Class 2.0: the last
// +FCLASS= among them selects 2.0.
bool InitSelectsClass20()
{
    const Text select = "+FCLASS=";
    for (int i = std::min<int>(Settings.InitStringCount, MaxInitStrings) - 1; i >= 0; --i) {
        const Text line = UpperCase(Settings.InitStrings[i]);
        const std::size_t at = line.rfind(select);
        if (at != Text::npos) return line.compare(at + select.size(), 3, "2.0") == 0;
    }
    return false;
}

// Start steps 2-4: DTR toggle, DTE speed, then every init string in order;
// a string the modem does not accept ends the run with errorlevel 1 after
// hanging up. A Class 2.0 modem is then asked for every negotiation report
// (its default is none): the caller's session parameters (+FCS) decide how
// the pages are stored. A modem that refuses it still answers the call.
void InitializeModem()
{
    dtrtoggle();
    setdtespeed(Settings.DteSpeed);
    Modem.ResetModemOnExit = true;
    setstatus("Initializing modem");
    for (int i = 0; i < Settings.InitStringCount && i < MaxInitStrings; ++i) {
        Modem.ModemOk = sendcommand(Settings.InitStrings[i]);
        if (!Modem.ModemOk) {
            writeln("Modem initialization failure.");
            logwrite("cannot initialize host mode");
            disconnect(false);
            terminate(ErrorlevelFailure);
        }
    }
    if (InitSelectsClass20() && !sendcommand(NegotiationReportsCommand))
        logwrite("negotiation reports refused [" + Text(NegotiationReportsCommand) + "]");
    writeln("Modem initialized successfully.");
}

// The idle screen: blank, the statistics box at its place.
void DrawIdleScreen()
{
    olcrttransparent(ColourGrey, ' ');
    statsbox(HostLoop.BoxColumn, HostLoop.BoxRow);
}

void ShowBoxClock(const TimeParts& t)
{
    ShowField(FieldBoxClock, ClockText(t));
}

// The box goes to a new random place: columns 1..46, rows 1..ScreenRows-16.
void MoveBox()
{
    drawbox(HostLoop.BoxColumn, HostLoop.BoxRow, BoxInnerWidth, 0, 0, BoxInnerHeight);
    std::uniform_int_distribution<int> column(1, BoxColumns);
    std::uniform_int_distribution<int> row(1, Run.ScreenRows - BoxRowsFree);
    HostLoop.BoxColumn = column(BoxRandom);
    HostLoop.BoxRow = row(BoxRandom);
    statsbox(HostLoop.BoxColumn, HostLoop.BoxRow);
}

// The answering step (`answerSent`: the answer command has gone out
// already); when it comes back the call was not taken and the idle screen
// returns.
void AnswerAndResume(bool answerSent)
{
    answercall(answerSent);
    DrawIdleScreen();
    HostLoop.LastSecond = 61;
}

void ForceAnswer()
{
    logwrite("Ctrl-A, Force Answer");
    sendstring(Settings.AnswerCommand + "\r", 100);
    AnswerAndResume(true);
}

// What the keys do, on the status line when another key is pressed.
constexpr const char* HostKeysHelp = "Keys: Ctrl-A answer, Enter logon, Ctrl-R reset, Esc end, Alt exit";

void AltKey()
{
    olcrttransparent(ColourGrey, 255);
    const int scanCode = readkey();
    if (scanCode < FirstAltScanCode || scanCode >= FirstAltScanCode + AltKeyCount) return;
    const uint8_t errorlevel = Settings.AltKeyErrorlevels[scanCode - FirstAltScanCode];
    if (errorlevel == 1) return;
    statusscreen();
    const Text pressed = Text("<Alt-") + AltKeyLetters[scanCode - FirstAltScanCode] + "> pressed.";
    writeln(pressed);
    logwrite(pressed);
    terminate(errorlevel);
}

[[noreturn]] void LocalLogon()
{
    olcrttransparent(ColourGrey, 255);
    statusscreen();
    logwrite("local logon");
    WriteHandOffFile(DataCallFileName(), LocalLogonLine());
    busyout();
    keepline();
    ExitProgram(ErrorlevelLocalLogon);
}

void HandleKey()
{
    switch (readkey()) {
    case KeyAlt: AltKey(); break;
    case KeyCtrlA: ForceAnswer(); break;
    case KeyEnter: LocalLogon();
    case KeyCtrlR:
        resetstatistics();
        statsbox(HostLoop.BoxColumn, HostLoop.BoxRow);
        idlecheck();
        break;
    case KeyEsc:
        if (!KeyFromSignal()) logwrite("Esc pressed: the run ends");
        olcrttransparent(ColourGrey, 255);
        statusscreen();
        terminate(ErrorlevelNone);
    default:
        // Ctrl-C is a key here, not the interrupt signal.
        setstatus(HostKeysHelp);
        break;
    }
}

// A new second: once in each ten seconds the box moves (or shows the time) and the idle
// check runs; a moving box shows the time every second.
void Tick(const TimeParts& now)
{
    if (TenSecondWorkDue(HostLoop.LastSecond, now.Second)) {
        if (Settings.MovingIdleBox)
            MoveBox();
        else
            ShowBoxClock(now);
        idlecheck();
    }
    if (Settings.MovingIdleBox) ShowBoxClock(now);
    HostLoop.LastSecond = now.Second;
}

// The idle loop sleeps until the modem sends, a key is pressed, a signal
// comes, or the next second with work: every second while a moving box's
// clock is on the terminal, else the second after the next multiple of ten
// (the box and the idle check run once in each ten seconds).
int64_t NextPassAt()
{
    const TimeParts t = gettime();
    if (t.Second != HostLoop.LastSecond) return monoms();   // a new second is here already
    const int64_t nextSecond = monoms() + (1000 - t.Milliseconds) + 1;
    if (ScreenOnTerminal() && Settings.MovingIdleBox) return nextSecond;
    int seconds = 1;
    while (!TenSecondWorkDue(t.Second, (t.Second + seconds) % 60)) ++seconds;
    return nextSecond + int64_t(seconds - 1) * 1000;
}

}  // namespace

bool TenSecondWorkDue(int lastSecond, int second)
{
    if (lastSecond < 0 || lastSecond >= 60 || second < 0 || second >= 60) return false;
    if (lastSecond % IdleCheckSeconds == 0) return true;
    for (int s = (lastSecond + 1) % 60; s != second; s = (s + 1) % 60)
        if (s % IdleCheckSeconds == 0) return true;
    return false;
}

void StatisticsToBytes(const StatisticsRecord& record, uint8_t* bytes)
{
    for (int i = 0; i < 8; ++i) bytes[i] = record.Lead[i];
    PutWord(bytes + 8, record.DataCalls);
    PutWord(bytes + 10, record.ReceivedFaxes);
    PutWord(bytes + 12, record.AbortedFaxes);
    PutWord(bytes + 14, record.MailCrashCalls);
    PutWord(bytes + 16, record.PendingEventTime);
    PutWord(bytes + 18, record.VoiceCalls);
}

StatisticsRecord StatisticsFromBytes(const uint8_t* bytes)
{
    StatisticsRecord r;
    for (int i = 0; i < 8; ++i) r.Lead[i] = bytes[i];
    r.DataCalls = GetWord(bytes + 8);
    r.ReceivedFaxes = GetWord(bytes + 10);
    r.AbortedFaxes = GetWord(bytes + 12);
    r.MailCrashCalls = GetWord(bytes + 14);
    r.PendingEventTime = GetWord(bytes + 16);
    r.VoiceCalls = GetWord(bytes + 18);
    return r;
}

Text StatisticsFileName()
{
    return Run.HomeDir + "/ORLIX.DAT";
}

void resetstatistics()
{
    const Text file = StatisticsFileName();
    const StatisticsRecord fresh;
    int error = WriteStatisticsFile(file, fresh);
    if (error != 0) RuntimeIoError(error, file);
    Statistics = fresh;
}

void StoreStatistics()
{
    const Text file = StatisticsFileName();
    int error = WriteStatisticsFile(file, Statistics);
    if (error != 0) RuntimeIoError(error, file);
}

Text LocalLogonLine()
{
    return ShellWord(Run.HomeDir + "/EXEBBS.BAT") + " LOCAL " + ShellWord(Serial.PortId) + " " +
           NumberToText(HandOffEventMinutes());
}

void hostloop()
{
    // /RING goes on waiting in host mode after its call, so it keeps the
    // statistics as /HOST does.
    if (Run.RunMode != RunModeInit) {
        LoadStatistics();
        ShutdownHook = StoreStatisticsAtShutdown;
    }
    InitializeModem();
    if (Run.RunMode == RunModeInit) terminate(ErrorlevelNone);

    const TimeParts start = gettime();
    Log.LastLogTime = ClockText(start);
    HostLoop.StartMinute = MinuteOfDay(start);
    HostLoop.LastSecond = 61;
    HostLoop.BoxColumn = 1;
    HostLoop.BoxRow = 1;
    BoxRandom.seed(static_cast<std::mt19937::result_type>(std::time(nullptr) ^ (monoms() << 8)));
    cursoroff();
    if (Settings.WcOnlineLink) setstatus("ORLIX: Waiting for calls");
    DrawIdleScreen();
    if (Run.RunMode == RunModeRing) {
        sendstring(Settings.AnswerCommand + "\r", 100);
        AnswerAndResume(true);
    }
    if (Settings.ScreenMode != 0) setstatus("Waiting for calls");
    idlecheck();

    for (;;) {
        const TimeParts now = gettime();
        if (now.Second != HostLoop.LastSecond) Tick(now);
        while (keypressed()) HandleKey();
        uint8_t b = 0;
        if (peekbyte(b)) {
            if (b == 'R' || b == '2') {
                AnswerAndResume(false);
            } else {
                readbyte(b);
                // One byte a pass; without /PH a pass lasts its two pauses,
                // in which keys and signals are still taken at once.
                if (!Settings.NoIdleSleep) keywait(monoms() + IdlePassMs);
            }
            continue;
        }
        rwait(NextPassAt());
    }
}
