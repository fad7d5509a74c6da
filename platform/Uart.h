// The 8250-family UART models: 8250B, 16450, 16550 and 16550A, register for register as the driver sees them.
//
// The 8250B has no scratch register and no FIFO; the 16450 adds the scratch register; the 16550 answers a FIFO
// enable with IIR bits 7-6 = 10 but its FIFO does not work, so it is used as a 16450; the 16550A has working
// 16-byte FIFOs with receive trigger levels of 1, 4, 8 and 14 and the character time-out indication. The UART holds
// a line and only hands it bytes; UartUpdate alone decides IIR and the interrupt line.
#pragma once

#include "platform/SerialHardware.h"

#include <cstdint>

class Line;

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
} // namespace Ier
namespace Iir {
constexpr uint8_t NoInterrupt = 0x01;
constexpr uint8_t ModemStatus = 0x00, ThrEmpty = 0x02, ReceivedData = 0x04, LineStatus = 0x06, CharTimeout = 0x0C;
constexpr uint8_t CauseMask = 0x0E;
constexpr uint8_t FifoBroken = 0x80, FifoWorking = 0xC0; // 16550 and 16550A with the FIFO enabled
} // namespace Iir
namespace Fcr {
constexpr uint8_t Enable = 0x01, ClearReceive = 0x02, ClearTransmit = 0x04, DmaMode = 0x08;
constexpr uint8_t TriggerMask = 0xC0, TriggerShift = 6;
} // namespace Fcr
namespace Lcr {
constexpr uint8_t WordLength = 0x03, TwoStopBits = 0x04, ParityEnable = 0x08, EvenParity = 0x10, StickParity = 0x20,
                  Break = 0x40, Dlab = 0x80;
constexpr uint8_t Format = 0x3F; // word length, stop bits and parity
} // namespace Lcr
namespace Mcr {
constexpr uint8_t Dtr = 0x01, Rts = 0x02, Out1 = 0x04, Out2 = 0x08, Loop = 0x10;
constexpr uint8_t Writable = 0x1F;
} // namespace Mcr
namespace Lsr {
constexpr uint8_t DataReady = 0x01, Overrun = 0x02, Parity = 0x04, Framing = 0x08, Break = 0x10, ThrEmpty = 0x20,
                  TxEmpty = 0x40, FifoError = 0x80;
constexpr uint8_t Errors = Overrun | Parity | Framing | Break;
} // namespace Lsr
namespace Msr {
constexpr uint8_t DeltaCts = 0x01, DeltaDsr = 0x02, TrailingRi = 0x04, DeltaDcd = 0x08;
constexpr uint8_t Cts = 0x10, Dsr = 0x20, Ri = 0x40, Dcd = 0x80;
constexpr uint8_t Deltas = 0x0F, Inputs = 0xF0;
} // namespace Msr
// The baud generator's input: 1.8432 MHz divided by 16.
constexpr uint32_t BaudClock = 115200;
constexpr int FifoSize = 16;
} // namespace UartRegs

struct Uart {
    UartType Type;
    uint16_t Base;
    uint8_t Irq;
    bool Paced; // the transmitter takes one character time per character
    Line* Wire;

    uint8_t Ier, Lcr, Mcr, Scr, Dll, Dlm;
    bool FifoOn;        // FCR bit 0 as the part keeps it (only the 16550 and 16550A keep it)
    uint8_t Trigger;    // receive trigger level in bytes
    uint8_t LsrErrors;  // overrun, parity, framing and break, until LSR is read
    uint8_t LineInputs; // CTS, DSR, RI and DCD as the line drives them
    uint8_t MsrInputs;  // the inputs as MSR shows them (the line's, or MCR's in loop-back)
    uint8_t MsrDeltas;  // change bits, until MSR is read
    uint8_t LastRbr;    // the receive buffer keeps its last byte when empty

    uint8_t RxData[UartRegs::FifoSize];
    uint8_t RxErrors[UartRegs::FifoSize]; // line errors received with each byte
    int RxHead, RxCount;
    int64_t RxLastNs; // the last byte received or read, for the character time-out
    bool RxTimeout;   // the 16550A's character time-out indication

    uint8_t TxData[UartRegs::FifoSize];
    int TxHead, TxCount; // the transmit holding register, or the transmit FIFO
    bool ShiftFull;
    bool ShiftStalled; // the character's time is over but the line has not taken it yet
    uint8_t Shift;
    int64_t ShiftDoneNs; // paced: when the character in the shift register has gone out
    bool ThrPending;     // the transmitter-empty cause, until IIR shows it or THR is written

    uint8_t Iir;
    bool IrqLevel;

    // What the line was last told, so that it hears of changes only.
    uint16_t LineDivisor;
    uint8_t LineFormat;
    bool LineBreak, LineDtr, LineRts;
    // Characters that left the transmit holding register, and the count an LSR read last saw: a polling loop
    // that finds the transmitter moved on is not waiting.
    uint32_t TxMoves, TxMovesSeen;

    uint64_t Overruns; // statistics for tests and tools
};

// Powers the UART on at base with its line and IRQ, and claims its eight ports.
void UartAttach(Uart& uart, UartType type, uint16_t base, uint8_t irq, Line* wire, bool paced);
void UartDetach(Uart& uart);

uint8_t UartRead(Uart& uart, uint16_t offset);
void UartWrite(Uart& uart, uint16_t offset, uint8_t value);

// The line's side.
// How many bytes the receiver can take now without an overrun.
int UartReceiveRoom(const Uart& uart);
// A character arrives from the wire, with its line errors; one that finds the receiver full is an overrun.
void UartReceive(Uart& uart, uint8_t byte, uint8_t lsrErrors = 0);
// The modem inputs (Msr::Cts, Dsr, Ri, Dcd) as the line drives them.
void UartSetModemInputs(Uart& uart, uint8_t inputs);
// The line can take bytes again: the transmitter moves on.
void UartLineReady(Uart& uart);
// Lets time pass: the paced transmitter and the character time-out.
void UartPoll(Uart& uart);
// Host milliseconds at which the UART needs a poll by itself, or -1.
int64_t UartDeadlineNs(const Uart& uart);

// The time a character takes on the wire at the current divisor and format, in nanoseconds.
int64_t UartCharacterNs(const Uart& uart);
// The one place that decides IIR and the interrupt line; called after every change of a register or the line.
void UartUpdate(Uart& uart);

// The interrupt line of a UART changed; the serial hardware combines the UARTs that share an IRQ.
void SerialIrqLineChanged(uint8_t irq);
