#include "platform/core/Exit.h"
#include "platform/core/Bus.h"
#include "platform/core/Pic.h"
#include "tests/support/VirtualPc.h"

#include <csignal>
#include <string>

namespace {

std::string Trace;
void First() {
    Trace += "first ";
}
void Second() {
    Trace += "second ";
}
void HaltsAgain() {
    Trace += "halts ";
    Halt(9);
}

class ExitTest : public VirtualPcTest {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        Trace.clear();
    }
};

TEST_F(ExitTest, ProceduresRunLastRegisteredFirstAndOnce) {
    AddExitProc(First);
    AddExitProc(Second);
    AddExitProc(First); // registering twice keeps one entry
    EXPECT_EQ(RunToHalt([] { Halt(3); }), 3);
    EXPECT_EQ(Trace, "second first ");
    EXPECT_EQ(RunToHalt([] { Halt(0); }), 0);
    EXPECT_EQ(Trace, "second first ") << "the chain is used up by the first end";
}

TEST_F(ExitTest, HaltInsideAnExitProcedureEndsWithoutRunningItAgain) {
    AddExitProc(First);
    AddExitProc(HaltsAgain);
    EXPECT_EQ(RunToHalt([] { Halt(1); }), 9);
    EXPECT_EQ(Trace, "halts ");
}

TEST_F(ExitTest, TerminateSignalEndsAtTheNextPlatformCall) {
    AddExitProc(First);
    Exit.Terminate = 1;
    EXPECT_EQ(RunToHalt([] { CheckSignals(); }), 255);
    EXPECT_EQ(Trace, "first ");
}

// The exit procedures drain the ports through the UART's interrupts, so an end from outside noticed by a port access
// inside an interrupt handler, or with interrupts off, waits for the first platform call outside them.
constexpr int HandlerIrq = 4;
constexpr uint8_t HandlerVector = 0x0C;
int HandlerCode;
void SignalCheckingHandler() {
    HandlerCode = RunToHalt([] { CheckSignals(); });
    SetIrqLine(HandlerIrq, false);
    PortOut(PicPorts::PrimaryCommand, PicPorts::NonSpecificEoi);
}

TEST_F(ExitTest, TerminateSignalWaitsForInterruptsOnAndOutsideAHandler) {
    AddExitProc(First);
    SetVector(HandlerVector, SignalCheckingHandler);
    PortOut(PicPorts::PrimaryMask, static_cast<uint8_t>(PortIn(PicPorts::PrimaryMask) & ~(1 << HandlerIrq)));
    Exit.Terminate = 1;
    bool flag = DisableInterrupts();
    EXPECT_EQ(RunToHalt([] { CheckSignals(); }), -1) << "with interrupts off";
    RestoreInterrupts(flag);

    HandlerCode = 0;
    int code = RunToHalt([] {
        SetIrqLine(HandlerIrq, true);
        TakeInterrupts();
    });
    EXPECT_EQ(HandlerCode, -1) << "inside the handler";
    EXPECT_EQ(Trace, "") << "the exit procedures ran inside the handler";
    // The handler's EOI is already a platform call outside it, or the next one is.
    if (code == -1) code = RunToHalt([] { CheckSignals(); });
    EXPECT_EQ(code, 255);
    EXPECT_EQ(Trace, "first ");
}

// SIGHUP is the caller's hang-up: the carrier drops at the first platform call, and the run ends through the end
// the door kit gives for a lost carrier, not with the signal's exit code; a run that has no end yet (its start is
// still reading the node files) keeps the hang-up until it has one.
int CarrierDrops;
void CountCarrierDrop() {
    ++CarrierDrops;
}
void LostCarrierEnd() {
    Trace += "lost carrier ";
    Halt(0);
}

TEST_F(ExitTest, HangUpDropsTheCarrierAtOnceAndEndsThroughTheEndOnceOneIsGiven) {
    AddExitProc(First);
    SetHangUpLines(CountCarrierDrop);
    CarrierDrops = 0;
    CatchHangUpEarly();
    raise(SIGHUP);
    EXPECT_TRUE(HangUpPending());
    EXPECT_EQ(RunToHalt([] { CheckSignals(); }), -1) << "no end yet: the run goes on";
    EXPECT_EQ(RunToHalt([] { CheckSignals(); }), -1);
    EXPECT_EQ(CarrierDrops, 1) << "the lines are told once";
    EXPECT_TRUE(HangUpPending());
    SetHangUpEnd(LostCarrierEnd);
    EXPECT_EQ(RunToHalt([] { CheckSignals(); }), 0);
    EXPECT_EQ(Trace, "lost carrier first ");
    EXPECT_FALSE(HangUpPending());
    signal(SIGHUP, SIG_DFL);
}

TEST_F(ExitTest, HangUpBeforeTheMachineStartsIsKeptForTheRun) {
    CatchHangUpEarly();
    raise(SIGHUP);
    ExitStart();
    EXPECT_TRUE(HangUpPending()) << "a real run keeps it";
    ExitReset();
    EXPECT_FALSE(HangUpPending()) << "a test's machine starts without one";
    signal(SIGHUP, SIG_DFL);
}

} // namespace
