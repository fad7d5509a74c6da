// The set-up side of the UART driver: the default addresses, detection, the port record and its buffers, the
// port slot and interrupt entry, the vector and the 8259A mask, and putting back on close what was found.
#include "platform/core/Bus.h"
#include "platform/core/Pic.h"
#include "serial/PortLayer.h"
#include "serial/SerialState.h"
#include "serial/UartDriver.h"
#include "serial/UartRegisters.h"

#include <type_traits>

#include <cstring>

using namespace Uart8250;

namespace {

struct ComAddress {
    uint16_t Base;
    uint8_t Irq;
    uint8_t Vector;
};

// A COM port at its address and IRQ, on the vector the BIOS gave the IRQ (every COM port's IRQ is the primary's).
constexpr ComAddress ComAt(uint16_t base, uint8_t irq) {
    return ComAddress{base, irq, static_cast<uint8_t>(PrimaryVectorBase + irq)};
}
constexpr ComAddress StandardCom(int index) {
    return ComAt(ComPorts::Base[index], ComPorts::Irq[index]);
}

// COM1 to COM8 as the driver starts: the standard PC addresses, and the multiport cards' for COM5 to COM8.
static_assert(ComIndexCount == ComPorts::Count);
constexpr ComAddress StandardComTable[ComIndexCount] = {
    StandardCom(0), StandardCom(1), StandardCom(2), StandardCom(3),
    StandardCom(4), StandardCom(5), StandardCom(6), StandardCom(7),
};

// COM3 and COM4 differ between PS/2 machines and the rest; the open picks one set at every open of either.
constexpr uint8_t Com3Index = 2;
constexpr uint8_t Com4Index = 3;
constexpr ComAddress Ps2Com3 = ComAt(ComPorts::Ps2Com3Base, ComPorts::Ps2Com3Irq);
constexpr ComAddress Ps2Com4 = ComAt(ComPorts::Ps2Com4Base, ComPorts::Ps2Com4Irq);
constexpr ComAddress StandardCom3 = StandardCom(Com3Index);
constexpr ComAddress StandardCom4 = StandardCom(Com4Index);
constexpr uint8_t UsePs2Set = 0;
constexpr uint8_t UseStandardSet = 1;
constexpr uint8_t ChooseByMachine = 2;

constexpr uint16_t SmallestBuffer = 10;
constexpr uint16_t LargestBuffer = 65521;
constexpr uint8_t DefaultXon = 0x11;
constexpr uint8_t DefaultXoff = 0x13;
constexpr uint8_t NoSlot = 0;

uint16_t At(uint16_t base, uint16_t reg) {
    return static_cast<uint16_t>(base + reg);
}

void StoreDefaults(uint8_t comIndex, const ComAddress& a) {
    Serial.DefaultBase[comIndex] = a.Base;
    Serial.DefaultIrq[comIndex] = a.Irq;
    Serial.DefaultVector[comIndex] = a.Vector;
}

void ApplyCom3Com4Rule(uint8_t comIndex) {
    if (comIndex != Com3Index && comIndex != Com4Index) return;
    bool ps2;
    switch (Com3Com4AddressMode) {
    case UsePs2Set: ps2 = true; break;
    case UseStandardSet: ps2 = false; break;
    case ChooseByMachine: ps2 = IsPs2Machine(); break;
    default: return; // the tables stay as SetPortDefaults left them
    }
    if (comIndex == Com3Index)
        StoreDefaults(comIndex, ps2 ? Ps2Com3 : StandardCom3);
    else
        StoreDefaults(comIndex, ps2 ? Ps2Com4 : StandardCom4);
}

// The mask port and bit of an IRQ; false for a line that neither controller has.
bool IrqMask(uint8_t irq, uint16_t& maskPort, uint8_t& bit) {
    if (irq > PicPorts::HighestIrq) return false;
    if (irq < PicPorts::IrqsPerController) {
        maskPort = PicPorts::PrimaryMask;
        bit = static_cast<uint8_t>(1u << irq);
    } else {
        maskPort = PicPorts::SecondaryMask;
        bit = static_cast<uint8_t>(1u << (irq - PicPorts::IrqsPerController));
    }
    return true;
}

// Reads away the conditions a UART holds: line errors, modem changes, a received byte, a transmitter cause.
void DiscardConditions(uint16_t base) {
    PortIn(At(base, Offset::Lsr));
    PortIn(At(base, Offset::Msr));
    PortIn(At(base, Offset::Rbr));
    PortIn(At(base, Offset::Iir));
}

// Gives back whatever an open has taken so far; buffers and record only if allocated.
void FreePort(ComPort*& port) {
    void* in = port->InBuf;
    void* out = port->OutBuf;
    uint16_t inSize = port->InSize;
    uint16_t outSize = port->OutSize;
    FreeAndNil(in, inSize);
    FreeAndNil(out, outSize);
    void* record = port;
    FreeAndNil(record, sizeof(ComPort));
    port = nullptr;
}

void ReleaseSlotAndEntry(uint8_t slot, uint8_t entry) {
    if (slot != NoSlot) Serial.PortSlots[slot] = nullptr;
    if (entry != NoSlot) Serial.EntryInUse[entry] = false;
}

// Entry j serves the port in slot j: the open takes the lowest free slot and the lowest free entry together, so
// the two numbers always agree.
void ServeEntry(uint8_t entry) {
    // The CPU has cleared its interrupt flag on the way in; the service runs to its end undisturbed.
    if (ComPort* port = Serial.PortSlots[entry]) UartDriver::ServiceUart(port);
}

} // namespace

void UartEntry1() {
    ServeEntry(1);
}
void UartEntry2() {
    ServeEntry(2);
}
void UartEntry3() {
    ServeEntry(3);
}
void UartEntry4() {
    ServeEntry(4);
}

namespace {
constexpr InterruptHandler EntryRoutines[UartEntryCount + 1] = {nullptr, UartEntry1, UartEntry2, UartEntry3,
                                                                UartEntry4};
} // namespace

namespace UartDriver {

InterruptHandler EntryRoutine(uint8_t entry) {
    return entry <= UartEntryCount ? EntryRoutines[entry] : nullptr;
}

void SetPortDefaults(uint8_t comIndex, uint16_t base, uint8_t irq, uint8_t vector) {
    CommStatus = 0;
    // The tables hold eight COM ports; a higher index has no entry to change.
    if (comIndex >= ComIndexCount) return;
    if (base != 0) Serial.DefaultBase[comIndex] = base;
    if (irq != 0) Serial.DefaultIrq[comIndex] = irq;
    if (vector != 0) Serial.DefaultVector[comIndex] = vector;
}

bool UartPresent(uint16_t base) {
    // Bits that every 8250-family UART reads as 0, where an empty bus reads all ones.
    return (PortIn(At(base, Offset::Ier)) & Ier::AlwaysZero) == 0 &&
           (PortIn(At(base, Offset::Iir)) & Iir::AlwaysZero) == 0 &&
           (PortIn(At(base, Offset::Mcr)) & Mcr::AlwaysZero) == 0;
}

bool IerWorks(uint16_t base) {
    uint8_t saved = PortIn(At(base, Offset::Ier));
    PortOut(At(base, Offset::Ier), 0);
    bool works = PortIn(At(base, Offset::Ier)) == 0;
    PortOut(At(base, Offset::Ier), saved);
    return works;
}

uint8_t DetectUart(uint16_t base, bool checkPresence) {
    if (checkPresence && (!UartPresent(base) || !IerWorks(base))) return UartKind::None;
    uint8_t scratch = PortIn(At(base, Offset::Scr));
    PortOut(At(base, Offset::Scr), ScratchPattern);
    if (PortIn(At(base, Offset::Scr)) != ScratchPattern) return UartKind::Uart8250B;
    PortOut(At(base, Offset::Scr), scratch);
    uint8_t before = PortIn(At(base, Offset::Iir));
    PortOut(At(base, Offset::Fcr), static_cast<uint8_t>(Fcr::Enable | Fcr::Trigger14));
    uint8_t after = PortIn(At(base, Offset::Iir));
    // A FIFO that was off is switched off again; one that was on stays on, now at trigger 14.
    if ((before & Iir::FifoBits) != Iir::FifoBits) {
        PortOut(At(base, Offset::Fcr), Fcr::Enable);
        PortOut(At(base, Offset::Fcr), FifoOff);
    }
    switch (after & Iir::FifoBits) {
    case Iir::FifoNone: return UartKind::Uart16450;
    case Iir::FifoBroken: return UartKind::Uart16550;
    case Iir::FifoWorking: return UartKind::Uart16550A;
    default: return UartKind::Undefined; // bits 7-6 read 01: no member of the family does that
    }
}

void SetFifo(uint16_t base, bool enable, uint8_t trigger) {
    // The FIFO is enabled alone first: the 16550A takes a trigger level only while its FIFO is on.
    PortOut(At(base, Offset::Fcr), Fcr::Enable);
    if (!enable) {
        PortOut(At(base, Offset::Fcr), FifoOff);
        return;
    }
    uint8_t level = trigger < 4    ? Fcr::Trigger1
                    : trigger < 8  ? Fcr::Trigger4
                    : trigger < 14 ? Fcr::Trigger8
                                   : Fcr::Trigger14;
    PortOut(At(base, Offset::Fcr), static_cast<uint8_t>(Fcr::Enable | level));
}

void SaveUartRegs(uint16_t base, UartState& state) {
    state.Ier = PortIn(At(base, Offset::Ier));
    state.Mcr = PortIn(At(base, Offset::Mcr));
    state.Lcr = PortIn(At(base, Offset::Lcr));
    // While the latch bit is set, offsets 0 and 1 are the divisor, not RBR and IER.
    bool flag = DisableInterrupts();
    PortOut(At(base, Offset::Lcr), static_cast<uint8_t>(state.Lcr | Lcr::Dlab));
    state.DivisorLow = PortIn(At(base, Offset::Dll));
    state.DivisorHigh = PortIn(At(base, Offset::Dlm));
    PortOut(At(base, Offset::Lcr), state.Lcr);
    RestoreInterrupts(flag);
    if (DetectUart(base, false) == UartKind::Uart16550A) state.Fifo = PortIn(At(base, Offset::Iir));
    for (uint8_t i = 0; i < ComIndexCount; ++i)
        if (Serial.DefaultBase[i] == base) {
            state.OldVector = GetVector(Serial.DefaultVector[i]);
            break;
        }
}

void RestoreUartRegs(uint16_t base, const UartState& state) {
    PortOut(At(base, Offset::Ier), state.Ier);
    PortOut(At(base, Offset::Mcr), state.Mcr);
    bool flag = DisableInterrupts();
    PortOut(At(base, Offset::Lcr), static_cast<uint8_t>(state.Lcr | Lcr::Dlab));
    PortOut(At(base, Offset::Dll), state.DivisorLow);
    PortOut(At(base, Offset::Dlm), state.DivisorHigh);
    PortOut(At(base, Offset::Lcr), state.Lcr);
    RestoreInterrupts(flag);
    if (DetectUart(base, false) == UartKind::Uart16550A) {
        // The saved IIR tells only whether the FIFO was on, not its trigger: it comes back at 8.
        if ((state.Fifo & Iir::FifoBits) == Iir::FifoBits)
            SetFifo(base, true, 8);
        else
            SetFifo(base, false, 0);
    }
    for (uint8_t i = 0; i < ComIndexCount; ++i)
        if (Serial.DefaultBase[i] == base) SetVector(Serial.DefaultVector[i], state.OldVector);
}

void OpenPort(ComPort*& port, uint8_t comIndex, uint16_t inSize, uint16_t outSize) {
    CommStatus = 0;
    port = nullptr;
    // Only COM1 to COM8 have addresses; any other index is a port with no UART.
    if (comIndex >= ComIndexCount) {
        CommStatus = Status::NoUart;
        return;
    }
    if (!InRange(inSize, SmallestBuffer, LargestBuffer) || !InRange(outSize, SmallestBuffer, LargestBuffer)) {
        CommStatus = Status::BadSize;
        return;
    }
    void* record = nullptr;
    if (!TryGetMem(record, sizeof(ComPort))) {
        CommStatus = Status::NoMemory;
        return;
    }
    std::memset(record, 0, sizeof(ComPort));
    port = static_cast<ComPort*>(record);
    // The sizes go in at once, so that a clean-up frees each buffer with the size it was taken with.
    port->InSize = inSize;
    port->OutSize = outSize;
    void* in = nullptr;
    void* out = nullptr;
    bool gotIn = TryGetMem(in, inSize);
    port->InBuf = static_cast<uint8_t*>(in);
    bool gotOut = gotIn && TryGetMem(out, outSize);
    port->OutBuf = static_cast<uint8_t*>(out);
    if (!gotOut) {
        FreePort(port);
        CommStatus = Status::NoMemory;
        return;
    }
    ApplyCom3Com4Rule(comIndex);
    port->Base = Serial.DefaultBase[comIndex];
    port->Vector = Serial.DefaultVector[comIndex];
    port->ComIndex = comIndex;
    // An IRQ that neither 8259A has could never be unmasked or acknowledged: the port cannot work.
    uint16_t maskPort = 0;
    uint8_t maskBit = 0;
    if (!IrqMask(Serial.DefaultIrq[comIndex], maskPort, maskBit) || !UartPresent(port->Base) || !IerWorks(port->Base)) {
        FreePort(port);
        CommStatus = Status::NoUart;
        return;
    }
    SaveUartRegs(port->Base, port->SavedState);
    uint8_t slot = NoSlot;
    for (uint8_t i = 1; i <= PortSlotCount && slot == NoSlot; ++i)
        if (!Serial.PortSlots[i]) slot = i;
    uint8_t entry = NoSlot;
    for (uint8_t i = 1; i <= UartEntryCount && entry == NoSlot; ++i)
        if (!Serial.EntryInUse[i]) entry = i;
    if (slot == NoSlot || entry == NoSlot) {
        FreePort(port);
        CommStatus = Status::NoFreeSlot;
        return;
    }
    Serial.EntryInUse[entry] = true;
    port->IsrEntry = entry;
    port->Slot = slot;
    Serial.PortSlots[slot] = port;

    port->XonChar = DefaultXon;
    port->XoffChar = DefaultXoff;
    port->InHead = port->InTail = port->InBuf;
    port->InEnd = port->InBuf + inSize;
    port->OutHead = port->OutTail = port->OutBuf;
    port->OutEnd = port->OutBuf + outSize;
    port->Options = OptionsAfterOpen;
    port->TxIdle = true;
    port->Buffered = true;
    port->TxIntOn = false;
    port->CloseProc = ClosePort;
    port->ErrorHook = NoErrorHook;
    port->ErrorHookData = nullptr;
    port->AbortCheck = NeverAbort;
    port->PlainCodes = false;
    port->NoScratch = DetectUart(port->Base, false) == UartKind::Uart8250B;
    // The line keeps what the UART is set to and the modem lines what the previous owner left.
    int32_t baud = 0;
    uint8_t parity = 0, dataBits = 0, stopBits = 0;
    UartDriver::GetLine(port, baud, parity, dataBits, stopBits, true);
    port->LineControl = 0;
    bool dtr = false, rts = false;
    UartDriver::GetModemControl(port, dtr, rts);
    port->Irq = Serial.DefaultIrq[comIndex];
    // The record is complete before the vector points at the service.
    UartDriver::DeactivatePort(port, false);
    UartDriver::ActivatePort(port, true);
}

void OpenConfigured(ComPort*& port, uint8_t comIndex, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                    uint16_t inSize, uint16_t outSize, uint16_t options) {
    UartDriver::OpenPort(port, comIndex, inSize, outSize);
    if (CommStatus != 0) return;
    UartDriver::SetLine(port, baud, parity, dataBits, stopBits);
    if (CommStatus != 0) {
        // A refused speed takes the port down completely; the status keeps the reason.
        UartDriver::DeactivatePort(port, true);
        ReleaseSlotAndEntry(port->Slot, port->IsrEntry);
        FreePort(port);
        return;
    }
    port->Options = static_cast<uint16_t>(options | (port->Options & OptionSecondaryIrq));
    bool on = (port->Options & OptionRaiseLinesOnOpen) != 0;
    if (on) port->ModemControl |= Mcr::Dtr | Mcr::Rts;
    UartDriver::SetModemControl(port, on, on);
}

void ClosePort(ComPort*& port) {
    CommStatus = 0;
    if (!port) return;
    UartDriver::DeactivatePort(port, false);
    if (port->Options & OptionRestoreOnClose) {
        RestoreUartRegs(port->Base, port->SavedState);
    } else {
        SetVector(port->Vector, port->SavedState.OldVector);
        port->ModemControl &= static_cast<uint8_t>(~Mcr::Out2);
        PortOut(At(port->Base, Offset::Mcr), port->ModemControl);
    }
    if (port->Options & OptionHangUpOnClose) PortOut(At(port->Base, Offset::Mcr), 0);
    DiscardConditions(port->Base);
    // The port variable may be the port's own slot (CloseAllPorts): the numbers are taken before either is cleared.
    uint8_t slot = port->Slot;
    uint8_t entry = port->IsrEntry;
    FreePort(port);
    ReleaseSlotAndEntry(slot, entry);
}

void SaveState(ComPort* port, UartState& state) {
    SaveUartRegs(port->Base, state);
}

void RestoreState(ComPort* port, const UartState& state) {
    RestoreUartRegs(port->Base, state);
    port->LineStatus = PortIn(At(port->Base, Offset::Lsr));
    port->ModemStatus = PortIn(At(port->Base, Offset::Msr));
    PortIn(At(port->Base, Offset::Rbr));
    PortIn(At(port->Base, Offset::Iir));
}

void ActivatePort(ComPort* port, bool hookVector) {
    bool flag = DisableInterrupts();
    port->IerValue = ReceivingInterrupts;
    PortOut(At(port->Base, Offset::Ier), 0);
    PortOut(At(port->Base, Offset::Ier), ReceivingInterrupts);
    port->LineStatus = PortIn(At(port->Base, Offset::Lsr));
    port->ModemStatus = PortIn(At(port->Base, Offset::Msr));
    PortIn(At(port->Base, Offset::Rbr));
    PortIn(At(port->Base, Offset::Iir));
    port->Irq = Serial.DefaultIrq[port->ComIndex];
    uint16_t maskPort = 0;
    uint8_t maskBit = 0;
    bool haveIrq = IrqMask(port->Irq, maskPort, maskBit);
    if (haveIrq) {
        if (maskPort == PicPorts::SecondaryMask)
            port->Options |= OptionSecondaryIrq;
        else
            port->Options &= static_cast<uint16_t>(~OptionSecondaryIrq);
    }
    if (hookVector) SetVector(port->Vector, EntryRoutine(port->IsrEntry));
    if (haveIrq) {
        PortOut(maskPort, static_cast<uint8_t>(PortIn(maskPort) & ~maskBit));
        // The secondary's requests reach the CPU only through IRQ 2 of the primary.
        if (maskPort == PicPorts::SecondaryMask)
            PortOut(PicPorts::PrimaryMask, static_cast<uint8_t>(PortIn(PicPorts::PrimaryMask) & ~PicPorts::CascadeBit));
    }
    port->ModemControl = static_cast<uint8_t>(PortIn(At(port->Base, Offset::Mcr)) | Mcr::Out2);
    PortOut(At(port->Base, Offset::Mcr), port->ModemControl);
    port->TxIdle = true;
    port->TxIntOn = false;
    RestoreInterrupts(flag);
}

void DeactivatePort(ComPort* port, bool restoreVector) {
    bool flag = DisableInterrupts();
    port->ModemControl &= static_cast<uint8_t>(~Mcr::Out2);
    PortOut(At(port->Base, Offset::Mcr), port->ModemControl);
    PortOut(At(port->Base, Offset::Ier), 0);
    DiscardConditions(port->Base);
    // Masked even when another device shares the IRQ: the port is the one that asked for it.
    uint16_t maskPort = 0;
    uint8_t maskBit = 0;
    if (IrqMask(port->Irq, maskPort, maskBit)) PortOut(maskPort, static_cast<uint8_t>(PortIn(maskPort) | maskBit));
    if (restoreVector) SetVector(port->Vector, port->SavedState.OldVector);
    RestoreInterrupts(flag);
}

} // namespace UartDriver

void ActivateUartDriver() {
    PortDriverTable& t = Serial.Driver;
    // A driver operation defined with other parameters than its slot would be a second overload: the check makes
    // that a compile error instead of a quietly unused function.
#define WARDEN_PORT_ACTIVATE(kind, result, name, parameters, arguments)                                                \
    WARDEN_PORT_DRIVER_##kind(static_assert(std::is_same_v<decltype(&UartDriver::name), decltype(t.name)>);            \
                              t.name = UartDriver::name;)
    WARDEN_PORT_OPERATIONS(WARDEN_PORT_ACTIVATE)
#undef WARDEN_PORT_ACTIVATE
    t.ReportError = ReportError;
}

void UartInit() {
    ActivateUartDriver();
    for (bool& inUse : Serial.EntryInUse)
        inUse = false;
    for (uint8_t i = 0; i < ComIndexCount; ++i)
        StoreDefaults(i, StandardComTable[i]);
    Serial.Driver.PutCharHook = UartDriver::PutChar;
}
