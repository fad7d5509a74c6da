// The driver's own names over the 8250 family's register map (platform/core/Uart8250.h, whose names it uses for
// every register and bit): the interrupts it enables, its sorting of the interrupt causes, the line errors it
// reports, and the values of its detection tests.
#pragma once

#include "platform/core/Uart8250.h"

#include <cstdint>

namespace Uart8250 {

using namespace UartRegs;

// Received data, line status and modem status: the transmitter-empty interrupt is only on while output waits.
constexpr uint8_t ReceivingInterrupts = Ier::ReceivedData | Ier::LineStatus | Ier::ModemStatus;
constexpr uint8_t SendingInterrupts = ReceivingInterrupts | Ier::ThrEmpty;

// The interrupt causes as the service sorts them: IIR bits 2-1 alone, so that a 16550's character timeout (bit 3
// on beside the received-data cause) is served as received data.
namespace Cause {
constexpr uint8_t Bits = 0x06;
constexpr int Shift = 1;
constexpr uint8_t ModemStatus = Iir::ModemStatus >> Shift;
constexpr uint8_t TransmitterEmpty = Iir::ThrEmpty >> Shift;
constexpr uint8_t ReceivedData = Iir::ReceivedData >> Shift;
constexpr uint8_t LineStatus = Iir::LineStatus >> Shift;
} // namespace Cause

// The line errors that the driver reports as status codes; a break is no error to it and stays in LineStatus.
constexpr uint8_t ReportedErrors = Lsr::Overrun | Lsr::Parity | Lsr::Framing;

// The change bits that stay set in ComPort::ModemStatus until a caller clears them.
constexpr uint8_t StickyChanges = Msr::DeltaCts | Msr::DeltaDsr | Msr::DeltaDcd;

// FCR written 0: the FIFOs off.
constexpr uint8_t FifoOff = 0x00;
// The scratch test's pattern.
constexpr uint8_t ScratchPattern = 0xF0;
// The slowest line the driver sets; the fastest is the baud clock itself, divisor 1.
constexpr int32_t LowestBaud = 110;
constexpr int32_t HighestBaud = static_cast<int32_t>(BaudClock);

} // namespace Uart8250
