/*
 * Passes a COM port's settings on to a serial device and brings the device's modem lines back.
 * OpenTty opens the device, gives its descriptor to the line and takes a first sample of the modem
 * lines; each Service call samples them again before FdLine handles the poll result. The last
 * sample stays in Inputs, from which ModemInputs answers.
 */
#include "platform/lines/LineTty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace UartRegs;

namespace {

struct SpeedEntry {
    uint32_t Baud;
    speed_t Speed;
};
constexpr SpeedEntry Speeds[] = {
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// Indexed by the word length bits of LCR: 0 selects five data bits, 3 selects eight.
constexpr tcflag_t WordSizes[4] = {CS5, CS6, CS7, CS8};

struct ModemLine {
    int Tiocm;
    uint8_t Msr;
};
constexpr ModemLine ModemLines[] = {
    {TIOCM_CTS, Msr::Cts},
    {TIOCM_DSR, Msr::Dsr},
    {TIOCM_RI, Msr::Ri},
    {TIOCM_CD, Msr::Dcd},
};

} // namespace

// Returns the termios constant, not the rate itself. 56000 is 1600 away from 57600 and 17600 from
// 38400, so it gets B57600. A tie keeps the lower rate: 175 gives B150. Rates outside the table
// end at B50 or B115200.
unsigned TtySpeedFor(uint32_t baud) {
    const SpeedEntry* best = &Speeds[0];
    for (const SpeedEntry& e : Speeds) {
        // The smaller is taken from the larger, as an unsigned difference would otherwise wrap.
        uint32_t d = e.Baud > baud ? e.Baud - baud : baud - e.Baud;
        uint32_t bestD = best->Baud > baud ? best->Baud - baud : baud - best->Baud;
        if (d < bestD) best = &e;
    }
    return best->Speed;
}

void TtyLine::ReadModemLines() {
    int bits = 0;
    uint8_t inputs = Msr::Cts | Msr::Dsr | Msr::Dcd;
    if (ReadFd >= 0 && ioctl(ReadFd, TIOCMGET, &bits) == 0) {
        inputs = 0;
        for (const ModemLine& m : ModemLines)
            if (bits & m.Tiocm) inputs |= m.Msr;
    }
    if (inputs != Inputs) {
        Inputs = inputs;
        UpdateModemInputs();
    }
}

// After a hang-up DCD reads as off even if the device still reports it; the other inputs pass
// through.
uint8_t TtyLine::ModemInputs() const {
    return HungUp ? static_cast<uint8_t>(Inputs & ~Msr::Dcd) : Inputs;
}

void TtyLine::Service(short revents) {
    ReadModemLines();
    FdLine::Service(revents);
}

void TtyLine::HostClosed() {
    CloseDescriptors();
    Inputs = 0;
    SetCarrier(false);
}

void TtyLine::ModemControl(bool dtr, bool rts) {
    StreamLine::ModemControl(dtr, rts);
    if (ReadFd < 0) return;
    int dtrBit = TIOCM_DTR, rtsBit = TIOCM_RTS;
    ioctl(ReadFd, dtr ? TIOCMBIS : TIOCMBIC, &dtrBit);
    ioctl(ReadFd, rts ? TIOCMBIS : TIOCMBIC, &rtsBit);
}

void TtyLine::LineFormat(uint16_t divisor, uint8_t lcr) {
    if (ReadFd < 0) return;
    termios t{};
    if (tcgetattr(ReadFd, &t) != 0) return;
    cfmakeraw(&t);
    // The modem lines are read with TIOCMGET; CLOCAL keeps the device open and readable whatever DCD does.
    t.c_cflag |= CLOCAL | CREAD;
    // The old format bits must go before the new ones are ORed in: CS7 on top of the CS8 that
    // cfmakeraw sets would remain CS8.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    t.c_cflag |= WordSizes[lcr & Lcr::WordLength];
    if (lcr & Lcr::TwoStopBits) t.c_cflag |= CSTOPB;
    if (lcr & Lcr::ParityEnable) {
        t.c_cflag |= PARENB;
        // Stick parity sends the parity bit as the inverse of the even-parity bit: mark for odd, space for even.
        if (lcr & Lcr::StickParity) t.c_cflag |= CMSPAR;
        if (!(lcr & Lcr::EvenParity)) t.c_cflag |= PARODD;
    }
    // A divisor of 0 counts as 65536, which also avoids dividing by zero.
    uint32_t baud = BaudClock / (divisor ? divisor : 65536);
    speed_t speed = static_cast<speed_t>(TtySpeedFor(baud));
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(ReadFd, TCSANOW, &t);
}

size_t TtyLine::DeviceQueued() {
    int queued = 0;
    if (ReadFd >= 0 && ioctl(ReadFd, TIOCOUTQ, &queued) == 0 && queued > 0) return static_cast<size_t>(queued);
    return 0;
}

void TtyLine::Break(bool on) {
    if (ReadFd >= 0) ioctl(ReadFd, on ? TIOCSBRK : TIOCCBRK);
}

std::unique_ptr<TtyLine> OpenTty(const std::string& device, std::string& error) {
    // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the device from
    // becoming the controlling terminal.
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int cause = errno;
        error = "cannot open " + device + ": " + std::strerror(cause);
        errno = cause;
        return nullptr;
    }
    if (!isatty(fd)) {
        close(fd);
        error = device + " is not a terminal device";
        errno = ENOTTY;
        return nullptr;
    }
    auto line = std::make_unique<TtyLine>();
    line->Device = device;
    // The modem, not the line, hangs up when DTR drops.
    line->HangUpOnDtrDrop = false;
    line->Adopt(fd, fd);
    // Inputs starts at 0, so without this sample every modem input would read as off until the
    // first Service.
    line->ReadModemLines();
    return line;
}
