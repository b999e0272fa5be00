// The idle check of host mode: exit semaphores, the idle time limit and the
// scheduled events, with the pending-event screen.
#pragma once
#include <cstdint>

#include "console/console.h"
#include "base/text.h"

// Runs once when waiting begins, every ten seconds while idle and after the
// statistics are reset. Returns when nothing is due; otherwise it ends the
// run (semaphore, idle limit, event, or Esc on the pending-event screen).
void idlecheck();

// Minutes to the next event as the board is told them in a hand-off: 1440
// ("a day away") when no check with events has run.
int16_t HandOffEventMinutes();

// The minute of the day of a clock reading: hour * 60 + minute.
uint16_t MinuteOfDay(const TimeParts& t);

// Minutes from `now` to `time` (both minutes of the day), the next day when
// the time has passed already: 0..1439.
int MinutesUntil(uint16_t time, uint16_t now);

// The errorlevel an exit semaphore's name carries: the characters from the
// fifth up to the first "." as a number (EXIT12.SEM gives 12), 0 when they
// are not one.
int SemaphoreErrorlevel(const Text& name);
