// The 8250 family's register map: offsets from the UART's base address and the bits of each register, as the
// National Semiconductor PC16550D datasheet names them. It is the one home of these facts for the UART model, the
// lines behind it (whose interface speaks in the line control and modem status bits) and the kit's driver, which
// adds only the names of its own use (serial/UartRegisters.h).
#pragma once

#include <cstdint>

// Register offsets from the UART's base address.
namespace UartRegs {
namespace Offset {
constexpr uint16_t Rbr = 0, Thr = 0, Dll = 0; // Dll while Lcr::Dlab is set
constexpr uint16_t Ier = 1, Dlm = 1;          // Dlm while Lcr::Dlab is set
constexpr uint16_t Iir = 2, Fcr = 2;
constexpr uint16_t Lcr = 3, Mcr = 4, Lsr = 5, Msr = 6, Scr = 7;
constexpr uint16_t Count = 8;
} // namespace Offset
namespace Ier {
constexpr uint8_t ReceivedData = 0x01, ThrEmpty = 0x02, LineStatus = 0x04, ModemStatus = 0x08;
constexpr uint8_t Writable = 0x0F;
constexpr uint8_t AlwaysZero = 0xF0; // bits 7-4 read 0 on every member of the family
} // namespace Ier
namespace Iir {
constexpr uint8_t NoInterrupt = 0x01;
constexpr uint8_t ModemStatus = 0x00, ThrEmpty = 0x02, ReceivedData = 0x04, LineStatus = 0x06, CharTimeout = 0x0C;
constexpr uint8_t CauseMask = 0x0E;  // bits 3-1: the cause, the character timeout's bit 3 included
constexpr uint8_t AlwaysZero = 0x30; // bits 5-4 read 0 on every member of the family
// Bits 7-6 with the FIFO enabled: 00 on the 8250 and 16450, which have none, 10 on the 16550, whose FIFO does not
// work, 11 on the 16550A.
constexpr uint8_t FifoBits = 0xC0;
constexpr uint8_t FifoNone = 0x00, FifoBroken = 0x80, FifoWorking = 0xC0;
} // namespace Iir
namespace Fcr {
constexpr uint8_t Enable = 0x01, ClearReceive = 0x02, ClearTransmit = 0x04, DmaMode = 0x08;
constexpr uint8_t TriggerMask = 0xC0, TriggerShift = 6;
// The receiver's trigger level in bits 7-6: 1, 4, 8 or 14 bytes.
constexpr uint8_t Trigger1 = 0x00, Trigger4 = 0x40, Trigger8 = 0x80, Trigger14 = 0xC0;
} // namespace Fcr
namespace Lcr {
constexpr uint8_t WordLength = 0x03, TwoStopBits = 0x04, ParityEnable = 0x08, EvenParity = 0x10, StickParity = 0x20,
                  Break = 0x40, Dlab = 0x80;
constexpr uint8_t Format = 0x3F; // word length, stop bits and parity
constexpr uint8_t Parity = ParityEnable | EvenParity | StickParity, ParityShift = 3;
} // namespace Lcr
namespace Mcr {
constexpr uint8_t Dtr = 0x01, Rts = 0x02, Out1 = 0x04, Out2 = 0x08, Loop = 0x10;
constexpr uint8_t Writable = 0x1F;
constexpr uint8_t AlwaysZero = 0xE0; // bits 7-5 read 0 on every member of the family
} // namespace Mcr
namespace Lsr {
constexpr uint8_t DataReady = 0x01, Overrun = 0x02, Parity = 0x04, Framing = 0x08, Break = 0x10, ThrEmpty = 0x20,
                  TxEmpty = 0x40, FifoError = 0x80;
constexpr uint8_t Errors = Overrun | Parity | Framing | Break; // the errors that raise the line status cause
} // namespace Lsr
namespace Msr {
constexpr uint8_t DeltaCts = 0x01, DeltaDsr = 0x02, TrailingRi = 0x04, DeltaDcd = 0x08;
constexpr uint8_t Cts = 0x10, Dsr = 0x20, Ri = 0x40, Dcd = 0x80;
constexpr uint8_t Deltas = 0x0F, Inputs = 0xF0;
} // namespace Msr
// The PC's COM ports: COM1 to COM4 at the PC/AT's addresses and IRQs, COM5 to COM8 at those of the common
// multiport cards. A PS/2 has its COM3 and COM4 elsewhere.
namespace ComPorts {
constexpr int Count = 8;
constexpr uint16_t Base[Count] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr uint8_t Irq[Count] = {4, 3, 4, 3, 3, 3, 3, 3};
constexpr uint16_t Ps2Com3Base = 0x3220, Ps2Com4Base = 0x3228;
constexpr uint8_t Ps2Com3Irq = 3, Ps2Com4Irq = 3;
} // namespace ComPorts
// The baud generator's input: 1.8432 MHz divided by 16.
constexpr uint32_t BaudClock = 115200;
constexpr int FifoSize = 16;
} // namespace UartRegs
