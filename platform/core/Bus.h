// The virtual PC's CPU side: the I/O port space, the interrupt vector table and the CPU's interrupt flag.
//
// Interrupts are taken synchronously on the one thread, at the platform calls: every PortIn, PortOut, a
// RestoreInterrupts that re-enables, a tick read, a delay, a key poll and a console call is a point between two
// instructions where a pending, unmasked request runs its vector's handler, with the flag cleared, as a real CPU
// would take it.
#pragma once

#include "platform/core/Idle.h"

#include <cstddef>
#include <cstdint>

using InterruptHandler = void (*)();

// A device's claim on a range of I/O ports. Offsets passed to the callbacks are relative to First.
struct IoClaim {
    uint16_t First = 0;
    uint16_t Count = 0;
    void* Device = nullptr;
    uint8_t (*Read)(void* device, uint16_t offset) = nullptr;
    void (*Write)(void* device, uint16_t offset, uint8_t value) = nullptr;
    // A UART that can stand in for whole steady transmit cycles of bytes (see PortTransmitCycles). TransmitSteady:
    // the UART is in the steady state and its interrupt would be taken alone through vector. TransmitCycles: the
    // cycles of the first of the bytes, as many as its line takes as it is; returns how many. With beforeSend, the
    // run is of one byte, and a round of host service that falls before its THR write is run through beforeSend
    // once the byte is known to be taken.
    bool (*TransmitSteady)(void* device, uint8_t vector) = nullptr;
    size_t (*TransmitCycles)(void* device, const uint8_t* bytes, size_t count, void (*beforeSend)()) = nullptr;
};

// The register accesses of one byte that an interrupt-driven driver sends with its transmitter idle: IER on with
// the transmitter-empty interrupt, LSR, THR; then in the handler IIR, LSR, IER off, IIR, the EOI to the primary
// 8259A, and IER read, cleared and rewritten. In the steady state every one of them reads the same value and
// leaves the same state, byte after byte.
namespace TransmitCycle {
constexpr uint32_t Accesses = 11;
// The accesses before the interrupt is taken, each of which counts towards the idle wait's limits; the THR write
// is the last of them.
constexpr uint32_t AccessesBeforeInterrupt = 3;
// What the idle wait's counters read after the cycle, whatever they read before: the interrupt is activity, and
// the handler's seven accesses after its first two (which find activity too) leave them here.
constexpr int QuietPollsAfter = 0;
constexpr uint32_t CallsUnchangedAfter = 7;
} // namespace TransmitCycle

struct BusState {
    static constexpr int MaxClaims = 32;
    IoClaim Claims[MaxClaims];
    int ClaimCount;
    uint8_t ClaimOf[65536]; // for each port, 1 + the index of the claim that covers it, or 0
    InterruptHandler Vectors[256];
    bool InterruptFlag; // the CPU's IF: true while interrupts may be taken
    bool InHandler;     // a handler is running; handlers never nest
    uint64_t InterruptsTaken;
    uint64_t TransmitCycles; // bytes that went as one whole transmit cycle (PortTransmitCycles)
    // Set by a device's read callback when the value can change only by the program's own writes (a UART's
    // IER, LCR, MCR, scratch or divisor): such a read is register work, not a poll that waits for the host.
    bool SteadyRead;
    // Tests: told of every register access with its value, and of the accesses a transmit cycle stood in for.
    void (*Trace)(uint16_t port, uint8_t value, bool write);
};
extern BusState Bus;

// Resets the bus to a machine with no devices, every vector empty and interrupts enabled.
void BusReset();

// Devices register their ports at start-up; a port that no device claims reads 0xFF, as an empty bus does.
bool ClaimPorts(const IoClaim& claim);
void ReleasePorts(void* device);

InterruptHandler GetVector(uint8_t vector);
void SetVector(uint8_t vector, InterruptHandler handler);

// An interrupt-free section: DisableInterrupts returns the previous flag, RestoreInterrupts puts it back, so
// sections nest and only the outermost restore re-enables.
bool DisableInterrupts();
void RestoreInterrupts(bool previous);

// The interrupt controller answers the CPU's acknowledge: true, with the vector, when a request is to be taken.
void ConnectInterruptController(bool (*acknowledge)(uint8_t& vector), bool (*requesting)());
// Takes every pending interrupt that the flag and the controllers allow. Called by the platform calls; the
// devices call it after they change an interrupt line from outside a platform call (host input at idle).
void TakeInterrupts();

// Most of a driver's register accesses are made inside its handler or an interrupt-free section, where nothing can
// be taken: those are told apart here without a call.
inline void TakeInterruptsAtAccess() {
    if (Bus.InterruptFlag && !Bus.InHandler) TakeInterrupts();
}

// Bytes' whole transmit cycles (TransmitCycle above), each in one step, for a driver whose port is in the steady
// state: with the CPU's interrupts on and none pending, no signal raised, no idle sleep falling inside a cycle's
// accesses and no round of host service but one that only flushes the lines' output, the UART at base takes each
// byte onto its line and answers as its eleven accesses would have, the interrupt through vector counted as taken.
// Returns how many of the bytes went so, from the first; it stops, with nothing of that byte changed, at the first
// byte for which any of that differs: the driver then makes its accesses one by one.
size_t PortTransmitCycles(uint16_t base, uint8_t vector, const uint8_t* bytes, size_t count);

// A register access is a platform call with an interrupt point before and after it. A driver makes one at every
// register access, eleven for every byte it sends, so the common case is built into the caller.
inline uint8_t PortIn(uint16_t port) {
    PlatformCall();
    TakeInterruptsAtAccess();
    uint8_t value = 0xFF;
    Bus.SteadyRead = false;
    if (uint8_t index = Bus.ClaimOf[port]) {
        const IoClaim& claim = Bus.Claims[index - 1];
        if (claim.Read) value = claim.Read(claim.Device, static_cast<uint16_t>(port - claim.First));
    }
    if (Bus.Trace) Bus.Trace(port, value, false);
    if (Bus.SteadyRead)
        NoteSteadyQuery();
    else
        NoteQuery();
    TakeInterruptsAtAccess();
    return value;
}

inline void PortOut(uint16_t port, uint8_t value) {
    PlatformCall();
    TakeInterruptsAtAccess();
    if (uint8_t index = Bus.ClaimOf[port]) {
        const IoClaim& claim = Bus.Claims[index - 1];
        if (claim.Write) claim.Write(claim.Device, static_cast<uint16_t>(port - claim.First), value);
    }
    if (Bus.Trace) Bus.Trace(port, value, true);
    NoteWork();
    TakeInterruptsAtAccess();
}
