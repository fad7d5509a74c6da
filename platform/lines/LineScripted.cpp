/*
 * Plays the host end of a stream line in memory. Pushed input passes the base class's filters into
 * Pending and then the receiver; sent bytes pass them into Out, and HostWrite moves them to Sent
 * while HostRoom lasts. The calls a test makes to change the line end in TakeInterrupts.
 */
#include "platform/lines/LineScripted.h"

#include "platform/core/Bus.h"

using namespace UartRegs;

void ScriptedLine::Push(std::string_view bytes) {
    FromHost(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TakeInterrupts();
}

void ScriptedLine::PushForced(std::string_view bytes) {
    if (!HasOwner()) return;
    for (char c : bytes)
        OwnerReceive(static_cast<uint8_t>(c));
    TakeInterrupts();
}

void ScriptedLine::PushWithErrors(uint8_t byte, uint8_t lsrErrors) {
    if (HasOwner()) OwnerReceive(byte, lsrErrors);
    TakeInterrupts();
}

void ScriptedLine::PushBreak() {
    if (HasOwner()) OwnerReceive(0, Lsr::Break | Lsr::Framing);
    TakeInterrupts();
}

size_t ScriptedLine::PendingInput() const {
    return Pending.size() - PendingAt;
}

std::string ScriptedLine::TakeSent() {
    std::string sent;
    sent.swap(Sent);
    return sent;
}

void ScriptedLine::SetHostRoom(size_t bytes) {
    HostRoom = bytes;
    FlushOut();
    // The UART is told even when FlushOut moved nothing: Send also refuses with Out empty and
    // HostRoom at 0, so new room alone must restart it.
    if (HasOwner()) OwnerReady();
    TakeInterrupts();
}

void ScriptedLine::SetModemInputs(bool cts, bool dsr, bool ri) {
    Cts = cts;
    Dsr = dsr;
    Ri = ri;
    UpdateModemInputs();
    TakeInterrupts();
}

void ScriptedLine::SetCarrier(bool on) {
    StreamLine::SetCarrier(on);
    TakeInterrupts();
}

void ScriptedLine::CloseHost() {
    HostEnded = true;
    SetCarrier(false);
}

void ScriptedLine::OutputQueued() {
    FlushOut();
}

uint8_t ScriptedLine::ModemInputs() const {
    return static_cast<uint8_t>((Cts ? Msr::Cts : 0) | (Dsr ? Msr::Dsr : 0) | (Ri ? Msr::Ri : 0) |
                                (CarrierOn ? Msr::Dcd : 0));
}

bool ScriptedLine::Send(uint8_t byte) {
    if (!CarrierOn) return true;
    // The scripted host keeps no buffer of its own: a byte waits in the UART until the test makes room.
    FlushOut();
    // Refusing before Encode keeps a retried byte from being filtered twice. With room for 1, a
    // character of three UTF-8 bytes is accepted but leaves 2 in Out, which block the next Send.
    if (!Out.empty() || HostRoom == 0) return false;
    Encode(byte);
    FlushOut();
    return true;
}

void ScriptedLine::Service(short) {
    if (FlushOut() && HasOwner()) OwnerReady();
    DeliverPending();
}

size_t ScriptedLine::HostWrite(const char* data, size_t size) {
    size_t n = size < HostRoom ? size : HostRoom;
    Sent.append(data, n);
    // SIZE_MAX is never counted down. With room for 3, a write of 5 takes 3 and the next returns
    // 0, which ends FlushOut's loop.
    if (HostRoom != SIZE_MAX) HostRoom -= n;
    return n;
}

void ScriptedLine::HangUp() {
    ++HangUps;
    // Called from the UART's MCR write: interrupts wait for the end of that platform call.
    StreamLine::SetCarrier(false);
}

void ScriptedLine::Break(bool on) {
    if (on) ++Breaks;
}

void ScriptedLine::LineFormat(uint16_t divisor, uint8_t lcr) {
    Divisor = divisor;
    Format = lcr;
}
