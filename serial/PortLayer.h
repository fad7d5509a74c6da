// The port layer: the driver-independent face of the serial subsystem. The table of port operations, the port
// slots, the last-status word CommStatus, the port record ComPort and the operations built on the table.
#pragma once

#include "platform/core/Bus.h"
#include "serial/PortOperations.h"
#include "serial/TickTimer.h"

#include <cstdint>

struct ComPort;

// What a port's UART held when the port was opened, so that closing can put it back.
struct UartState {
    uint8_t Ier;
    uint8_t Mcr;
    uint8_t Lcr;
    uint8_t DivisorLow;
    uint8_t DivisorHigh;
    uint8_t Fifo; // IIR read with the FIFO enabled; taken only for a 16550A
    InterruptHandler OldVector;
};

using PortCloseProc = void (*)(ComPort*& port);
using PortErrorHook = void (*)(void* data, uint16_t& code);
using PortAbortCheck = bool (*)();

// Option bits of ComPort::Options.
constexpr uint16_t OptionRestoreOnClose = 0x0010;         // ClosePort puts back the whole SavedState
constexpr uint16_t OptionHangUpOnClose = 0x0020;          // ClosePort writes 0 to MCR: DTR and RTS drop
constexpr uint16_t OptionRaiseLinesOnOpen = 0x0040;       // OpenConfigured raises DTR and RTS
constexpr uint16_t OptionSecondaryIrq = 0x1000;           // the IRQ is on the secondary 8259A
constexpr uint16_t OptionsAfterOpen = 0x0077;             // 0x0001, 0x0002 and 0x0004 are carried, never tested
constexpr uint16_t ProtectedOptions = OptionSecondaryIrq; // kept by ClearPortOptions: it describes the hardware

// SetHardwareFlow's flags. DTR and RTS hold the remote while the input buffer fills past the high level; DSR and
// CTS must be at their ready level before a byte is sent. A line is ready while high unless its ReadyLow flag is
// given.
namespace HardwareFlow {
constexpr uint16_t FlowOnDtr = 0x01;
constexpr uint16_t FlowOnRts = 0x02;
constexpr uint16_t SendOnDsr = 0x04;
constexpr uint16_t SendOnCts = 0x08;
constexpr uint16_t DtrReadyLow = 0x10;
constexpr uint16_t RtsReadyLow = 0x20;
constexpr uint16_t DsrReadyLow = 0x40;
constexpr uint16_t CtsReadyLow = 0x80;
} // namespace HardwareFlow

// SetSoftwareFlow's mode bits, kept in ComPort::SwFlowMode.
namespace SoftwareFlow {
constexpr uint8_t SendXonXoff = 0x01; // this side holds the remote with XOFF as its input fills
constexpr uint8_t ObeyXonXoff = 0x02; // this side stops sending on the remote's XOFF
} // namespace SoftwareFlow

// What HardwareFlowState and SoftwareFlowState answer.
namespace FlowState {
constexpr uint8_t Off = 0;             // no flow control set
constexpr uint8_t Running = 1;         // set, and neither side held
constexpr uint8_t StoppedByRemote = 2; // the remote holds this side's output
constexpr uint8_t HoldingRemote = 3;   // this side holds the remote's output
constexpr uint8_t Both = 4;            // both held
} // namespace FlowState

// Why the transmitter holds its output, in ComPort::TxBlock.
namespace TxRefusal {
constexpr uint8_t None = 0;
constexpr uint8_t ByModemLines = 1; // a DSR or CTS that hardware flow control waits on is not ready
constexpr uint8_t ByXoff = 2;       // the remote sent XOFF
} // namespace TxRefusal

// The port record, shared by the port layer, the driver and its interrupt service. InBuf..OutEnd point into
// blocks of the heap.
struct ComPort {
    uint16_t Base;
    uint16_t Options;
    uint16_t InSize;
    uint16_t InCount;
    uint16_t OutSize;
    uint16_t OutCount;
    uint16_t RxOverflows;
    uint16_t XoffLevel;
    uint16_t XonLevel;
    uint16_t HoldLevel;
    uint16_t ReleaseLevel;
    int32_t Baud;
    uint8_t* InBuf;
    uint8_t* InHead;
    uint8_t* InTail;
    uint8_t* InEnd;
    uint8_t* OutBuf;
    uint8_t* OutHead;
    uint8_t* OutTail;
    uint8_t* OutEnd;
    uint8_t ComIndex;
    uint8_t Vector;
    uint8_t Irq;
    uint8_t IerValue;
    uint8_t Slot;
    uint8_t IsrEntry;
    uint8_t ModemStatus;
    uint8_t ModemControl;
    uint8_t LineStatus;
    uint8_t LineControl;
    uint8_t SwFlowMode; // SoftwareFlow bits
    bool XoffReceived;
    bool XoffSent;
    uint8_t XonChar;
    uint8_t XoffChar;
    bool TxIdle;
    bool Buffered;
    bool TxIntOn;
    bool NoScratch;
    uint8_t Parity;
    uint8_t DataBits;
    uint8_t StopBits;
    uint8_t LastRx;
    uint8_t TxBlock; // TxRefusal
    uint8_t TxReadyLevels;
    uint8_t TxReadyMask;
    uint8_t RxReadyLevels;
    uint8_t RxFlowLines;
    bool RxHeld;
    bool PlainCodes;
    PortCloseProc CloseProc;
    PortErrorHook ErrorHook;
    void* ErrorHookData;
    PortAbortCheck AbortCheck;
    UartState SavedState;
};

// The table of port operations, in slot order 0 to 30 (PortOperations.h). Every port operation can be reached
// through it; a driver fills it when it is activated.
struct PortDriverTable {
#define WARDEN_PORT_SLOT(kind, result, name, parameters, arguments) result(*name) parameters;
    WARDEN_PORT_OPERATIONS(WARDEN_PORT_SLOT)
#undef WARDEN_PORT_SLOT
};

constexpr int DriverSlotCount = 31;
static_assert(sizeof(PortDriverTable) == DriverSlotCount * sizeof(void (*)()), "one pointer per slot");

constexpr int PortSlotCount = 36;
// Four interrupt entries: the driver serves at most four ports at a time.
constexpr int UartEntryCount = 4;

// Status codes of CommStatus. Codes raised on an open port are reported with ReportedCode added.
namespace Status {
constexpr uint16_t Ok = 0;
constexpr uint16_t NoMemory = 8;
constexpr uint16_t NoFreeSlot = 2900;
constexpr uint16_t Overrun = 2901;
constexpr uint16_t ParityError = 2902;
constexpr uint16_t FramingError = 2903;
constexpr uint16_t BufferFull = 2921;
constexpr uint16_t NotEnoughInput = 2922;
constexpr uint16_t TimedOut = 2923;
constexpr uint16_t Aborted = 2926;
constexpr uint16_t BadSize = 8901;
constexpr uint16_t BadBaud = 8903;
constexpr uint16_t NoFlowFlags = 8904;
constexpr uint16_t NoDriver = 8905;
constexpr uint16_t NoUart = 8906;
constexpr uint16_t ReportedCode = 10000;
// A code as an open port reports it: Reported(BufferFull) is 12921.
constexpr uint16_t Reported(uint16_t code) {
    return static_cast<uint16_t>(code + ReportedCode);
}
} // namespace Status

extern uint16_t CommStatus;

// The table's operations by name, each calling its slot (all but ReportError, which is the port layer's own).
#define WARDEN_PORT_PUBLIC(kind, result, name, parameters, arguments) WARDEN_PORT_PUBLIC_##kind(result name parameters;)
WARDEN_PORT_OPERATIONS(WARDEN_PORT_PUBLIC)
#undef WARDEN_PORT_PUBLIC

// Operations of the port layer itself.
void DrainOutput(ComPort* port, uint16_t ticks);
bool TimedOut(ComPort* port, TickTimer timer);
uint16_t OutBufferFree(ComPort* port);
void SetDtr(ComPort* port, bool on);
void SetRts(ComPort* port, bool on);
uint8_t ReadModemStatus(ComPort* port, uint8_t keepMask);
bool CarrierDetect(ComPort* port);
void ClearPortOptions(ComPort* port, uint16_t mask);
// What the driver puts into slot 18: sets CommStatus, calls the port's error hook, strips 10000 for PlainCodes.
void ReportError(ComPort* port, uint16_t code);
bool IsPs2Machine();
bool TryGetMem(void*& p, uint16_t size);
void FreeAndNil(void*& p, uint16_t size);
bool InRange(uint16_t value, uint16_t low, uint16_t high);
void CloseAllPorts();

// The defaults that a freshly opened port's hooks hold; ReportError skips the empty hook.
void NoErrorHook(void* data, uint16_t& code);
bool NeverAbort();
