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

#include <cstdint>

namespace {

// The door counts 18.2 ticks a second, not the timer's 18.2065, in extended precision.
constexpr long double TicksPerSecond = 18.2L;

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

int32_t ElapsedSeconds(uint32_t stamp) {
    // An interval that spans midnight is counted across the wrap, as the tick timer counts it; without this the
    // time left would grow and the idle limit and the refresh would stop after midnight.
    uint32_t ticks = TicksSince(stamp);
    return static_cast<int32_t>(static_cast<long double>(ticks) / TicksPerSecond);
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
