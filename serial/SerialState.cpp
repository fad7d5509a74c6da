#include "serial/SerialState.h"
// Placeholder until the serial driver lands.
void PortLayerInit() {}
void UartInit() {}
void TimerInit() {}
void SerialReset() {}
