// The input poll on the local keyboard: plain keys, the sysop's cursor keys and function keys, the status bar's
// switch and the time checks that every call runs.
#include "tests/door/GetKeyBench.h"

#include "platform/core/Clock.h"

namespace {

using GetKeyLocal = DoorRunTest;

// The status bar's flag field: row 1, columns 61 to 74.
std::string FlagField() {
    // The string counts from 0, so column 61 is index 60. The 14 characters are "Flags:[", six
    // flag places and "]".
    return ScreenRow(1).substr(60, 14);
}

// One cursor key of the local keyboard: its scan code and the single flag it should raise.
struct LocalCursorCase {
    const char* Name;
    uint8_t Scan;
    bool DoorState::*Flag;
};

const LocalCursorCase LocalCursorCases[] = {
    {"Up", ScanCode::Up, &DoorState::KeyUp},       {"Down", ScanCode::Down, &DoorState::KeyDown},
    {"Left", ScanCode::Left, &DoorState::KeyLeft}, {"Right", ScanCode::Right, &DoorState::KeyRight},
    {"Home", ScanCode::Home, &DoorState::KeyHome}, {"End", ScanCode::End, &DoorState::KeyEnd},
};

TEST_F(GetKeyLocal, SysopCursorKeysSetTheirFlagAndAreNoActivity) {
    StartLocal();
    for (const LocalCursorCase& c : LocalCursorCases) {
        SCOPED_TRACE(c.Name);
        // Taken again in each round before the clock moves 5 ticks, so a restarted idle clock
        // would show as a different stamp.
        uint32_t stamp = Door.IdleStamp;
        AdvanceTestTicks(5);
        // A character code of 0 marks an extended key; the scan code then tells which key it is.
        PushKey(0, c.Scan);
        EXPECT_EQ(GetKey(), 0);
        EXPECT_TRUE(Door.*c.Flag);
        int set = Door.KeyUp + Door.KeyDown + Door.KeyLeft + Door.KeyRight + Door.KeyHome + Door.KeyEnd;
        EXPECT_EQ(set, 1) << "only its own flag";
        EXPECT_TRUE(Door.LastKeyLocal);
        EXPECT_EQ(Door.IdleStamp, stamp) << "an extended key must not restart the idle clock";
        // The flags last for one call. This empty poll clears them, and the sum in the next round
        // depends on that.
        EXPECT_EQ(GetKey(), 0);
        EXPECT_TRUE(CursorFlagsClear()) << "the next call clears the flags";
    }
}

TEST_F(GetKeyLocal, PlainKeyIsReturnedAndRestartsTheIdleClock) {
    StartLocal();
    // The clock moves before the key is pushed, so that the stamp the key leaves can be told from
    // an earlier one.
    AdvanceTestTicks(100);
    PushKey('a', 30);
    EXPECT_EQ(GetKey(), 'a');
    EXPECT_TRUE(Door.LastKeyLocal);
    EXPECT_GE(Door.IdleStamp, 100u);
    EXPECT_FALSE(Door.SysopInterrupted);
}

TEST_F(GetKeyLocal, NothingWaitingReturnsZeroAndLeavesLastKeyLocal) {
    StartLocal();
    // An empty poll must not touch this. The value is set to true because a poll that cleared it
    // would then be noticed.
    Door.LastKeyLocal = true;
    EXPECT_EQ(GetKey(), 0);
    EXPECT_TRUE(Door.LastKeyLocal);
}

TEST_F(GetKeyLocal, EscOutsideChatIsAPlainKey) {
    StartLocal();
    PushKey(27, ScanCode::Esc);
    EXPECT_EQ(GetKey(), 27);
    EXPECT_FALSE(Door.ChatActive);
    EXPECT_FALSE(Door.SysopInterrupted);
    // The capture holds what the door writes, so an empty one shows that the ESC started no chat
    // text.
    EXPECT_EQ(Captured(), "") << "nothing is written";
}

TEST_F(GetKeyLocal, UnknownExtendedKeyIsReadAndIgnored) {
    StartLocal();
    PushKey(0, ScanCode::F2);
    EXPECT_EQ(GetKey(), 0);
    EXPECT_EQ(Keyboard.Count, 0) << "both codes are taken";
    // An extended key is read as two codes. If the second were still owed, the next call would
    // take the scan code for a typed character.
    EXPECT_FALSE(Keyboard.ScanOwed);
    EXPECT_TRUE(CursorFlagsClear());
    EXPECT_FALSE(Door.SysopInterrupted);
}

TEST_F(GetKeyLocal, AltATogglesTheEmulationAndRedrawsTheFlags) {
    // The field is on the screen only while the bar is on. A capital letter stands for a flag that
    // is on, a small one for a flag that is off.
    StartLocal({"StatusBarOn=1", "Emulation=ASC"});
    ASSERT_EQ(Door.EmulationMode, "ASC");
    EXPECT_EQ(FlagField(), "Flags:[ascQf-]");
    PushKey(0, ScanCode::AltA);
    GetKey();
    EXPECT_EQ(Door.EmulationMode, "ANS");
    EXPECT_EQ(FlagField(), "Flags:[AscQf-]");
    PushKey(0, ScanCode::AltA);
    GetKey();
    EXPECT_EQ(Door.EmulationMode, "ASC");
    EXPECT_EQ(FlagField(), "Flags:[ascQf-]");
}

// One key that flips a flag in the drop file record. Field points at the byte, so the loop can
// check the record and the bar together.
struct FlagKeyCase {
    const char* Name;
    uint8_t Scan;
    uint8_t DropFileRecord::*Field;
    const char* FieldText; // the flag field after the key, from all flags false but capture
};

const FlagKeyCase FlagKeyCases[] = {
    {"AltS", ScanCode::AltS, &DropFileRecord::FlagS, "Flags:[AScQf-]"},
    {"AltC", ScanCode::AltC, &DropFileRecord::FlagC, "Flags:[AsCQf-]"},
    {"AltF", ScanCode::AltF, &DropFileRecord::FlagF, "Flags:[AscQF-]"},
};

TEST_F(GetKeyLocal, FlagKeysToggleTheirFlagAndRedrawTheField) {
    // Both flags start at 1, so the first two presses test switching off a value that came from
    // the drop file. The loop below then starts from 0 and goes both ways.
    StartLocal({"StatusBarOn=1", "FlagC=1", "FlagS=1"});
    PushKey(0, ScanCode::AltS);
    GetKey();
    EXPECT_EQ(DropFile.FlagS, 0);
    PushKey(0, ScanCode::AltC);
    GetKey();
    EXPECT_EQ(DropFile.FlagC, 0);
    EXPECT_EQ(FlagField(), "Flags:[AscQf-]");
    for (const FlagKeyCase& c : FlagKeyCases) {
        SCOPED_TRACE(c.Name);
        PushKey(0, c.Scan);
        EXPECT_EQ(GetKey(), 0);
        EXPECT_EQ(DropFile.*c.Field, 1);
        EXPECT_EQ(FlagField(), c.FieldText);
        PushKey(0, c.Scan);
        GetKey();
        EXPECT_EQ(DropFile.*c.Field, 0);
        EXPECT_EQ(FlagField(), "Flags:[AscQf-]");
    }
}

TEST_F(GetKeyLocal, FlagKeysWithTheBarOffDrawNothing) {
    StartLocal();
    // Rows 1 and 2 are where the bar would be drawn. The keys still do their work with the bar
    // off, but these rows must stay as they are.
    std::string row1 = ScreenRow(1), row2 = ScreenRow(2);
    for (uint8_t scan : {ScanCode::AltS, ScanCode::AltA, ScanCode::PgUp, ScanCode::PgDn}) {
        PushKey(0, scan);
        GetKey();
    }
    EXPECT_EQ(ScreenRow(1), row1);
    EXPECT_EQ(ScreenRow(2), row2);
}

TEST_F(GetKeyLocal, AltQClosesAndReopensTheCaptureKeepingItsContents) {
    StartLocal({"StatusBarOn=1"});
    ASSERT_TRUE(Door.CaptureFile.Open);
    // Three writes around two key presses: the first goes to the file, the second comes while the
    // file is closed and is lost, the third is added after the first. A reopening that emptied the
    // file would leave only "second".
    WriteColour("first ");
    PushKey(0, ScanCode::AltQ);
    GetKey();
    EXPECT_EQ(DropFile.CaptureOn, 0);
    EXPECT_FALSE(Door.CaptureFile.Open);
    EXPECT_EQ(FlagField(), "Flags:[Ascqf-]");
    WriteColour("unseen ");
    PushKey(0, ScanCode::AltQ);
    GetKey();
    EXPECT_EQ(DropFile.CaptureOn, 1);
    EXPECT_TRUE(Door.CaptureFile.Open);
    EXPECT_EQ(FlagField(), "Flags:[AscQf-]");
    WriteColour("second");
    EXPECT_EQ(Captured(), "first second");
}

TEST_F(GetKeyLocal, AltQCreatesTheCaptureFileNamedForTheNode) {
    // Capture is off at the start, so no file exists until the key asks for one. The 1 in the name
    // is the node number.
    StartLocal({"CaptureOn=0"});
    ASSERT_FALSE(Bbs->Exists("BBS/TWCAP1.CAP"));
    PushKey(0, ScanCode::AltQ);
    GetKey();
    EXPECT_TRUE(Bbs->Exists("BBS/TWCAP1.CAP"));
    EXPECT_TRUE(Door.CaptureFile.Open);
}

TEST_F(GetKeyLocal, TimeKeysMoveTheTimeByFiveMinutes) {
    StartLocal({"SecondsLeft=1000"});
    PushKey(0, ScanCode::PgUp);
    GetKey();
    EXPECT_EQ(DropFile.SecondsLeft, 1300);
    // Each call takes one key, so two keys need two calls: 1000 + 300 = 1300, then 1300 - 2 * 300
    // = 700.
    PushKey(0, ScanCode::PgDn);
    PushKey(0, ScanCode::PgDn);
    GetKey();
    GetKey();
    EXPECT_EQ(DropFile.SecondsLeft, 700);
}

struct CannedTextCase {
    const char* Name;
    uint8_t Scan;
    const char* Field;
};

// The first and last key of the Shift and Ctrl groups, so a slip of one at either end of a group
// shows up as the wrong text.
const CannedTextCase CannedTextCases[] = {
    {"ShiftF1", ScanCode::ShiftF1, "MacroText1"},
    {"ShiftF10", ScanCode::ShiftF10, "MacroText10"},
    {"CtrlF1", ScanCode::CtrlF1, "MacroText11"},
    {"CtrlF10", ScanCode::CtrlF10, "MacroText20"},
};

TEST_F(GetKeyLocal, CannedTextsAreWrittenToBothScreensAndAreNotInput) {
    StartLocal({}, {"MacroText1=@X0EHello one", "MacroText10=ten", "MacroText11=eleven", "MacroText20=@X1Atwenty"});
    // In the same order as the key table, since both are read with the same index. The colour
    // codes come out as ANSI: @X0E gives a reset and bold yellow, @X1A a blue background and bold
    // green. A text without a code adds no sequence.
    const char* expected[] = {"\x1B[0m\x1B[1;33mHello one", "ten", "eleven", "\x1B[0;34;44m\x1B[1;32mtwenty"};
    std::string before;
    for (size_t i = 0; i < std::size(CannedTextCases); ++i) {
        const CannedTextCase& c = CannedTextCases[i];
        SCOPED_TRACE(c.Name);
        // The capture grows from case to case, so its length before the key marks where this key's
        // text begins.
        before = Captured();
        PushKey(0, c.Scan);
        EXPECT_EQ(GetKey(), 0) << "nothing reaches the door program";
        EXPECT_TRUE(Door.SysopInterrupted);
        EXPECT_EQ(Captured().substr(before.size()), expected[i]);
    }
    EXPECT_TRUE(ScreenShows("Hello one"));
    EXPECT_TRUE(ScreenShows("twenty"));
}

TEST_F(GetKeyLocal, CannedTextEndsAWaitingPausePrompt) {
    StartLocal({}, {"MacroText1=canned"});
    TypeExtended(ScanCode::ShiftF1);
    // The \x01 in the text brings up the pause prompt. The literal is split after it because the
    // 'a' of "after" is a hex digit and would be read as part of the escape.
    WriteColour("before\x01"
                "after");
    // An empty list means the typed key was taken, so it was this key that ended the prompt.
    EXPECT_TRUE(Typing.Steps.empty());
    EXPECT_NE(Captured().find("canned"), std::string::npos);
    EXPECT_TRUE(ScreenShows("after")) << "the writer went on after the prompt";
}

TEST_F(GetKeyLocal, PausePromptWaitsForEnterOrSpace) {
    StartLocal();
    // Typed ahead of the write, because WriteColour does not return until the prompt has been
    // answered.
    TypeText("xq ");
    WriteColour("one\x01"
                "two");
    EXPECT_TRUE(Typing.Steps.empty()) << "x and q are read and dropped, the space ends the prompt";
    EXPECT_TRUE(ScreenShows("onetwo")) << "the prompt is erased and the text goes on in its place";
    TypeText("\r");
    WriteColour("\x01"
                "three");
    EXPECT_TRUE(ScreenShows("three"));
}

struct EndKeyCase {
    const char* Name;
    uint8_t Scan;
};

// Makes one test body run for each key that ends the door.
class GetKeyEndKeys : public DoorRunTest, public ::testing::WithParamInterface<EndKeyCase> {};

TEST_P(GetKeyEndKeys, EndTheDoorWritingTheTimeLeft) {
    StartLocal({"SecondsLeft=600"});
    Bytes before = Bbs->Read("BBS/NODE1/TWDOOR.1");
    // 1140 ticks at 18.2 a second are 62.6 seconds. Of 600 seconds, 538 are left when whole
    // seconds are taken off, which is the lower bound below.
    AdvanceTestTicks(19 * 60); // a minute and a little
    PushKey(0, GetParam().Scan);
    EXPECT_EQ(RunToHalt([] { GetKey(); }), 0);
    DropFileRecord written = WrittenDrop();
    EXPECT_GE(written.SecondsLeft, 538);
    EXPECT_LE(written.SecondsLeft, 540);
    // Ending by key is not a carrier loss, so the BBS must not be told of one.
    EXPECT_EQ(written.CarrierLost, 0);
    // Apart from the time left the record goes back as the BBS wrote it.
    Bytes after = Bbs->Read("BBS/NODE1/TWDOOR.1");
    // The copy below writes at a fixed offset, so the size is checked first.
    ASSERT_EQ(after.size(), before.size());
    std::memcpy(after.data() + offsetof(DropFileRecord, SecondsLeft),
                before.data() + offsetof(DropFileRecord, SecondsLeft), sizeof(int32_t));
    EXPECT_EQ(after, before);
    EXPECT_FALSE(Door.CaptureFile.Open) << "EndDoor closes the capture";
}

// The last argument names each test after its key. The framework accepts only letters, digits and
// underscores there, and no name twice.
INSTANTIATE_TEST_SUITE_P(AltHAndAltX, GetKeyEndKeys,
                         ::testing::Values(EndKeyCase{"AltH", ScanCode::AltH}, EndKeyCase{"AltX", ScanCode::AltX}),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(GetKeyLocal, F10TwiceKeepsTheCursorOnItsScreenCell) {
    StartLocal({"StatusBarOn=1"});
    // Rows count from the window's top, so row 8 in a window starting at row 3 is screen row 3 + 8
    // - 1 = 10.
    MoveCursor(5, 8); // screen row 10 in the window below the bar
    ASSERT_EQ(CursorScreenRow(), 10);
    PushKey(0, ScanCode::F10);
    GetKey();
    EXPECT_EQ(DropFile.StatusBarOn, 0);
    // With the window back at row 1, the same cell has the window row 10 instead of 8. The key has
    // to convert the row, or the text would jump by two lines.
    EXPECT_EQ(Console.WindowTop, 1);
    EXPECT_EQ(Console.WindowBottom, 25);
    EXPECT_EQ(CursorScreenRow(), 10);
    EXPECT_EQ(CursorScreenColumn(), 5);
    EXPECT_EQ(ScreenRow(1), std::string(80, ' ')) << "the bar's rows are blanked";
    PushKey(0, ScanCode::F10);
    GetKey();
    EXPECT_EQ(DropFile.StatusBarOn, 1);
    EXPECT_EQ(Console.WindowTop, 3);
    EXPECT_EQ(CursorScreenRow(), 10);
    EXPECT_EQ(CursorScreenColumn(), 5);
    EXPECT_EQ(FlagField(), "Flags:[AscQf-]") << "the bar is drawn again";
}

TEST_F(GetKeyLocal, F10OnWithTheCursorOnTheBarRowsLeavesItAtTheWindowTop) {
    StartLocal({"StatusBarOn=0"});
    // The bar is off, so this is screen row 2. In a window starting at row 3 that cell would be
    // row 0, which does not exist.
    MoveCursor(30, 2);
    PushKey(0, ScanCode::F10);
    GetKey();
    EXPECT_EQ(Console.WindowTop, 3);
    EXPECT_EQ(CursorRow(), 2) << "the window-relative place is kept by the window change, the move is refused";
}

// The time checks at the end of every call.
using GetKeyTime = DoorRunTest;

// Ticks after which ElapsedSeconds gives the seconds wanted.
uint32_t TicksFor(int seconds) {
    // Works out 18.2 ticks a second in whole numbers, and the 1 added after the rounding down
    // lands just past the second. For 80 seconds: 14560 / 10 = 1456, plus 1 is 1457, and 1457 /
    // 18.2 is 80.05.
    return static_cast<uint32_t>(seconds * 182 / 10 + 1);
}

int WarningsShown(const std::string& captured) {
    int count = 0;
    // Each search starts one character after the last hit, so the loop moves on and ends when no
    // more are found.
    for (size_t at = captured.find("Warning only 2 minutes left!!!"); at != std::string::npos;
         at = captured.find("Warning only 2 minutes left!!!", at + 1))
        ++count;
    return count;
}

TEST_F(GetKeyTime, WarningComesOnceAndAgainAfterTimeIsAdded) {
    StartLocal({"SecondsLeft=200"});
    SetTestTicks(Door.SessionStamp + TicksFor(79));
    // The jump of the clock would also count as idle time. Stamping it afresh keeps the idle limit
    // out of this test, which later moves past 300 seconds.
    Door.IdleStamp = ReadTickCount();
    GetKey();
    EXPECT_EQ(WarningsShown(Captured()), 0) << "121 seconds left";
    // 200 - 80 leaves 120 seconds, the first value that warns; one second earlier there were 121.
    SetTestTicks(Door.SessionStamp + TicksFor(80));
    Door.IdleStamp = ReadTickCount();
    GetKey();
    EXPECT_EQ(Captured(), "\r\nWarning only 2 minutes left!!!\r\n\n");
    GetKey();
    GetKey();
    EXPECT_EQ(WarningsShown(Captured()), 1) << "only once";
    PushKey(0, ScanCode::PgUp);
    GetKey();
    // Adding time takes back the mark that the warning was given, which is what allows a second
    // one.
    EXPECT_FALSE(Door.TimeWarned);
    // 200 + 300 - 380 is again 120 seconds.
    SetTestTicks(Door.SessionStamp + TicksFor(380));
    Door.IdleStamp = ReadTickCount();
    GetKey();
    EXPECT_EQ(WarningsShown(Captured()), 2) << "given again when the added time has run down";
}

TEST_F(GetKeyTime, TimeUpEndsTheDoor) {
    StartLocal({"SecondsLeft=100"});
    SetTestTicks(Door.SessionStamp + TicksFor(100));
    Door.IdleStamp = ReadTickCount();
    EXPECT_EQ(RunToHalt([] { GetKey(); }), 0);
    EXPECT_LE(WrittenDrop().SecondsLeft, 0);
}

TEST_F(GetKeyTime, PgDnPastTheEndEndsTheDoorInTheSameCall) {
    // 200 - 300 leaves -100. The time is checked after the key is handled, so no second call is
    // needed, and the negative value is written as it is.
    StartLocal({"SecondsLeft=200"});
    PushKey(0, ScanCode::PgDn);
    EXPECT_EQ(RunToHalt([] { GetKey(); }), 0);
    EXPECT_LE(WrittenDrop().SecondsLeft, -100);
}

TEST_F(GetKeyTime, IdleLimitEndsTheDoorAndAKeyRestartsIt) {
    // An hour, so that the time left cannot end the door before the idle limit does.
    StartLocal({"SecondsLeft=3600"});
    uint32_t start = Door.IdleStamp;
    SetTestTicks(start + 5400);
    PushKey('k', 37);
    EXPECT_EQ(GetKey(), 'k');
    // 300 seconds are 5460 ticks. This is one tick past the limit counted from the start, but only
    // 61 ticks after the key, so the door goes on.
    SetTestTicks(start + 5461);
    EXPECT_EQ(RunToHalt([] { GetKey(); }), -1) << "the key restarted the 300 seconds";
    // The same 5461 ticks, now counted from the key, and this time the door ends.
    SetTestTicks(start + 5400 + 5461);
    EXPECT_EQ(RunToHalt([] { GetKey(); }), 0);
    EXPECT_EQ(WrittenDrop().CarrierLost, 0);
}

} // namespace
