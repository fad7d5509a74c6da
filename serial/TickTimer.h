// A count-down timer in BIOS clock ticks, measured on the tick counter at 0040:006C, which the BIOS resets to 0 at
// midnight.
#pragma once

#include <cstdint>

// Ticks in 24 hours: 1,193,180 / 65,536 ticks a second.
constexpr int32_t TicksPerDay = 1573040;

struct TickTimer {
    int32_t Start;
    int32_t Expire; // may lie beyond TicksPerDay when the interval spans midnight
};

void TimerStart(TickTimer& timer, int32_t ticks);
// True once the count is strictly later than Expire, allowing for one wrap at midnight.
bool TimerExpired(TickTimer timer);
// Ticks from the stamp to the current count. A stamp taken before midnight lies above the counter after it; the
// interval is then what was left of the day before plus the ticks since, as the timer counts it.
uint32_t TicksSince(uint32_t stamp);
