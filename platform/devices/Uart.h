// The 8250-family UART models: 8250B, 16450, 16550 and 16550A, register for register as the driver sees them.
//
// The 8250B has no scratch register and no FIFO; the 16450 adds the scratch register; the 16550 answers a FIFO
// enable with IIR bits 7-6 = 10 but its FIFO does not work, so it is used as a 16450; the 16550A has working
// 16-byte FIFOs with receive trigger levels of 1, 4, 8 and 14 and the character time-out indication. The UART holds
// a line and only hands it bytes; UartUpdate alone decides IIR and the interrupt line.
#pragma once

#include "platform/core/Uart8250.h"
#include "platform/lines/LineSettings.h"

#include <cstdint>

class Line;

// The UART's interrupt output changed level; whoever wired the UART to the bus combines and routes it.
using UartIrqLine = void (*)(uint8_t irq);
// The board's answer for a UART's IRQ: nothing is requested or in service at the interrupt controllers, the IRQ is
// unmasked with its line low, and its rising edge would be taken at once through vector.
using UartIrqQuiet = bool (*)(uint8_t irq, uint8_t vector);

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
    int64_t DryNs;       // paced: when the transmitter last ran out of characters
    bool DryFed;         // it ran out while the driver fed it from its interrupt
    bool ThrPending;     // the transmitter-empty cause, until IIR shows it or THR is written

    // Worked out again whenever FCR or MCR is written: every register access asks them.
    bool FifoWorking;    // a 16550A with its FIFOs on
    uint8_t RxLevel;     // bytes that raise the received-data cause: the trigger level, or 1 without a FIFO
    uint8_t IirFifoBits; // IIR bits 7-6
    bool IrqGate;        // OUT2 opens the gate of the interrupt output, and loop-back does not shut it

    uint8_t Iir;
    bool IrqLevel;
    UartIrqLine IrqLine;   // where the interrupt output is wired
    UartIrqQuiet IrqQuiet; // the board's answer for the transmit cycle; none: every byte goes the exact way

    // What the line was last told, so that it hears of changes only.
    uint16_t LineDivisor;
    uint8_t LineFormat;
    bool LineBreak, LineDtr, LineRts;
    // Characters that left the transmit holding register, and the count an LSR read last saw: a polling loop
    // that finds the transmitter moved on is not waiting.
    uint32_t TxMoves, TxMovesSeen;

    uint64_t Overruns; // statistics for tests and tools
};

// Powers the UART on at base with its line and IRQ, and claims its eight ports. Its interrupt output goes to
// irqLine, as the board wires it.
void UartAttach(Uart& uart, UartType type, uint16_t base, uint8_t irq, Line* wire, bool paced, UartIrqLine irqLine);
void UartDetach(Uart& uart);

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
// Host nanoseconds at which the UART needs a poll by itself, or -1.
int64_t UartDeadlineNs(const Uart& uart);

// Characters the transmitter still holds: the holding register or the FIFO, and the shift register.
int UartBytesHeld(const Uart& uart);

// The time a character takes on the wire at the current divisor and format, in nanoseconds.
int64_t UartCharacterNs(const Uart& uart);
// The one place that decides IIR and the interrupt line; called after every change of a register or the line.
void UartUpdate(Uart& uart);
