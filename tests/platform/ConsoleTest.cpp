/*
 * Writes through the console on a virtual PC and checks the displayed cells, the cursor and the
 * shared Console, Video, Exit and Keyboard state. Three coordinate systems meet here: the cursor
 * calls count from 1 inside the current window, the cell checks count from 1 on the whole screen,
 * and Video's own cursor counts from 0. A test therefore sets its window first, then moves the
 * cursor, then writes. Tables of cases feed the parameterised tests for output, moves, colours and
 * Ctrl-Break.
 */
#include "platform/devices/Console.h"
#include "platform/core/Exit.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/Video.h"
#include "tests/platform/ScreenCells.h"
#include "tests/support/VirtualPc.h"

#include <functional>
#include <string>
#include <vector>

namespace {

class ConsoleTest : public VirtualPcTest {};

struct Window {
    int Left, Top, Right, Bottom;
};
constexpr Window FullScreen{1, 1, 80, 25};
// A position inside this window becomes a screen position by adding 9 to the column and 4 to the
// row, so window column 9, row 1 is screen column 18, row 5.
constexpr Window Narrow{10, 5, 19, 8}; // ten columns, four rows

struct CellText {
    int Row, Column; // screen position
    std::string Text;
};

struct OutputCase {
    const char* Name;
    Window Area;
    int StartColumn, StartRow; // window-relative
    std::string Text;
    int EndColumn, EndRow;
    // An empty list means that only the cursor is checked.
    std::vector<CellText> Expected;
};

// In the wrap case "abc" starts at screen column 18: a and b fill 18 and 19, c lands on row 6 at
// column 10, and column 9 just outside must stay blank. In the last case Q is put at row 8, column
// 19 and the window scrolls before another byte arrives, so Q is found on row 7. The bell text is
// split in two literals because B is a hex digit and would be taken into the \x07 escape.
const OutputCase OutputCases[] = {
    {"PlainTextAdvances", FullScreen, 1, 1, "AB", 3, 1, {{1, 1, "AB"}}},
    {"PastTheRightEdgeGoesOnAtTheLeftOfTheNextRow", FullScreen, 79, 1, "XYZ", 2, 2, {{1, 79, "XY"}, {2, 1, "Z"}}},
    {"WrapStaysInsideTheWindow", Narrow, 9, 1, "abc", 2, 2, {{5, 18, "ab"}, {6, 10, "c"}, {6, 9, " "}}},
    {"BackspaceMovesLeftWithoutErasing", FullScreen, 1, 1, "AB\x08", 2, 1, {{1, 1, "AB"}}},
    {"BackspaceAtTheLeftEdgeStays", Narrow, 1, 2, "\x08", 1, 2, {}},
    {"CarriageReturnGoesToTheWindowsLeftEdge", Narrow, 5, 2, "\r", 1, 2, {}},
    {"LineFeedGoesDownAndKeepsTheColumn", Narrow, 5, 2, "\n", 5, 3, {}},
    {"BellNeitherMovesNorShows",
     FullScreen,
     1,
     1,
     "A\x07"
     "B",
     3,
     1,
     {{1, 1, "AB"}}},
    {"ControlBytesShowAsGlyphs", FullScreen, 1, 1, "\x01\x1B\x7F", 4, 1, {{1, 1, "\x01\x1B\x7F"}}},
    {"TheLastCellOfTheWindowScrollsAtOnce", Narrow, 10, 4, "Q", 1, 4, {{7, 19, "Q"}, {8, 10, "          "}}},
};

class ConsoleOutputTest : public ConsoleTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ConsoleOutputTest, PutsBytesAndMovesTheCursor) {
    const OutputCase& c = GetParam();
    // The window comes first because setting it moves the cursor to its top left, and MoveCursor
    // counts from the window's edges.
    SetWindow(c.Area.Left, c.Area.Top, c.Area.Right, c.Area.Bottom);
    MoveCursor(c.StartColumn, c.StartRow);
    ConsoleWrite(c.Text);
    EXPECT_EQ(CursorColumn(), c.EndColumn);
    EXPECT_EQ(CursorRow(), c.EndRow);
    // The last column is inclusive, hence the minus one: "ab" at column 18 is read from columns 18
    // to 19.
    for (const CellText& cell : c.Expected)
        EXPECT_EQ(ScreenText(cell.Row, cell.Column, cell.Column + static_cast<int>(cell.Text.size()) - 1), cell.Text)
            << "at row " << cell.Row << ", column " << cell.Column;
}

// The case name becomes part of the test's name, so it must be unique in its table and made of
// letters and digits without spaces.
INSTANTIATE_TEST_SUITE_P(Bytes, ConsoleOutputTest, ::testing::ValuesIn(OutputCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(ConsoleTest, OutputUsesTheTextAttribute) {
    Console.TextAttribute = 0x1E;
    ConsoleWrite('A');
    EXPECT_EQ(ScreenAttribute(1, 1), 0x1E);
}

TEST_F(ConsoleTest, ScrollingMovesOnlyTheWindowAndBlanksItsNewRowInTheAttribute) {
    FillRowsWithLetters();
    SetWindow(Narrow.Left, Narrow.Top, Narrow.Right, Narrow.Bottom);
    Console.TextAttribute = 0x4F;
    // Row 4 is the window's last, so the line feed has no row to go down to and must scroll. The
    // column stays at 3.
    MoveCursor(3, 4);
    ConsoleWrite('\n');
    EXPECT_EQ(CursorColumn(), 3);
    EXPECT_EQ(CursorRow(), 4);
    // Row 5 held E and row 6 held F before the scroll, so F on row 5 shows a move up by exactly
    // one row.
    EXPECT_EQ(ScreenText(5, 10, 19), "FFFFFFFFFF");
    EXPECT_EQ(ScreenText(7, 10, 19), "HHHHHHHHHH");
    EXPECT_EQ(ScreenText(8, 10, 19), "          ");
    EXPECT_EQ(ScreenAttribute(8, 10), 0x4F);
    // Around the window nothing moved.
    EXPECT_EQ(ScreenText(4, 1, 80), std::string(80, 'D'));
    EXPECT_EQ(ScreenText(9, 1, 80), std::string(80, 'I'));
    // Columns 9 and 20 border the window on the same rows. They keep their letters, which a scroll
    // of full screen rows would have moved.
    EXPECT_EQ(ScreenText(5, 9, 9) + ScreenText(5, 20, 20), "EE");
    EXPECT_EQ(ScreenText(8, 9, 9) + ScreenText(8, 20, 20), "HH");
}

TEST_F(ConsoleTest, WriteLineEndsWithALineBreak) {
    ConsoleWriteLine("hi");
    EXPECT_EQ(ScreenText(1, 1, 3), "hi ");
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 2);
}

TEST_F(ConsoleTest, ClearWindowBlanksOnlyTheWindowAndHomesTheCursor) {
    FillRowsWithLetters();
    SetWindow(Narrow.Left, Narrow.Top, Narrow.Right, Narrow.Bottom);
    Console.TextAttribute = 0x1E;
    MoveCursor(4, 3);
    ClearWindow();
    // The bordering columns still hold the row's own letter: row 5 gives 'A' + 4, which is E.
    for (int row = 5; row <= 8; ++row) {
        EXPECT_EQ(ScreenText(row, 10, 19), "          ");
        EXPECT_EQ(ScreenText(row, 9, 9) + ScreenText(row, 20, 20), std::string(2, static_cast<char>('A' + row - 1)));
    }
    // The window's bottom right cell is the last one to clear, so its attribute shows that the new
    // colour reaches the far corner.
    EXPECT_EQ(ScreenAttribute(8, 19), 0x1E);
    EXPECT_EQ(ScreenText(4, 10, 19), "DDDDDDDDDD");
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ConsoleTest, ClearLineEndBlanksToTheWindowsRightEdgeAndLeavesTheCursor) {
    FillRowsWithLetters();
    SetWindow(Narrow.Left, Narrow.Top, Narrow.Right, Narrow.Bottom);
    MoveCursor(5, 2);
    ClearLineEnd();
    // Window position 5, 2 is screen column 14, row 6. Columns 9 to 13 keep five letters, 14 to 19
    // are the six blanks, and column 20 lies outside the window.
    EXPECT_EQ(ScreenText(6, 9, 20), "FFFFF      F");
    EXPECT_EQ(CursorColumn(), 5);
    EXPECT_EQ(CursorRow(), 2);
}

struct MoveCase {
    const char* Name;
    int Column, Row;
    // When false, the move is ignored as a whole and not clamped to the nearest edge.
    bool Moves;
};
// The window is ten columns by four rows, so 10, 4 is the furthest place allowed, and 11, 1 and 1,
// 5 are each one step too far.
const MoveCase MoveCases[] = {
    {"Inside", 10, 4, true},
    {"TopLeft", 1, 1, true},
    {"ColumnZero", 0, 1, false},
    {"RowZero", 1, 0, false},
    {"PastTheRightEdge", 11, 1, false},
    {"BelowTheBottom", 1, 5, false},
    {"Negative", -1, -1, false},
};

class ConsoleMoveTest : public ConsoleTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ConsoleMoveTest, MovesOnlyInsideTheWindow) {
    const MoveCase& c = GetParam();
    SetWindow(Narrow.Left, Narrow.Top, Narrow.Right, Narrow.Bottom);
    // This start differs from every case's target in both column and row, so a refused move that
    // changed just one of them would be noticed.
    MoveCursor(2, 3);
    MoveCursor(c.Column, c.Row);
    EXPECT_EQ(CursorColumn(), c.Moves ? c.Column : 2);
    EXPECT_EQ(CursorRow(), c.Moves ? c.Row : 3);
}

INSTANTIATE_TEST_SUITE_P(Places, ConsoleMoveTest, ::testing::ValuesIn(MoveCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(ConsoleTest, SetWindowPutsTheCursorAtItsTopLeftAndPositionsBecomeRelative) {
    SetWindow(1, 3, 80, 25);
    EXPECT_EQ(Video.CursorRow, 2);
    EXPECT_EQ(Video.CursorColumn, 0);
    // Row 2 of a window whose top is row 3 is screen row 4, which Video counts as 3. Column 5
    // becomes 4 in the same way.
    MoveCursor(5, 2);
    EXPECT_EQ(Video.CursorRow, 3);
    EXPECT_EQ(Video.CursorColumn, 4);
    EXPECT_EQ(WindowBottom(), 25);
}

TEST_F(ConsoleTest, AWindowThatDoesNotFitTheScreenIsRefused) {
    SetWindow(Narrow.Left, Narrow.Top, Narrow.Right, Narrow.Bottom);
    // The bad windows start left of the screen, end right of it, end below it, and have their left
    // and right or top and bottom edges crossed. Each has another left and bottom than the narrow
    // window, so a refused call that stored either value would show.
    for (Window bad : {Window{0, 1, 80, 25}, Window{1, 1, 81, 25}, Window{1, 1, 80, 26}, Window{20, 1, 10, 25},
                       Window{1, 9, 80, 3}}) {
        SetWindow(bad.Left, bad.Top, bad.Right, bad.Bottom);
        EXPECT_EQ(Console.WindowLeft, Narrow.Left);
        EXPECT_EQ(Console.WindowBottom, Narrow.Bottom);
    }
}

TEST_F(ConsoleTest, StartTakesTheAttributeUnderTheCursorWithoutBlink) {
    // The cell's high byte 0xCE is the attribute and its low byte 0x41 the character. Dropping the
    // blink bit 0x80 from 0xCE leaves 0x4E. The cell and cursor must be in place before
    // ConsoleInit, which reads the attribute there.
    VideoStoreCell(ColourSegment, CellOffset(4, 9), 0xCE41);
    Video.CursorRow = 4;
    Video.CursorColumn = 9;
    ConsoleInit();
    EXPECT_EQ(Console.TextAttribute, 0x4E);
    EXPECT_EQ(Console.WindowLeft, 1);
    EXPECT_EQ(Console.WindowTop, 1);
    EXPECT_EQ(Console.WindowRight, 80);
    EXPECT_EQ(WindowBottom(), 25);
    EXPECT_EQ(CursorColumn(), 10);
    EXPECT_EQ(CursorRow(), 5);
}

TEST_F(ConsoleTest, OnTheMonochromeAdapterOutputGoesToSegmentB000) {
    VideoReset(AdapterKind::Mono);
    ConsoleInit();
    ConsoleWrite('M');
    // Offset 0 is the character byte of the top left cell. The space in the colour segment shows
    // that the letter went to one segment only.
    EXPECT_EQ(VideoLoadByte(MonoSegment, 0), 'M');
    EXPECT_EQ(VideoLoadByte(ColourSegment, 0), ' ');
}

struct ColourCase {
    const char* Name;
    uint8_t Before;
    std::function<void()> Change;
    uint8_t After;
};
// Bits 0 to 3 are the foreground, with 8 as its bright bit, bits 4 to 6 the background and bit 7
// blink. Text colour 14 on 0x9F keeps the background 0x10 and gives 0x1E. A background has just
// three bits, so 14 loses its 8 and becomes 6, giving 0x6F.
const ColourCase ColourCases[] = {
    {"TextColourSetsTheLowFourBitsAndClearsBlink", 0x9F, [] { SetTextColour(14); }, 0x1E},
    {"TextColourDark", 0x70, [] { SetTextColour(4); }, 0x74},
    {"BackColourKeepsForegroundAndBlink", 0x8F, [] { SetBackColour(3); }, 0xBF},
    {"BackColourFourteenIsSix", 0x0F, [] { SetBackColour(14); }, 0x6F},
    {"BackColourFifteenIsSeven", 0x01, [] { SetBackColour(15); }, 0x71},
    {"LowIntensityClearsBright", 0x1F, [] { LowIntensity(); }, 0x17},
    {"HighIntensitySetsBright", 0x97, [] { HighIntensity(); }, 0x9F},
};

class ConsoleColourTest : public ConsoleTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ConsoleColourTest, ChangesTheAttributeBits) {
    Console.TextAttribute = GetParam().Before;
    GetParam().Change();
    EXPECT_EQ(Console.TextAttribute, GetParam().After);
}

INSTANTIATE_TEST_SUITE_P(Attributes, ConsoleColourTest, ::testing::ValuesIn(ColourCases),
                         [](const auto& test) { return std::string(test.param.Name); });

struct BreakCase {
    const char* Name;
    std::function<void()> Operation;
};
const BreakCase BreakCases[] = {
    {"Write", [] { ConsoleWrite(std::string_view("xy")); }},
    {"WriteByte", [] { ConsoleWrite('x'); }},
    {"WriteLine", [] { ConsoleWriteLine("x"); }},
    {"KeyPressed", [] { LocalKeyPressed(); }},
    {"ReadKey", [] { ReadLocalKey(); }},
};

class ConsoleBreakTest : public ConsoleTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(ConsoleBreakTest, ShowsCaretCAndEndsWithCode255) {
    // A waiting key gives the two keyboard operations something they could consume, so the count
    // at the end proves that the break is handled before the read.
    PushKey('k', 37);
    MoveCursor(5, 3);
    Exit.CtrlBreak = 1;
    EXPECT_EQ(RunToHalt(GetParam().Operation), CtrlBreakExitCode);
    // The caret and the C take columns 5 and 6, and column 7 is still blank. A line break follows,
    // which is why the cursor ends at column 1 of row 4.
    EXPECT_EQ(ScreenText(3, 5, 7), "^C ") << "the operation's own output must not appear";
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 4);
    EXPECT_EQ(Keyboard.Count, 1) << "the key stays unread";
}

INSTANTIATE_TEST_SUITE_P(Operations, ConsoleBreakTest, ::testing::ValuesIn(BreakCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(ConsoleTest, WithoutCtrlBreakNothingEnds) {
    // RunToHalt gives the exit code, or -1 when the operation returns without ending the program.
    EXPECT_EQ(RunToHalt([] { ConsoleWrite("ok"); }), -1);
}

} // namespace
