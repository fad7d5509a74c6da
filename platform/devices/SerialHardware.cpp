#include "platform/devices/SerialHardware.h"

#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "platform/core/Exit.h"
#include "platform/core/Idle.h"
#include "platform/core/NodeStatus.h"
#include "platform/core/Pic.h"
#include "platform/devices/Uart.h"
#include "platform/lines/LineKinds.h"
#include "platform/lines/LineSettings.h"
#include "platform/lines/SysopLog.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>

// The UARTs' interrupt outputs as the board wires them onto the bus.
static void SerialIrqLineChanged(uint8_t irq);
extern char** environ;

namespace {

struct ComHardware {
    bool Present;
    Uart Device;
    std::unique_ptr<StreamLine> Wire;
    ScriptedLine* Scripted;
    std::unique_ptr<CallerWait> Caller; // the wait for the line's caller, until WaitForCallers has done it
    bool Telnet;                        // the line speaks telnet
    bool VtOption;                      // the setting chose vt
};

struct SerialHardwareState {
    ComHardware Com[ComPortCount];
    // For each IRQ, the ports wired to it (bit n: COM n+1). A UART's line changes at every character it sends, so
    // the bus line is worked out from the ports that share it, not from all eight.
    uint8_t IrqSharers[16];
};
SerialHardwareState Hardware;

int PrepareCom(void* device, short& events) {
    ComHardware& c = *static_cast<ComHardware*>(device);
    return c.Wire->Prepare(events);
}

void ServiceCom(void* device, short revents) {
    ComHardware& c = *static_cast<ComHardware*>(device);
    c.Wire->Service(revents);
    UartPoll(c.Device);
    // The characters that came due since the last round raise the transmitter's interrupt, whose service feeds it
    // the next ones; they go to the host in this same round, not one wake-up later.
    if (c.Device.Paced) {
        TakeInterrupts();
        c.Wire->SendHeld();
    }
}

void FlushCom(void* device) {
    static_cast<ComHardware*>(device)->Wire->SendHeld();
}

void FinishedCom(void* device) {
    static_cast<ComHardware*>(device)->Wire->Finished();
}

// The hang-up signal: every caller's line loses its carrier, as when the modem reports the caller gone, and the
// UART shows it in its modem status.
void DropCarriers() {
    for (ComHardware& c : Hardware.Com)
        if (c.Present) {
            c.Wire->CallerHungUp();
            UartPoll(c.Device);
        }
}

int64_t DeadlineCom(void* device) {
    ComHardware& c = *static_cast<ComHardware*>(device);
    int64_t line = c.Wire->DeadlineNs();
    int64_t uart = UartDeadlineNs(c.Device);
    if (line < 0) return uart;
    if (uart < 0) return line;
    return line < uart ? line : uart;
}

// How long past its characters' own time the end waits for a host that is slow to take them.
constexpr int64_t FinishGraceNs = 50 * 1000000LL;

int64_t FinishingCom(void* device) {
    ComHardware& c = *static_cast<ComHardware*>(device);
    // The characters still in the UART and in a serial device's queue take their time on the wire: a paced UART's
    // last characters leave at the line's speed, and so does a tty's queue. What the line holds for a network
    // peer gets only the grace: a caller who has stopped reading must not hold the end up.
    int64_t timed = UartBytesHeld(c.Device) + static_cast<int64_t>(c.Wire->DeviceQueued());
    if (timed == 0 && c.Wire->OutPending() == 0) return -1;
    return HostNs() + timed * UartCharacterNs(c.Device) + FinishGraceNs;
}

bool Overlaps(uint16_t a, uint16_t b) {
    return a < b + UartRegs::Offset::Count && b < a + UartRegs::Offset::Count;
}

void Bring(int com, const ComSetting& s, OpenedLine opened) {
    ComHardware& c = Hardware.Com[com - 1];
    std::unique_ptr<StreamLine>& line = opened.Line;
    if (s.Telnet) line->EnableTelnet();
    if (s.Utf8) line->EnableUtf8();
    if (s.Vt) line->EnableVt();
    c.Present = true;
    Hardware.IrqSharers[s.Irq & 15] |= static_cast<uint8_t>(1 << (com - 1));
    c.Scripted = opened.Scripted;
    c.Caller = std::move(opened.Caller);
    c.Telnet = s.Telnet;
    c.VtOption = s.Vt;
    c.Wire = std::move(line);
    UartAttach(c.Device, s.Type, s.Base, s.Irq, c.Wire.get(), s.Paced, SerialIrqLineChanged);
    // The controller sees the IRQ's line low only while every port that shares it is low, so its answer covers them.
    c.Device.IrqQuiet = [](uint8_t irq, uint8_t vector) { return PicEdgeTakenAlone(irq, vector); };
    // A paced transmitter sleeps until each character is due, as little as 87 microseconds at 115,200 baud; the
    // kernel's default slack of 50 microseconds on every sleep would make such characters late.
    if (s.Paced) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // A line brought up after the hang-up has no caller either.
    if (HangUpPending()) c.Wire->CallerHungUp();
    c.Wire->Attached();
    // At power-on MSR shows the inputs as they are, without change bits.
    c.Device.MsrDeltas = 0;
    UartUpdate(c.Device);
    AddHostSource(HostSource{&c, PrepareCom, ServiceCom, DeadlineCom, nullptr, FinishingCom, FlushCom, FinishedCom});
}

} // namespace

static void SerialIrqLineChanged(uint8_t irq) {
    // Ports that share an IRQ share its bus line.
    bool level = false;
    for (uint8_t ports = Hardware.IrqSharers[irq & 15]; ports && !level; ports &= static_cast<uint8_t>(ports - 1))
        level = Hardware.Com[__builtin_ctz(ports)].Device.IrqLevel;
    SetIrqLine(irq, level);
}

void RemoveComPort(int com) {
    if (com < 1 || com > ComPortCount) return;
    ComHardware& c = Hardware.Com[com - 1];
    if (!c.Present) return;
    RemoveHostSource(&c);
    c.Present = false;
    Hardware.IrqSharers[c.Device.Irq & 15] &= static_cast<uint8_t>(~(1 << (com - 1)));
    UartDetach(c.Device);
    c.Caller.reset();
    c.Wire.reset();
    c.Scripted = nullptr;
}

void SerialHardwareReset() {
    for (int com = 1; com <= ComPortCount; ++com)
        RemoveComPort(com);
    SetHangUpLines(DropCarriers);
}

bool ConfigureComPort(int com, std::string_view text, std::string& error) {
    ComSetting s;
    if (!ParseComSetting(com, text, s, error)) {
        errno = 0;
        return false;
    }
    for (int other = 1; other <= ComPortCount; ++other) {
        const ComHardware& c = Hardware.Com[other - 1];
        if (other != com && c.Present && Overlaps(c.Device.Base, s.Base)) {
            error = "its ports overlap those of COM" + std::to_string(other);
            errno = 0;
            return false;
        }
    }
    RemoveComPort(com);
    OpenedLine opened = LineKindOf(s.Kind).Open(com, s, error);
    if (!opened.Line) return false;
    Bring(com, s, std::move(opened));
    return true;
}

namespace {

// The caller's line as the console's status names it: the first line of the PC.
std::string LineText() {
    for (int com = 1; com <= ComPortCount; ++com) {
        const ComHardware& c = Hardware.Com[com - 1];
        if (!c.Present) continue;
        if (c.Caller) return c.Caller->Where();
        const char* value = std::getenv(("DOOR_COM" + std::to_string(com)).c_str());
        std::string text = value ? value : "COM" + std::to_string(com);
        for (char& ch : text)
            if (ch == ',') ch = ' ';
        return text;
    }
    return "local";
}

// One wait while a line waits for its caller: blocks in poll() on every host source (the line itself, through its
// port's source, and the node's console socket, whose consoles are served meanwhile) and on extra, until one is
// ready, a source's deadline comes or a signal arrives, then services every source. poll()'s result, with errno.
int WaitOnHost(pollfd* extra, int timeoutMs) {
    pollfd fds[IdleState::MaxSources + 1];
    int owner[IdleState::MaxSources + 1];
    int n = 0;
    int64_t now = HostNs();
    for (int i = 0; i < Idle.SourceCount; ++i) {
        const HostSource& s = Idle.Sources[i];
        if (s.Deadline) {
            int64_t due = s.Deadline(s.Device);
            if (due >= 0) {
                int wait = due > now ? static_cast<int>((due - now + NsPerMs - 1) / NsPerMs) : 0;
                if (timeoutMs < 0 || wait < timeoutMs) timeoutMs = wait;
            }
        }
        short events = 0;
        int fd = s.Prepare ? s.Prepare(s.Device, events) : -1;
        if (fd < 0 || events == 0) continue;
        fds[n] = pollfd{fd, events, 0};
        owner[n++] = i;
    }
    if (extra) {
        extra->revents = 0;
        fds[n] = *extra;
        owner[n++] = -1;
    }
    int ready = PollUnlessSignalled(fds, static_cast<nfds_t>(n), timeoutMs);
    int error = errno;
    short revents[IdleState::MaxSources] = {};
    for (int k = 0; k < n; ++k) {
        short r = ready > 0 ? fds[k].revents : 0;
        if (owner[k] >= 0)
            revents[owner[k]] = r;
        else
            extra->revents = r;
    }
    for (int i = 0; i < Idle.SourceCount; ++i)
        if (Idle.Sources[i].Service) Idle.Sources[i].Service(Idle.Sources[i].Device, revents[i]);
    errno = error;
    return ready;
}

} // namespace

void WaitForCallers() {
    SetNodeLine(LineText());
    for (int com = 1; com <= ComPortCount; ++com) {
        ComHardware& c = Hardware.Com[com - 1];
        if (!c.Present || !c.Caller) continue;
        int code = c.Caller->Await(com, WaitOnHost);
        c.Caller.reset();
        if (code >= 0) Halt(code);
    }
}

// A DOOR_COMn whose n names no COM port of the PC (DOOR_COM0, DOOR_COM9) is a sysop's mistake that would
// otherwise leave the door without the line meant for it.
static void RefuseUnknownComPorts() {
    constexpr std::string_view Prefix = "DOOR_COM";
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos || entry.substr(0, Prefix.size()) != Prefix) continue;
        std::string_view number = entry.substr(Prefix.size(), eq - Prefix.size());
        bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digits || (number.size() == 1 && number[0] >= '1' && number[0] <= '0' + ComPortCount)) continue;
        if (eq + 1 == entry.size()) continue; // set but empty, as the ports 1 to 8 are ignored then too
        SysopLogf(LogLevel::Error,
                  "%.*s: there is no COM%.*s; the virtual PC has COM1 to COM%d (DOOR_COM1 to DOOR_COM%d)",
                  static_cast<int>(entry.size()), entry.data(), static_cast<int>(number.size()), number.data(),
                  ComPortCount, ComPortCount);
        Halt(BadSettingExitCode);
    }
}

// How long the start waits for telnet callers to name their terminal type: a client answers within a round trip,
// one that ignores the question must not hold the door up for long.
constexpr int TerminalTypeWaitMs = 500;

// The door's first clear should already reach a VT-style caller with the home after it, so the door starts once
// every telnet caller has named its terminal type, refused to, or let the wait pass; what was chosen is said on
// standard error, before the sysop's terminal takes the screen.
static void AwaitTerminalTypes() {
    using SteadyClock = std::chrono::steady_clock;
    const auto end = SteadyClock::now() + std::chrono::milliseconds(TerminalTypeWaitMs);
    for (;;) {
        pollfd fds[ComPortCount];
        ComHardware* owners[ComPortCount];
        nfds_t count = 0;
        for (ComHardware& c : Hardware.Com) {
            if (!c.Present || !c.Wire->Carrier() || c.Wire->TerminalTypeSettled()) continue;
            // The question, and each answer to the caller's side of the negotiation, goes out before the wait: the
            // caller answers nothing it has not been asked, and a line that writes to another descriptor than the
            // one waited on (fd:0 writes standard output) would otherwise hold them until the wait was over.
            c.Wire->SendHeld();
            if (!c.Wire->Carrier()) continue;
            short events = 0;
            int fd = c.Wire->Prepare(events);
            if (fd < 0) continue;
            fds[count] = pollfd{fd, events, 0};
            owners[count++] = &c;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - SteadyClock::now()).count();
        if (count == 0 || left <= 0) break;
        if (poll(fds, count, static_cast<int>(left)) < 0 && errno != EINTR) break;
        CheckSignals();
        for (nfds_t i = 0; i < count; ++i)
            if (fds[i].revents) ServiceCom(owners[i], fds[i].revents);
    }
    for (int com = 1; com <= ComPortCount; ++com) {
        ComHardware& c = Hardware.Com[com - 1];
        // A sysop who chose vt has nothing to be told.
        if (!c.Present || !c.Wire->Carrier() || !c.Telnet || c.VtOption) continue;
        std::string type = c.Wire->CallerTerminal();
        const char* choice =
            c.Wire->VtActive() ? "ESC [H follows each ESC [2J (vt)" : "the stream goes as the door sends it";
        if (type.empty())
            SysopLogf(LogLevel::Notice, "COM%d: the caller did not name its terminal; %s", com, choice);
        else
            SysopLogf(LogLevel::Notice, "COM%d: the caller's terminal is %s; %s", com, type.c_str(), choice);
    }
}

void SerialHardwareStart() {
    SerialHardwareReset();
    RefuseUnknownComPorts();
    for (int com = 1; com <= ComPortCount; ++com) {
        std::string name = "DOOR_COM" + std::to_string(com);
        const char* value = std::getenv(name.c_str());
        if (!value || !*value) continue;
        std::string error;
        ComSetting s;
        int cause = 0;
        if (ParseComSetting(com, value, s, error) && LineKindOf(s.Kind).TestsOnly)
            error = "the " + std::string(LineKindOf(s.Kind).Name) + " line is for tests";
        else if (ConfigureComPort(com, value, error))
            continue;
        else
            cause = errno;
        SysopLogf(LogLevel::Error, "%s=%s: %s", name.c_str(), value, error.c_str());
        Halt(LineCannotComeUpCode(cause));
    }
    WaitForCallers();
    AwaitTerminalTypes();
}

ScriptedLine& AttachScriptedLine(int com, UartType type) {
    std::string error;
    ConfigureComPort(com, "scripted,type=" + std::string(UartTypeName(type)), error);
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

bool ComLineGoneForGood(int com) {
    StreamLine* line = ComLine(com);
    return line && line->GoneForGood();
}

StreamLine* ComLine(int com) {
    if (com < 1 || com > ComPortCount || !Hardware.Com[com - 1].Present) return nullptr;
    return Hardware.Com[com - 1].Wire.get();
}
