// The UART driver: the operations that ActivateUartDriver puts into the port layer's table, and the internal
// steps of detection, register saving and the interrupt service.
#pragma once

#include "serial/PortLayer.h"

#include <cstdint>

// UART types as DetectUart tells them apart.
namespace UartKind {
constexpr uint8_t None = 0;
constexpr uint8_t Uart8250B = 1;    // no scratch register
constexpr uint8_t Uart16450 = 2;    // 8250A/16450: scratch, no FIFO
constexpr uint8_t Uart16550 = 3;    // FIFO present but unusable
constexpr uint8_t Uart16550A = 4;   // working FIFOs
constexpr uint8_t Undefined = 0xFF; // IIR bits 7-6 read 01, which no member of the family shows
} // namespace UartKind

// How OpenPort picks COM3 and COM4's addresses: 0 the PS/2 set, 1 the standard set, 2 by IsPs2Machine, any
// other value leaves the default tables alone.
constexpr uint8_t Com3Com4AddressMode = 2;

namespace UartDriver {

// Slot operations, as the port layer's table declares them.
#define WARDEN_PORT_DRIVER(kind, result, name, parameters, arguments) WARDEN_PORT_DRIVER_##kind(result name parameters;)
WARDEN_PORT_OPERATIONS(WARDEN_PORT_DRIVER)
#undef WARDEN_PORT_DRIVER

// Detection and register saving.
bool UartPresent(uint16_t base);
bool IerWorks(uint16_t base);
uint8_t DetectUart(uint16_t base, bool checkPresence);
void SetFifo(uint16_t base, bool enable, uint8_t trigger);
void SaveUartRegs(uint16_t base, UartState& state);
void RestoreUartRegs(uint16_t base, const UartState& state);

// The interrupt service.
void ServiceUart(ComPort* port);
void TransmitNext(ComPort* port);
// Waits, bounded, for THR to empty and writes the byte; false when the UART never took it.
bool SendByteNow(ComPort* port, uint8_t byte);

// The entry routine bound to a vector for interrupt entry 1 to 4.
InterruptHandler EntryRoutine(uint8_t entry);

} // namespace UartDriver

// The four interrupt entry routines, as the vectors hold them.
void UartEntry1();
void UartEntry2();
void UartEntry3();
void UartEntry4();

// Tick changes that SendByteNow and SendBreak wait at most for THR or the transmitter to empty: more than one
// character time at the slowest speed (11 bits at 110 baud is 100 ms, under two ticks), so only a UART that has
// stopped runs into it.
constexpr uint32_t ThrWaitTicks = 3;
// Waits until LSR shows all the bits of mask, at most ThrWaitTicks tick changes; false when it gave up.
bool WaitForLineStatus(uint16_t base, uint8_t mask);
