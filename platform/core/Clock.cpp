#include "platform/core/Clock.h"

#include "platform/core/Bus.h"
#include "platform/core/Idle.h"

#include <cstring>
#include <ctime>

ClockState Clock;

// Ticks per second as a fraction: 1,193,180 Hz from the timer chip divided by 65,536.
static constexpr uint64_t TickNumerator = 1193180;
static constexpr uint64_t TickDenominator = 65536 * 1000ULL; // per millisecond

// The idle wait's wait for the next tick. With the test clock nothing sleeps: when no host source is ready the
// clock moves on by one tick, so that waits on the clock end without real time passing.
static void WaitForTick() {
    if (Clock.TestClock) {
        if (!ServiceHost(0) && Clock.AutoAdvance) AdvanceTestTicks(1);
        TakeInterrupts();
        return;
    }
    ServiceHost(MsUntilNextTick());
}

void ClockReset() {
    std::memset(&Clock, 0, sizeof Clock);
    IdleWires.WaitForTick = WaitForTick;
    IdleWires.TimeStandsStill = [] { return Clock.TestClock; };
}

static uint64_t MsToTicks(uint64_t ms) {
    return ms * TickNumerator / TickDenominator;
}

void ClockUseTestClock(uint32_t ticks) {
    Clock.TestClock = true;
    Clock.AutoAdvance = true;
    SetTestTicks(ticks);
}

void SetTestTicks(uint32_t ticks) {
    // The first millisecond at which the counter shows ticks.
    Clock.TestMs = (static_cast<uint64_t>(ticks) * TickDenominator + TickNumerator - 1) / TickNumerator;
}

void AdvanceTestTicks(uint32_t ticks) {
    uint64_t target = MsToTicks(Clock.TestMs) + ticks;
    Clock.TestMs = (target * TickDenominator + TickNumerator - 1) / TickNumerator;
}

void AdvanceTestMs(uint64_t ms) {
    Clock.TestMs += ms;
}

static uint64_t HostMsSinceMidnight() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The local offset from UTC changes only with daylight saving; look it up once a minute.
    static time_t cachedMinute = -1;
    static long offset = 0;
    if (ts.tv_sec / 60 != cachedMinute) {
        cachedMinute = ts.tv_sec / 60;
        tm local;
        localtime_r(&ts.tv_sec, &local);
        offset = local.tm_gmtoff;
    }
    int64_t seconds = (static_cast<int64_t>(ts.tv_sec) + offset) % 86400;
    if (seconds < 0) seconds += 86400;
    return static_cast<uint64_t>(seconds) * MsPerSecond + static_cast<uint64_t>(ts.tv_nsec / NsPerMs);
}

uint32_t TicksOfDay(uint64_t msSinceMidnight) {
    // At the timer's rate a day lasts 1,573,042.5 ticks, but the BIOS starts a new day when the count reaches
    // 1,573,040. The last ticks of the day keep the day's last count, so the counter wraps once, at midnight.
    uint64_t ticks = MsToTicks(msSinceMidnight);
    return static_cast<uint32_t>(ticks < BiosTicksPerDay ? ticks : BiosTicksPerDay - 1);
}

static uint32_t CurrentTicks() {
    // The test clock runs on without days; its count wraps where the BIOS's does.
    if (Clock.TestClock) return static_cast<uint32_t>(MsToTicks(Clock.TestMs) % BiosTicksPerDay);
    return TicksOfDay(HostMsSinceMidnight());
}

uint32_t ReadTickCount() {
    PlatformCall();
    TakeInterrupts();
    uint32_t ticks = CurrentTicks();
    if (ticks != Clock.LastTicks) {
        Clock.LastTicks = ticks;
        NoteActivity();
    } else {
        NoteQuery();
        ticks = CurrentTicks();
        Clock.LastTicks = ticks;
    }
    return ticks;
}

int MsUntilNextTick() {
    uint64_t ms = Clock.TestClock ? Clock.TestMs : HostMsSinceMidnight();
    uint64_t next = MsToTicks(ms) + 1;
    uint64_t due = (next * TickDenominator + TickNumerator - 1) / TickNumerator;
    return static_cast<int>(due > ms ? due - ms : 0);
}

void DelayMs(unsigned ms) {
    PlatformCall();
    TakeInterrupts();
    if (Clock.TestClock) {
        // Test time passes in steps of at most one tick, so the devices see it pass as they would.
        uint64_t end = Clock.TestMs + ms;
        while (Clock.TestMs < end) {
            uint64_t step = end - Clock.TestMs < 55 ? end - Clock.TestMs : 55;
            Clock.TestMs += step;
            ServiceHost(0);
        }
        NoteActivity();
        return;
    }
    int64_t end = HostMs() + ms;
    for (int64_t now = HostMs(); now < end; now = HostMs())
        ServiceHost(static_cast<int>(end - now));
    NoteActivity();
}
