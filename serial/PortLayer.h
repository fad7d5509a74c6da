// The port layer: the driver-independent face of the serial subsystem. The table of port operations, the port
// slots, the last-status word CommStatus, the port record ComPort and the operations built on the table.
#pragma once

#include <cstdint>

struct ComPort; // the port record; its fields are defined with the driver's record below

extern uint16_t CommStatus;

// Operations reached through the table (the door kit's uses).
void OpenPort(ComPort*& port, uint8_t comIndex, uint16_t inSize, uint16_t outSize);
void ClosePort(ComPort*& port);
void SetLine(ComPort* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
void SetPortDefaults(uint8_t comIndex, uint16_t base, uint8_t irq, uint8_t vector);
void PutChar(ComPort* port, uint8_t byte);
void GetChar(ComPort* port, uint8_t& byte);
bool CharReady(ComPort* port);

// Operations of the port layer itself.
void DrainOutput(ComPort* port, uint16_t ticks);
uint16_t OutBufferFree(ComPort* port);
void SetDtr(ComPort* port, bool on);
void SetRts(ComPort* port, bool on);
bool CarrierDetect(ComPort* port);
void ClearPortOptions(ComPort* port, uint16_t mask);
