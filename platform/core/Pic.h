// Two cascaded 8259A interrupt controllers, as the PC/AT has them: the primary at ports 20h/21h serves IRQ 0-7 at
// vectors 08h-0Fh, the secondary at A0h/A1h serves IRQ 8-15 at vectors 70h-77h and requests through IRQ 2.
#pragma once

#include <cstdint>

// One 8259A. Bit n of each register belongs to its input IRn; IR0 has the highest priority (fixed priority).
struct Pic8259 {
    uint8_t Irr;        // interrupt requests latched from rising edges
    uint8_t Isr;        // requests in service, until an end of interrupt
    uint8_t Imr;        // a set bit masks its input
    uint8_t Lines;      // the input lines' levels, to tell a rising edge
    uint8_t VectorBase; // ICW2: the vector of IR0
    uint8_t InitStep;   // 0 working; 2, 3, 4: waiting for that ICW after an ICW1
    bool NeedIcw4, Single, AutoEoi;
    bool ReadIsr; // OCW3: the command port reads ISR instead of IRR
};

struct PicState {
    Pic8259 Primary, Secondary;
};
extern PicState Pics;

// The cascade input of the primary controller.
constexpr int CascadeIrq = 2;

// The vectors of IR0 as the BIOS programs the controllers: IRQ n is vector 08h + n on the primary, 70h + n - 8 on
// the secondary.
constexpr uint8_t PrimaryVectorBase = 0x08, SecondaryVectorBase = 0x70;

// The controllers' ports on the PC/AT's bus, and the values a driver writes to them.
namespace PicPorts {
constexpr uint16_t PrimaryCommand = 0x20; // ICW1, OCW2 and OCW3; reads IRR or ISR
constexpr uint16_t PrimaryMask = 0x21;    // ICW2-4 and OCW1, the mask register IMR
constexpr uint16_t SecondaryCommand = 0xA0;
constexpr uint16_t SecondaryMask = 0xA1;
constexpr uint8_t NonSpecificEoi = 0x20;        // OCW2: the end of the interrupt in service
constexpr uint8_t CascadeBit = 1 << CascadeIrq; // the primary's mask bit of the secondary's requests
constexpr uint8_t IrqsPerController = 8;
constexpr uint8_t HighestIrq = 15;
} // namespace PicPorts

// Resets both controllers to the state the BIOS leaves them in and claims their ports on the bus.
void PicReset();

// A device's interrupt line. The controllers are edge-triggered: a rise latches a request in IRR, on a masked
// line too (the mask only keeps it from the CPU until it is cleared); the line must fall and rise again to
// request anew. A request whose line falls while a request in service holds it back is dropped: it never reached
// the controller's output.
void SetIrqLine(int irq, bool level);

// The CPU's interrupt acknowledge: when a request is latched, unmasked and not blocked by one in service of
// equal or higher priority, marks it in service, gives its vector and returns true. A request whose line has
// fallen again by then gives the controller's IR7 vector, with nothing marked in service (a spurious interrupt).
bool PicTakeInterrupt(uint8_t& vector);
// Whether a rise of IRQ irq now would be taken at once through vector, as the only interrupt, and be ended by one
// non-specific EOI to the primary: nothing latched or in service at either controller, the IRQ on the primary,
// unmasked, initialised, without automatic EOI, its line low.
bool PicEdgeTakenAlone(int irq, uint8_t vector);
// Whether an unmasked request is latched in either controller, so that an acknowledge would present a vector.
bool PicRequesting();
