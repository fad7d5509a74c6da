// A real serial device through termios: raw mode, the speed and format that the UART's divisor and LCR give, DTR
// and RTS from MCR, and DCD, DSR, CTS and RI read back into MSR.
#pragma once

#include "platform/lines/LineFd.h"

#include <memory>
#include <string>

class TtyLine : public FdLine {
  public:
    void Service(short revents) override;
    void ModemControl(bool dtr, bool rts) override;
    void LineFormat(uint16_t divisor, uint8_t lcr) override;
    void Break(bool on) override;
    size_t DeviceQueued() override;
    // A modem line waits for the next call.
    bool GoneForGood() const override { return false; }

    std::string Device;

  protected:
    uint8_t ModemInputs() const override;
    void HostClosed() override;

  private:
    // The modem lines as last read; a device without them (a pty used as a tty) reads as a ready modem with a
    // caller.
    uint8_t Inputs = 0;
    void ReadModemLines();
    friend std::unique_ptr<TtyLine> OpenTty(const std::string&, std::string&);
};

std::unique_ptr<TtyLine> OpenTty(const std::string& device, std::string& error);

// The termios speed for a baud rate: the standard one nearest to it.
unsigned TtySpeedFor(uint32_t baud);
