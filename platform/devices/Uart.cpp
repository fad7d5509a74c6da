#include "platform/devices/Uart.h"

#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "platform/core/Idle.h"
#include "platform/core/Pic.h"
#include "platform/core/Uart8250.h"
#include "platform/lines/Line.h"

#include <ctime>

using namespace UartRegs;

namespace {

// The 16550A's receive trigger levels, by FCR bits 7-6.
constexpr uint8_t TriggerLevels[4] = {1, 4, 8, 14};
// The 16550A reports a character time-out when the receive FIFO has held a byte for four character times with
// nothing received or read.
constexpr int TimeoutCharacters = 4;
// Where no device drives the data bus, a read gives all ones.
constexpr uint8_t EmptyBus = 0xFF;
// The shortest spacing of the looks at a transmitter that its interrupt feeds. A wake-up of the host costs more
// than the characters it moves, so at high speeds the transmitter is looked at less often than its FIFO would
// interrupt: the characters due go out in one look, each at its own time or later, never before. 8 ms is 92
// characters at 115,200 baud, well inside the output buffer and the line's own.
constexpr int64_t FedLookSpacingNs = 8 * NsPerMs;
// A divisor of 0 is taken as the largest the 16-bit latch can count, so that the transmitter still drains.
constexpr uint32_t DivisorZero = 65536;

// The serial hardware's time: the test clock when it runs, else the host's monotonic clock (the one HostNs reads).
int64_t DeviceNs() {
    if (Clock.TestClock) return static_cast<int64_t>(Clock.TestMs) * NsPerMs;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * NsPerSecond + ts.tv_nsec;
}

bool HasScratch(const Uart& u) {
    return u.Type != UartType::Uart8250B;
}
bool HasFcr(const Uart& u) {
    return u.Type == UartType::Uart16550 || u.Type == UartType::Uart16550A;
}
// Only the 16550A's FIFOs hold more than one byte; the 16550's are unusable and it works as a 16450.
bool FifoWorks(const Uart& u) {
    return u.FifoWorking;
}
int Capacity(const Uart& u) {
    return FifoWorks(u) ? FifoSize : 1;
}
bool Looped(const Uart& u) {
    return u.Mcr & Mcr::Loop;
}
uint16_t DivisorOf(const Uart& u) {
    return static_cast<uint16_t>(u.Dlm << 8 | u.Dll);
}

// The one place that decides IIR and the interrupt line. Every register access of a driver ends here, so it is
// built into the register callbacks rather than called.
[[gnu::always_inline]] inline void Update(Uart& u) {
    // The fixed priority: line status, received data (or its time-out), transmitter empty, modem status.
    uint8_t cause = Iir::NoInterrupt;
    if ((u.Ier & Ier::LineStatus) && (u.LsrErrors & Lsr::Errors))
        cause = Iir::LineStatus;
    else if ((u.Ier & Ier::ReceivedData) && u.RxCount >= u.RxLevel)
        cause = Iir::ReceivedData;
    else if ((u.Ier & Ier::ReceivedData) && u.FifoWorking && u.RxTimeout && u.RxCount > 0)
        cause = Iir::CharTimeout;
    else if ((u.Ier & Ier::ThrEmpty) && u.ThrPending)
        cause = Iir::ThrEmpty;
    else if ((u.Ier & Ier::ModemStatus) && u.MsrDeltas)
        cause = Iir::ModemStatus;
    u.Iir = cause | u.IirFifoBits;
    bool level = !(cause & Iir::NoInterrupt) && u.IrqGate;
    if (level != u.IrqLevel) {
        u.IrqLevel = level;
        if (u.IrqLine) u.IrqLine(u.Irq);
    }
}

// The FIFO mode, the trigger level and the interrupt gate as the registers now set them.
void Rederive(Uart& u) {
    u.FifoWorking = u.Type == UartType::Uart16550A && u.FifoOn;
    u.RxLevel = u.FifoWorking ? u.Trigger : 1;
    u.IirFifoBits = 0;
    if (u.FifoOn) u.IirFifoBits = u.Type == UartType::Uart16550A ? Iir::FifoWorking : Iir::FifoBroken;
    // On a PC the UART's interrupt output reaches the bus only through a gate that OUT2 opens; in loop-back the
    // OUT2 pin is inactive, so the gate stays shut.
    u.IrqGate = (u.Mcr & Mcr::Out2) && !(u.Mcr & Mcr::Loop);
}

void ClearReceiver(Uart& u) {
    u.RxHead = u.RxCount = 0;
    u.RxTimeout = false;
}

void ClearTransmitter(Uart& u) {
    if (u.TxCount > 0) u.ThrPending = true;
    u.TxHead = u.TxCount = 0;
}

// In loop-back the transmitter's output is wired to the receiver and MCR's outputs to MSR's inputs; the pins
// themselves go inactive, so the line sees DTR and RTS off.
void RefreshModemInputs(Uart& u) {
    uint8_t in = u.LineInputs;
    if (Looped(u))
        in = static_cast<uint8_t>((u.Mcr & Mcr::Rts ? Msr::Cts : 0) | (u.Mcr & Mcr::Dtr ? Msr::Dsr : 0) |
                                  (u.Mcr & Mcr::Out1 ? Msr::Ri : 0) | (u.Mcr & Mcr::Out2 ? Msr::Dcd : 0));
    uint8_t changed = in ^ u.MsrInputs;
    if (changed & Msr::Cts) u.MsrDeltas |= Msr::DeltaCts;
    if (changed & Msr::Dsr) u.MsrDeltas |= Msr::DeltaDsr;
    if (changed & Msr::Dcd) u.MsrDeltas |= Msr::DeltaDcd;
    // TERI is set on the trailing edge of RI only, when the ring ends.
    if ((changed & Msr::Ri) && !(in & Msr::Ri)) u.MsrDeltas |= Msr::TrailingRi;
    u.MsrInputs = in;
}

// Tells the line what the door now drives, only when it changed.
void DriveLine(Uart& u) {
    if (!u.Wire) return;
    bool dtr = !Looped(u) && (u.Mcr & Mcr::Dtr);
    bool rts = !Looped(u) && (u.Mcr & Mcr::Rts);
    if (dtr != u.LineDtr || rts != u.LineRts) {
        u.LineDtr = dtr;
        u.LineRts = rts;
        u.Wire->ModemControl(dtr, rts);
    }
    bool brk = u.Lcr & Lcr::Break;
    if (brk != u.LineBreak) {
        u.LineBreak = brk;
        u.Wire->Break(brk);
    }
    // While the divisor latch is open the format bits are half-written; the line hears the result once it
    // closes.
    if (u.Lcr & Lcr::Dlab) return;
    uint16_t divisor = DivisorOf(u);
    uint8_t format = u.Lcr & Lcr::Format;
    if (divisor != u.LineDivisor || format != u.LineFormat) {
        u.LineDivisor = divisor;
        u.LineFormat = format;
        u.Wire->LineFormat(divisor, format);
    }
}

// The shift register's character leaves the UART: into its own receiver in loop-back, nowhere while the break
// holds the line at space, else to the line, which may refuse it for now.
bool ShiftOut(Uart& u) {
    if (Looped(u)) {
        UartReceive(u, u.Shift);
        return true;
    }
    if (u.Lcr & Lcr::Break) return true;
    return u.Wire ? u.Wire->Send(u.Shift) : true;
}

void LoadShift(Uart& u, int64_t start) {
    u.Shift = u.TxData[u.TxHead];
    u.TxHead = (u.TxHead + 1) % FifoSize;
    --u.TxCount;
    u.ShiftFull = true;
    u.ShiftStalled = false;
    // Only a paced transmitter keeps time; an unpaced one would pay a division per character for nothing.
    if (u.Paced) u.ShiftDoneNs = start + UartCharacterNs(u);
    ++u.TxMoves;
    // The cause is raised as the holding register (or the FIFO) runs empty.
    if (u.TxCount == 0) u.ThrPending = true;
}

// The driver feeds the transmitter from its interrupt: the holding register's empty cause reaches the CPU.
bool InterruptFed(const Uart& u) {
    return (u.Ier & Ier::ThrEmpty) && u.IrqGate;
}

// Moves characters from the holding register through the shift register to the wire, as far as time and the
// line allow. A paced character that follows another at once starts when the one before it ended, not when the
// UART was next looked at, so the rate stays exact however late the host looks.
void AdvanceTransmitter(Uart& u, int64_t now) {
    for (;;) {
        if (u.ShiftFull) {
            if (u.Paced && now < u.ShiftDoneNs) return;
            if (!ShiftOut(u)) {
                u.ShiftStalled = true;
                return;
            }
            int64_t freeAt = u.Paced && !u.ShiftStalled ? u.ShiftDoneNs : now;
            u.ShiftFull = false;
            u.ShiftStalled = false;
            if (u.TxCount == 0) {
                u.DryNs = freeAt;
                u.DryFed = u.Paced && InterruptFed(u);
                return;
            }
            LoadShift(u, freeAt);
            continue;
        }
        if (u.TxCount == 0) return;
        // The transmitter is looked at late, once a FIFO's worth of characters (see UartDeadlineNs): it may have
        // run dry in virtual time before the interrupt service had its turn to answer the holding register's
        // empty cause. On the hardware the service would have answered at once, so the character it writes now
        // follows the last one without a gap, however late the host looked. A driver that stopped feeding it
        // (the transmitter-empty interrupt switched off) starts its next character when it writes it.
        int64_t start = u.DryFed ? u.DryNs : now;
        u.DryFed = false;
        LoadShift(u, start);
    }
}

void CheckTimeout(Uart& u, int64_t now) {
    if (FifoWorks(u) && u.RxCount > 0 && !u.RxTimeout && now - u.RxLastNs >= TimeoutCharacters * UartCharacterNs(u))
        u.RxTimeout = true;
}

// Only a paced transmitter and the 16550A's character time-out need to know the time: an unpaced UART is served
// without reading the clock at all.
bool RxTiming(const Uart& u) {
    return FifoWorks(u) && u.RxCount > 0 && !u.RxTimeout;
}

int64_t TransmitterNs(const Uart& u) {
    return u.Paced ? DeviceNs() : 0;
}

void StampReceiver(Uart& u) {
    if (FifoWorks(u)) u.RxLastNs = DeviceNs();
}

[[gnu::noinline]] void MoveTime(Uart& u, bool sending, bool timing) {
    int64_t now = (u.Paced && sending) || timing ? DeviceNs() : 0;
    if (sending) AdvanceTransmitter(u, now);
    if (timing) CheckTimeout(u, now);
}

// Returns false when time has nothing to move: then IIR and the interrupt line are as the last change left them.
// Every register access asks, and an unpaced transmitter has nearly always sent all it held, so the answer
// comes without a call in the common case.
inline bool Poll(Uart& u) {
    bool sending = u.ShiftFull || u.TxCount > 0;
    bool timing = RxTiming(u);
    if (!sending && !timing) return false;
    MoveTime(u, sending, timing);
    return true;
}

uint8_t ReadLsr(Uart& u) {
    uint8_t value = u.LsrErrors;
    if (u.RxCount > 0) value |= Lsr::DataReady;
    if (u.TxCount == 0) value |= Lsr::ThrEmpty;
    if (u.TxCount == 0 && !u.ShiftFull) value |= Lsr::TxEmpty;
    if (FifoWorks(u))
        for (int i = 0; i < u.RxCount; ++i)
            if (u.RxErrors[(u.RxHead + i) % FifoSize] & Lsr::Errors) value |= Lsr::FifoError;
    if ((value & (Lsr::DataReady | Lsr::Errors)) || u.TxMoves != u.TxMovesSeen) NoteActivity();
    u.TxMovesSeen = u.TxMoves;
    // Reading LSR clears the error bits.
    u.LsrErrors = 0;
    return value;
}

uint8_t ReadRbr(Uart& u) {
    if (u.RxCount == 0) return u.LastRbr;
    u.LastRbr = u.RxData[u.RxHead];
    u.RxHead = (u.RxHead + 1) % FifoSize;
    --u.RxCount;
    // The next byte at the top of the FIFO shows its own errors in LSR.
    if (u.RxCount > 0) u.LsrErrors |= u.RxErrors[u.RxHead] & Lsr::Errors;
    StampReceiver(u);
    u.RxTimeout = false;
    NoteActivity();
    return u.LastRbr;
}

uint8_t ReadIir(Uart& u) {
    uint8_t value = u.Iir;
    if (!(value & Iir::NoInterrupt)) {
        NoteActivity();
        // Reading IIR clears a transmitter-empty cause only when that is the cause it shows.
        if ((value & Iir::CauseMask) == Iir::ThrEmpty) u.ThrPending = false;
    }
    return value;
}

uint8_t ReadMsr(Uart& u) {
    uint8_t value = u.MsrInputs | u.MsrDeltas;
    if (u.MsrDeltas) NoteActivity();
    u.MsrDeltas = 0;
    return value;
}

void WriteThr(Uart& u, uint8_t value) {
    if (u.TxCount < Capacity(u)) {
        u.TxData[(u.TxHead + u.TxCount) % FifoSize] = value;
        ++u.TxCount;
    } else if (!FifoWorks(u)) {
        // A write to a full holding register replaces the character waiting there.
        u.TxData[u.TxHead] = value;
    } // a full transmit FIFO drops the write
    u.ThrPending = false;
    AdvanceTransmitter(u, TransmitterNs(u));
}

void WriteIer(Uart& u, uint8_t value) {
    uint8_t before = u.Ier;
    u.Ier = value & Ier::Writable;
    if (!InterruptFed(u)) u.DryFed = false;
    // Enabling the transmitter-empty interrupt while the holding register is empty raises the cause again.
    if (!(before & Ier::ThrEmpty) && (u.Ier & Ier::ThrEmpty) && u.TxCount == 0) u.ThrPending = true;
}

void WriteFcr(Uart& u, uint8_t value) {
    if (!HasFcr(u)) return;
    bool enable = value & Fcr::Enable;
    if (enable != u.FifoOn && u.Type == UartType::Uart16550A) {
        // Switching the FIFO mode clears both FIFOs.
        ClearReceiver(u);
        ClearTransmitter(u);
    }
    u.FifoOn = enable;
    // The other bits act only in a write that has the FIFO enable bit set.
    if (enable) {
        if (u.Type == UartType::Uart16550A) {
            if (value & Fcr::ClearReceive) ClearReceiver(u);
            if (value & Fcr::ClearTransmit) ClearTransmitter(u);
        }
        u.Trigger = TriggerLevels[(value & Fcr::TriggerMask) >> Fcr::TriggerShift];
    }
    Rederive(u);
}

uint8_t ReadCallback(void* device, uint16_t offset) {
    Uart& u = *static_cast<Uart*>(device);
    if (Poll(u)) Update(u);
    bool dlab = u.Lcr & Lcr::Dlab;
    uint8_t value = EmptyBus;
    // Only a read that takes something away (a received byte, the transmitter's empty cause, error or change
    // bits) can change IIR and the interrupt line; the other reads leave them as the last change did.
    bool changed = false;
    bool freed = false;
    switch (offset) {
    case Offset::Rbr:
        if (dlab) {
            value = u.Dll;
            Bus.SteadyRead = true;
            break;
        }
        freed = u.RxCount > 0;
        changed = freed;
        value = ReadRbr(u);
        break;
    case Offset::Ier:
        value = dlab ? u.Dlm : u.Ier;
        Bus.SteadyRead = true;
        break;
    case Offset::Iir:
        changed = (u.Iir & Iir::CauseMask) == Iir::ThrEmpty && !(u.Iir & Iir::NoInterrupt);
        value = ReadIir(u);
        break;
    case Offset::Lcr:
        value = u.Lcr;
        Bus.SteadyRead = true;
        break;
    case Offset::Mcr:
        value = u.Mcr;
        Bus.SteadyRead = true;
        break;
    case Offset::Lsr:
        changed = u.LsrErrors != 0;
        value = ReadLsr(u);
        break;
    case Offset::Msr:
        changed = u.MsrDeltas != 0;
        value = ReadMsr(u);
        break;
    case Offset::Scr:
        value = HasScratch(u) ? u.Scr : EmptyBus;
        Bus.SteadyRead = true;
        break;
    default: break;
    }
    if (changed) Update(u);
    if (freed && u.Wire) u.Wire->RoomFreed();
    return value;
}

void WriteCallback(void* device, uint16_t offset, uint8_t value) {
    Uart& u = *static_cast<Uart*>(device);
    Poll(u);
    bool dlab = u.Lcr & Lcr::Dlab;
    bool freed = false;
    switch (offset) {
    case Offset::Thr:
        if (dlab)
            u.Dll = value;
        else
            WriteThr(u, value);
        break;
    case Offset::Ier:
        if (dlab)
            u.Dlm = value;
        else
            WriteIer(u, value);
        break;
    case Offset::Fcr:
        freed = true;
        WriteFcr(u, value);
        break;
    case Offset::Lcr: u.Lcr = value; break;
    case Offset::Mcr: {
        bool wasLooped = Looped(u);
        u.Mcr = value & Mcr::Writable;
        Rederive(u);
        if (!InterruptFed(u)) u.DryFed = false;
        RefreshModemInputs(u);
        // Leaving loop-back reconnects the receiver to the line, and the transmitter may move on.
        if (wasLooped != Looped(u)) freed = true;
        AdvanceTransmitter(u, TransmitterNs(u));
        break;
    }
    case Offset::Lsr: // LSR and MSR are read only; the factory test modes of writing them are not modelled
    case Offset::Msr: break;
    case Offset::Scr:
        if (HasScratch(u)) u.Scr = value;
        break;
    default: break;
    }
    // Only the divisor, LCR and MCR drive the line's speed, format, break and modem lines.
    if (dlab || offset == Offset::Lcr || offset == Offset::Mcr) DriveLine(u);
    Update(u);
    if (freed && u.Wire) u.Wire->RoomFreed();
}

// The interrupt enable values of a driver that feeds the transmitter from its interrupt: received data, line and
// modem status always, the transmitter-empty interrupt only while it sends.
constexpr uint8_t ReceivingInterrupts = Ier::ReceivedData | Ier::LineStatus | Ier::ModemStatus;
constexpr uint8_t SendingInterrupts = ReceivingInterrupts | Ier::ThrEmpty;

// The steady state of an unpaced transmitter between two bytes: everything sent, nothing received, no cause
// pending, the interrupt output low and gated onto the bus.
bool SteadyTransmitter(const Uart& u) {
    return !u.Paced && !(u.Lcr & (Lcr::Dlab | Lcr::Break)) && !Looped(u) && u.Ier == ReceivingInterrupts &&
           (u.Iir & Iir::NoInterrupt) && !u.IrqLevel && u.IrqGate && u.TxCount == 0 && !u.ShiftFull && u.RxCount == 0 &&
           u.LsrErrors == 0 && u.MsrDeltas == 0 && u.TxMoves == u.TxMovesSeen && (!u.Wire || u.Wire->TakesByte());
}

// The register accesses the cycle stands for, as a test's trace sees them.
void TraceCycle(const Uart& u, uint8_t byte) {
    const uint8_t lsr = Lsr::ThrEmpty | Lsr::TxEmpty;
    auto at = [&](uint16_t offset) { return static_cast<uint16_t>(u.Base + offset); };
    Bus.Trace(at(Offset::Ier), SendingInterrupts, true);
    Bus.Trace(at(Offset::Lsr), lsr, false);
    Bus.Trace(at(Offset::Thr), byte, true);
    Bus.Trace(at(Offset::Iir), static_cast<uint8_t>(Iir::ThrEmpty | u.IirFifoBits), false);
    Bus.Trace(at(Offset::Lsr), lsr, false);
    Bus.Trace(at(Offset::Ier), ReceivingInterrupts, true);
    Bus.Trace(at(Offset::Iir), static_cast<uint8_t>(Iir::NoInterrupt | u.IirFifoBits), false);
    Bus.Trace(PicPorts::PrimaryCommand, PicPorts::NonSpecificEoi, true);
    Bus.Trace(at(Offset::Ier), ReceivingInterrupts, false);
    Bus.Trace(at(Offset::Ier), 0, true);
    Bus.Trace(at(Offset::Ier), ReceivingInterrupts, true);
}

bool TransmitSteadyCallback(void* device, uint8_t vector) {
    const Uart& u = *static_cast<const Uart*>(device);
    // The board's answer includes that no interrupt of any device is pending.
    return u.IrqQuiet && SteadyTransmitter(u) && u.IrqQuiet(u.Irq, vector);
}

// Bytes' whole transmit cycles in the steady state (TransmitCycles in platform/core/Bus.h). For each, the holding
// register takes the byte, the shift register takes it from there at once and hands it to the line, and the
// transmitter-empty cause that this raises is read away by the handler: what is left is the byte on the line,
// the transmitter's ring moved on by one, and the move seen by the handler's LSR read. IER, IIR, the interrupt
// output and the controller end as they began.
size_t TransmitCyclesCallback(void* device, const uint8_t* bytes, size_t count, void (*beforeSend)()) {
    Uart& u = *static_cast<Uart*>(device);
    size_t taken = count;
    if (u.Wire) {
        if (beforeSend) {
            // A round before the THR write comes only with a single byte, once the line is known to take it.
            if (count != 1 || !u.Wire->TakesByte()) return 0;
            beforeSend();
        }
        taken = u.Wire->SendRun(bytes, count);
    } else if (beforeSend) {
        beforeSend();
    }
    for (size_t i = 0; i < taken; ++i) {
        if (Bus.Trace) TraceCycle(u, bytes[i]);
        u.TxData[u.TxHead] = bytes[i];
        u.TxHead = (u.TxHead + 1) % FifoSize;
    }
    if (taken == 0) return 0;
    u.Shift = bytes[taken - 1];
    u.TxMoves += static_cast<uint32_t>(taken);
    u.TxMovesSeen = u.TxMoves;
    u.ThrPending = false;
    u.ShiftStalled = false;
    u.DryNs = 0; // an unpaced transmitter keeps no time
    u.DryFed = false;
    return taken;
}

} // namespace

int64_t UartCharacterNs(const Uart& u) {
    int dataBits = 5 + (u.Lcr & Lcr::WordLength);
    // Counted in half bits: five data bits with the two-stop-bit setting send one and a half stop bits.
    int halfBits = 2 + 2 * dataBits + (u.Lcr & Lcr::ParityEnable ? 2 : 0);
    if (u.Lcr & Lcr::TwoStopBits)
        halfBits += dataBits == 5 ? 3 : 4;
    else
        halfBits += 2;
    uint32_t divisor = DivisorOf(u) ? DivisorOf(u) : DivisorZero;
    return static_cast<int64_t>(halfBits) * divisor * NsPerSecond / (2 * static_cast<int64_t>(BaudClock));
}

void UartUpdate(Uart& u) {
    Update(u);
}

// The UART's end of the wire, as its line reaches it.
static LinePort PortOf(Uart& u) {
    LinePort port;
    port.Device = &u;
    port.ReceiveRoom = [](const void* d) { return UartReceiveRoom(*static_cast<const Uart*>(d)); };
    port.Receive = [](void* d, uint8_t byte, uint8_t errors) { UartReceive(*static_cast<Uart*>(d), byte, errors); };
    port.SetModemInputs = [](void* d, uint8_t inputs) { UartSetModemInputs(*static_cast<Uart*>(d), inputs); };
    port.Ready = [](void* d) { UartLineReady(*static_cast<Uart*>(d)); };
    return port;
}

void UartAttach(Uart& u, UartType type, uint16_t base, uint8_t irq, Line* wire, bool paced, UartIrqLine irqLine) {
    u = Uart{};
    u.IrqLine = irqLine;
    u.Type = type;
    u.Base = base;
    u.Irq = irq;
    u.Wire = wire;
    u.Paced = paced;
    u.Trigger = TriggerLevels[0];
    // The BBS that answered the call hands the door a port set to 9600 baud, 8 data bits, no parity, one stop
    // bit, with DTR and RTS up and the interrupt gate (OUT2) shut.
    constexpr uint16_t HandedOverDivisor = BaudClock / 9600;
    u.Dll = HandedOverDivisor & 0xFF;
    u.Dlm = HandedOverDivisor >> 8;
    u.Lcr = Lcr::WordLength;
    u.Mcr = Mcr::Dtr | Mcr::Rts;
    u.LineDtr = u.LineRts = true;
    u.Iir = Iir::NoInterrupt;
    Rederive(u);
    u.RxLastNs = DeviceNs();
    if (wire) {
        wire->Owner = PortOf(u);
        wire->LineFormat(DivisorOf(u), u.Lcr & Lcr::Format);
    }
    u.LineDivisor = DivisorOf(u);
    u.LineFormat = u.Lcr & Lcr::Format;
    ClaimPorts(
        IoClaim{base, Offset::Count, &u, ReadCallback, WriteCallback, TransmitSteadyCallback, TransmitCyclesCallback});
}

void UartDetach(Uart& u) {
    ReleasePorts(&u);
    if (u.IrqLevel) {
        u.IrqLevel = false;
        if (u.IrqLine) u.IrqLine(u.Irq);
    }
    if (u.Wire) u.Wire->Owner = LinePort{};
    u.Wire = nullptr;
}

int UartReceiveRoom(const Uart& u) {
    if (Looped(u)) return 0; // the receiver listens to the transmitter, not the line
    return Capacity(u) - u.RxCount;
}

void UartReceive(Uart& u, uint8_t byte, uint8_t errors) {
    errors &= Lsr::Errors;
    if (u.RxCount >= Capacity(u)) {
        u.LsrErrors |= Lsr::Overrun;
        ++u.Overruns;
        // Without a FIFO the new character overwrites the one in the receive buffer; a full FIFO keeps its
        // bytes and the new character is lost.
        if (!FifoWorks(u)) {
            u.RxData[u.RxHead] = byte;
            u.RxErrors[u.RxHead] = errors;
            u.LsrErrors |= errors;
        }
    } else {
        int at = (u.RxHead + u.RxCount) % FifoSize;
        u.RxData[at] = byte;
        u.RxErrors[at] = errors;
        if (++u.RxCount == 1) u.LsrErrors |= errors;
    }
    StampReceiver(u);
    u.RxTimeout = false;
    NoteActivity();
    UartUpdate(u);
}

void UartSetModemInputs(Uart& u, uint8_t inputs) {
    u.LineInputs = inputs & Msr::Inputs;
    uint8_t before = u.MsrDeltas;
    RefreshModemInputs(u);
    if (u.MsrDeltas != before) NoteActivity();
    UartUpdate(u);
}

void UartLineReady(Uart& u) {
    AdvanceTransmitter(u, TransmitterNs(u));
    UartUpdate(u);
}

void UartPoll(Uart& u) {
    Poll(u);
    UartUpdate(u);
}

int UartBytesHeld(const Uart& u) {
    return u.TxCount + (u.ShiftFull ? 1 : 0);
}

int64_t UartDeadlineNs(const Uart& u) {
    if (Clock.TestClock) return -1; // test time moves only when the program waits
    int64_t due = -1;
    if (u.Paced && u.ShiftFull && !u.ShiftStalled) {
        due = u.ShiftDoneNs;
        // Fed by its interrupt, the transmitter is looked at once a FIFO's worth of characters, as often as a
        // 16550A's FIFO would interrupt, and no more often than FedLookSpacingNs: the characters due meanwhile go
        // out then, one after the other in the interrupt service, each counted from the end of the one before, so
        // none leaves before its time and the rate stays the line's. A program that polls LSR instead is woken at
        // each character's end.
        if (InterruptFed(u)) {
            int64_t fifo = (FifoSize - 1) * UartCharacterNs(u);
            due += fifo > FedLookSpacingNs ? fifo : FedLookSpacingNs;
        }
    }
    if (FifoWorks(u) && u.RxCount > 0 && !u.RxTimeout) {
        int64_t timeout = u.RxLastNs + TimeoutCharacters * UartCharacterNs(u);
        if (due < 0 || timeout < due) due = timeout;
    }
    // The paced transmitter keeps one character ahead in the holding register, so waking late by less than a
    // character time costs nothing: the next character's start is counted from when the last was due, not from
    // when the wait ended.
    return due;
}
