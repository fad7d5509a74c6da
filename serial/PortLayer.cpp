#include "serial/PortLayer.h"

#include "platform/core/Exit.h"
#include "platform/core/Heap.h"
#include "platform/devices/Bios.h"
#include "serial/SerialState.h"
#include "serial/TickTimer.h"
#include "serial/UartRegisters.h"

uint16_t CommStatus;

namespace {

// The BIOS's configuration table: byte 2 the model, byte 3 the submodel.
constexpr uint16_t ConfigServiceAx = 0xC000;
constexpr uint16_t ConfigModelOffset = 2;
constexpr uint16_t ConfigSubmodelOffset = 3;
constexpr uint8_t NewestPcModel = 0xFC; // the AT's model byte; PS/2s share it or report lower values
constexpr uint8_t LastAtSubmodel = 3;   // model FCh submodels above this are PS/2 models 50 and 60
constexpr uint8_t NoSubmodelBit = 0x80;

constexpr uint8_t KeepEverything = 0xFF;
// How long the termination step lets queued output drain: the door kit's bound at the end of a run.
constexpr uint16_t ExitDrainTicks = 100;

// The default of a slot in a table with no driver: it records that no driver is installed and returns nothing
// useful.
template <typename Slot> struct NoDriver;
template <typename Result, typename... Parameters> struct NoDriver<Result (*)(Parameters...)> {
    static Result Call(Parameters...) {
        CommStatus = Status::NoDriver;
        return Result();
    }
};

// Slot 18 before a driver fills it: outside the system's use, but a caller still gets the code rather than a
// call through an empty slot.
void ReportThroughSlot(ComPort* port, uint16_t code) {
    if (Serial.Driver.ReportError)
        Serial.Driver.ReportError(port, code);
    else
        ReportError(port, code);
}

} // namespace

void InstallDefaultSlots() {
    PortDriverTable& t = Serial.Driver;
#define WARDEN_PORT_DEFAULT(kind, result, name, parameters, arguments)                                                 \
    WARDEN_PORT_PUBLIC_##kind(t.name = NoDriver<decltype(t.name)>::Call;)
    WARDEN_PORT_OPERATIONS(WARDEN_PORT_DEFAULT)
#undef WARDEN_PORT_DEFAULT
}

void PortLayerInit() {
    InstallDefaultSlots();
    for (ComPort*& slot : Serial.PortSlots)
        slot = nullptr;
    AddExitProc(CloseAllPorts);
}

void CloseAllPorts() {
    for (int i = 1; i <= PortSlotCount; ++i) {
        if (!Serial.PortSlots[i]) continue;
        // Closing frees the output buffer: what the program queued last (a holding screen's final cursor move)
        // would never reach the caller. It gets the door kit's own bound to go out, so a stalled line cannot
        // keep the program from ending.
        DrainOutput(Serial.PortSlots[i], ExitDrainTicks);
        // The slot itself is the port variable, so each close clears its own slot.
        Serial.PortSlots[i]->CloseProc(Serial.PortSlots[i]);
    }
}

// The table's operations, as the door kit reaches them.
#define WARDEN_PORT_CALL(kind, result, name, parameters, arguments)                                                    \
    WARDEN_PORT_PUBLIC_##kind(result name parameters { return Serial.Driver.name arguments; })
WARDEN_PORT_OPERATIONS(WARDEN_PORT_CALL)
#undef WARDEN_PORT_CALL

// The port layer's own operations.

bool TimedOut(ComPort* port, TickTimer timer) {
    if (TimerExpired(timer)) {
        CommStatus = Status::TimedOut;
        return true;
    }
    if (port->AbortCheck()) {
        CommStatus = Status::Aborted;
        return true;
    }
    return false;
}

void DrainOutput(ComPort* port, uint16_t ticks) {
    CommStatus = 0;
    TickTimer timer;
    TimerStart(timer, static_cast<int32_t>(static_cast<uint32_t>(ticks)));
    // Each pass reads the tick counter, which is where the interrupt service runs and where the virtual PC sleeps
    // once the passes find nothing new: the wait blocks until the line takes bytes or the next tick.
    while (CommStatus == 0 && port->OutCount != 0 && !TimedOut(port, timer)) {
    }
    uint16_t base = CommStatus % Status::ReportedCode;
    if (base == Status::TimedOut || base == Status::Aborted) ReportThroughSlot(port, Status::Reported(base));
}

uint16_t OutBufferFree(ComPort* port) {
    uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    BufferStatus(port, inFree, outFree, inUsed, outUsed);
    return outFree;
}

// Both work on the copy in ModemControl: the other line keeps what the door last set, not what a read would say.
void SetDtr(ComPort* port, bool on) {
    SetModemControl(port, on, (port->ModemControl & UartRegs::Mcr::Rts) != 0);
}
void SetRts(ComPort* port, bool on) {
    SetModemControl(port, (port->ModemControl & UartRegs::Mcr::Dtr) != 0, on);
}

uint8_t ReadModemStatus(ComPort* port, uint8_t keepMask) {
    bool flag = DisableInterrupts();
    port->ModemStatus = GetModemStatus(port);
    RestoreInterrupts(flag);
    uint8_t result = port->ModemStatus;
    flag = DisableInterrupts();
    port->ModemStatus &= keepMask;
    RestoreInterrupts(flag);
    return result;
}

bool CarrierDetect(ComPort* port) {
    return (ReadModemStatus(port, KeepEverything) & UartRegs::Msr::Dcd) != 0;
}

void ClearPortOptions(ComPort* port, uint16_t mask) {
    port->Options &= static_cast<uint16_t>(~(mask & ~ProtectedOptions));
}

void NoErrorHook(void*, uint16_t&) {}
bool NeverAbort() {
    return false;
}

void ReportError(ComPort* port, uint16_t code) {
    CommStatus = code;
    if (port->ErrorHook != NoErrorHook) {
        // The hook gets a copy: what it stores there does not change the status.
        uint16_t copy = code;
        port->ErrorHook(port->ErrorHookData, copy);
    }
    if (port->PlainCodes) CommStatus %= Status::ReportedCode;
}

bool IsPs2Machine() {
    if (PeekByte(BiosRomSegment, ModelByteOffset) > NewestPcModel) return false;
    Registers regs{};
    regs.AX = ConfigServiceAx;
    regs.ES = 0;
    regs.BX = 0;
    Int15(regs);
    if ((regs.ES == 0 && regs.BX == 0) || regs.Carry) return false;
    uint8_t model = PeekByte(regs.ES, static_cast<uint16_t>(regs.BX + ConfigModelOffset));
    uint8_t submodel = PeekByte(regs.ES, static_cast<uint16_t>(regs.BX + ConfigSubmodelOffset));
    if (submodel & NoSubmodelBit) return false;
    return model < NewestPcModel || (model == NewestPcModel && submodel > LastAtSubmodel);
}

bool TryGetMem(void*& p, uint16_t size) {
    p = HeapAllocate(size);
    return p != nullptr;
}

void FreeAndNil(void*& p, uint16_t size) {
    if (p) HeapFree(p, size);
    p = nullptr;
}

bool InRange(uint16_t value, uint16_t low, uint16_t high) {
    return low <= value && value <= high;
}
