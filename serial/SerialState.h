// The serial subsystem's state, its start-up steps and a reset of all its state for tests.
#pragma once

#include "serial/PortLayer.h"

#include <cstdint>

constexpr int ComIndexCount = 8; // COM1 to COM8

struct SerialState {
    PortDriverTable Driver;
    ComPort* PortSlots[PortSlotCount + 1]; // numbered 1 to 36; [0] is not used
    bool EntryInUse[UartEntryCount + 1];   // interrupt entries numbered 1 to 4
    // The driver's default tables per COM index, filled by UartInit.
    uint16_t DefaultBase[ComIndexCount];
    uint8_t DefaultIrq[ComIndexCount];
    uint8_t DefaultVector[ComIndexCount];
    uint32_t (*ReadTicks)(); // the tick counter that the timers read; bound by TimerInit
};
extern SerialState Serial;

void PortLayerInit();
void UartInit();
void TimerInit();
// Everything of the port layer, the driver and the timer back to zero, with no driver in the table: every slot
// holds the port layer's default, as before UartInit.
void SerialReset();
// The port layer's defaults into every slot but 18.
void InstallDefaultSlots();
// Puts the UART driver's operations into slots 0 to 28 (ReportError into 18).
void ActivateUartDriver();
