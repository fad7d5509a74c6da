#include "platform/Idle.h"

#include "platform/Bus.h"
#include "platform/Clock.h"
#include "platform/Exit.h"
#include "platform/Terminal.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

IdleState Idle;

// Quiet polls in a row before the virtual PC sleeps. Small enough that a waiting loop sleeps almost at once, large
// enough that a loop which reads a few registers between two useful steps is not put to sleep between them.
static constexpr int64_t NsPerMs = 1000000, NsPerSecond = 1000000000;
static constexpr int QuietLimit = 48;
// While the code is busy, the host sources are still serviced every so many platform calls.
static constexpr uint32_t PumpInterval = 256;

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

void PlatformCall() {
    CheckSignals();
    if (Idle.PumpEveryCall || ++Idle.CallsSincePump >= PumpInterval) {
        Idle.CallsSincePump = 0;
        ServiceHost(0);
    }
}

void NoteActivity() {
    Idle.QuietPolls = 0;
}

void NoteQuery() {
    if (++Idle.QuietPolls < QuietLimit) return;
    Idle.QuietPolls = 0;
    WaitForSomething();
}

bool ServiceHost(int timeoutMs) {
    // A source's service raises interrupts, and their handlers make platform calls: those must not service the
    // sources again from inside the first round.
    if (Idle.Servicing) return false;
    Idle.Servicing = true;
    pollfd fds[IdleState::MaxSources];
    int owner[IdleState::MaxSources];
    int n = 0;
    // The wait is timed in nanoseconds: a paced transmitter at 115,200 baud needs service every 87 microseconds,
    // far finer than poll()'s milliseconds.
    int64_t timeoutNs = static_cast<int64_t>(timeoutMs) * NsPerMs;
    int64_t now = HostNs();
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
    // The sysop's screen is brought up to date before the virtual PC sleeps, and at most once per pump while it
    // runs, not once per cell.
    TerminalRefresh();
    int ready = 0;
    bool interrupted = false;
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
    if (any) NoteActivity();
    TakeInterrupts();
    // A signal that woke the poll ends the program only now: its exit procedures drain the ports, and that needs
    // this round finished, or every later round would be refused as re-entered and the drain would spin on
    // devices that are never serviced.
    if (interrupted) CheckSignals();
    return any;
}

void WaitForSomething() {
    ++Idle.Blocks;
    if (Clock.TestClock) {
        if (!ServiceHost(0) && Clock.AutoAdvance) AdvanceTestTicks(1);
        TakeInterrupts();
        return;
    }
    ServiceHost(MsUntilNextTick());
}
