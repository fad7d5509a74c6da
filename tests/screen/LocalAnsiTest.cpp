// The local ANSI interpreter: the sequences that SendBoth's text may carry, reproduced on the console.
#include "screen/LocalAnsi.h"

#include "tests/screen/ScreenBench.h"

#include <string_view>

namespace {

// Feeds escape sequences to the local ANSI interpreter one byte at a time and checks what they do
// to the console cursor, the text attribute, the cells and the mirror position. Most tests run
// from tables: set a starting state, feed the bytes, compare the end state. The interpreter keeps
// its mode and collected parameters in Screen between bytes, so a sequence may be split over
// calls, and a broken one must leave that state ready for plain text.
class LocalAnsiTest : public ScreenTest {
  protected:
    // A table string becomes a view that ends at its first zero byte, so these cases cannot carry
    // a 00h byte.
    static void Feed(std::string_view bytes) {
        for (char b : bytes)
            LocalAnsiByte(static_cast<uint8_t>(b));
    }
};

// Cells are given column first, as MoveCursor takes them, while the sequences themselves put the
// row first.
struct CursorCase {
    const char* Name;
    int StartColumn, StartRow;
    const char* Bytes;
    int WantColumn, WantRow;
};

// A parameter of 0 counts as 1, so 256, taken modulo 256, also means row 1. In the private-marker
// case the question mark ends the sequence and the three characters 25l move the cursor from
// column 1 to 4. In the last case the second escape is swallowed and 5;5H is four characters of
// text, ending in column 5. Its literal is split because the digit 5 would otherwise be read as
// part of the hex escape.
const CursorCase CursorCases[] = {
    {"PositionTakesRowThenColumn", 1, 1, "\x1B[10;50H", 50, 10},
    {"LowerCaseFPositionsToo", 1, 1, "\x1B[5;20f", 20, 5},
    {"PositionBeyondTheScreenStopsAtItsEdge", 1, 1, "\x1B[99;99H", 80, 25},
    {"ZeroPositionIsHome", 10, 10, "\x1B[0;0H", 1, 1},
    {"BarePositionIsHome", 10, 10, "\x1B[H", 1, 1},
    {"MissingColumnIsOne", 10, 10, "\x1B[7H", 1, 7},
    {"RowIsTakenModulo256", 10, 10, "\x1B[256;1H", 1, 1},
    {"ForwardStopsAtColumn80", 78, 4, "\x1B[5C", 80, 4},
    {"BackStopsAtColumn1", 2, 4, "\x1B[3D", 1, 4},
    {"UpStopsAtRow1", 5, 2, "\x1B[3A", 5, 1},
    {"DownStopsAtRow25", 5, 10, "\x1B[30B", 5, 25},
    {"ZeroCountMovesOne", 5, 10, "\x1B[0A", 5, 9},
    {"MissingCountMovesOne", 5, 10, "\x1B[C", 6, 10},
    {"RestoreBeforeAnySaveStaysPut", 33, 12, "\x1B[u", 33, 12},
    {"RestoreReturnsToTheSavedCell", 33, 12, "\x1B[s\x1B[1;1H\x1B[u", 33, 12},
    {"PrivateMarkerEndsTheSequenceAndTheRestIsText", 1, 1, "\x1B[?25l", 4, 1},
    {"EscapeInsideASequenceEndsItUnshown", 1, 1,
     "\x1B[12\x1B"
     "5;5H",
     5, 1},
};

class LocalAnsiCursor : public LocalAnsiTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(LocalAnsiCursor, EndsOnTheExpectedCell) {
    const CursorCase& c = GetParam();
    MoveCursor(c.StartColumn, c.StartRow);
    Feed(c.Bytes);
    EXPECT_EQ(CursorColumn(), c.WantColumn);
    EXPECT_EQ(CursorRow(), c.WantRow);
    // Also holds for the broken sequences: none may leave the interpreter waiting for more
    // parameters.
    EXPECT_EQ(Screen.AnsiState, AnsiMode::PlainText);
}

INSTANTIATE_TEST_SUITE_P(Sequences, LocalAnsiCursor, ::testing::ValuesIn(CursorCases),
                         [](const auto& test) { return std::string(test.param.Name); });

struct ColourCase {
    const char* Name;
    uint8_t StartAttribute;
    const char* Bytes;
    uint8_t WantAttribute;
};

// ANSI and PC colours have the red and blue bits swapped: 31 gives 4, 34 gives 1, 33 gives 6.
// Reverse swaps the two 3-bit colours, drops bright and keeps blink: 1Eh becomes 61h, and 87h
// becomes F0h. A foreground change keeps the bright bit and the high half, so 9Fh with 31 gives
// 9Ch. An empty parameter list is not a reset, and 257 is taken as 1, bold.
const ColourCase ColourCases[] = {
    {"NoParametersChangeNothing", 0x1E, "\x1B[m", 0x1E},
    {"ResetGivesLightGreyOnBlack", 0x9E, "\x1B[0m", 0x07},
    {"BoldYellowOnBlue", 0x07, "\x1B[1;33;44m", 0x1E},
    {"ReverseAfterBoldYellowOnBlue", 0x07, "\x1B[1;33;44m\x1B[7m", 0x61},
    {"BlinkThenReverse", 0x07, "\x1B[5;7m", 0xF0},
    {"ForegroundKeepsBrightBackgroundAndBlink", 0x9F, "\x1B[31m", 0x9C},
    {"AnsiBlack", 0x0F, "\x1B[30m", 0x08},
    {"AnsiRedIsPcRed", 0x07, "\x1B[31m", 0x04},
    {"AnsiGreen", 0x07, "\x1B[32m", 0x02},
    {"AnsiYellowIsPcBrown", 0x07, "\x1B[33m", 0x06},
    {"AnsiBlueIsPcBlue", 0x07, "\x1B[34m", 0x01},
    {"AnsiMagenta", 0x07, "\x1B[35m", 0x05},
    {"AnsiCyanIsPcCyan", 0x07, "\x1B[36m", 0x03},
    {"AnsiWhiteIsLightGrey", 0x00, "\x1B[37m", 0x07},
    {"BackgroundRed", 0x07, "\x1B[41m", 0x47},
    {"BackgroundYellowIsBrown", 0x07, "\x1B[43m", 0x67},
    {"BackgroundBlue", 0x07, "\x1B[44m", 0x17},
    {"BackgroundWhiteIsLightGrey", 0x07, "\x1B[47m", 0x77},
    {"UnknownParameterIgnored", 0x07, "\x1B[4;38;49m", 0x07},
    {"ParameterTakenModulo256", 0x07, "\x1B[257m", 0x0F},
};

class LocalAnsiColour : public LocalAnsiTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(LocalAnsiColour, SetsTheAttribute) {
    const ColourCase& c = GetParam();
    Console.TextAttribute = c.StartAttribute;
    Feed(c.Bytes);
    // The cast to int makes a failure print a hex number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(Console.TextAttribute, c.WantAttribute) << std::hex << int(Console.TextAttribute);
}

INSTANTIATE_TEST_SUITE_P(Sequences, LocalAnsiColour, ::testing::ValuesIn(ColourCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(LocalAnsiTest, NoColourSettingLeavesTheLocalAttributeAlone) {
    // The attribute is 07h from SetUp; without this setting the same bytes give 04h, as the colour
    // table shows.
    NodeConfig.LocalAnsiNoColour = 1;
    Feed("\x1B[31m");
    EXPECT_EQ(Console.TextAttribute, 0x07);
}

struct ClearCase {
    const char* Name;
    const char* Bytes;
    bool Clears;
};

// A clear needs a parameter equal to 2 anywhere in the list. Ten digits are kept, so nine zeros
// and a 2 still read as 2, while with ten zeros the 2 is the eleventh digit and is lost, leaving
// 0. The value is a 16-bit word: 65538 - 65536 = 2. A form feed inside a sequence only ends it and
// does not clear.
const ClearCase ClearCases[] = {
    {"EraseDisplay", "\x1B[2J", true},
    {"EraseDisplayAmongOtherParameters", "\x1B[0;2J", true},
    {"EraseWithoutParameter", "\x1B[J", false},
    {"EraseToEnd", "\x1B[0J", false},
    {"EraseToStart", "\x1B[1J", false},
    {"FormFeed", "\x0C", true},
    {"FormFeedInsideASequenceEndsIt", "\x1B[2\x0C", false},
    {"TenDigitsAreKept", "\x1B[0000000002J", true},
    {"TheEleventhDigitIsDropped", "\x1B[00000000002J", false},
    {"EraseWordWrapsTo2", "\x1B[65538J", true},
};

class LocalAnsiClear : public LocalAnsiTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(LocalAnsiClear, ClearsTheWindowOrNot) {
    const ClearCase& c = GetParam();
    FillRow(5, 'x');
    MoveCursor(10, 5);
    // The mirror starts away from both home and the console cursor, so a clear that forgets it, or
    // a non-clear that touches it, shows.
    Screen.MirrorColumn = 40;
    Screen.MirrorRow = 20;
    Feed(c.Bytes);
    if (c.Clears) {
        EXPECT_EQ(RowText(5), std::string(80, ' '));
        EXPECT_EQ(CursorColumn(), 1);
        EXPECT_EQ(CursorRow(), 1);
        EXPECT_EQ(Screen.MirrorColumn, 1);
        EXPECT_EQ(Screen.MirrorRow, 1);
    } else {
        EXPECT_EQ(RowText(5), std::string(80, 'x'));
        EXPECT_EQ(CursorColumn(), 10);
        EXPECT_EQ(CursorRow(), 5);
        EXPECT_EQ(Screen.MirrorRow, 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, LocalAnsiClear, ::testing::ValuesIn(ClearCases),
                         [](const auto& test) { return std::string(test.param.Name); });

struct ShownCase {
    const char* Name;
    const char* Bytes;
    const char* Shown; // what row 1 holds from column 1 on
};

// After a lone escape the next byte vanishes too, so a second escape is used up and [2J becomes
// text. Inside a sequence only the escape itself vanishes, and the A after it is shown. That
// literal is split because A is a hex digit.
const ShownCase ShownCases[] = {
    {"PlainText", "Hello", "Hello"},
    {"PrivateMarkerShowsTheRest", "\x1B[?25l", "25l"},
    {"EscapeAndTheByteAfterVanish",
     "a\x1B"
     "Zb",
     "ab"},
    {"SecondEscapeIsTheByteAfterTheFirst", "\x1B\x1B[2J", "[2J"},
    {"EscapeInsideASequenceVanishes",
     "\x1B[12\x1B"
     "AB",
     "AB"},
    {"ControlBytesShowAsGlyphs", "\x01\x03", "\x01\x03"},
};

class LocalAnsiShown : public LocalAnsiTest, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(LocalAnsiShown, ShowsOnlyTheText) {
    const ShownCase& c = GetParam();
    Feed(c.Bytes);
    std::string shown = c.Shown;
    // Reads one cell more than expected and wants it blank, so extra output after the text fails
    // as well.
    EXPECT_EQ(RowText(1, 1, static_cast<int>(shown.size()) + 1), shown + " ");
}

INSTANTIATE_TEST_SUITE_P(Sequences, LocalAnsiShown, ::testing::ValuesIn(ShownCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(LocalAnsiTest, SequenceSplitOverCallsIsStillOneSequence) {
    // The cuts fall after the escape and inside both numbers, so the mode and the half-collected
    // digits must survive between calls.
    Feed("\x1B");
    Feed("[1");
    Feed("2;3");
    Feed("4H");
    EXPECT_EQ(CursorRow(), 12);
    EXPECT_EQ(CursorColumn(), 34);
}

TEST_F(LocalAnsiTest, EraseLineClearsOnlyFromTheCursorRight) {
    FillRow(7, 'x');
    MoveCursor(30, 7);
    // Standard ANSI erases the whole line for parameter 2; this interpreter clears from the cursor
    // on, so columns 30 to 80, 51 cells, go blank and the first 29 stay.
    Feed("\x1B[2K");
    EXPECT_EQ(RowText(7, 1, 29), std::string(29, 'x'));
    EXPECT_EQ(RowText(7, 30, 80), std::string(51, ' '));
    EXPECT_EQ(CursorColumn(), 30);
}

// With the status bar on, the window is screen rows 3 to 25: the positions are the window's, and a target below
// its 23 rows is refused by the console.
TEST_F(LocalAnsiTest, StatusBarWindowShiftsAndLimitsTheRows) {
    DropFile.StatusBarOn = 1;
    SetWindow(1, 3, 80, 25);
    Feed("\x1B[1;1H");
    EXPECT_EQ(CursorRow(), 1);
    EXPECT_EQ(Video.CursorRow, 2) << "window row 1 is screen row 3";
    // Row 25 lies past the window's 23 rows, so the second move is refused whole and the cursor
    // stays at row 20, column 4, rather than stopping at the edge.
    Feed("\x1B[20;4H\x1B[25;1H");
    EXPECT_EQ(CursorRow(), 20);
    EXPECT_EQ(CursorColumn(), 4);
    // 20 + 5 = 25 is again past row 23, and the cursor does not even go part of the way.
    Feed("\x1B[5B");
    EXPECT_EQ(CursorRow(), 20);
    Feed("\x0C");
    EXPECT_EQ(Screen.MirrorColumn, 1);
    // The mirror counts screen rows, so home in this window is row 3.
    EXPECT_EQ(Screen.MirrorRow, 3);
}

struct ParamCase {
    const char* Name;
    const char* Params;
    uint16_t First;
    const char* Left;
};

// A missing number reads as 0, and the separator is consumed with the parameter before it: 7;
// leaves an empty rest.
const ParamCase ParamCases[] = {
    {"TwoNumbers", "10;50", 10, "50"},  {"EmptyFirst", ";5", 0, "5"},
    {"TrailingSeparator", "7;", 7, ""}, {"Empty", "", 0, ""},
    {"Single", "42", 42, ""},
};

class NextAnsiParamTest : public LocalAnsiTest, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(NextAnsiParamTest, TakesTheFirstParameter) {
    const ParamCase& c = GetParam();
    // Sets the parameter list directly, without a sequence, because NextAnsiParam takes its input
    // from Screen and shortens it in place.
    Screen.AnsiParams = c.Params;
    EXPECT_EQ(NextAnsiParam(), c.First);
    EXPECT_EQ(Screen.AnsiParams, c.Left);
}

INSTANTIATE_TEST_SUITE_P(Parameters, NextAnsiParamTest, ::testing::ValuesIn(ParamCases),
                         [](const auto& test) { return std::string(test.param.Name); });

} // namespace
