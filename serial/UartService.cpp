// The data path of the UART driver: the interrupt service, the two ring buffers and flow control.
#include "platform/core/Bus.h"
#include "platform/core/Pic.h"
#include "serial/PortLayer.h"
#include "serial/SerialState.h"
#include "serial/UartDriver.h"
#include "serial/UartRegisters.h"

using namespace Uart8250;

namespace {

constexpr uint8_t EmptyByte = 0xFF;
constexpr uint16_t SmallestLevel = 10;

using namespace HardwareFlow;
using namespace SoftwareFlow;

uint16_t At(const ComPort* port, uint16_t reg) {
    return static_cast<uint16_t>(port->Base + reg);
}

// One pass of the received-data cause: a single byte, or in FIFO mode every byte the FIFO holds.
void ReceiveBytes(ComPort* port, uint8_t iir) {
    for (;;) {
        uint8_t c = PortIn(At(port, Offset::Rbr));
        port->LastRx = c;
        bool isFlowChar = false;
        if (port->SwFlowMode & ObeyXonXoff) {
            // XOFF is tested first, so that equal characters stop rather than start.
            if (c == port->XoffChar) {
                port->XoffReceived = true;
                isFlowChar = true;
            } else if (c == port->XonChar) {
                port->XoffReceived = false;
                if (port->OutCount != 0) UartDriver::TransmitNext(port);
                isFlowChar = true;
            }
        }
        if (!isFlowChar) {
            // The thresholds count the bytes already waiting, before this one is stored.
            if ((port->SwFlowMode & SendXonXoff) && port->InCount >= port->XoffLevel && !port->XoffSent)
                port->XoffSent = UartDriver::SendByteNow(port, port->XoffChar); // not sent: tried again next byte
            if (port->RxFlowLines != 0 && port->InCount >= port->HoldLevel && !port->RxHeld) {
                port->ModemControl ^= port->RxFlowLines;
                port->RxHeld = true;
                PortOut(At(port, Offset::Mcr), port->ModemControl);
            }
            if (port->InCount >= port->InSize) {
                // Full: the byte is dropped and counted. The FIFO's rest raises the cause again.
                ++port->RxOverflows;
                return;
            }
            *port->InHead = port->LastRx;
            ++port->InCount;
            if (++port->InHead == port->InEnd) port->InHead = port->InBuf;
        }
        if ((iir & Iir::FifoBits) == 0) return;
        uint8_t lsr = PortIn(At(port, Offset::Lsr));
        port->LineStatus |= lsr;
        if (!(lsr & Lsr::DataReady)) return;
    }
}

} // namespace

namespace UartDriver {

void ServiceUart(ComPort* port) {
    for (;;) {
        uint8_t iir = PortIn(At(port, Offset::Iir));
        if (iir & Iir::NoInterrupt) break;
        switch ((iir & Cause::Bits) >> Cause::Shift) {
        case Cause::ModemStatus:
            // The change bits stay until ReadModemStatus clears them; the line bits are the fresh read.
            port->ModemStatus =
                static_cast<uint8_t>(PortIn(At(port, Offset::Msr)) | (port->ModemStatus & StickyChanges));
            // CTS or DSR may have come back to the level that lets a stopped output go on.
            if (port->OutCount != 0) TransmitNext(port);
            break;
        case Cause::TransmitterEmpty:
            port->TxIdle = true;
            port->LineStatus |= PortIn(At(port, Offset::Lsr));
            if (port->OutCount != 0 && port->TxBlock == TxRefusal::None) {
                TransmitNext(port);
            } else {
                PortOut(At(port, Offset::Ier), ReceivingInterrupts);
                port->TxIntOn = false;
            }
            break;
        case Cause::ReceivedData: ReceiveBytes(port, iir); break;
        case Cause::LineStatus: port->LineStatus |= PortIn(At(port, Offset::Lsr)); break;
        }
    }
    if (port->Options & OptionSecondaryIrq) PortOut(PicPorts::SecondaryCommand, PicPorts::NonSpecificEoi);
    PortOut(PicPorts::PrimaryCommand, PicPorts::NonSpecificEoi);
    if (!port->NoScratch) {
        // The 8259A is edge-triggered: a cause that arrived while this pass ran would leave the UART's line high
        // with no new edge. Switching the interrupts off and on drops and raises the line again. The 8250B is left
        // out: rewriting its IER can lose a transmitter-empty cause.
        uint8_t ier = PortIn(At(port, Offset::Ier));
        PortOut(At(port, Offset::Ier), 0);
        PortOut(At(port, Offset::Ier), ier);
    }
}

void TransmitNext(ComPort* port) {
    if (((port->ModemStatus ^ port->TxReadyLevels) & port->TxReadyMask) != 0) {
        port->TxBlock = TxRefusal::ByModemLines;
        return;
    }
    if (port->SwFlowMode & ObeyXonXoff) {
        port->TxBlock = TxRefusal::ByXoff;
        if (port->XoffReceived) return;
    }
    PortOut(At(port, Offset::Ier), SendingInterrupts);
    port->TxIntOn = true;
    // A UART that never took the byte keeps it queued; the transmitter interrupt, now on, carries on once THR
    // empties.
    if (!SendByteNow(port, *port->OutTail)) return;
    port->TxBlock = TxRefusal::None;
    --port->OutCount;
    if (++port->OutTail == port->OutEnd) port->OutTail = port->OutBuf;
}

bool SendByteNow(ComPort* port, uint8_t byte) {
    if (port->TxIntOn) port->TxIdle = false;
    if (!WaitForLineStatus(port->Base, Lsr::ThrEmpty)) return false;
    PortOut(At(port, Offset::Thr), byte);
    return true;
}

void KickTransmit(ComPort* port) {
    bool flag = DisableInterrupts();
    if (port->TxIdle) TransmitNext(port);
    RestoreInterrupts(flag);
}

// The driver's half of the steady state between two bytes: the output buffer empty, the transmitter idle with its
// interrupt off, no flow control that could stop it, and the UART's interrupt reaching this port's own entry with
// the one EOI of the primary and the IER rewrite at its end. A byte then goes through exactly the accesses that
// PortTransmitCycles stands for.
namespace {
bool SteadyOutput(const ComPort* port) {
    return port->OutCount == 0 && port->TxIdle && !port->TxIntOn && port->TxBlock == TxRefusal::None &&
           port->TxReadyMask == 0 && !(port->SwFlowMode & ObeyXonXoff) && !port->NoScratch &&
           !(port->Options & OptionSecondaryIrq) && GetVector(port->Vector) == EntryRoutine(port->IsrEntry) &&
           Serial.PortSlots[port->IsrEntry] == port;
}
} // namespace

void PutChar(ComPort* port, uint8_t byte) {
    CommStatus = 0;
    if (!port->Buffered) {
        if (PortIn(At(port, Offset::Lsr)) & Lsr::ThrEmpty)
            PortOut(At(port, Offset::Thr), byte);
        else
            ReportError(port, Status::Reported(Status::BufferFull));
        return;
    }
    if (port->OutCount >= port->OutSize) {
        ReportError(port, Status::Reported(Status::BufferFull));
        return;
    }
    if (UartDriver::PutChars(port, &byte, 1) == 1) return;
    bool flag = DisableInterrupts();
    *port->OutHead = byte;
    ++port->OutCount;
    if (++port->OutHead == port->OutEnd) port->OutHead = port->OutBuf;
    UartDriver::KickTransmit(port);
    RestoreInterrupts(flag);
}

uint16_t PutChars(ComPort* port, const uint8_t* bytes, uint16_t count) {
    if (!port->Buffered || !SteadyOutput(port)) return 0;
    auto taken = static_cast<uint16_t>(PortTransmitCycles(port->Base, port->Vector, bytes, count));
    if (taken == 0) return 0;
    // What the cycles leave in the port record: each byte stored at the head and taken from the tail at once, so
    // the buffer is as empty as before; the handler's LSR reads gathered.
    CommStatus = 0;
    for (uint16_t i = 0; i < taken; ++i) {
        *port->OutHead = bytes[i];
        if (++port->OutHead == port->OutEnd) port->OutHead = port->OutBuf;
    }
    port->OutTail = port->OutHead;
    port->LineStatus |= Lsr::ThrEmpty | Lsr::TxEmpty;
    return taken;
}

void GetChar(ComPort* port, uint8_t& byte) {
    CommStatus = 0;
    if (port->InCount == 0) {
        byte = EmptyByte;
        ReportError(port, Status::Reported(Status::NotEnoughInput));
        CommStatus = Status::NotEnoughInput;
        return;
    }
    byte = *port->InTail;
    if (++port->InTail == port->InEnd) port->InTail = port->InBuf;
    --port->InCount; // one step: the service runs only at platform calls, never inside a statement
    uint16_t code = 0;
    if (port->LineStatus & Lsr::Overrun)
        code = Status::Overrun;
    else if (port->LineStatus & Lsr::Parity)
        code = Status::ParityError;
    else if (port->LineStatus & Lsr::Framing)
        code = Status::FramingError;
    if (code != 0) {
        port->LineStatus &= static_cast<uint8_t>(~ReportedErrors);
    } else if (port->RxOverflows > 0) {
        code = Status::BufferFull;
        port->RxOverflows = 0;
    }
    // The code tells of reception since the last report, not of this byte, which is delivered either way.
    if (code != 0) ReportError(port, Status::Reported(code));
    if (port->RxFlowLines != 0 && port->RxHeld && port->InCount < port->ReleaseLevel) {
        port->ModemControl ^= port->RxFlowLines;
        PortOut(At(port, Offset::Mcr), port->ModemControl);
        port->RxHeld = false;
    }
    if (port->SwFlowMode != 0 && port->XoffSent && port->InCount < port->XonLevel) {
        // XON goes ahead of queued output; with interrupts off the service cannot slip a byte into THR between
        // the wait and the write. Not sent, it is tried again at the next byte taken.
        bool flag = DisableInterrupts();
        port->XoffSent = !SendByteNow(port, port->XonChar);
        RestoreInterrupts(flag);
    }
}

void PeekChar(ComPort* port, uint8_t& byte, uint16_t position) {
    CommStatus = 0;
    if (port->InCount < position) {
        byte = EmptyByte;
        ReportError(port, Status::Reported(Status::NotEnoughInput));
        CommStatus = Status::NotEnoughInput;
        return;
    }
    // Position 0 is read as 1: there is nothing before the next byte but what has been taken already.
    uint32_t offset = static_cast<uint32_t>(port->InTail - port->InBuf) + (position == 0 ? 0u : position - 1u);
    if (offset >= port->InSize) offset -= port->InSize;
    byte = port->InBuf[offset];
}

bool CharReady(ComPort* port) {
    return port->InCount > 0;
}

bool TransmitReady(ComPort* port) {
    if (port->Buffered) return port->OutCount < port->OutSize;
    return (PortIn(At(port, Offset::Lsr)) & Lsr::ThrEmpty) != 0;
}

void BufferStatus(ComPort* port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
    inFree = static_cast<uint16_t>(port->InSize - port->InCount);
    outFree = static_cast<uint16_t>(port->OutSize - port->OutCount);
    inUsed = port->InCount;
    outUsed = port->OutCount;
}

void FlushBuffers(ComPort* port, bool input, bool output) {
    if (input) {
        bool flag = DisableInterrupts();
        port->InTail = port->InHead;
        port->InCount = 0;
        RestoreInterrupts(flag);
        if (port->RxHeld) {
            port->RxHeld = false;
            if (port->RxFlowLines & Mcr::Dtr)
                UartDriver::SetModemControl(port, (port->RxReadyLevels & Mcr::Dtr) != 0,
                                            (port->ModemControl & Mcr::Rts) != 0);
            if (port->RxFlowLines & Mcr::Rts)
                UartDriver::SetModemControl(port, (port->ModemControl & Mcr::Dtr) != 0,
                                            (port->RxReadyLevels & Mcr::Rts) != 0);
        }
        if (port->SwFlowMode != 0 && port->XoffSent) {
            port->XoffSent = false;
            UartDriver::PutChar(port, port->XonChar); // behind the pending output
        }
    }
    if (output) {
        bool flag = DisableInterrupts();
        port->OutTail = port->OutHead;
        port->OutCount = 0;
        RestoreInterrupts(flag);
    }
}

void SetHardwareFlow(ComPort* port, bool enable, uint16_t highLevel, uint16_t lowLevel, uint16_t flags) {
    CommStatus = 0;
    if (!enable) {
        // A line that is held stays where it is.
        port->RxFlowLines = 0;
        port->TxReadyMask = 0;
        return;
    }
    if (flags == 0) {
        ReportError(port, Status::Reported(Status::NoFlowFlags));
        return;
    }
    if (!InRange(highLevel, SmallestLevel, port->InSize) || !InRange(lowLevel, SmallestLevel, highLevel)) {
        ReportError(port, Status::Reported(Status::BadSize));
        return;
    }
    port->TxReadyLevels = 0;
    port->TxReadyMask = 0;
    if (flags & SendOnDsr) {
        port->TxReadyMask |= Msr::Dsr;
        if (!(flags & DsrReadyLow)) port->TxReadyLevels |= Msr::Dsr;
    }
    if (flags & SendOnCts) {
        port->TxReadyMask |= Msr::Cts;
        if (!(flags & CtsReadyLow)) port->TxReadyLevels |= Msr::Cts;
    }
    port->RxReadyLevels = 0;
    port->RxFlowLines = 0;
    if (flags & FlowOnDtr) {
        port->RxFlowLines |= Mcr::Dtr;
        if (!(flags & DtrReadyLow)) port->RxReadyLevels |= Mcr::Dtr;
    }
    if (flags & FlowOnRts) {
        port->RxFlowLines |= Mcr::Rts;
        if (!(flags & RtsReadyLow)) port->RxReadyLevels |= Mcr::Rts;
    }
    port->HoldLevel = highLevel;
    port->ReleaseLevel = lowLevel;
}

uint8_t HardwareFlowState(ComPort* port) {
    if (port->RxFlowLines == 0 && port->TxReadyMask == 0) return FlowState::Off;
    bool stopped = port->TxBlock == TxRefusal::ByModemLines;
    if (port->RxHeld && stopped) return FlowState::Both;
    if (stopped) return FlowState::StoppedByRemote;
    if (port->RxHeld) return FlowState::HoldingRemote;
    return FlowState::Running;
}

void SetSoftwareFlow(ComPort* port, bool enable, uint16_t highLevel, uint16_t lowLevel, uint8_t mode) {
    CommStatus = 0;
    if (!enable) {
        port->SwFlowMode = 0;
        return;
    }
    // Only the side that sends XOFF uses the levels.
    if ((mode & SendXonXoff) &&
        (!InRange(highLevel, SmallestLevel, port->InSize) || !InRange(lowLevel, SmallestLevel, highLevel))) {
        ReportError(port, Status::Reported(Status::BadSize));
        return;
    }
    port->SwFlowMode = mode;
    port->XoffLevel = highLevel;
    port->XonLevel = lowLevel;
    port->XoffReceived = false;
    port->XoffSent = false;
}

uint8_t SoftwareFlowState(ComPort* port) {
    if (port->SwFlowMode == 0) return FlowState::Off;
    if (port->XoffSent && port->XoffReceived) return FlowState::Both;
    if (port->XoffSent) return FlowState::HoldingRemote;
    if (port->XoffReceived) return FlowState::StoppedByRemote;
    return FlowState::Running;
}

void SetFlowChars(ComPort* port, uint8_t xonChar, uint8_t xoffChar, bool resume) {
    if (resume && port->XoffReceived) {
        port->XoffReceived = false;
        if (port->OutCount > 0) UartDriver::KickTransmit(port);
    }
    // One character for both could never tell stop from go.
    if (xonChar != xoffChar) {
        port->XonChar = xonChar;
        port->XoffChar = xoffChar;
    }
}

} // namespace UartDriver
