#include "platform/core/Clock.h"
#include "platform/core/Exit.h"
#include "platform/core/Heap.h"
#include "platform/devices/Bios.h"
#include "tests/serial/SerialFixture.h"

#include <functional>

using namespace Uart8250;

namespace {

// Before the driver is activated: the port layer's table alone.
class PortLayerWithoutDriver : public VirtualPcTest {
  protected:
    // UartInit is left out on purpose: with the driver in the table the NoDriver answers could not
    // be seen.
    void SetUp() override {
        VirtualPcTest::SetUp();
        PortLayerInit();
    }
};

struct SlotCase {
    const char* Name;
    std::function<void(ComPort*)> Call;
};

// One entry for each call that must answer without a driver. The two open calls bring their own
// null pointer because they hand the port back through it. Calls that return a value also check it
// inside the lambda: false, 0 or FlowState::Off.
const SlotCase SlotCases[] = {
    {"OpenConfigured",
     [](ComPort*) {
         ComPort* p = nullptr;
         OpenConfigured(p, 0, 2400, 0, 8, 1, 100, 100, 0);
     }},
    {"OpenPort",
     [](ComPort*) {
         ComPort* p = nullptr;
         OpenPort(p, 0, 100, 100);
     }},
    {"ClosePort", [](ComPort* port) { ClosePort(port); }},
    {"SetLine", [](ComPort* port) { SetLine(port, 2400, 0, 8, 1); }},
    {"GetLine",
     [](ComPort* port) {
         int32_t b;
         uint8_t p, d, s;
         GetLine(port, b, p, d, s, true);
     }},
    {"SetModemControl", [](ComPort* port) { SetModemControl(port, true, true); }},
    {"GetModemControl",
     [](ComPort* port) {
         bool d, r;
         GetModemControl(port, d, r);
     }},
    {"GetChar",
     [](ComPort* port) {
         uint8_t b;
         GetChar(port, b);
     }},
    {"PeekChar",
     [](ComPort* port) {
         uint8_t b;
         PeekChar(port, b, 1);
     }},
    {"PutChar", [](ComPort* port) { PutChar(port, 'x'); }},
    {"KickTransmit", [](ComPort* port) { KickTransmit(port); }},
    {"CharReady", [](ComPort* port) { EXPECT_FALSE(CharReady(port)); }},
    {"TransmitReady", [](ComPort* port) { EXPECT_FALSE(TransmitReady(port)); }},
    {"SendBreak", [](ComPort* port) { SendBreak(port); }},
    {"ActivatePort", [](ComPort* port) { ActivatePort(port, true); }},
    {"DeactivatePort", [](ComPort* port) { DeactivatePort(port, true); }},
    {"SaveState",
     [](ComPort* port) {
         UartState s{};
         SaveState(port, s);
     }},
    {"RestoreState", [](ComPort* port) { RestoreState(port, UartState{}); }},
    {"ReadLineStatus", [](ComPort* port) { EXPECT_EQ(ReadLineStatus(port), 0); }},
    {"GetModemStatus", [](ComPort* port) { EXPECT_EQ(GetModemStatus(port), 0); }},
    {"SetHardwareFlow", [](ComPort* port) { SetHardwareFlow(port, true, 100, 50, HardwareFlow::SendOnCts); }},
    {"HardwareFlowState", [](ComPort* port) { EXPECT_EQ(HardwareFlowState(port), FlowState::Off); }},
    {"SetSoftwareFlow", [](ComPort* port) { SetSoftwareFlow(port, true, 100, 50, SoftwareFlow::SendXonXoff); }},
    {"SoftwareFlowState", [](ComPort* port) { EXPECT_EQ(SoftwareFlowState(port), FlowState::Off); }},
    {"SetFlowChars", [](ComPort* port) { SetFlowChars(port, 0x11, 0x13, true); }},
    {"BufferStatus",
     [](ComPort* port) {
         uint16_t a, b, c, d;
         BufferStatus(port, a, b, c, d);
     }},
    {"FlushBuffers", [](ComPort* port) { FlushBuffers(port, true, true); }},
    {"SetPortDefaults", [](ComPort*) { SetPortDefaults(0, 0x3F8, 4, 0x0C); }},
    {"PutCharHook", [](ComPort* port) { PutCharHook(port, 'x'); }},
};

TEST_F(PortLayerWithoutDriver, EverySlotReportsNoDriver) {
    ComPort record{};
    for (const SlotCase& c : SlotCases) {
        // Cleared before each call, or the NoDriver left by the previous entry would let a call
        // that sets nothing pass.
        CommStatus = 0;
        c.Call(&record);
        EXPECT_EQ(CommStatus, Status::NoDriver) << c.Name;
    }
}

TEST_F(PortLayerWithoutDriver, SlotEighteenIsEmptyUntilTheDriverComes) {
    EXPECT_EQ(Serial.Driver.ReportError, nullptr);
    ActivateUartDriver();
    EXPECT_EQ(Serial.Driver.ReportError, &ReportError);
}

class PortLayerTest : public SerialTest {};

TEST_F(PortLayerTest, ClearPortOptionsKeepsTheSecondaryControllerBit) {
    ComPort record{};
    record.Options = OptionsAfterOpen | OptionSecondaryIrq;
    // The mask asks for all sixteen bits to go, yet the secondary controller bit has to survive.
    ClearPortOptions(&record, 0xFFFF);
    EXPECT_EQ(record.Options, OptionSecondaryIrq);
}

uint16_t HookSaw;
// Stores the sum of the code and the value behind data, so one number shows that both arguments
// arrived. It then writes 1 through the reference, which must not reach CommStatus.
void OverwritingHook(void* data, uint16_t& code) {
    HookSaw = static_cast<uint16_t>(code + *static_cast<uint16_t*>(data));
    code = 1;
}

struct ReportCase {
    const char* Name;
    bool PlainCodes;
    bool Hook;
    uint16_t Code;
    uint16_t Status;
};

// The hook and PlainCodes are tried apart and together, because the plain form changes the status
// word but not what the hook is given.
const ReportCase ReportCases[] = {
    {"OpenPortCodeKeepsItsTenThousand", false, false, Status::Reported(Status::BufferFull),
     Status::Reported(Status::BufferFull)},
    {"PlainCodesStripTheTenThousand", true, false, Status::Reported(Status::BufferFull), Status::BufferFull},
    {"HookSeesTheCodeButCannotChangeIt", false, true, Status::Reported(Status::BadBaud),
     Status::Reported(Status::BadBaud)},
    {"HookAndPlainCodes", true, true, Status::Reported(Status::BadBaud), Status::BadBaud},
};

TEST_F(PortLayerTest, ReportErrorSetsTheStatusWord) {
    for (const ReportCase& c : ReportCases) {
        ComPort record{};
        uint16_t extra = 5;
        record.PlainCodes = c.PlainCodes;
        record.ErrorHook = c.Hook ? OverwritingHook : NoErrorHook;
        record.ErrorHookData = &extra;
        // Cleared for each case, so 0 afterwards means that no hook ran.
        HookSaw = 0;
        ReportError(&record, c.Code);
        EXPECT_EQ(CommStatus, c.Status) << c.Name;
        // The sum uses c.Code and not c.Status: with PlainCodes on, the hook still sees the code
        // in its reported form.
        EXPECT_EQ(HookSaw, c.Hook ? c.Code + 5 : 0) << c.Name;
    }
}

TEST_F(PortLayerTest, DrainOutputOnAnEmptyBufferReturnsAtOnce) {
    Line();
    ComPort* port = Open();
    uint32_t before = ReadTickCount();
    // An arbitrary value other than Ok, so the drain has to write the status even when there is
    // nothing to wait for.
    CommStatus = 77;
    DrainOutput(port, 100);
    EXPECT_EQ(CommStatus, Status::Ok);
    EXPECT_EQ(ReadTickCount(), before);
}

TEST_F(PortLayerTest, DrainOutputWaitsForTheInterruptServiceToEmptyTheBuffer) {
    ScriptedLine& line = Line();
    ComPort* port = Open();
    for (char c : std::string("hello, caller"))
        PutChar(port, static_cast<uint8_t>(c));
    DrainOutput(port, 100);
    EXPECT_EQ(CommStatus, Status::Ok);
    EXPECT_EQ(port->OutCount, 0);
    // An empty output buffer does not mean the caller has the bytes, as the last ones may still be
    // in the UART. Settle moves them on.
    Settle();
    EXPECT_EQ(line.Sent, "hello, caller");
}

bool AlwaysAbort() {
    return true;
}

struct DrainCase {
    const char* Name;
    bool PlainCodes;
    bool Abort;
    uint16_t Status;
};

// A blocked drain ends by timeout or by the abort check, and PlainCodes decides the form of the
// timeout code.
const DrainCase DrainCases[] = {
    {"TimesOut", false, false, Status::Reported(Status::TimedOut)},
    {"TimesOutWithPlainCodes", true, false, Status::TimedOut},
    {"AbortedByTheAbortCheck", false, true, Status::Reported(Status::Aborted)},
};

class DrainStopped : public SerialTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DrainStopped, EndsAfterItsTicksOrWhenAborted) {
    const DrainCase& c = GetParam();
    ScriptedLine& line = Line();
    ComPort* port = Open();
    port->PlainCodes = c.PlainCodes;
    if (c.Abort) port->AbortCheck = AlwaysAbort;
    SetHardwareFlow(port, true, 900, 100, HardwareFlow::SendOnCts); // send only while CTS is on
    line.SetModemInputs(false, true, false);
    // The interrupt that records the fall of CTS must run before PutChar. Otherwise the idle
    // transmitter would take the byte at once and leave nothing to wait for.
    Settle();
    PutChar(port, 'x');
    uint32_t start = ReadTickCount();
    DrainOutput(port, 100);
    uint32_t waited = ReadTickCount() - start;
    EXPECT_EQ(CommStatus, c.Status);
    if (c.Abort) {
        // One tick is allowed because the counter may step between the two reads.
        EXPECT_LE(waited, 1u);
    } else {
        EXPECT_GE(waited, 100u);
        EXPECT_LE(waited, 102u);
    }
    EXPECT_EQ(line.Sent, "");
    // Giving up does not discard anything: the byte is still queued.
    EXPECT_EQ(port->OutCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, DrainStopped, ::testing::ValuesIn(DrainCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(PortLayerTest, SetDtrKeepsRtsAsRecordedAndOut2On) {
    Line();
    ComPort* port = Open();
    SetModemControl(port, true, true);
    // The register says otherwise; the copy is what counts.
    PortOut(static_cast<uint16_t>(port->Base + Offset::Mcr), Mcr::Out2);
    // The register holds just OUT2 now, but RTS comes back with this write because the new value
    // is built from the recorded state.
    SetDtr(port, false);
    EXPECT_EQ(Reg(port, Offset::Mcr), Mcr::Out2 | Mcr::Rts);
    SetRts(port, false);
    EXPECT_EQ(Reg(port, Offset::Mcr), Mcr::Out2);
    SetDtr(port, true);
    EXPECT_EQ(Reg(port, Offset::Mcr), Mcr::Out2 | Mcr::Dtr);
}

TEST_F(PortLayerTest, CarrierDropIsSeenOnceTheModemStatusInterruptHasRun) {
    ScriptedLine& line = Line();
    ComPort* port = Open();
    EXPECT_TRUE(CarrierDetect(port));
    line.SetCarrier(false);
    // CarrierDetect goes by the status the interrupt service recorded, so the interrupt has to run
    // first.
    Settle();
    EXPECT_FALSE(CarrierDetect(port));
    // The change bit stays until a caller clears it.
    EXPECT_EQ(ReadModemStatus(port, 0x00) & Msr::DeltaDcd, Msr::DeltaDcd);
    // The second argument names the bits to clear, and the result is taken after clearing: 0x00
    // above left the change bit in place, 0xFF returns without it.
    EXPECT_EQ(ReadModemStatus(port, 0xFF) & Msr::DeltaDcd, 0);
}

// COM1 and COM2 use different interrupts, vectors 0x0C and 0x0B, so the end must restore both
// vectors and free the records and buffers of both ports.
TEST_F(PortLayerTest, TheEndOfTheProgramClosesEveryOpenPort) {
    Line(1);
    Line(2);
    ComPort* first = Open(1);
    ComPort* second = Open(2);
    ASSERT_EQ(first->Slot, 1);
    ASSERT_EQ(second->Slot, 2);
    EXPECT_EQ(GetVector(0x0C), &UartEntry1);
    EXPECT_EQ(RunToHalt([] { Halt(0); }), 0);
    EXPECT_EQ(Serial.PortSlots[1], nullptr);
    EXPECT_EQ(Serial.PortSlots[2], nullptr);
    EXPECT_EQ(GetVector(0x0C), nullptr);
    EXPECT_EQ(GetVector(0x0B), nullptr);
    EXPECT_EQ(HeapFreeBytes(), HeapArenaSize);
}

// The two calls differ in the model alone, so the answer must follow the BIOS and not a value kept
// from the first call.
TEST_F(PortLayerTest, IsPs2MachineFollowsTheBiosModelInformation) {
    BiosReset(MachineModel::At);
    EXPECT_FALSE(IsPs2Machine());
    BiosReset(MachineModel::Ps2);
    EXPECT_TRUE(IsPs2Machine());
}

} // namespace
