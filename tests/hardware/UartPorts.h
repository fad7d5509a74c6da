// Register access for the hardware tests: a COM port's UART through the bus, as the driver reaches it. The
// registers and bits are the 8250 family's one map; presence and type are told by the kit's own detection.
#pragma once

#include "platform/core/Bus.h"
#include "platform/core/Uart8250.h"

#include <cstdint>

struct UartPorts {
    uint16_t Base;
    uint8_t In(uint16_t offset) const { return PortIn(static_cast<uint16_t>(Base + offset)); }
    void Out(uint16_t offset, uint8_t value) const { PortOut(static_cast<uint16_t>(Base + offset), value); }
};
