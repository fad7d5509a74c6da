// The BIOS tick counter at 0040:006C and the millisecond delay.
//
// The PC's timer interrupt advances the counter 1,193,180 / 65,536 times a second and the BIOS resets it to 0 when
// it reaches one day's count, 1,573,040. The virtual PC derives it from the host's local time since midnight, or
// from a test clock that tests set and advance by hand.
#pragma once

#include "platform/core/HostTime.h"

#include <cstdint>

constexpr uint32_t BiosTicksPerDay = 1573040;

struct ClockState {
    bool TestClock;     // the counter comes from TestMs instead of the host's time
    bool AutoAdvance;   // with the test clock: an idle wait moves it on by one tick
    uint64_t TestMs;    // test clock: milliseconds since midnight, never wrapped
    uint32_t LastTicks; // the last value read, to tell a tick change (activity) from a quiet read
};
extern ClockState Clock;

// Resets to the host clock. ClockUseTestClock switches to the test clock at the given tick count, auto-advancing.
void ClockReset();
void ClockUseTestClock(uint32_t ticks);
void SetTestTicks(uint32_t ticks);
void AdvanceTestTicks(uint32_t ticks);
void AdvanceTestMs(uint64_t ms);

// The counter at a host time of day, in milliseconds since midnight.
uint32_t TicksOfDay(uint64_t msSinceMidnight);

// The whole 32-bit counter, read as one consistent value.
uint32_t ReadTickCount();

// Milliseconds until the BIOS counter next changes (0 to 55).
int MsUntilNextTick();

// Waits ms milliseconds. The virtual PC sleeps on the host while it goes on serving its devices; with the test
// clock the time passes at once.
void DelayMs(unsigned ms);
