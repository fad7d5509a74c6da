// The input poll on a caller's line: the caller's bytes and cursor sequences, the bounded wait after an ESC, a
// caller and the sysop typing at once, and the end of the door when the carrier goes.
#include "tests/door/GetKeyBench.h"
#include "tests/support/HeardEvents.h"

#include "platform/core/Clock.h"

namespace {

using GetKeyRemote = DoorRunTest;

// Flag is a pointer to member, so one loop body can test a different flag of Door for each row;
// nullptr means the sequence must leave all six flags down.
struct SequenceCase {
    const char* Name;
    const char* Bytes;
    bool DoorState::*Flag; // nullptr: no flag
};

// A hex escape takes in every hex digit after it, so "\x1B[A" and "\x1BOA" work only because '['
// and 'O' are not hex digits. The last three rows are still swallowed whole, though they raise no
// flag.
const SequenceCase SequenceCases[] = {
    {"Up", "\x1B[A", &DoorState::KeyUp},       {"Down", "\x1B[B", &DoorState::KeyDown},
    {"Right", "\x1B[C", &DoorState::KeyRight}, {"Left", "\x1B[D", &DoorState::KeyLeft},
    {"Home", "\x1B[H", &DoorState::KeyHome},   {"End", "\x1B[K", &DoorState::KeyEnd},
    {"UnknownFinal", "\x1B[Z", nullptr},       {"ApplicationCursor", "\x1BOA", nullptr},
    {"SmallLetter", "\x1B[a", nullptr},
};

TEST_F(GetKeyRemote, CursorSequencesSetTheirFlagAndOnlyTheEscReachesTheDoor) {
    StartRemote();
    for (const SequenceCase& c : SequenceCases) {
        SCOPED_TRACE(c.Name);
        // Set to the opposite of what is expected, so the false below can only come from GetKey.
        Door.LastKeyLocal = true;
        Line->Push(c.Bytes);
        EXPECT_EQ(GetKey(), 27);
        EXPECT_FALSE(Door.LastKeyLocal);
        // The bools add up as 0 or 1 each; a sum of 1 with the wanted flag set proves that no
        // other flag rose.
        int set = Door.KeyUp + Door.KeyDown + Door.KeyLeft + Door.KeyRight + Door.KeyHome + Door.KeyEnd;
        if (c.Flag) {
            EXPECT_TRUE(Door.*c.Flag);
            EXPECT_EQ(set, 1);
        } else {
            EXPECT_EQ(set, 0);
        }
        // This second call also has to lower the flag the first one raised, which the next check
        // relies on.
        EXPECT_EQ(GetKey(), 0) << "the two bytes after the ESC are gone";
        EXPECT_TRUE(CursorFlagsClear());
    }
}

TEST_F(GetKeyRemote, CallersByteIsReturnedAndRestartsTheIdleClock) {
    StartRemote();
    AdvanceTestTicks(50);
    Line->Push("x");
    EXPECT_EQ(GetKey(), 'x');
    EXPECT_FALSE(Door.LastKeyLocal);
    EXPECT_GE(Door.IdleStamp, 50u);
}

struct CutShortCase {
    const char* Name;
    const char* Bytes;
};

TEST_F(GetKeyRemote, WaitAfterALoneEscIsBoundedAndDropsWhatCame) {
    for (CutShortCase c : {CutShortCase{"LoneEsc", "\x1B"}, CutShortCase{"EscAndBracket", "\x1B["}}) {
        SCOPED_TRACE(c.Name);
        // Each case needs a fresh door. Taking down first undoes the fixture's own SetUp, and the
        // last SetUp is left for the fixture's TearDown.
        TearDown();
        SetUp();
        StartRemote();
        Line->Push(c.Bytes);
        uint32_t before = ReadTickCount();
        EXPECT_EQ(GetKey(), 27);
        uint32_t waited = ReadTickCount() - before;
        // At 18.2 ticks a second, 18 ticks are 0.99 seconds and 24 are about 1.32.
        EXPECT_GE(waited, 18u) << "about a second for the rest of the sequence";
        EXPECT_LE(waited, 24u) << "and no longer";
        EXPECT_TRUE(CursorFlagsClear());
        EXPECT_EQ(GetKey(), 0) << "a byte that came during the wait is dropped";
        Line->Push("a");
        EXPECT_EQ(GetKey(), 'a') << "the caller does not hold the door";
    }
}

TEST_F(GetKeyRemote, SlowSequenceIsDecodedWhenItsBytesComeWithinTheWait) {
    StartRemote();
    // The steps are fed while GetKey runs. The two pauses add up to 12 ticks, about 0.66 seconds,
    // which is inside the wait of at least 18 ticks.
    CallerTypes("\x1B");
    PauseTicks(6);
    CallerTypes("[");
    PauseTicks(6);
    CallerTypes("A");
    bool up = false;
    // GetKey may give 0 before the ESC arrives. KeyUp is read right after the call that returns
    // 27, because the following call clears it.
    for (int i = 0; i < 100 && !up; ++i)
        if (GetKey() == 27) up = Door.KeyUp;
    EXPECT_TRUE(up);
}

TEST_F(GetKeyRemote, BothSidesWaitingGivesTheLocalKeyAndKeepsTheCallersByte) {
    StartRemote();
    Line->Push("r");
    PushKey('l', 38);
    // The caller's byte must be in the driver's buffer before the call, as it would be after a moment.
    for (int i = 0; i < 10 && Screen.DoorPort->InCount == 0; ++i)
        ReadTickCount();
    // Without this check the test could pass with only the sysop's key waiting, and the order of
    // the two would go untested.
    ASSERT_EQ(Screen.DoorPort->InCount, 1);
    EXPECT_EQ(GetKey(), 'l');
    EXPECT_TRUE(Door.LastKeyLocal);
    EXPECT_EQ(GetKey(), 'r') << "the caller's byte is not lost under the sysop's key";
    EXPECT_FALSE(Door.LastKeyLocal);
}

// Everything in the drop file but the fields a carrier loss changes is as the BBS wrote it.
void ExpectOnlyCarrierAndTimeChanged(const Bytes& before, const Bytes& after, int32_t secondsLeft) {
    // A failed ASSERT leaves only this helper, before the copies below that depend on the size.
    ASSERT_EQ(after.size(), before.size());
    DropFileRecord written;
    std::memcpy(&written, after.data(), sizeof written);
    EXPECT_EQ(written.CarrierLost, 1);
    EXPECT_EQ(written.SecondsLeft, secondsLeft);
    Bytes masked = after;
    // The two fields that may change are put back to their old values, so comparing the whole
    // record catches a change in any other byte.
    masked[offsetof(DropFileRecord, CarrierLost)] = before[offsetof(DropFileRecord, CarrierLost)];
    std::memcpy(masked.data() + offsetof(DropFileRecord, SecondsLeft),
                before.data() + offsetof(DropFileRecord, SecondsLeft), sizeof(int32_t));
    EXPECT_EQ(masked, before);
}

TEST_F(GetKeyRemote, CarrierLossEndsTheDoorSilentlyAndWritesTheDropFile) {
    StartRemote({"SecondsLeft=900"});
    Bytes before = Bbs->Read("BBS/NODE1/TWDOOR.1");
    // TicksFor(60) is 60 * 182 / 10 + 1 = 1093 ticks, so at most 900 - 60 = 840 seconds are left.
    AdvanceTestTicks(TicksFor(60));
    std::string screenBefore = ScreenRow(5);
    // Empties what start-up sent, so the later check sees only what the carrier loss causes.
    Line->TakeSent();
    int32_t timeLeft = TimeLeft();
    ASSERT_LE(timeLeft, 840);
    ListenForNodeEvents();
    Line->SetCarrier(false);
    EXPECT_EQ(RunToHalt([] { GetKey(); }), 0);
    EXPECT_EQ(HeardEvents(), std::vector<NodeEventKind>{NodeEventKind::CallerHungUp});
    ExpectOnlyCarrierAndTimeChanged(before, Bbs->Read("BBS/NODE1/TWDOOR.1"), timeLeft);
    EXPECT_EQ(Line->TakeSent(), "") << "nothing is sent";
    EXPECT_EQ(ScreenRow(5), screenBefore) << "nothing is shown";
    EXPECT_EQ(Screen.DoorPort, nullptr) << "the port is closed";
    EXPECT_TRUE(Line->Dtr()) << "and the line handed back with DTR up";
}

TEST_F(GetKeyRemote, CarrierLossDuringTheEscWaitEndsTheDoor) {
    StartRemote({"SecondsLeft=900"});
    Bytes before = Bbs->Read("BBS/NODE1/TWDOOR.1");
    // The hang-up comes 3 ticks after the ESC, while GetKey is still waiting for the rest of the
    // sequence.
    CallerTypes("\x1B");
    PauseTicks(3);
    CallerHangsUp();
    int32_t timeLeft = TimeLeft();
    EXPECT_EQ(RunToHalt([this] { PollUntilTyped(); }), 0);
    ExpectOnlyCarrierAndTimeChanged(before, Bbs->Read("BBS/NODE1/TWDOOR.1"), timeLeft);
}

TEST_F(GetKeyRemote, LocalModeNeverLooksAtTheLine) {
    // StartLocal attaches no line, so one is put on COM1 here, to be given a lost carrier and a
    // waiting byte that the door must ignore.
    Line = &AttachScriptedLine(1, UartType::Uart16450);
    StartLocal();
    Line->SetCarrier(false);
    Line->Push("x");
    // RunToHalt gives -1 when the body returns without the door halting, against 0 in the carrier
    // tests.
    EXPECT_EQ(RunToHalt([] { EXPECT_EQ(GetKey(), 0); }), -1);
    EXPECT_EQ(Screen.DoorPort, nullptr);
}

} // namespace
