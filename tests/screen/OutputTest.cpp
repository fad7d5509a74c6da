// The output primitives: SendRemote's capture copy, SendBoth's mirror, LocalWrite's cells and line breaks,
// EraseChars and the video BIOS cursor.
#include "screen/Output.h"

#include "platform/core/Clock.h"
#include "platform/devices/Video.h"
#include "tests/screen/ScreenBench.h"

#include <cstdint>
#include <string_view>

namespace {

class OutputTest : public ScreenTest {};

TEST_F(OutputTest, CaptureKeepsTheTextAsWrittenInLocalMode) {
    StartCapture();
    SendRemote("A\bB");
    SendRemote("\x1B[0m");
    EXPECT_EQ(Captured(), "A\bB\x1B[0m") << "BS is expanded only on the line; no line end is added";
}

TEST_F(OutputTest, BsReachesTheCallerAsBsSpaceBs) {
    OpenCallerLine();
    StartCapture();
    SendRemote("A\bB");
    EXPECT_EQ(Received(), "A\b \bB");
    EXPECT_EQ(Captured(), "A\bB");
}

TEST_F(OutputTest, LocalModePutsNothingOnTheLineButStillCaptures) {
    OpenCallerLine();
    DropFile.LocalMode = 1;
    StartCapture();
    SendRemote("local");
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(Captured(), "local");
}

// A caller whose side takes nothing: once the output buffer is full, a byte waits up to 100 ticks for room and is
// then dropped. That wait, which ran out with nothing taken, is the last one: every later byte that finds no room
// is dropped at once, in the same text and in the next ones, so the door goes on to serve the sysop's keys and
// its limits. Once the line has taken bytes again, a full buffer is worth one wait again.
TEST_F(OutputTest, AStalledLineHoldsTheDoorForOneWaitNotOneWaitPerByte) {
    ScriptedLine& line = OpenCallerLine(100);
    auto ticksFor = [](const std::string& text) {
        uint32_t before = ReadTickCount();
        SendRemote(text);
        return ReadTickCount() - before;
    };
    auto fill = [] {
        while (OutBufferFree(Screen.DoorPort) > 0)
            SendRemote("y");
    };
    line.SetHostRoom(0);
    fill();
    uint32_t first = ticksFor("zz");
    EXPECT_GE(first, 100u) << "the first byte waits for room";
    EXPECT_LT(first, 130u) << "the second does not wait again";
    EXPECT_LT(ticksFor(std::string(50, 'z')), 5u) << "nor does a later text while the line takes nothing";

    line.SetHostRoom(SIZE_MAX);
    std::string got = Received();
    EXPECT_EQ(got.find('z'), std::string::npos) << "the bytes that found no room were dropped";
    EXPECT_NE(got.find('y'), std::string::npos);
    line.SetHostRoom(0);
    fill();
    EXPECT_GE(ticksFor("w"), 100u) << "the line took bytes again: a full buffer is waited for once more";
}

// A caller whose side takes its bytes late, not never: the bytes of a BS's rub-out each wait for room as any byte
// does, so a BS that meets a nearly full buffer still blanks the caller's cell once the line moves again.
TEST_F(OutputTest, EachByteOfARubOutWaitsForRoom) {
    ScriptedLine& line = OpenCallerLine(100);
    line.SetHostRoom(0);
    while (OutBufferFree(Screen.DoorPort) > 1)
        SendRemote("y");
    ASSERT_EQ(OutBufferFree(Screen.DoorPort), 1u);
    // The caller's side takes bytes again 20 ticks into the wait.
    struct Release {
        ScriptedLine* Line;
        uint64_t AtMs;
        static void Service(void* device, short) {
            auto& release = *static_cast<Release*>(device);
            if (release.Line && Clock.TestMs >= release.AtMs) {
                release.Line->SetHostRoom(SIZE_MAX);
                release.Line = nullptr;
            }
        }
    } release{&line, Clock.TestMs + 20 * 55};
    Idle.PumpEveryCall = true;
    HostSource source;
    source.Device = &release;
    source.Service = Release::Service;
    AddHostSource(source);
    SendRemote("\b");
    RemoveHostSource(&release);
    line.SetHostRoom(SIZE_MAX);
    std::string got = Received();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.substr(got.size() - 3), "\b \b");
}

TEST_F(OutputTest, NothingIsCapturedWhileCaptureIsOff) {
    StartCapture();
    DropFile.CaptureOn = 0;
    SendRemote("unseen");
    EXPECT_EQ(Captured(), "");
}

TEST_F(OutputTest, SendBothShowsTheTextAndTakesTheConsoleCursorIntoTheMirror) {
    StartCapture();
    MoveCursor(3, 4);
    SendBoth("ab\x1B[1");
    SendBoth("0;20Hc");
    EXPECT_EQ(RowText(4, 3, 4), "ab");
    EXPECT_EQ(CellChar(10, 20), 'c');
    EXPECT_EQ(Screen.MirrorColumn, 21);
    EXPECT_EQ(Screen.MirrorRow, 10);
    EXPECT_EQ(Captured(), "ab\x1B[10;20Hc");
}

TEST_F(OutputTest, SendBothMirrorCountsTheStatusBarRows) {
    DropFile.StatusBarOn = 1;
    SetWindow(1, 3, 80, 25);
    MoveCursor(1, 5);
    SendBoth("");
    EXPECT_EQ(Screen.MirrorRow, 7);
    EXPECT_EQ(Screen.MirrorColumn, 1);
}

TEST_F(OutputTest, SendBothLineEndsTheTextWithCrLfAndCutsAt255) {
    StartCapture();
    SendBothLine("x");
    SendBothLine(std::string(254, 'y'));
    EXPECT_EQ(Captured(), "x\r\n" + std::string(254, 'y') + "\r");
}

struct LocalWriteCase {
    const char* Name;
    int StartColumn, StartRow;
    std::string_view Text;
    int WantColumn, WantRow;
    int LineBreaks; // console line breaks written, seen as the console cursor's rows moved from row 1
};

const LocalWriteCase LocalWriteCases[] = {
    {"PrintableAdvancesOneColumn", 5, 3, "ab", 7, 3, 0},
    {"CrLfIsOneRowDown", 9, 3, "\r\n", 1, 4, 0},
    {"LfAloneDoesNotMove", 9, 3, "\n", 9, 3, 0},
    {"CrAloneStartsTheNextRow", 9, 3, "\r", 1, 4, 0},
    {"BsStepsBack", 9, 3, "\b", 8, 3, 0},
    {"BsAtColumn1DoesNothing", 1, 3, "\b", 1, 3, 0},
    {"ControlBytesAreCells", 9, 3, "\x01\x07", 11, 3, 0},
    {"Column80WrapsToTheNextRow", 80, 3, "z", 1, 4, 1},
    {"EightyOneCharactersSpillOneIntoTheNextRow", 1, 3,
     std::string_view("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                      "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
     2, 4, 1},
    {"CrOnTheBottomRowStaysThere", 9, 25, "\r", 1, 25, 1},
    {"WrapOnTheBottomRowBreaksTwice", 80, 25, "z", 1, 25, 2},
};

class LocalWriteTest : public OutputTest, public ::testing::WithParamInterface<LocalWriteCase> {};

TEST_P(LocalWriteTest, MovesTheMirrorAndBreaksConsoleLines) {
    const LocalWriteCase& c = GetParam();
    Screen.MirrorColumn = static_cast<uint8_t>(c.StartColumn);
    Screen.MirrorRow = static_cast<uint8_t>(c.StartRow);
    MoveCursor(1, 1);
    LocalWrite(c.Text);
    EXPECT_EQ(Screen.MirrorColumn, c.WantColumn);
    EXPECT_EQ(Screen.MirrorRow, c.WantRow);
    EXPECT_EQ(CursorRow() - 1, c.LineBreaks);
}

INSTANTIATE_TEST_SUITE_P(Mirror, LocalWriteTest, ::testing::ValuesIn(LocalWriteCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(OutputTest, LocalWriteStoresCellsInTheCurrentAttributeWithoutMovingTheCursor) {
    StartCapture();
    Console.TextAttribute = 0x1E;
    Screen.MirrorColumn = 10;
    Screen.MirrorRow = 6;
    MoveCursor(2, 2);
    LocalWrite("Hi\bo");
    EXPECT_EQ(RowText(6, 10, 12), "Ho ");
    EXPECT_EQ(CellAttr(6, 10), 0x1E);
    EXPECT_EQ(CellAttr(6, 11), 0x1E);
    EXPECT_EQ(CursorColumn(), 2);
    EXPECT_EQ(CursorRow(), 2);
    EXPECT_EQ(Captured(), "Hi\bo");
}

TEST_F(OutputTest, LocalWriteOfBsBlanksTheCellLeftOfTheMirror) {
    FillRow(6, 'x');
    Screen.MirrorColumn = 10;
    Screen.MirrorRow = 6;
    LocalWrite("\b");
    EXPECT_EQ(RowText(6, 8, 10), "x x");
    LocalWrite("\b\b\b\b\b\b\b\b\b\b");
    EXPECT_EQ(RowText(6, 1, 1), " ");
    EXPECT_EQ(Screen.MirrorColumn, 1);
}

// The wrap at the bottom happens as the 80th column is written: the console has scrolled twice before any
// further character comes.
TEST_F(OutputTest, WrapOnTheBottomRowScrollsTheWindowTwice) {
    FillRow(25, 'b');
    FillRow(24, 'a');
    Screen.MirrorColumn = 80;
    Screen.MirrorRow = 25;
    MoveCursor(1, 25);
    LocalWrite("z");
    EXPECT_EQ(RowText(22, 1, 3), "aaa");
    EXPECT_EQ(RowText(23, 1, 79), std::string(79, 'b'));
    EXPECT_EQ(CellChar(23, 80), 'z');
    EXPECT_EQ(RowText(24), std::string(80, ' '));
    EXPECT_EQ(RowText(25), std::string(80, ' '));
}

TEST_F(OutputTest, EraseCharsRubsOutOnTheConsoleAndRecordsThreeBytesEach) {
    StartCapture();
    SendBoth("abcd");
    EraseChars(2);
    EXPECT_EQ(RowText(1, 1, 4), "ab  ");
    EXPECT_EQ(CursorColumn(), 3);
    EXPECT_EQ(Screen.MirrorColumn, 3);
    EXPECT_EQ(Captured(), "abcd\b \b\b \b");
}

TEST_F(OutputTest, EraseCharsCostsSevenBytesOnTheLineForEachCharacter) {
    OpenCallerLine();
    SendBoth("abcd");
    EXPECT_EQ(Received(), "abcd");
    EraseChars(2);
    EXPECT_EQ(Received(), "\b \b \b \b\b \b \b \b");
}

TEST_F(OutputTest, EraseCharsOfZeroOnlyTakesTheConsoleColumn) {
    StartCapture();
    MoveCursor(17, 9);
    Screen.MirrorRow = 4;
    EraseChars(0);
    EXPECT_EQ(Screen.MirrorColumn, 17);
    EXPECT_EQ(Screen.MirrorRow, 4);
    EXPECT_EQ(Captured(), "");
}

TEST_F(OutputTest, CursorOperationsGoThroughTheVideoBios) {
    HideCursor();
    EXPECT_EQ(Video.CursorStart, 0x20);
    EXPECT_EQ(Video.CursorEnd, 0x00);
    ShowCursor();
    EXPECT_EQ(Video.CursorStart, 0x06);
    EXPECT_EQ(Video.CursorEnd, 0x07);
    // An absolute cell: with the status bar's window the console counts from row 3.
    SetWindow(1, 3, 80, 25);
    SetCursorPos(12, 8);
    EXPECT_EQ(Video.CursorRow, 7);
    EXPECT_EQ(Video.CursorColumn, 11);
    EXPECT_EQ(CursorRow(), 6);
    EXPECT_EQ(CursorColumn(), 12);
}

} // namespace
