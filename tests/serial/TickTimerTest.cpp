/*
 * Checks that a tick timer runs out only after its count has fully passed, also across the
 * midnight reset of the tick counter, by setting the counter by hand before start and test.
 */
#include "serial/TickTimer.h"
#include "platform/core/Clock.h"
#include "serial/SerialState.h"
#include "tests/support/VirtualPc.h"

namespace {

struct ExpiryCase {
    const char* Name;
    uint32_t StartTick;
    int32_t Ticks;
    uint32_t TestTick;
    bool Expired;
};

// From 1572940, 200 ticks end at 1573140, which is 100 after a day of 1573040 ticks: 100 still
// runs, 101 has expired. A timer ending at 150 on the same day counts as expired at 10, because
// the counter has gone back below its start.
const ExpiryCase ExpiryCases[] = {
    {"ZeroTicksNotAtOnce", 1000, 0, 1000, false},
    {"ZeroTicksOnTheNextTick", 1000, 0, 1001, true},
    {"CountEqualToExpireIsNotExpired", 100, 50, 150, false},
    {"OneTickLaterIsExpired", 100, 50, 151, true},
    {"AcrossMidnightNotYet", 1572940, 200, 100, false},
    {"AcrossMidnightJustExpired", 1572940, 200, 101, true},
    {"SameDayIntervalTestedAfterMidnight", 100, 50, 10, true},
    {"BeforeMidnightStillRunning", 1572940, 200, 1573000, false},
};

class TickTimerExpiry : public VirtualPcTest, public ::testing::WithParamInterface<ExpiryCase> {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        TimerInit();
    }
};

TEST_P(TickTimerExpiry, ExpiresStrictlyAfterItsCount) {
    const ExpiryCase& c = GetParam();
    SetTestTicks(c.StartTick);
    TickTimer timer;
    TimerStart(timer, c.Ticks);
    EXPECT_EQ(timer.Start, static_cast<int32_t>(c.StartTick));
    // Expire is not wrapped at midnight, so it may lie beyond the last tick of the day.
    EXPECT_EQ(timer.Expire, static_cast<int32_t>(c.StartTick) + c.Ticks);
    SetTestTicks(c.TestTick);
    EXPECT_EQ(TimerExpired(timer), c.Expired);
}

INSTANTIATE_TEST_SUITE_P(Cases, TickTimerExpiry, ::testing::ValuesIn(ExpiryCases),
                         [](const auto& test) { return std::string(test.param.Name); });

class TickTimerTest : public VirtualPcTest {};

// Two million ticks exceed a day, so the count is cut to TicksPerDay.
TEST_F(TickTimerTest, NoTimerRunsLongerThanADay) {
    TimerInit();
    SetTestTicks(500);
    TickTimer timer;
    TimerStart(timer, 2000000);
    EXPECT_EQ(timer.Expire - timer.Start, TicksPerDay);
}

TEST_F(TickTimerTest, ReadsTheCounterEvenBeforeTimerInit) {
    SetTestTicks(42);
    TickTimer timer;
    TimerStart(timer, 1);
    EXPECT_EQ(timer.Start, 42);
}

} // namespace
