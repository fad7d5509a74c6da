#include "serial/PortLayer.h"

#include "platform/Bios.h"
#include "platform/Exit.h"
#include "platform/Heap.h"
#include "serial/SerialState.h"
#include "serial/TickTimer.h"

uint16_t CommStatus;

namespace {

// The BIOS's configuration table: byte 2 the model, byte 3 the submodel.
constexpr uint16_t ConfigServiceAx = 0xC000;
constexpr uint16_t ConfigModelOffset = 2;
constexpr uint16_t ConfigSubmodelOffset = 3;
constexpr uint8_t NewestPcModel = 0xFC; // the AT's model byte; PS/2s share it or report lower values
constexpr uint8_t LastAtSubmodel = 3;   // model FCh submodels above this are PS/2 models 50 and 60
constexpr uint8_t NoSubmodelBit = 0x80;

constexpr uint8_t DtrBit = 0x01;
constexpr uint8_t RtsBit = 0x02;
constexpr uint8_t DcdBit = 0x80;
constexpr uint8_t KeepEverything = 0xFF;
// How long the termination step lets queued output drain: the door kit's bound at the end of a run.
constexpr uint16_t ExitDrainTicks = 100;

// The defaults of a table with no driver: each records that no driver is installed and returns nothing useful.
void NoOpenConfigured(ComPort*&, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, uint16_t) {
    CommStatus = Status::NoDriver;
}
void NoOpenPort(ComPort*&, uint8_t, uint16_t, uint16_t) {
    CommStatus = Status::NoDriver;
}
void NoClosePort(ComPort*&) {
    CommStatus = Status::NoDriver;
}
void NoSetLine(ComPort*, int32_t, uint8_t, uint8_t, uint8_t) {
    CommStatus = Status::NoDriver;
}
void NoGetLine(ComPort*, int32_t&, uint8_t&, uint8_t&, uint8_t&, bool) {
    CommStatus = Status::NoDriver;
}
void NoSetModemControl(ComPort*, bool, bool) {
    CommStatus = Status::NoDriver;
}
void NoGetModemControl(ComPort*, bool&, bool&) {
    CommStatus = Status::NoDriver;
}
void NoGetChar(ComPort*, uint8_t&) {
    CommStatus = Status::NoDriver;
}
void NoPeekChar(ComPort*, uint8_t&, uint16_t) {
    CommStatus = Status::NoDriver;
}
void NoPutChar(ComPort*, uint8_t) {
    CommStatus = Status::NoDriver;
}
void NoPort(ComPort*) {
    CommStatus = Status::NoDriver;
}
bool NoPortFalse(ComPort*) {
    CommStatus = Status::NoDriver;
    return false;
}
void NoPortFlag(ComPort*, bool) {
    CommStatus = Status::NoDriver;
}
void NoSaveState(ComPort*, UartState&) {
    CommStatus = Status::NoDriver;
}
void NoRestoreState(ComPort*, const UartState&) {
    CommStatus = Status::NoDriver;
}
uint8_t NoPortByte(ComPort*) {
    CommStatus = Status::NoDriver;
    return 0;
}
void NoSetHardwareFlow(ComPort*, bool, uint16_t, uint16_t, uint16_t) {
    CommStatus = Status::NoDriver;
}
void NoSetSoftwareFlow(ComPort*, bool, uint16_t, uint16_t, uint8_t) {
    CommStatus = Status::NoDriver;
}
void NoSetFlowChars(ComPort*, uint8_t, uint8_t, bool) {
    CommStatus = Status::NoDriver;
}
void NoBufferStatus(ComPort*, uint16_t&, uint16_t&, uint16_t&, uint16_t&) {
    CommStatus = Status::NoDriver;
}
void NoFlushBuffers(ComPort*, bool, bool) {
    CommStatus = Status::NoDriver;
}
void NoSetPortDefaults(uint8_t, uint16_t, uint8_t, uint8_t) {
    CommStatus = Status::NoDriver;
}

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
    t.OpenConfigured = NoOpenConfigured;
    t.OpenPort = NoOpenPort;
    t.ClosePort = NoClosePort;
    t.SetLine = NoSetLine;
    t.GetLine = NoGetLine;
    t.SetModemControl = NoSetModemControl;
    t.GetModemControl = NoGetModemControl;
    t.GetChar = NoGetChar;
    t.PeekChar = NoPeekChar;
    t.PutChar = NoPutChar;
    t.KickTransmit = NoPort;
    t.CharReady = NoPortFalse;
    t.TransmitReady = NoPortFalse;
    t.SendBreak = NoPort;
    t.ActivatePort = NoPortFlag;
    t.DeactivatePort = NoPortFlag;
    t.SaveState = NoSaveState;
    t.RestoreState = NoRestoreState;
    t.ReadLineStatus = NoPortByte;
    t.GetModemStatus = NoPortByte;
    t.SetHardwareFlow = NoSetHardwareFlow;
    t.HardwareFlowState = NoPortByte;
    t.SetSoftwareFlow = NoSetSoftwareFlow;
    t.SoftwareFlowState = NoPortByte;
    t.SetFlowChars = NoSetFlowChars;
    t.BufferStatus = NoBufferStatus;
    t.FlushBuffers = NoFlushBuffers;
    t.SetPortDefaults = NoSetPortDefaults;
    t.PutCharHook = NoPutChar;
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
void OpenConfigured(ComPort*& port, uint8_t comIndex, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,
                    uint16_t inSize, uint16_t outSize, uint16_t options) {
    Serial.Driver.OpenConfigured(port, comIndex, baud, parity, dataBits, stopBits, inSize, outSize, options);
}
void OpenPort(ComPort*& port, uint8_t comIndex, uint16_t inSize, uint16_t outSize) {
    Serial.Driver.OpenPort(port, comIndex, inSize, outSize);
}
void ClosePort(ComPort*& port) {
    Serial.Driver.ClosePort(port);
}
void SetLine(ComPort* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    Serial.Driver.SetLine(port, baud, parity, dataBits, stopBits);
}
void GetLine(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits, bool fromHardware) {
    Serial.Driver.GetLine(port, baud, parity, dataBits, stopBits, fromHardware);
}
void SetModemControl(ComPort* port, bool dtr, bool rts) {
    Serial.Driver.SetModemControl(port, dtr, rts);
}
void GetModemControl(ComPort* port, bool& dtr, bool& rts) {
    Serial.Driver.GetModemControl(port, dtr, rts);
}
void GetChar(ComPort* port, uint8_t& byte) {
    Serial.Driver.GetChar(port, byte);
}
void PeekChar(ComPort* port, uint8_t& byte, uint16_t position) {
    Serial.Driver.PeekChar(port, byte, position);
}
void PutChar(ComPort* port, uint8_t byte) {
    Serial.Driver.PutChar(port, byte);
}
void KickTransmit(ComPort* port) {
    Serial.Driver.KickTransmit(port);
}
bool CharReady(ComPort* port) {
    return Serial.Driver.CharReady(port);
}
bool TransmitReady(ComPort* port) {
    return Serial.Driver.TransmitReady(port);
}
void SendBreak(ComPort* port) {
    Serial.Driver.SendBreak(port);
}
void ActivatePort(ComPort* port, bool hookVector) {
    Serial.Driver.ActivatePort(port, hookVector);
}
void DeactivatePort(ComPort* port, bool restoreVector) {
    Serial.Driver.DeactivatePort(port, restoreVector);
}
void SaveState(ComPort* port, UartState& state) {
    Serial.Driver.SaveState(port, state);
}
void RestoreState(ComPort* port, const UartState& state) {
    Serial.Driver.RestoreState(port, state);
}
uint8_t ReadLineStatus(ComPort* port) {
    return Serial.Driver.ReadLineStatus(port);
}
uint8_t GetModemStatus(ComPort* port) {
    return Serial.Driver.GetModemStatus(port);
}
void SetHardwareFlow(ComPort* port, bool enable, uint16_t highLevel, uint16_t lowLevel, uint16_t flags) {
    Serial.Driver.SetHardwareFlow(port, enable, highLevel, lowLevel, flags);
}
uint8_t HardwareFlowState(ComPort* port) {
    return Serial.Driver.HardwareFlowState(port);
}
void SetSoftwareFlow(ComPort* port, bool enable, uint16_t highLevel, uint16_t lowLevel, uint8_t mode) {
    Serial.Driver.SetSoftwareFlow(port, enable, highLevel, lowLevel, mode);
}
uint8_t SoftwareFlowState(ComPort* port) {
    return Serial.Driver.SoftwareFlowState(port);
}
void SetFlowChars(ComPort* port, uint8_t xonChar, uint8_t xoffChar, bool resume) {
    Serial.Driver.SetFlowChars(port, xonChar, xoffChar, resume);
}
void BufferStatus(ComPort* port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed, uint16_t& outUsed) {
    Serial.Driver.BufferStatus(port, inFree, outFree, inUsed, outUsed);
}
void FlushBuffers(ComPort* port, bool input, bool output) {
    Serial.Driver.FlushBuffers(port, input, output);
}
void SetPortDefaults(uint8_t comIndex, uint16_t base, uint8_t irq, uint8_t vector) {
    Serial.Driver.SetPortDefaults(comIndex, base, irq, vector);
}
void PutCharHook(ComPort* port, uint8_t byte) {
    Serial.Driver.PutCharHook(port, byte);
}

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
    if (base == Status::TimedOut || base == Status::Aborted) ReportThroughSlot(port, base + Status::ReportedCode);
}

uint16_t OutBufferFree(ComPort* port) {
    uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    BufferStatus(port, inFree, outFree, inUsed, outUsed);
    return outFree;
}

// Both work on the copy in ModemControl: the other line keeps what the door last set, not what a read would say.
void SetDtr(ComPort* port, bool on) {
    SetModemControl(port, on, (port->ModemControl & RtsBit) != 0);
}
void SetRts(ComPort* port, bool on) {
    SetModemControl(port, (port->ModemControl & DtrBit) != 0, on);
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
    return (ReadModemStatus(port, KeepEverything) & DcdBit) != 0;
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
