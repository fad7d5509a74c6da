// Two cascaded 8259A interrupt controllers, as the PC/AT has them: the primary at ports 20h/21h serves IRQ 0-7 at
// vectors 08h-0Fh, the secondary at A0h/A1h serves IRQ 8-15 at vectors 70h-77h and requests through IRQ 2.
#pragma once

#include <cstdint>

// Resets both controllers to the state the BIOS leaves them in and claims their ports on the bus.
void PicReset();

// A device's interrupt line. The controllers are edge-triggered: a rise on an unmasked line latches a request;
// the line must fall and rise again to request anew.
void SetIrqLine(int irq, bool level);

// The CPU's interrupt acknowledge: when a request is latched, unmasked and not blocked by one in service of
// equal or higher priority, marks it in service, gives its vector and returns true.
bool PicTakeInterrupt(uint8_t& vector);
