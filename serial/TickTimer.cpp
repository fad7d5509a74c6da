#include "serial/TickTimer.h"

#include "platform/core/Clock.h"
#include "serial/SerialState.h"

static_assert(TicksPerDay == static_cast<int32_t>(BiosTicksPerDay), "the BIOS wraps its counter at one day");

namespace {

// The counter as one consistent 32-bit value: the platform's read is never torn by the timer interrupt.
int32_t Now() {
    return static_cast<int32_t>(Serial.ReadTicks ? Serial.ReadTicks() : ReadTickCount());
}

} // namespace

void TimerInit() {
    Serial.ReadTicks = ReadTickCount;
}

void TimerStart(TickTimer& timer, int32_t ticks) {
    // No timer runs longer than a day: the wrap test below can tell only one midnight apart.
    if (ticks > TicksPerDay) ticks = TicksPerDay;
    timer.Start = Now();
    timer.Expire = timer.Start + ticks;
}

bool TimerExpired(TickTimer timer) {
    int32_t now = Now();
    if (now > timer.Expire) return true;
    // A count below the start means the counter passed midnight since then.
    if (now < timer.Start) return now + TicksPerDay > timer.Expire;
    return false;
}

uint32_t TicksSince(uint32_t stamp) {
    uint32_t now = ReadTickCount();
    return now >= stamp ? now - stamp : now + static_cast<uint32_t>(TicksPerDay) - stamp;
}
