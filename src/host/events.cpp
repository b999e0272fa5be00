#include "host/events.h"

#include <unistd.h>

#include "console/console.h"
#include "console/log.h"
#include "console/status.h"
#include "host/hostlink.h"
#include "host/hostloop.h"
#include "modem/modem.h"
#include "platform/runend.h"
#include "serial/serial.h"
#include "base/settings.h"

namespace {

constexpr int MinutesPerDay = 1440;
constexpr int PendingMinutes = 3;       // an event closer than this takes over the screen
constexpr int16_t CatchingUp = -1;      // NextEventMinutes while a missed event is caught up
constexpr uint8_t KeyEsc = 27;

Text TwoDigits(int n)
{
    return PadZero(NumberToText(n), 2);
}

// Step 1: an exit semaphore in the home directory ends the run with the
// errorlevel its name carries; the modem is not reset.
void CheckSemaphore()
{
    SearchRecord found;
    findfirst(Run.HomeDir + "/EXIT*.SEM", 0, found);
    if (SearchError != 0) return;
    olcrttransparent(ColourGrey, 255);
    statusscreen();
    writeln("Exit semaphore [" + found.Name + "]");
    unlink((Run.HomeDir + "/" + found.Name).c_str());
    const int errorlevel = SemaphoreErrorlevel(found.Name);
    logwrite("host exit semaphore, errorlevel " + NumberToText(errorlevel));
    ExitProgram(static_cast<uint16_t>(errorlevel));
}

// Step 4: the idle limit, counted from the start minute, and midnight. A run
// that began in the first minute after midnight is not ended by the midnight
// rule in that same minute.
void CheckIdleLimit(uint16_t now)
{
    const uint16_t limit = Run.IdleLimitMinutes;
    if (limit == 0) return;
    const bool reached = static_cast<int>(now) - static_cast<int>(HostLoop.StartMinute) == limit;
    const bool midnight = now == 0 && HostLoop.StartMinute != 0;
    if (!reached && !midnight) return;
    olcrttransparent(ColourGrey, 255);
    statusscreen();
    writeln("Idle time limit reached.");
    logwrite("idle [" + NumberToText(limit) + "] minutes");
    busyout();
    keepline();
    ExitProgram(ErrorlevelIdleLimit);
}

void DrawPendingScreen(const ScheduledEvent& event)
{
    olcrttransparent(ColourGreyOnCyan, ' ');
    clearscreen();
    statusscreen();
    pendingeventpanel();
    ShowField(FieldEventErrorlevel, PadBlank(NumberToText(event.Errorlevel), 3));
    ShowField(FieldEventTime, TwoDigits(event.Time / 60) + ":" + TwoDigits(event.Time % 60) + ":59");
}

// Step 10: the event is due within three minutes (or was missed). The line
// is busied out and the run ends with the event's errorlevel at second 59
// of its minute, or at once for a missed one; Esc ends it with 0.
[[noreturn]] void RunPendingEvent(ScheduledEvent event, bool catchingUp)
{
    DrawPendingScreen(event);
    busyout();
    if (catchingUp) {
        writeln("CATCHING UP ON MISSED EVENT...");
        event.Time = MinuteOfDay(gettime());
    }
    int shownSecond = -1;
    for (;;) {
        while (keypressed()) {
            if (readkey() == KeyEsc) {
                writeln("Program aborted.");
                logwrite("Program aborted.");
                terminate(ErrorlevelNone);
            }
        }
        const TimeParts now = gettime();
        if (now.Second != shownSecond) {
            ShowField(FieldEventClock, ClockText(now));
            shownSecond = now.Second;
        }
        // Second 59 of the event's minute, or past it: a wait that woke late
        // (a loaded machine) must not let the event go by for a day.
        const int ahead = MinutesUntil(event.Time, MinuteOfDay(now));
        if (catchingUp || (ahead == 0 && now.Second == 59) || ahead >= PendingMinutes) break;
        keywait(NextSecondAt());
    }
    Statistics.PendingEventTime = NoPendingEvent;
    StoreStatistics();
    logwrite("event exit with errorlevel [" + NumberToText(event.Errorlevel) + "]");
    keepline();
    terminate(event.Errorlevel);
}

}  // namespace

uint16_t MinuteOfDay(const TimeParts& t)
{
    return static_cast<uint16_t>(t.Hour * 60 + t.Minute);
}

int MinutesUntil(uint16_t time, uint16_t now)
{
    return time >= now ? time - now : MinutesPerDay - (now - time);
}

int SemaphoreErrorlevel(const Text& name)
{
    const std::size_t dot = name.find('.');
    const Text digits = dot == Text::npos ? TextFrom(name, 5) : (dot > 4 ? name.substr(4, dot - 4) : Text());
    return TextToNumber(digits);
}

int16_t HandOffEventMinutes()
{
    return HostCall.NextEventMinutes == 0 ? static_cast<int16_t>(MinutesPerDay) : HostCall.NextEventMinutes;
}

void idlecheck()
{
    CheckSemaphore();
    const int eventCount = Settings.EventCount < MaxEvents ? Settings.EventCount : MaxEvents;
    if (eventCount == 0) ShowField(FieldBoxNextEvent, "None scheduled");

    const uint16_t now = MinuteOfDay(gettime());
    CheckIdleLimit(now);
    if (eventCount == 0) return;

    int next = 0;
    int16_t minutes = MinutesPerDay;
    for (int i = 0; i < eventCount; ++i) {
        ScheduledEvent& e = Settings.Events[i];
        e.LastRun = static_cast<int16_t>(MinutesUntil(e.Time, now));
        if (e.LastRun < minutes) {
            minutes = e.LastRun;
            next = i;
        }
    }

    if (Settings.Events[next].Time != Statistics.PendingEventTime) {
        if (Statistics.PendingEventTime != NoPendingEvent) {
            for (int i = 0; i < eventCount; ++i) {
                if (Settings.Events[i].Time == Statistics.PendingEventTime) {
                    next = i;
                    minutes = CatchingUp;
                    break;
                }
            }
        }
        Statistics.PendingEventTime = Settings.Events[next].Time;
        StoreStatistics();
    }
    HostCall.NextEventMinutes = minutes;

    ShowField(FieldBoxNextEvent, PadBlank(NumberToText(minutes), 5) + " minutes");
    if (minutes >= PendingMinutes) return;
    RunPendingEvent(Settings.Events[next], minutes == CatchingUp);
}
