/*
 * Checks the BIOS tick count against a test clock that moves only in steps the tests choose: its
 * rate, its wrap at midnight, and how a delay advances it. Tests set a starting count first, so
 * the results do not depend on the host's time.
 */
#include "platform/core/Clock.h"
#include "tests/support/VirtualPc.h"

namespace {

class ClockTest : public VirtualPcTest {};

struct RateCase {
    const char* Name;
    uint64_t Ms;
    uint32_t Ticks; // 18.2065 ticks a second, rounded down
};
const RateCase RateCases[] = {
    {"OneTickIsAbout55Ms", 55, 1},
    {"OneSecond", 1000, 18},
    {"TenSeconds", 10000, 182},
    {"OneHour", 3600000, 65543},
};

class TickRateTest : public ClockTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(TickRateTest, CountsAtTheTimersRate) {
    SetTestTicks(0);
    AdvanceTestMs(GetParam().Ms);
    EXPECT_EQ(ReadTickCount(), GetParam().Ticks);
}

INSTANTIATE_TEST_SUITE_P(Spans, TickRateTest, ::testing::ValuesIn(RateCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(ClockTest, TheCounterWrapsToZeroAtTheDaysCount) {
    SetTestTicks(BiosTicksPerDay - 1);
    EXPECT_EQ(ReadTickCount(), BiosTicksPerDay - 1);
    AdvanceTestTicks(1);
    EXPECT_EQ(ReadTickCount(), 0u);
    AdvanceTestTicks(5);
    EXPECT_EQ(ReadTickCount(), 5u);
}

TEST_F(ClockTest, TheHostsDayEndsOnTheLastCountWithoutAnEarlyWrap) {
    EXPECT_EQ(TicksOfDay(0), 0u);
    EXPECT_EQ(TicksOfDay(43200000), 786520u) << "noon";
    uint32_t previous = 0;
    // Steps of 7 ms are far shorter than a tick of about 55 ms, so every count of the day's last
    // second is seen. The last step falls at 86399994 ms, 6 ms before midnight.
    for (uint64_t ms = 86399000; ms < 86400000; ms += 7) {
        uint32_t ticks = TicksOfDay(ms);
        ASSERT_GE(ticks, previous) << "the counter ran backwards at " << ms << " ms";
        ASSERT_LT(ticks, BiosTicksPerDay);
        previous = ticks;
    }
    EXPECT_EQ(previous, BiosTicksPerDay - 1);
}

TEST_F(ClockTest, DelayPassesExactlyItsTimeOnTheTestClock) {
    SetTestTicks(1000);
    uint64_t start = Clock.TestMs;
    DelayMs(200);
    EXPECT_EQ(Clock.TestMs - start, 200u);
    DelayMs(0);
    EXPECT_EQ(Clock.TestMs - start, 200u);
    // 200 ms * 18.2065 / 1000 = 3.64 ticks, of which three are whole.
    EXPECT_EQ(ReadTickCount(), 1003u) << "200 ms is three whole ticks and a part";
}

} // namespace
