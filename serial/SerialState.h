// The serial subsystem's start-up steps and a reset of all its state for tests.
#pragma once

void PortLayerInit();
void UartInit();
void TimerInit();
// Everything of the port layer, the driver and the timer back to zero, with no driver in the table.
void SerialReset();
