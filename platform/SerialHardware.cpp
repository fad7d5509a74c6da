/*
 * Keeps a fixed table of COM ports, each joining a UART to the line on its wire, and sets them up
 * and tears them down. A setting's text is parsed, checked against the other ports' addresses,
 * turned into a line by MakeLine and wired up by Bring. From then on the idle wait reaches the
 * line and the UART through three callbacks. A port's table entry is the key of its host source,
 * so entries must not move.
 */
#include "platform/SerialHardware.h"

#include "platform/Bus.h"
#include "platform/Exit.h"
#include "platform/Idle.h"
#include "platform/LineFd.h"
#include "platform/LinePty.h"
#include "platform/LineScripted.h"
#include "platform/LineSettings.h"
#include "platform/LineTcp.h"
#include "platform/LineTty.h"
#include "platform/Machine.h"
#include "platform/Pic.h"
#include "platform/Uart.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/prctl.h>

namespace {

// Wire owns the line; Scripted and Listener only point into it and must be cleared when it goes.
struct ComHardware {
    bool Present;
    Uart Device;
    std::unique_ptr<StreamLine> Wire;
    ScriptedLine* Scripted;
    TcpLine* Listener; // a listening TCP line, until WaitForCallers has answered it
};

struct SerialHardwareState {
    ComHardware Com[ComPortCount];
};
SerialHardwareState Hardware;

int PrepareCom(void* device, short& events) {
    ComHardware& c = *static_cast<ComHardware*>(device);
    return c.Wire->Prepare(events);
}

// The line goes first, so the UART's poll already sees what this round brought in.
void ServiceCom(void* device, short revents) {
    ComHardware& c = *static_cast<ComHardware*>(device);
    c.Wire->Service(revents);
    UartPoll(c.Device);
}

// The earlier of the two deadlines, where -1 means none: -1 and 500 give 500, 300 and 500 give
// 300.
int64_t DeadlineCom(void* device) {
    ComHardware& c = *static_cast<ComHardware*>(device);
    int64_t line = c.Wire->DeadlineNs();
    int64_t uart = UartDeadlineNs(c.Device);
    if (line < 0) return uart;
    if (uart < 0) return line;
    return line < uart ? line : uart;
}

// Each UART covers eight ports from its base: 3F0h and 3F8h only touch, while 3F8h and 3FCh
// collide. The sums are made as int, so a base near FFFFh does not wrap.
bool Overlaps(uint16_t a, uint16_t b) {
    return a < b + UartRegs::Offset::Count && b < a + UartRegs::Offset::Count;
}

std::unique_ptr<StreamLine> MakeLine(int com, const ComSetting& s, TcpLine*& listener, std::string& error) {
    listener = nullptr;
    switch (s.Kind) {
    case LineKind::Listen: {
        auto line = ListenTcp(s.Host, s.Port, error);
        listener = line.get();
        return line;
    }
    case LineKind::Connect: return ConnectTcp(s.Host, s.Port, error);
    case LineKind::Pty: {
        auto line = OpenPty(s.Link, error);
        if (line) {
            std::fprintf(stderr, "COM%d: pty %s", com, line->SlaveName.c_str());
            if (!line->Link.empty()) std::fprintf(stderr, " (linked at %s)", line->Link.c_str());
            std::fprintf(stderr, "\n");
        }
        return line;
    }
    case LineKind::Fd: return OpenFdLine(s.Fd, error);
    case LineKind::Tty: return OpenTty(s.Device, error);
    case LineKind::Scripted: {
        // The test bench's caller is on the line from the start.
        auto line = std::make_unique<ScriptedLine>();
        line->SetCarrier(true);
        return line;
    }
    }
    return nullptr;
}

void Bring(int com, const ComSetting& s, std::unique_ptr<StreamLine> line, TcpLine* listener) {
    ComHardware& c = Hardware.Com[com - 1];
    if (s.Telnet) line->EnableTelnet();
    if (s.Utf8) line->EnableUtf8();
    c.Present = true;
    // The plain pointers are taken before the move below, which leaves line empty.
    c.Scripted = s.Kind == LineKind::Scripted ? static_cast<ScriptedLine*>(line.get()) : nullptr;
    c.Listener = listener;
    c.Wire = std::move(line);
    UartAttach(c.Device, s.Type, s.Base, s.Irq, c.Wire.get(), s.Paced);
    // A paced transmitter sleeps until each character is due, as little as 87 microseconds at 115,200 baud; the
    // kernel's default slack of 50 microseconds on every sleep would make such characters late.
    if (s.Paced) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    c.Wire->Attached();
    // At power-on MSR shows the inputs as they are, without change bits.
    c.Device.MsrDeltas = 0;
    // The interrupt state may still reflect the change bits just cleared by hand, so it is worked
    // out again.
    UartUpdate(c.Device);
    AddHostSource(HostSource{&c, PrepareCom, ServiceCom, DeadlineCom});
}

} // namespace

// The shared level is the OR of its ports: if two use IRQ 4 and one drops, the bus line stays high
// until the other drops too.
void SerialIrqLineChanged(uint8_t irq) {
    // Ports that share an IRQ share its bus line.
    bool level = false;
    for (const ComHardware& c : Hardware.Com)
        if (c.Present && c.Device.Irq == irq && c.Device.IrqLevel) level = true;
    SetIrqLine(irq, level);
}

// The order matters: the idle wait lets go first, the port stops counting towards its IRQ before
// the UART is detached, and the line dies last because the UART holds a plain pointer to it.
void RemoveComPort(int com) {
    if (com < 1 || com > ComPortCount) return;
    ComHardware& c = Hardware.Com[com - 1];
    if (!c.Present) return;
    RemoveHostSource(&c);
    c.Present = false;
    UartDetach(c.Device);
    c.Wire.reset();
    c.Scripted = nullptr;
    c.Listener = nullptr;
}

void SerialHardwareReset() {
    for (int com = 1; com <= ComPortCount; ++com)
        RemoveComPort(com);
}

bool ConfigureComPort(int com, std::string_view text, std::string& error) {
    ComSetting s;
    if (!ParseComSetting(com, text, s, error)) return false;
    for (int other = 1; other <= ComPortCount; ++other) {
        const ComHardware& c = Hardware.Com[other - 1];
        if (other != com && c.Present && Overlaps(c.Device.Base, s.Base)) {
            error = "its ports overlap those of COM" + std::to_string(other);
            return false;
        }
    }
    // The old line must release its device or TCP port before the new one can open the same. If
    // that opening fails, the port stays absent, whereas a setting rejected above leaves the old
    // port running.
    RemoveComPort(com);
    TcpLine* listener = nullptr;
    std::unique_ptr<StreamLine> line = MakeLine(com, s, listener, error);
    if (!line) return false;
    Bring(com, s, std::move(line), listener);
    return true;
}

void WaitForCallers() {
    for (int com = 1; com <= ComPortCount; ++com) {
        ComHardware& c = Hardware.Com[com - 1];
        if (!c.Present || !c.Listener) continue;
        // The idle wait may already have answered the caller through Service.
        if (c.Listener->Waiting()) {
            std::fprintf(stderr, "COM%d: waiting for a caller on %s\n", com, c.Listener->Where.c_str());
            if (!c.Listener->WaitForCaller()) Halt(255);
        }
        c.Listener = nullptr;
    }
}

void SerialHardwareStart() {
    SerialHardwareReset();
    for (int com = 1; com <= ComPortCount; ++com) {
        std::string name = "DOOR_COM" + std::to_string(com);
        const char* value = std::getenv(name.c_str());
        if (!value || !*value) continue;
        std::string error;
        ComSetting s;
        // A setting that does not parse goes on to ConfigureComPort, which parses it again and
        // fills in the error.
        if (ParseComSetting(com, value, s, error) && s.Kind == LineKind::Scripted)
            error = "the scripted line is for tests";
        else if (ConfigureComPort(com, value, error))
            continue;
        std::fprintf(stderr, "%s=%s: %s\n", name.c_str(), value, error.c_str());
        Halt(BadSettingExitCode);
    }
    // Waiting starts after all ports are up, so a bad COM2 setting is reported before COM1 blocks
    // for its caller.
    WaitForCallers();
}

// TypeOptions is indexed by the enum's value and must keep the order of UartType. The port number
// must be valid, because the result is dereferenced.
ScriptedLine& AttachScriptedLine(int com, UartType type) {
    static constexpr const char* TypeOptions[] = {"8250b", "16450", "16550", "16550a"};
    std::string error;
    ConfigureComPort(com, std::string("scripted,type=") + TypeOptions[static_cast<int>(type)], error);
    return *ScriptedLineOf(com);
}

ScriptedLine* ScriptedLineOf(int com) {
    if (com < 1 || com > ComPortCount || !Hardware.Com[com - 1].Present) return nullptr;
    return Hardware.Com[com - 1].Scripted;
}

Uart* ComUart(int com) {
    if (com < 1 || com > ComPortCount || !Hardware.Com[com - 1].Present) return nullptr;
    return &Hardware.Com[com - 1].Device;
}

// The pointer is good only until the port is removed or configured anew.
StreamLine* ComLine(int com) {
    if (com < 1 || com > ComPortCount || !Hardware.Com[com - 1].Present) return nullptr;
    return Hardware.Com[com - 1].Wire.get();
}
