#include "platform/Exit.h"
#include "tests/support/VirtualPc.h"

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

} // namespace
