#include "platform/core/Bus.h"

#include "platform/core/Idle.h"

#include <cstring>

BusState Bus;

// The CPU's interrupt acknowledge line, wired to the interrupt controller on the board. A reset of the bus keeps
// the wiring.
static bool (*Acknowledge)(uint8_t& vector) = nullptr;
// Whether any unmasked request is latched: the controller's answer without the cost of an acknowledge.
static bool (*Requesting)() = nullptr;

void ConnectInterruptController(bool (*acknowledge)(uint8_t& vector), bool (*requesting)()) {
    Acknowledge = acknowledge;
    Requesting = requesting;
}

void BusReset() {
    IdleWires.TakeInterrupts = TakeInterrupts;
    Bus = BusState{};
    Bus.InterruptFlag = true;
}

// Every port access finds its device in one look-up: the table is rebuilt whenever a claim comes or goes.
static void IndexClaims() {
    std::memset(Bus.ClaimOf, 0, sizeof Bus.ClaimOf);
    for (int i = 0; i < Bus.ClaimCount; ++i)
        for (uint32_t port = Bus.Claims[i].First; port < Bus.Claims[i].First + Bus.Claims[i].Count && port < 65536;
             ++port)
            if (!Bus.ClaimOf[port]) Bus.ClaimOf[port] = static_cast<uint8_t>(i + 1);
}

bool ClaimPorts(const IoClaim& claim) {
    if (Bus.ClaimCount == BusState::MaxClaims) return false;
    Bus.Claims[Bus.ClaimCount++] = claim;
    IndexClaims();
    return true;
}

void ReleasePorts(void* device) {
    int kept = 0;
    for (int i = 0; i < Bus.ClaimCount; ++i)
        if (Bus.Claims[i].Device != device) Bus.Claims[kept++] = Bus.Claims[i];
    Bus.ClaimCount = kept;
    IndexClaims();
}

size_t PortTransmitCycles(uint16_t base, uint8_t vector, const uint8_t* bytes, size_t count) {
    if (!Bus.InterruptFlag || Bus.InHandler || Idle.PumpEveryCall) return 0;
    uint8_t index = Bus.ClaimOf[base];
    if (!index) return 0;
    const IoClaim& claim = Bus.Claims[index - 1];
    if (!claim.TransmitSteady || !claim.TransmitCycles || claim.First != base) return 0;
    bool steady = false;
    size_t taken = 0;
    while (taken < count) {
        if (*IdleWires.SignalRaised) break;
        // An idle sleep inside a cycle would make it another cycle: such a byte goes the exact way.
        if (Idle.CallsUnchanged + TransmitCycle::AccessesBeforeInterrupt >= IdleWorkLimit) break;
        // Each cycle ends in the state it began in, so the steady state is asked again only after a round, whose
        // flush may have told the UART of room.
        if (!steady && !claim.TransmitSteady(claim.Device, vector)) break;
        steady = true;
        // The access at which the count of calls makes a round of host service due. The cycles wholly before it go
        // at once; the one it falls in goes alone.
        uint32_t roundAt = IdlePumpInterval - Idle.CallsSincePump;
        size_t before = (roundAt - 1) / TransmitCycle::Accesses;
        size_t want = 1, got = 0;
        if (before > 0) {
            want = count - taken < before ? count - taken : before;
            got = claim.TransmitCycles(claim.Device, bytes + taken, want, nullptr);
            Idle.CallsSincePump += static_cast<uint32_t>(got) * TransmitCycle::Accesses;
        } else {
            // A round whose spacing has not passed only flushes the lines' output when asked to: before the THR
            // write or after it, as the access falls. A round that would serve the host sources inside the cycle
            // goes the exact way.
            if (!RoundOnlyFlushes()) break;
            bool roundFirst = roundAt <= TransmitCycle::AccessesBeforeInterrupt;
            got = claim.TransmitCycles(claim.Device, bytes + taken, 1, roundFirst ? RoundFlush : nullptr);
            if (got == 1) {
                if (!roundFirst) RoundFlush();
                Idle.CallsSincePump = TransmitCycle::Accesses - roundAt;
                steady = false;
            }
        }
        if (got == 0) break;
        taken += got;
        Idle.QuietPolls = TransmitCycle::QuietPollsAfter;
        Idle.CallsUnchanged = TransmitCycle::CallsUnchangedAfter;
        Bus.InterruptsTaken += got;
        Bus.TransmitCycles += got;
        // The cycle's last read is IER, a register that only the program's writes change.
        Bus.SteadyRead = true;
        if (got < want) break; // the line takes no more as it is
    }
    return taken;
}

InterruptHandler GetVector(uint8_t vector) {
    return Bus.Vectors[vector];
}

void SetVector(uint8_t vector, InterruptHandler handler) {
    Bus.Vectors[vector] = handler;
}

bool DisableInterrupts() {
    TakeInterrupts();
    bool previous = Bus.InterruptFlag;
    Bus.InterruptFlag = false;
    return previous;
}

void RestoreInterrupts(bool previous) {
    Bus.InterruptFlag = previous;
    TakeInterrupts();
}

void TakeInterrupts() {
    // Inside a handler or an interrupt-free section nothing is taken: most of a driver's register accesses are
    // made there.
    if (!Bus.InterruptFlag || Bus.InHandler) return;
    // No unmasked request is latched in either controller, so none can be presented. This is the common case at
    // nearly every platform call and after nearly every handler, so it is told without an acknowledge cycle.
    while (Bus.InterruptFlag && !Bus.InHandler) {
        if (Requesting && !Requesting()) return;
        uint8_t vector = 0;
        if (!Acknowledge || !Acknowledge(vector)) return;
        InterruptHandler handler = Bus.Vectors[vector];
        ++Bus.InterruptsTaken;
        NoteActivity();
        if (!handler) continue; // an empty vector acts as a bare IRET; the request stays in service until an EOI
        // The CPU clears IF on entry and IRET restores it.
        Bus.InHandler = true;
        Bus.InterruptFlag = false;
        handler();
        Bus.InterruptFlag = true;
        Bus.InHandler = false;
    }
}
