// Line settings, modem control, break and the status reads of the UART driver.
#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "serial/PortLayer.h"
#include "serial/UartDriver.h"
#include "serial/UartRegisters.h"

using namespace Uart8250;

namespace {

// LCR bits per parity code: none, odd, even, mark, space.
constexpr uint8_t ParityBits[] = {0, Lcr::ParityEnable, Lcr::ParityEnable | Lcr::EvenParity,
                                  Lcr::ParityEnable | Lcr::StickParity,
                                  Lcr::ParityEnable | Lcr::EvenParity | Lcr::StickParity};
constexpr uint8_t ParityCodeCount = sizeof ParityBits;
// Parity codes by LCR bits 5-3: a clear parity-enable bit (bit 3) is no parity whatever the others say.
constexpr uint8_t ParityFromLcr[] = {0, 1, 0, 2, 0, 3, 0, 4};
constexpr uint8_t FewestDataBits = 5;
constexpr uint8_t MostDataBits = 8;
// GetLine's wait for the transmitter to empty before it touches the divisor latch.
constexpr int TransmitterWaitReads = 30000;

// The format's LCR bits. Values outside the tables add no bits of their own.
uint8_t FormatBits(uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    uint8_t lcr = 0;
    if (parity < ParityCodeCount) lcr |= ParityBits[parity];
    if (dataBits >= FewestDataBits && dataBits <= MostDataBits) lcr |= static_cast<uint8_t>(dataBits - FewestDataBits);
    if (stopBits == 2) lcr |= Lcr::TwoStopBits;
    return lcr;
}

uint16_t At(const ComPort* port, uint16_t reg) {
    return static_cast<uint16_t>(port->Base + reg);
}

} // namespace

bool WaitForLineStatus(uint16_t base, uint8_t mask) {
    uint16_t lsr = static_cast<uint16_t>(base + Offset::Lsr);
    if ((PortIn(lsr) & mask) == mask) return true;
    // Each read that finds the UART still busy lets the virtual PC sleep until the line takes the byte or the next
    // tick; the count of tick changes bounds the wait for a UART that never empties.
    uint32_t last = ReadTickCount();
    uint32_t changes = 0;
    while ((PortIn(lsr) & mask) != mask) {
        uint32_t now = ReadTickCount();
        if (now == last) continue;
        last = now;
        if (++changes >= ThrWaitTicks) return false;
    }
    return true;
}

namespace UartDriver {

void SetLine(ComPort* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    CommStatus = 0;
    if (baud != 0) {
        if (baud < LowestBaud || baud > HighestBaud) {
            // Nothing changes, not even the format: a refused speed leaves the line as it was.
            ReportError(port, Status::Reported(Status::BadBaud));
            return;
        }
        uint16_t divisor = static_cast<uint16_t>(HighestBaud / baud);
        // While the latch bit is set, offsets 0 and 1 are the divisor: the interrupt service must not read RBR or
        // write IER in between.
        bool flag = DisableInterrupts();
        PortOut(At(port, Offset::Lcr), Lcr::Dlab);
        PortOut(At(port, Offset::Dll), static_cast<uint8_t>(divisor & 0xFF));
        PortOut(At(port, Offset::Dlm), static_cast<uint8_t>(divisor >> 8));
        PortOut(At(port, Offset::Lcr), port->LineControl);
        RestoreInterrupts(flag);
        port->Baud = baud;
    }
    port->LineControl = FormatBits(parity, dataBits, stopBits);
    PortOut(At(port, Offset::Lcr), port->LineControl);
    port->Parity = parity;
    port->DataBits = dataBits;
    port->StopBits = stopBits;
    if (baud != 0) {
        // A new speed garbles whatever was in reception; the conditions it left are read away.
        port->LineStatus = PortIn(At(port, Offset::Lsr));
        port->ModemStatus = PortIn(At(port, Offset::Msr));
        PortIn(At(port, Offset::Rbr));
        PortIn(At(port, Offset::Iir));
    }
}

void GetLine(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits, bool fromHardware) {
    CommStatus = 0;
    if (!fromHardware) {
        baud = port->Baud;
        parity = port->Parity;
        dataBits = port->DataBits;
        stopBits = port->StopBits;
        return;
    }
    bool flag = DisableInterrupts();
    // Switching to the divisor latch while a character is still shifting out would garble it.
    for (int i = 0; i < TransmitterWaitReads; ++i)
        if (PortIn(At(port, Offset::Lsr)) & Lsr::TxEmpty) break;
    uint8_t lcr = PortIn(At(port, Offset::Lcr));
    PortOut(At(port, Offset::Lcr), Lcr::Dlab);
    uint8_t low = PortIn(At(port, Offset::Dll));
    uint8_t high = PortIn(At(port, Offset::Dlm));
    PortOut(At(port, Offset::Lcr), lcr);
    RestoreInterrupts(flag);
    uint16_t divisor = static_cast<uint16_t>(high << 8 | low);
    baud = divisor == 0 ? HighestBaud : HighestBaud / divisor;
    dataBits = static_cast<uint8_t>((lcr & Lcr::WordLength) + FewestDataBits);
    stopBits = (lcr & Lcr::TwoStopBits) ? 2 : 1;
    parity = ParityFromLcr[(lcr & Lcr::Parity) >> Lcr::ParityShift];
    port->Baud = baud;
    port->Parity = parity;
    port->DataBits = dataBits;
    port->StopBits = stopBits;
}

void SetModemControl(ComPort* port, bool dtr, bool rts) {
    CommStatus = 0;
    // OUT2 always: without it the UART's interrupt never reaches the controller. OUT1 and loop-back stay off.
    port->ModemControl = static_cast<uint8_t>(Mcr::Out2 | (dtr ? Mcr::Dtr : 0) | (rts ? Mcr::Rts : 0));
    PortOut(At(port, Offset::Mcr), port->ModemControl);
}

void GetModemControl(ComPort* port, bool& dtr, bool& rts) {
    CommStatus = 0;
    uint8_t mcr = PortIn(At(port, Offset::Mcr));
    dtr = (mcr & Mcr::Dtr) != 0;
    rts = (mcr & Mcr::Rts) != 0;
    port->ModemControl = mcr;
}

void SendBreak(ComPort* port) {
    CommStatus = 0;
    uint8_t lcr = PortIn(At(port, Offset::Lcr));
    bool flag = DisableInterrupts();
    // A NUL goes out first so that the break starts after a whole character; the line is then held at space while
    // that NUL shifts out. A UART that never empties gets no break rather than a hung door.
    if (WaitForLineStatus(port->Base, Lsr::ThrEmpty)) {
        PortOut(At(port, Offset::Thr), 0);
        if (WaitForLineStatus(port->Base, Lsr::ThrEmpty)) {
            PortOut(At(port, Offset::Lcr), static_cast<uint8_t>(lcr | Lcr::Break));
            WaitForLineStatus(port->Base, Lsr::TxEmpty);
            PortOut(At(port, Offset::Lcr), lcr);
        }
    }
    RestoreInterrupts(flag);
}

uint8_t ReadLineStatus(ComPort* port) {
    port->LineStatus = PortIn(At(port, Offset::Lsr));
    return port->LineStatus;
}

uint8_t GetModemStatus(ComPort* port) {
    return port->ModemStatus;
}

} // namespace UartDriver
