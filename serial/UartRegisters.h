// The 8250-family UART's registers as offsets from its base address, their bits, and the 8259A ports the driver
// programs. The names follow the National Semiconductor PC16550D datasheet.
#pragma once

#include "platform/core/Uart8250.h"

#include <cstdint>

namespace Uart8250 {

namespace Reg {
constexpr uint16_t Rbr = 0; // receive buffer (read)
constexpr uint16_t Thr = 0; // transmit holding (write)
constexpr uint16_t Dll = 0; // divisor latch low, while Lcr::DivisorAccess is set
constexpr uint16_t Ier = 1;
constexpr uint16_t Dlm = 1; // divisor latch high, while Lcr::DivisorAccess is set
constexpr uint16_t Iir = 2; // interrupt identification (read)
constexpr uint16_t Fcr = 2; // FIFO control (write)
constexpr uint16_t Lcr = 3;
constexpr uint16_t Mcr = 4;
constexpr uint16_t Lsr = 5;
constexpr uint16_t Msr = 6;
constexpr uint16_t Scr = 7; // scratch; missing on the 8250B
} // namespace Reg

namespace Ier {
constexpr uint8_t ReceivedData = 0x01;
constexpr uint8_t TransmitterEmpty = 0x02;
constexpr uint8_t LineStatus = 0x04;
constexpr uint8_t ModemStatus = 0x08;
// Received data, line status and modem status: the transmitter-empty interrupt is only on while output waits.
constexpr uint8_t Receiving = ReceivedData | LineStatus | ModemStatus;
constexpr uint8_t Sending = Receiving | TransmitterEmpty;
// Bits 4-7 always read 0 on every member of the family.
constexpr uint8_t AlwaysZero = 0xF0;
} // namespace Ier

namespace Iir {
constexpr uint8_t NonePending = 0x01;
constexpr uint8_t CauseMask = 0x06;
constexpr int CauseShift = 1;
constexpr uint8_t FifoState = 0xC0;
constexpr int FifoShift = 6;
// Bits 4-5 always read 0.
constexpr uint8_t AlwaysZero = 0x30;
// Causes, as (IIR >> 1) & 3.
constexpr uint8_t CauseModemStatus = 0;
constexpr uint8_t CauseTransmitterEmpty = 1;
constexpr uint8_t CauseReceivedData = 2;
constexpr uint8_t CauseLineStatus = 3;
// IIR bits 7-6 with the FIFO enabled.
constexpr uint8_t NoFifo = 0;
constexpr uint8_t BrokenFifo = 2; // the 16550, whose FIFO is unusable
constexpr uint8_t WorkingFifo = 3;
} // namespace Iir

namespace Fcr {
constexpr uint8_t Off = 0x00;
constexpr uint8_t Enable = 0x01; // on, trigger 1; written ahead of every FIFO change
constexpr uint8_t Trigger4 = 0x41;
constexpr uint8_t Trigger8 = 0x81;
constexpr uint8_t Trigger14 = 0xC1; // also the detection test value
} // namespace Fcr

namespace Lcr {
constexpr uint8_t WordLengthMask = 0x03;
constexpr uint8_t TwoStopBits = 0x04;
constexpr uint8_t ParityMask = 0x38;
constexpr int ParityShift = 3;
constexpr uint8_t Break = 0x40;
constexpr uint8_t DivisorAccess = 0x80;
} // namespace Lcr

// The modem control and modem status bits have one home, the register map of the 8250 family; the driver adds
// what only it needs.
namespace Mcr {
using namespace UartRegs::Mcr; // Dtr, Rts, Out2 (which gates the UART's interrupt line onto the PC's bus)
// Bits 5-7 always read 0.
constexpr uint8_t AlwaysZero = 0xE0;
} // namespace Mcr

namespace Lsr {
constexpr uint8_t DataReady = 0x01;
constexpr uint8_t Overrun = 0x02;
constexpr uint8_t Parity = 0x04;
constexpr uint8_t Framing = 0x08;
constexpr uint8_t Break = 0x10;
constexpr uint8_t ThrEmpty = 0x20;
constexpr uint8_t TransmitterEmpty = 0x40;
constexpr uint8_t Errors = Overrun | Parity | Framing;
} // namespace Lsr

namespace Msr {
using namespace UartRegs::Msr;
// The change bits that stay set in ComPort::ModemStatus until a caller clears them.
constexpr uint8_t StickyChanges = DeltaCts | DeltaDsr | DeltaDcd;
} // namespace Msr

// The scratch test's pattern.
constexpr uint8_t ScratchPattern = 0xF0;
// Divisor = ClockBaud / baud; the PC's UART clock of 1.8432 MHz divided by 16.
constexpr int32_t ClockBaud = 115200;
constexpr int32_t LowestBaud = 110;

} // namespace Uart8250

// The two cascaded 8259A interrupt controllers of the PC/AT.
namespace PicPorts {
constexpr uint16_t PrimaryCommand = 0x20;
constexpr uint16_t PrimaryMask = 0x21;
constexpr uint16_t SecondaryCommand = 0xA0;
constexpr uint16_t SecondaryMask = 0xA1;
constexpr uint8_t EndOfInterrupt = 0x20; // non-specific EOI
constexpr uint8_t CascadeBit = 0x04;     // IRQ 2 on the primary carries the secondary's requests
constexpr uint8_t IrqsPerController = 8;
constexpr uint8_t HighestIrq = 15;
} // namespace PicPorts
