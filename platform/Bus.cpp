/*
 * Routes port reads and writes to the device that claimed the port, and runs interrupt handlers
 * around them. A port access makes its platform call, takes waiting interrupts, reaches the
 * device, then takes whatever the access raised. Claims, vectors and the interrupt flag share one
 * state, so a reset starts them over together.
 */
#include "platform/Bus.h"

#include "platform/Idle.h"
#include "platform/Pic.h"

#include <cstring>

BusState Bus;

void BusReset() {
    Bus = BusState{};
    Bus.InterruptFlag = true;
}

bool ClaimPorts(const IoClaim& claim) {
    if (Bus.ClaimCount == BusState::MaxClaims) return false;
    Bus.Claims[Bus.ClaimCount++] = claim;
    return true;
}

// Compacts the table in place and keeps the claims' order, which matters because the first match
// wins a lookup.
void ReleasePorts(void* device) {
    int kept = 0;
    for (int i = 0; i < Bus.ClaimCount; ++i)
        if (Bus.Claims[i].Device != device) Bus.Claims[kept++] = Bus.Claims[i];
    Bus.ClaimCount = kept;
}

static const IoClaim* FindClaim(uint16_t port) {
    for (int i = 0; i < Bus.ClaimCount; ++i) {
        const IoClaim& c = Bus.Claims[i];
        // First 0x3F8 with Count 8 matches port 0x3FF at offset 7, but not 0x400.
        if (port >= c.First && port - c.First < c.Count) return &c;
    }
    return nullptr;
}

uint8_t PortIn(uint16_t port) {
    PlatformCall();
    TakeInterrupts();
    const IoClaim* claim = FindClaim(port);
    uint8_t value = 0xFF;
    if (claim && claim->Read) value = claim->Read(claim->Device, static_cast<uint16_t>(port - claim->First));
    // Each read counts as quiet, so a long polling loop ends up sleeping here; interrupts still
    // waiting afterwards are taken next.
    NoteQuery();
    TakeInterrupts();
    return value;
}

void PortOut(uint16_t port, uint8_t value) {
    PlatformCall();
    TakeInterrupts();
    const IoClaim* claim = FindClaim(port);
    if (claim && claim->Write) claim->Write(claim->Device, static_cast<uint16_t>(port - claim->First), value);
    TakeInterrupts();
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
    // InHandler prevents nesting even if a handler turns the flag back on through
    // RestoreInterrupts.
    while (Bus.InterruptFlag && !Bus.InHandler) {
        uint8_t vector = 0;
        if (!PicTakeInterrupt(vector)) return;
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
