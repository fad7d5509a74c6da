#include "platform/core/Idle.h"
#include "platform/core/Clock.h"
#include "tests/support/VirtualPc.h"

#include <algorithm>

namespace {

class IdleTest : public VirtualPcTest {};

TEST_F(IdleTest, PollingTheClockIdlesUntilTheNextTick) {
    // A loop that waits for the counter to move, as a drain wait does, must end without real time passing: each
    // run of quiet reads puts the virtual PC to sleep until the next tick, which the test clock gives at once.
    uint32_t start = ReadTickCount();
    uint64_t blocksBefore = Idle.Blocks;
    int reads = 0;
    while (ReadTickCount() - start < 10)
        ASSERT_LT(++reads, 10000) << "the wait spins instead of idling";
    EXPECT_GE(Idle.Blocks - blocksBefore, 10u);
}

int ServiceCalls;
void CountService(void*, short) {
    ++ServiceCalls;
}

TEST_F(IdleTest, HostSourcesAreServicedWhileBusyAndWhileIdle) {
    ServiceCalls = 0;
    HostSource source;
    source.Service = CountService;
    ASSERT_TRUE(AddHostSource(source));
    for (int i = 0; i < 1000; ++i)
        PlatformCall();
    EXPECT_GE(ServiceCalls, 3) << "a busy program must still move its lines' bytes";
    int before = ServiceCalls;
    WaitForSomething();
    EXPECT_GT(ServiceCalls, before);
    RemoveHostSource(nullptr);
    EXPECT_EQ(Idle.SourceCount, 0);
}

TEST_F(IdleTest, DelayPassesTestTimeAtOnce) {
    SetTestTicks(100);
    DelayMs(1000);
    uint32_t now = ReadTickCount();
    EXPECT_GE(now, 118u);
    EXPECT_LE(now, 119u);
}

} // namespace

namespace {

int Depth, DeepestDepth;
void ServiceThatCallsTheMachine(void*, short) {
    DeepestDepth = std::max(DeepestDepth, ++Depth);
    // A device's service raises interrupts whose handlers poll the machine, as a UART's service routine does.
    for (int i = 0; i < 600; ++i)
        PlatformCall();
    --Depth;
}

TEST_F(IdleTest, HostServiceIsNotReenteredFromInsideASource) {
    Depth = DeepestDepth = 0;
    HostSource source;
    source.Service = ServiceThatCallsTheMachine;
    ASSERT_TRUE(AddHostSource(source));
    Idle.PumpEveryCall = true;
    ServiceHost(0);
    EXPECT_EQ(DeepestDepth, 1);
    EXPECT_FALSE(Idle.Servicing);
}

} // namespace
