// How the virtual PC waits. The system polls, as DOS programs do; the host must not burn a core while it polls.
// Every platform call counts as a poll; a query that finds nothing new (no key, no line byte, no tick change)
// counts as quiet. A run of quiet polls means the code is waiting, and the virtual PC then blocks in poll() on
// every host source until one is ready or the next tick is due.
#pragma once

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
};

struct IdleState {
    static constexpr int MaxSources = 24;
    HostSource Sources[MaxSources];
    int SourceCount;
    int QuietPolls; // quiet queries since the last activity
    uint32_t CallsSincePump;
    bool PumpEveryCall; // tests: service the devices at every platform call
    bool Servicing;     // a round of host service is running; the device code it calls must not start another
    uint64_t Blocks;    // how often the virtual PC slept in poll()
};
extern IdleState Idle;

void IdleReset();

bool AddHostSource(const HostSource& source);
void RemoveHostSource(void* device);

// Called by every platform call: signals, periodic pumping of the host sources.
void PlatformCall();
// Something changed: a key, a byte, a tick, an interrupt. The code is not waiting.
void NoteActivity();
// A query found nothing new. After enough of them in a row the virtual PC blocks until something can happen.
void NoteQuery();

// One round of host service: poll() every source for at most timeoutMs (0: do not wait), let each move its
// bytes, then take the interrupts that raised. Returns true when a source had something.
bool ServiceHost(int timeoutMs);

// Blocks until a host source is ready or the next tick is due; with the test clock, advances it by one tick
// instead of sleeping when nothing is ready, so that waits on the clock end without real time passing.
void WaitForSomething();
