// The caller's time limit, the idle limit, the two-minute warning and the once-a-second refresh, all measured on
// the BIOS tick counter.
#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Clock.h"
#include "platform/core/Exit.h"
#include "platform/core/NodeEvents.h"
#include "platform/core/NodeStatus.h"
#include "screen/ColourWriter.h"
#include "screen/StatusBar.h"
#include "serial/TickTimer.h"

#include <bit>
#include <cstdint>

namespace {

// The door counts 18.2 ticks a second, not the timer's 18.2065, as the x87's 80-bit extended real holds it: the
// 64-bit significand 0x919999999999999A times 2^-59 (18.2 x 2^59 is ...481.6, rounded to nearest). Only x86 has
// that real as its long double: arm64's is a 128-bit quad and armhf's a plain double, each rounds 18.2 its own way,
// and the whole seconds differ where a quotient lands a hair below a whole number (1092 ticks are 59.99... seconds
// in extended precision, 60 in the others). So the division is done in integers, on every processor alike.
constexpr uint64_t TicksPerSecondSignificand = 0x919999999999999A;
constexpr int TicksPerSecondExponent = -59;

constexpr int32_t IdleLimit = 300;
constexpr int32_t RefreshPeriod = 1;

constexpr char WarningText[] = "\r\nWarning only 2 minutes left!!!\r\n\n";

// Signed 32-bit results that stop at the ends of the range: the fields come from the BBS and may hold anything,
// and a sum that wrapped would turn the most time there is into a large negative time, which ends the caller's
// session at once (or the least time into the most).
int32_t Saturated(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

[[noreturn]] void EndRun() {
    EndDoor();
    Halt(0);
}

} // namespace

int32_t TickSeconds(uint32_t ticks) {
    constexpr uint64_t divisor = TicksPerSecondSignificand;
    constexpr int scale = -TicksPerSecondExponent;
    // ticks x 2^59 / divisor, one bit at a time: the dividend has 91 bits, the quotient fewer than 28, and the
    // remainder stays below the divisor, with the bit shifted out of it carried.
    uint64_t quotient = 0;
    uint64_t remainder = 0;
    for (int bit = 31 + scale; bit >= 0; --bit) {
        uint64_t next = bit >= scale ? (ticks >> (bit - scale)) & 1U : 0;
        bool carry = (remainder >> 63) != 0;
        remainder = (remainder << 1) | next;
        quotient <<= 1;
        if (carry || remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1;
        }
    }
    // The x87 rounds the quotient to 64 significant bits, to nearest, before it is truncated: a quotient in
    // [2^e, 2^(e+1)) lies on steps of 2^(e-63), so the whole seconds come out one more wherever the exact quotient
    // falls short of the next whole number by half a step or less (a tie goes to the whole number, whose
    // significand is even). Short by (divisor - remainder) / divisor; half a step is 2^(e-64). Below 2 seconds a
    // quotient never comes that close (18 / 18.2 is the nearest below 1).
    if (quotient >= 2) {
        int e = static_cast<int>(std::bit_width(quotient)) - 1;
        if (divisor - remainder <= divisor >> (64 - e)) ++quotient;
    }
    return static_cast<int32_t>(quotient);
}

int32_t ElapsedSeconds(uint32_t stamp) {
    // An interval that spans midnight is counted across the wrap, as the tick timer counts it; without this the
    // time left would grow and the idle limit and the refresh would stop after midnight.
    return TickSeconds(TicksSince(stamp));
}

int32_t TimeLeft() {
    return Saturated(int64_t{DropFile.SecondsLeft} - ElapsedSeconds(Door.SessionStamp));
}

int32_t IdleLeft() {
    return IdleLimit - ElapsedSeconds(Door.IdleStamp);
}

int32_t RefreshLeft() {
    return RefreshPeriod - ElapsedSeconds(Door.RefreshStamp);
}

void AdjustTime(int16_t seconds) {
    DropFile.SecondsLeft = Saturated(int64_t{DropFile.SecondsLeft} + seconds);
    SetNodeTimeLeft(TimeLeft());
    if (DropFile.StatusBarOn) DrawStatus(StatusPart::TimeAndMemory);
}

void CheckTimeLimits() {
    if (TimeLeft() <= 0) EndRun();
    if (TimeLeft() <= TimeWarningSeconds && !Door.TimeWarned) {
        Door.TimeWarned = true;
        WriteColour(WarningText);
        PublishNodeEvent(NodeEventKind::TimeNearlyUp);
    }
    // Time added by the sysop arms the warning again for the next time the limit comes near.
    if (TimeLeft() > TimeWarningSeconds && Door.TimeWarned) Door.TimeWarned = false;
    if (IdleLeft() <= 0) EndRun();
    if (RefreshLeft() <= 0) {
        if (DropFile.StatusBarOn) DrawStatus(StatusPart::TimeAndMemory);
        Door.RefreshStamp = ReadTickCount();
    }
}
