#include "platform/SerialHardware.h"
// Placeholder until the UART models and lines land.
void SerialHardwareReset() {}
void SerialHardwareStart() {}
