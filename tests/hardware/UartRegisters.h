// Register access for the hardware tests: a COM port's UART through the bus, as the driver reaches it, and the
// driver's presence and type tests run against the models.
#pragma once

#include "platform/core/Bus.h"
#include "platform/devices/SerialHardware.h"
#include "platform/devices/Uart.h"

#include <cstdint>

struct UartPorts {
    uint16_t Base;
    uint8_t In(uint16_t offset) const { return PortIn(static_cast<uint16_t>(Base + offset)); }
    void Out(uint16_t offset, uint8_t value) const { PortOut(static_cast<uint16_t>(Base + offset), value); }
};

// The UART types as the driver numbers them: 0 none, 1 8250B, 2 8250A/16450, 3 16550, 4 16550A.
inline bool UartPresent(const UartPorts& p) {
    using namespace UartRegs;
    return (p.In(Offset::Ier) & 0xF0) == 0 && (p.In(Offset::Iir) & 0x30) == 0 && (p.In(Offset::Mcr) & 0xE0) == 0;
}

inline bool IerWorks(const UartPorts& p) {
    using namespace UartRegs;
    uint8_t saved = p.In(Offset::Ier);
    p.Out(Offset::Ier, 0);
    bool works = p.In(Offset::Ier) == 0;
    p.Out(Offset::Ier, saved);
    return works;
}

inline int DetectUart(const UartPorts& p, bool checkPresence) {
    using namespace UartRegs;
    if (checkPresence && (!UartPresent(p) || !IerWorks(p))) return 0;
    uint8_t saved = p.In(Offset::Scr);
    p.Out(Offset::Scr, 0xF0);
    if (p.In(Offset::Scr) != 0xF0) return 1;
    p.Out(Offset::Scr, saved);
    uint8_t before = p.In(Offset::Iir);
    p.Out(Offset::Fcr, 0xC1);
    uint8_t after = p.In(Offset::Iir);
    if ((before & 0xC0) != 0xC0) {
        p.Out(Offset::Fcr, 0x01);
        p.Out(Offset::Fcr, 0x00);
    }
    switch (after >> 6) {
    case 0: return 2;
    case 2: return 3;
    case 3: return 4;
    default: return -1;
    }
}
