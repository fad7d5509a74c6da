// How the virtual PC waits. The system polls, as DOS programs do; the host must not burn a core while it polls.
// Every platform call counts as a poll; a query that finds nothing new (no key, no line byte, no tick change)
// counts as quiet. A run of quiet polls means the code is waiting, and the virtual PC then blocks in poll() on
// every host source until one is ready or the next tick is due.
#pragma once

#include <csignal>
#include <cstdint>

// A host endpoint behind a device: the sysop's terminal, a line's socket, pty or tty, or a scripted line.
struct HostSource {
    void* Device = nullptr;
    // The descriptor to wait on and the events wanted now; -1 (or no events) when there is nothing to wait on.
    int (*Prepare)(void* device, short& events) = nullptr;
    // Moves what it can between the host and the device without blocking; revents is 0 when called on a pump
    // rather than after poll() reported the descriptor.
    void (*Service)(void* device, short revents) = nullptr;
    // Host nanoseconds (HostNs) at which the device needs service by itself (a paced transmitter), or -1.
    int64_t (*Deadline)(void* device) = nullptr;
    // Called before the virtual PC sleeps, and at most once per round of service while it runs: a screen brings
    // itself up to date here rather than once per cell.
    void (*BeforeWait)(void* device) = nullptr;
    // At the program's end: host nanoseconds by which what the device still holds for the wire should have gone
    // out (a paced transmitter's last characters, a serial device's queue), or -1 when it holds nothing.
    int64_t (*Finishing)(void* device) = nullptr;
    // Hands the host, without waiting, what the device already holds for it (a line's output), at the start of a
    // round: the caller's bytes go out before the sysop's screen is redrawn.
    void (*Flush)(void* device) = nullptr;
    // At the program's very end, after the last round: the host end is given back as the program found it.
    void (*Finished)(void* device) = nullptr;
};

inline volatile sig_atomic_t NoSignalRaised = 0;

// The parts of the machine that the idle wait serves but sits below: each registers itself when it is reset, so
// that the wait names none of them. This is the board's wiring, not a device's state: resetting the idle wait
// keeps it.
struct IdleWiring {
    void (*TakeInterrupts)() = nullptr; // the CPU takes the requests that a round of service raised
    void (*CheckSignals)() = nullptr;   // a signal that arrived ends the program through its exit procedures
    // The flag the signal handlers raise: the platform calls look at it themselves and call CheckSignals only
    // when it is up, since a driver makes a platform call at every register access. Until the exit procedures
    // wire their own, it is a flag that nothing raises.
    const volatile sig_atomic_t* SignalRaised = &NoSignalRaised;
    // The wait for the next BIOS tick when nothing is ready; without it a wait is one round of service.
    void (*WaitForTick)() = nullptr;
    // The test clock: its time stands still while the code runs, so spacings in time are counted in calls instead.
    bool (*TimeStandsStill)() = nullptr;
};
extern IdleWiring IdleWires;

struct IdleState {
    static constexpr int MaxSources = 24;
    HostSource Sources[MaxSources];
    int SourceCount;
    int QuietPolls;          // quiet queries since the last activity
    uint32_t CallsUnchanged; // platform calls since the last activity
    uint32_t CallsSincePump;
    int64_t LastRoundNs; // host time of the last round of host service
    bool PumpEveryCall;  // tests: service the devices at every platform call
    bool Servicing;      // a round of host service is running; the device code it calls must not start another
    // A line took the first bytes of an answer after a quiet spell: they go to the host at the next look at the
    // host sources, not a round (up to a millisecond) or the program's next wait later.
    bool FlushSoon;
    uint64_t Blocks; // how often the virtual PC slept in poll()
    uint64_t Sleeps; // rounds of host service that waited on the host: the process's wake-ups
};
extern IdleState Idle;

void IdleReset();

bool AddHostSource(const HostSource& source);
void RemoveHostSource(void* device);

// Quiet polls in a row before the virtual PC sleeps. Small enough that a waiting loop sleeps almost at once, large
// enough that a loop which reads a few registers between two useful steps is not put to sleep between them.
constexpr int IdleQuietLimit = 48;
// Platform calls without anything new before the virtual PC sleeps even though the program writes registers or
// reads ones that waiting cannot change: a loop of such work that never sees anything happen is waiting after all.
constexpr uint32_t IdleWorkLimit = 4096;
// While the code is busy, the host sources are still serviced: the clock is looked at every so many platform
// calls (see PlatformCall).
constexpr uint32_t IdlePumpInterval = 256;

// For a stand-in of several platform calls in one step (PortTransmitCycles): whether the round that the count of
// calls makes due would find its spacing not yet passed, and so only hand the lines' output to the host when a
// line asked for that (RoundFlush), serving nothing else.
bool RoundOnlyFlushes();
void RoundFlush();

// The rare halves of the calls below: a round of host service that may be due, and the sleep of a program that
// waits. Called only from them.
void PlatformCallRound();
void IdleSleep();

// Called by every platform call: signals, periodic pumping of the host sources. A driver makes a platform call at
// every register access, so the common case (no signal, no round due) is told here without a call.
inline void PlatformCall() {
    if (*IdleWires.SignalRaised && IdleWires.CheckSignals) IdleWires.CheckSignals();
    if (!Idle.PumpEveryCall && ++Idle.CallsSincePump < IdlePumpInterval) return;
    PlatformCallRound();
}
// Something changed: a key, a byte, a tick, an interrupt. The code is not waiting.
inline void NoteActivity() {
    Idle.QuietPolls = 0;
    Idle.CallsUnchanged = 0;
}
// A query found nothing new. After enough of them in a row the virtual PC blocks until something can happen.
inline void NoteQuery() {
    if (++Idle.QuietPolls >= IdleQuietLimit || ++Idle.CallsUnchanged >= IdleWorkLimit) IdleSleep();
}
// A read of a register that only the program's own writes change, and a write to the machine: the program is
// working, not waiting, so neither counts as a quiet poll, and a write ends the run of quiet polls before it. A
// long enough stretch of either with nothing new still sleeps in the end.
inline void NoteSteadyQuery() {
    // Opening a UART reads its registers dozens of times in a row (detection, saving its state); none of those
    // reads can show anything new however long the virtual PC waits, so they must not send it to sleep until the
    // next tick in the middle of the open.
    if (++Idle.CallsUnchanged >= IdleWorkLimit) IdleSleep();
}
inline void NoteWork() {
    // A program that writes to the machine is working: the quiet polls it made before were steps of that work
    // (the status reads of opening and closing a port, the tick reads of its start), not a wait.
    Idle.QuietPolls = 0;
    if (++Idle.CallsUnchanged >= IdleWorkLimit) IdleSleep();
}

// A line's output had gone quiet and now holds new bytes; see IdleState::FlushSoon.
inline void NoteOutputAfterQuiet() {
    Idle.FlushSoon = true;
}

// One round of host service: poll() every source for at most timeoutMs (0: do not wait), let each move its
// bytes, then take the interrupts that raised. Returns true when a source had something.
bool ServiceHost(int timeoutMs);

// The program ends: serves the host sources until each has sent what it held, but no longer than the latest time
// they gave when asked first, so a caller who stopped reading cannot keep the program from ending; then each
// source's Finished step.
void FinishHost();

// Blocks until a host source is ready or the next tick is due (the clock's registered wait).
void WaitForSomething();
