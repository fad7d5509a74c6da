#include "platform/core/Idle.h"

#include "platform/core/HostTime.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

IdleState Idle;
IdleWiring IdleWires;

// A round of host service runs once the spacing has passed since the last. A round costs the host a poll() and a
// write per line, so rounds are spaced in time rather than in calls: a fast loop of register accesses then hands
// the host its bytes in large writes. With the test clock, whose time stands still while the code runs, the
// rounds are counted in calls (IdlePumpInterval).
static constexpr int64_t PumpSpacingNs = 1000000;

void IdleReset() {
    Idle = IdleState{};
}

bool AddHostSource(const HostSource& source) {
    if (Idle.SourceCount == IdleState::MaxSources) return false;
    Idle.Sources[Idle.SourceCount++] = source;
    return true;
}

void RemoveHostSource(void* device) {
    int kept = 0;
    for (int i = 0; i < Idle.SourceCount; ++i)
        if (Idle.Sources[i].Device != device) Idle.Sources[kept++] = Idle.Sources[i];
    Idle.SourceCount = kept;
}

static void ActOnSignals() {
    if (IdleWires.CheckSignals) IdleWires.CheckSignals();
}

static bool TimeStandsStill() {
    return IdleWires.TimeStandsStill && IdleWires.TimeStandsStill();
}

static void TakeRaisedInterrupts() {
    if (IdleWires.TakeInterrupts) IdleWires.TakeInterrupts();
}

static void FlushSources() {
    Idle.FlushSoon = false;
    for (int i = 0; i < Idle.SourceCount; ++i)
        if (Idle.Sources[i].Flush) Idle.Sources[i].Flush(Idle.Sources[i].Device);
}

void PlatformCallRound() {
    if (!Idle.PumpEveryCall) {
        Idle.CallsSincePump = 0;
        // The first bytes of an answer go out now, alone: the caller sees the answer begin while the program
        // still writes the rest, which the rounds and the wait then hand over in large writes.
        RoundFlush();
        if (RoundOnlyFlushes()) return;
    }
    ServiceHost(0);
}

bool RoundOnlyFlushes() {
    return !Idle.PumpEveryCall && !Idle.Servicing && !TimeStandsStill() && HostNs() - Idle.LastRoundNs < PumpSpacingNs;
}

void RoundFlush() {
    if (Idle.FlushSoon && !Idle.Servicing) FlushSources();
}

void IdleSleep() {
    Idle.QuietPolls = 0;
    Idle.CallsUnchanged = 0;
    WaitForSomething();
}

bool ServiceHost(int timeoutMs) {
    // A source's service raises interrupts, and their handlers make platform calls: those must not service the
    // sources again from inside the first round.
    if (Idle.Servicing) return false;
    Idle.Servicing = true;
    // What the lines hold goes to the host first, before they are asked what to wait on: a line whose output has
    // all gone waits for input only, and the poll does not return at once for room it no longer needs.
    FlushSources();
    pollfd fds[IdleState::MaxSources];
    int owner[IdleState::MaxSources];
    int n = 0;
    // The wait is timed in nanoseconds: a paced transmitter at 115,200 baud needs service every 87 microseconds,
    // far finer than poll()'s milliseconds.
    int64_t timeoutNs = static_cast<int64_t>(timeoutMs) * NsPerMs;
    int64_t now = HostNs();
    Idle.LastRoundNs = now;
    for (int i = 0; i < Idle.SourceCount; ++i) {
        const HostSource& s = Idle.Sources[i];
        if (s.Deadline) {
            int64_t due = s.Deadline(s.Device);
            if (due >= 0) {
                int64_t wait = due > now ? due - now : 0;
                if (wait < timeoutNs) timeoutNs = wait;
            }
        }
        if (!s.Prepare) continue;
        short events = 0;
        int fd = s.Prepare(s.Device, events);
        if (fd < 0 || events == 0) continue;
        fds[n] = pollfd{fd, events, 0};
        owner[n++] = i;
    }
    // The sysop's screen is brought up to date after the caller's bytes went out, before the virtual PC sleeps,
    // and at most once per round while it runs, not once per cell.
    for (int i = 0; i < Idle.SourceCount; ++i)
        if (Idle.Sources[i].BeforeWait) Idle.Sources[i].BeforeWait(Idle.Sources[i].Device);
    int ready = 0;
    bool interrupted = false;
    if (timeoutNs > 0) ++Idle.Sleeps;
    if (n > 0 || timeoutNs > 0) {
        timespec timeout{static_cast<time_t>(timeoutNs / NsPerSecond), static_cast<long>(timeoutNs % NsPerSecond)};
        ready = ppoll(fds, static_cast<nfds_t>(n), &timeout, nullptr);
        interrupted = ready < 0 && errno == EINTR;
    }
    // Every source is serviced, ready or not: a scripted line has no descriptor, and a device whose deadline came
    // must run without one.
    bool any = ready > 0;
    short revents[IdleState::MaxSources] = {};
    for (int k = 0; k < n; ++k)
        revents[owner[k]] = ready > 0 ? fds[k].revents : 0;
    for (int i = 0; i < Idle.SourceCount; ++i)
        if (Idle.Sources[i].Service) Idle.Sources[i].Service(Idle.Sources[i].Device, revents[i]);
    Idle.Servicing = false;
    // A round that slept is counted from its end: the program that wakes gets the whole spacing for its work, and its
    // answer goes to the host in one write when it next waits.
    if (timeoutNs > 0) Idle.LastRoundNs = HostNs();
    if (any) NoteActivity();
    TakeRaisedInterrupts();
    // A signal that woke the poll ends the program only now: its exit procedures drain the ports, and that needs
    // this round finished, or every later round would be refused as re-entered and the drain would spin on
    // devices that are never serviced.
    if (interrupted) ActOnSignals();
    return any;
}

void WaitForSomething() {
    ++Idle.Blocks;
    if (IdleWires.WaitForTick)
        IdleWires.WaitForTick();
    else
        ServiceHost(0);
}

static void FinishSources() {
    for (int i = 0; i < Idle.SourceCount; ++i)
        if (Idle.Sources[i].Finished) Idle.Sources[i].Finished(Idle.Sources[i].Device);
}

static void SendWhatIsHeld() {
    // Test time moves only when the program waits; at its end it no longer does.
    if (TimeStandsStill()) {
        ServiceHost(0);
        return;
    }
    auto latest = [] {
        int64_t until = -1;
        for (int i = 0; i < Idle.SourceCount; ++i) {
            const HostSource& s = Idle.Sources[i];
            int64_t due = s.Finishing ? s.Finishing(s.Device) : -1;
            if (due > until) until = due;
        }
        return until;
    };
    int64_t bound = latest();
    for (;;) {
        ServiceHost(0);
        int64_t now = HostNs();
        if (latest() < 0 || now >= bound) return;
        // The wait ends early at a source's own deadline (the next character due) or when a line can take bytes.
        int64_t ms = (bound - now + NsPerMs - 1) / NsPerMs;
        ServiceHost(static_cast<int>(ms));
    }
}

void FinishHost() {
    SendWhatIsHeld();
    FinishSources();
}
