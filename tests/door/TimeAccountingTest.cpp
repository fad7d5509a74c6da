// The caller's clock, the idle limit, the two-minute warning and the refresh, on the test clock.
#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Clock.h"
#include "platform/devices/Console.h"
#include "screen/DirectVideo.h"
#include "screen/ScreenState.h"
#include "tests/door/NodeFilesFixture.h"
#include "tests/support/HeardEvents.h"
#include "tests/support/VirtualPc.h"

#include <cstring>
#include <limits>

namespace {

// A tick count that ElapsedSeconds shows as the seconds: one tick past seconds x 18.2, which stays clear of the
// quotients that land a hair below a whole number in extended precision (1092 ticks are 59.99... seconds).
uint32_t TicksFor(int seconds) {
    return static_cast<uint32_t>(seconds * 182 / 10 + 1);
}

constexpr uint32_t Start = 100000;
const char* const Warning = "Warning only 2 minutes left!!!";

class TimeAccountingTest : public VirtualPcTest {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        ConsoleInit();
        DetectVideo();
        // The clock only moves when a test moves it.
        Clock.AutoAdvance = false;
        SetTestTicks(Start);
        Door.SessionStamp = Door.IdleStamp = Door.RefreshStamp = Start;
        DropFile.SecondsLeft = 3600;
        DropFile.LocalMode = 1;
        Screen.MirrorColumn = 1;
        Screen.MirrorRow = 1;
        Screen.ScreenBottom = 25;
    }
    // Time moves on with a key at each step, so the idle limit stays out of the way.
    void PassWithKeys(uint32_t ticks) {
        AdvanceTestTicks(ticks);
        Door.IdleStamp = ReadTickCount();
    }
    void WipeScreen() {
        for (int row = 0; row < ScreenRows; ++row)
            for (int column = 0; column < ScreenColumns; ++column)
                VideoStoreCell(ColourSegment, CellOffset(row, column), BlankCell);
    }
};

TEST_F(TimeAccountingTest, ElapsedSecondsCountsWholeSecondsOf18Point2Ticks) {
    const std::pair<uint32_t, int32_t> cases[] = {{0, 0},    {18, 0},    {19, 1},    {36, 1},     {37, 2},
                                                  {182, 10}, {1092, 59}, {1093, 60}, {5460, 300}, {65539, 3601}};
    for (const auto& [ticks, seconds] : cases) {
        SetTestTicks(Start + ticks);
        EXPECT_EQ(ElapsedSeconds(Start), seconds) << ticks << " ticks";
    }
}

// Whole seconds as 18.2 ticks a second in the x87's extended precision give them, on every processor: the
// quotients of multiples of 91 ticks land a hair below a whole number, and rounding to 64 significant bits brings
// some of them up to it (91 ticks are 5 seconds) and leaves others below (1092 ticks are 59 seconds).
TEST(TickSeconds, GivesTheExtendedPrecisionQuotientAtEveryBoundary) {
    const std::pair<uint32_t, int32_t> cases[] = {
        {0, 0},
        {18, 0},
        {19, 1},
        {36, 1},
        {37, 2},
        {90, 4},
        {91, 5},
        {182, 10},
        {273, 14},
        {364, 20},
        {455, 24},
        {1092, 59},
        {1093, 60},
        {1183, 65},
        {5460, 300},
        {1092000, 59999},
        {2442762595U, 134217724},
        {2442762686U, 134217730},
        {4294967222U, 235987209},
        {UINT32_MAX, 235987214},
    };
    for (const auto& [ticks, seconds] : cases)
        EXPECT_EQ(TickSeconds(ticks), seconds) << ticks << " ticks";
}

#if defined(__x86_64__) || defined(__i386__)
// On x86 the compiler's own long double is the x87's extended real: the integer division agrees with it on every
// tick count near a boundary and on a spread over the whole counter.
TEST(TickSeconds, AgreesWithTheX87ExtendedDivision) {
    static_assert(std::numeric_limits<long double>::digits == 64, "x86's long double is the 80-bit extended real");
    auto x87 = [](uint32_t ticks) { return static_cast<int32_t>(static_cast<long double>(ticks) / 18.2L); };
    int wrong = 0;
    auto check = [&](uint32_t ticks) {
        if (TickSeconds(ticks) != x87(ticks) && ++wrong <= 10)
            ADD_FAILURE() << ticks << " ticks: " << TickSeconds(ticks) << " seconds, the x87 gives " << x87(ticks);
    };
    for (uint32_t ticks = 0; ticks < 200000; ++ticks)
        check(ticks);
    // Every multiple of 91 ticks is a quotient just below a whole number; these run to the counter's end.
    for (uint64_t k = 1; k * 91 <= UINT32_MAX; k += k < (1U << 18) ? 1 : 4099) {
        check(static_cast<uint32_t>(k * 91 - 1));
        check(static_cast<uint32_t>(k * 91));
    }
    for (uint64_t ticks = 200000; ticks <= UINT32_MAX; ticks += 999983)
        check(static_cast<uint32_t>(ticks));
    check(UINT32_MAX);
    EXPECT_EQ(wrong, 0);
}
#endif

// The counter starts again at midnight; an interval across it is what was left of the day plus the ticks since.
TEST_F(TimeAccountingTest, AnIntervalAcrossMidnightCountsOnFromTheDayBefore) {
    struct Case {
        const char* Name;
        uint32_t Stamp, Now;
        int32_t Seconds;
    };
    const Case cases[] = {
        {"19 ticks across", BiosTicksPerDay - 10, 9, 1},
        {"stamp on the last tick of the day", BiosTicksPerDay - 1, 0, 0},
        {"one minute across", BiosTicksPerDay - TicksFor(30), TicksFor(30) + 1, 60},
        {"stamp at midnight", 0, 19, 1},
    };
    for (const Case& c : cases) {
        SetTestTicks(c.Now);
        EXPECT_EQ(ElapsedSeconds(c.Stamp), c.Seconds) << c.Name;
    }
}

TEST_F(TimeAccountingTest, TimeLeftDoesNotGrowAcrossMidnight) {
    SetTestTicks(BiosTicksPerDay - TicksFor(10));
    Door.SessionStamp = ReadTickCount();
    SetTestTicks(TicksFor(10));
    EXPECT_EQ(TimeLeft(), 3600 - 20);
}

TEST_F(TimeAccountingTest, TimeLeftIsTheGrantLessTheSecondsUsed) {
    DropFile.SecondsLeft = 7200;
    SetTestTicks(Start + TicksFor(3601));
    EXPECT_EQ(TimeLeft(), 3599);
    SetTestTicks(Start + TicksFor(5400));
    EXPECT_EQ(TimeLeft(), 1800);
    EXPECT_EQ(DropFile.SecondsLeft, 7200) << "the seconds used are subtracted only at the end";
}

TEST_F(TimeAccountingTest, AdjustTimeAddsSignedSecondsWithoutBounds) {
    AdjustTime(300);
    EXPECT_EQ(DropFile.SecondsLeft, 3900);
    AdjustTime(-300);
    AdjustTime(-300);
    EXPECT_EQ(DropFile.SecondsLeft, 3300);
    DropFile.SecondsLeft = 100;
    AdjustTime(-300);
    EXPECT_EQ(DropFile.SecondsLeft, -200);
}

// The BBS may hand over any time at all; at the ends of the range the sysop's keys and the seconds used stop
// there instead of wrapping round to the other end, which would end a caller with all the time in the world at
// once, or give one with none all the time in the world.
TEST_F(TimeAccountingTest, TheTimeLeftStopsAtTheEndsOfItsRange) {
    struct EndCase {
        const char* Name;
        int32_t SecondsLeft;
        int16_t Adjust;
        int Elapsed; // seconds used so far
        int32_t StoredAfter, LeftAfter;
    };
    const EndCase cases[] = {
        {"PgUp at the most", INT32_MAX, 300, 0, INT32_MAX, INT32_MAX},
        {"PgUp just below the most", INT32_MAX - 100, 300, 0, INT32_MAX, INT32_MAX},
        {"PgDn at the least", INT32_MIN, -300, 0, INT32_MIN, INT32_MIN},
        {"seconds used at the least", INT32_MIN + 5, 0, 10, INT32_MIN + 5, INT32_MIN},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.Name);
        DropFile.SecondsLeft = c.SecondsLeft;
        SetTestTicks(Start + (c.Elapsed ? TicksFor(c.Elapsed) : 0));
        if (c.Adjust) AdjustTime(c.Adjust);
        EXPECT_EQ(DropFile.SecondsLeft, c.StoredAfter);
        EXPECT_EQ(TimeLeft(), c.LeftAfter);
    }
}

TEST_F(TimeAccountingTest, AdjustTimeRedrawsTheTimeOnlyWithTheBarOn) {
    DropFile.UserName.Length = 1;
    AdjustTime(300);
    EXPECT_EQ(TrimRight(ScreenRow(1)), "") << "bar off: nothing drawn";
    DropFile.StatusBarOn = 1;
    AdjustTime(300);
    EXPECT_EQ(ScreenRow(1).substr(42, 17), "Left: 70         ");
}

TEST_F(TimeAccountingTest, TheWarningComesOnceAt120AndAgainAfterTimeWasAdded) {
    ListenForNodeEvents();
    const std::vector<NodeEventKind> once{NodeEventKind::TimeNearlyUp};
    DropFile.SecondsLeft = TimeWarningSeconds + 1;
    ASSERT_EQ(RunToHalt(CheckTimeLimits), -1);
    EXPECT_FALSE(ScreenShows(Warning)) << "121 seconds left";
    PassWithKeys(TicksFor(1));
    ASSERT_EQ(RunToHalt(CheckTimeLimits), -1);
    EXPECT_TRUE(ScreenShows(Warning)) << "120 seconds left";
    EXPECT_TRUE(Door.TimeWarned);
    EXPECT_EQ(HeardEvents(), once) << "the sysop hears of the warning as the caller gets it";

    WipeScreen();
    PassWithKeys(TicksFor(2) - TicksFor(1));
    ASSERT_EQ(RunToHalt(CheckTimeLimits), -1);
    EXPECT_FALSE(ScreenShows(Warning)) << "shown once only";
    EXPECT_EQ(HeardEvents(), once) << "told once only";

    AdjustTime(300);
    ASSERT_EQ(RunToHalt(CheckTimeLimits), -1);
    EXPECT_FALSE(Door.TimeWarned) << "more than 120 left again";
    PassWithKeys(TicksFor(302) - TicksFor(2));
    ASSERT_EQ(RunToHalt(CheckTimeLimits), -1);
    EXPECT_TRUE(ScreenShows(Warning)) << "shown a second time";
    EXPECT_EQ(HeardEvents().size(), 2u) << "told a second time";
}

TEST_F(TimeAccountingTest, TheWarningIsCrLfTextCrLfLf) {
    DropFile.SecondsLeft = 120;
    Screen.MirrorRow = 5;
    Screen.MirrorColumn = 10;
    ASSERT_EQ(RunToHalt(CheckTimeLimits), -1);
    EXPECT_EQ(TrimRight(ScreenRow(6)), Warning);
    // Locally the line feeds add nothing: each CR already starts the next row.
    EXPECT_EQ(Screen.MirrorRow, 7);
    EXPECT_EQ(Screen.MirrorColumn, 1);
}

class TimeLimitEndTest : public TimeAccountingTest {
  protected:
    void SetUp() override {
        TimeAccountingTest::SetUp();
        Bbs.MakeNode();
        ASSERT_EQ(RunToHalt(StartDoor), -1);
        Clock.AutoAdvance = false;
        SetTestTicks(Start);
        Door.SessionStamp = Door.IdleStamp = Door.RefreshStamp = Start;
    }
    int32_t WrittenSecondsLeft() {
        Bytes drop = Bbs.Read("BBS/NODE1/TWDOOR.1");
        int32_t v = 0;
        if (drop.size() == sizeof(DropFileRecord))
            std::memcpy(&v, drop.data() + offsetof(DropFileRecord, SecondsLeft), 4);
        return v;
    }
    BbsFolder Bbs;
};

TEST_F(TimeLimitEndTest, TimeLeftOfZeroEndsTheDoorAndWritesItBack) {
    PassWithKeys(TicksFor(3599));
    ASSERT_EQ(RunToHalt(CheckTimeLimits), -1) << "one second left";
    PassWithKeys(TicksFor(3600) - TicksFor(3599));
    EXPECT_EQ(RunToHalt(CheckTimeLimits), 0);
    EXPECT_EQ(WrittenSecondsLeft(), 0);
}

TEST_F(TimeLimitEndTest, PgDnBelowZeroEndsTheDoorInTheSameCallWithTheNegativeTime) {
    DropFile.SecondsLeft = 200;
    AdjustTime(-300);
    EXPECT_EQ(RunToHalt(CheckTimeLimits), 0);
    EXPECT_EQ(WrittenSecondsLeft(), -100);
}

TEST_F(TimeLimitEndTest, ThreeHundredSecondsWithoutAKeyEndTheDoor) {
    SetTestTicks(Start + 5459);
    ASSERT_EQ(RunToHalt(CheckTimeLimits), -1) << "299 seconds idle";
    SetTestTicks(Start + 5461);
    EXPECT_EQ(RunToHalt(CheckTimeLimits), 0) << "just over 300 seconds idle";
    EXPECT_EQ(WrittenSecondsLeft(), 3600 - 300);
}

TEST_F(TimeLimitEndTest, AKeyRestartsTheIdleLimit) {
    SetTestTicks(Start + 5400);
    Door.IdleStamp = ReadTickCount();
    SetTestTicks(Start + 5461);
    EXPECT_EQ(RunToHalt(CheckTimeLimits), -1);
}

TEST_F(TimeLimitEndTest, TheIdleLimitStillEndsTheDoorAcrossMidnight) {
    SetTestTicks(BiosTicksPerDay - 100);
    Door.SessionStamp = Door.IdleStamp = Door.RefreshStamp = ReadTickCount();
    SetTestTicks(5461 - 100);
    EXPECT_EQ(RunToHalt(CheckTimeLimits), 0);
}

TEST_F(TimeAccountingTest, TheTimeIsRefreshedAt19TicksAndOnlyDrawnWithTheBarOn) {
    DropFile.UserName.Length = 1;
    DropFile.StatusBarOn = 1;
    PassWithKeys(18);
    ASSERT_EQ(RunToHalt(CheckTimeLimits), -1);
    EXPECT_EQ(Door.RefreshStamp, Start);
    EXPECT_EQ(TrimRight(ScreenRow(1)), "");
    PassWithKeys(1);
    ASSERT_EQ(RunToHalt(CheckTimeLimits), -1);
    EXPECT_EQ(Door.RefreshStamp, Start + 19);
    EXPECT_EQ(ScreenRow(1).substr(42, 8), "Left: 59");

    WipeScreen();
    DropFile.StatusBarOn = 0;
    PassWithKeys(19);
    ASSERT_EQ(RunToHalt(CheckTimeLimits), -1);
    EXPECT_EQ(Door.RefreshStamp, Start + 38) << "the stamp moves on with the bar off";
    EXPECT_EQ(TrimRight(ScreenRow(1)), "");
}

TEST_F(TimeAccountingTest, TheRefreshGoesOnAcrossMidnight) {
    SetTestTicks(BiosTicksPerDay - 5);
    Door.SessionStamp = Door.IdleStamp = Door.RefreshStamp = ReadTickCount();
    SetTestTicks(14);
    Door.IdleStamp = ReadTickCount();
    ASSERT_EQ(RunToHalt(CheckTimeLimits), -1);
    EXPECT_EQ(Door.RefreshStamp, 14u);
}

} // namespace
