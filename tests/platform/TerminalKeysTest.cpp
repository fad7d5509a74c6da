/*
 * Feeds short runs of terminal input to MapTerminalInput and checks what each becomes: an action,
 * a PC character and scan code, and the number of inputs used up. Ch, Fn and Text build the runs,
 * KeyCases pairs each run with its expected answer, and one parameterised test goes through the
 * table. Curses is needed for its KEY_ numbers alone, so no screen has to be started. The cases
 * share no state and can run in any order.
 */
#include "platform/frontends/Terminal.h"

#include <curses.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TerminalInput Ch(int c) {
    return TerminalInput{c, false};
}
// The true flag marks a curses key code and keeps it apart from a character with the same number:
// KEY_UP is 259, and so is the code point U+0103.
TerminalInput Fn(int code) {
    return TerminalInput{code, true};
}
std::vector<TerminalInput> Text(std::string_view s) {
    std::vector<TerminalInput> in;
    // Without the cast a byte from 0x80 up would turn negative where char is signed.
    for (char c : s)
        in.push_back(Ch(static_cast<unsigned char>(c)));
    return in;
}

struct KeyCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* Name;
    std::vector<TerminalInput> Input;
    KeyAction Action;
    // Character 0 with a scan code stands for a key that has no character, as F1 is 0 and 59.
    uint8_t Character, Scan;
    // When this is less than the inputs given, the rest is left over: two arrow sequences are six
    // inputs, and the first uses three.
    int Consumed;
};

// Shifted function keys count on from 84 and those with Ctrl from 94, so Ctrl+F8 is 94 + 7 = 101;
// curses has the same groups at KEY_F(13) and KEY_F(25). An unknown escape sequence is used up
// whole, so that its tail is not taken for typed text, but one without an end is cut off at 12
// inputs. The Alt literals are split after \x1B because a hex escape would also swallow a
// following hex digit such as "a".
const KeyCase KeyCases[] = {
    {"LowerLetter", Text("a"), KeyAction::Key, 'a', 30, 1},
    {"UpperLetter", Text("Q"), KeyAction::Key, 'Q', 16, 1},
    {"Digit", Text("7"), KeyAction::Key, '7', 8, 1},
    {"ShiftedDigit", Text("@"), KeyAction::Key, '@', 3, 1},
    {"Space", Text(" "), KeyAction::Key, ' ', 57, 1},
    {"Slash", Text("/"), KeyAction::Key, '/', 53, 1},
    {"Enter", Text("\r"), KeyAction::Key, 13, 28, 1},
    {"BackspaceAsDel", Text("\x7F"), KeyAction::Key, 8, 14, 1},
    {"BackspaceAsBs", Text("\x08"), KeyAction::Key, 8, 14, 1},
    {"Tab", Text("\t"), KeyAction::Key, 9, 15, 1},
    {"CtrlA", Text("\x01"), KeyAction::Key, 1, 30, 1},
    {"CtrlC", Text("\x03"), KeyAction::CtrlBreak, 0, 0, 1},
    {"LoneEsc", Text("\x1B"), KeyAction::Key, 27, 1, 1},
    {"EscThenEsc", Text("\x1B\x1B"), KeyAction::Key, 27, 1, 1},
    {"AltA",
     Text("\x1B"
          "a"),
     KeyAction::Key, 0, 30, 2},
    {"AltS",
     Text("\x1B"
          "s"),
     KeyAction::Key, 0, 31, 2},
    {"AltC",
     Text("\x1B"
          "c"),
     KeyAction::Key, 0, 46, 2},
    {"AltF",
     Text("\x1B"
          "f"),
     KeyAction::Key, 0, 33, 2},
    {"AltQ",
     Text("\x1B"
          "q"),
     KeyAction::Key, 0, 16, 2},
    {"AltH",
     Text("\x1B"
          "h"),
     KeyAction::Key, 0, 35, 2},
    {"AltXUpper",
     Text("\x1B"
          "X"),
     KeyAction::Key, 0, 45, 2},
    {"AltDigit",
     Text("\x1B"
          "1"),
     KeyAction::Key, 0, 120, 2},
    {"AltWithAPunctuationKeyIsEscFirst",
     Text("\x1B"
          ","),
     KeyAction::Key, 27, 1, 1},
    {"EscBeforeAFunctionKey", {Ch(27), Fn(KEY_UP)}, KeyAction::Key, 27, 1, 1},
    {"CursesF1", {Fn(KEY_F(1))}, KeyAction::Key, 0, 59, 1},
    {"CursesF10", {Fn(KEY_F(10))}, KeyAction::Key, 0, 68, 1},
    {"CursesShiftF1", {Fn(KEY_F(13))}, KeyAction::Key, 0, 84, 1},
    {"CursesShiftF10", {Fn(KEY_F(22))}, KeyAction::Key, 0, 93, 1},
    {"CursesCtrlF1", {Fn(KEY_F(25))}, KeyAction::Key, 0, 94, 1},
    {"CursesCtrlF10", {Fn(KEY_F(34))}, KeyAction::Key, 0, 103, 1},
    {"CursesUp", {Fn(KEY_UP)}, KeyAction::Key, 0, 72, 1},
    {"CursesDown", {Fn(KEY_DOWN)}, KeyAction::Key, 0, 80, 1},
    {"CursesLeft", {Fn(KEY_LEFT)}, KeyAction::Key, 0, 75, 1},
    {"CursesRight", {Fn(KEY_RIGHT)}, KeyAction::Key, 0, 77, 1},
    {"CursesHome", {Fn(KEY_HOME)}, KeyAction::Key, 0, 71, 1},
    {"CursesEnd", {Fn(KEY_END)}, KeyAction::Key, 0, 79, 1},
    {"CursesPgUp", {Fn(KEY_PPAGE)}, KeyAction::Key, 0, 73, 1},
    {"CursesPgDn", {Fn(KEY_NPAGE)}, KeyAction::Key, 0, 81, 1},
    {"CursesBackspace", {Fn(KEY_BACKSPACE)}, KeyAction::Key, 8, 14, 1},
    {"CursesResize", {Fn(KEY_RESIZE)}, KeyAction::Resize, 0, 0, 1},
    {"CursesUnknown", {Fn(KEY_MOUSE)}, KeyAction::None, 0, 0, 1},
    {"RawUp", Text("\x1B[A"), KeyAction::Key, 0, 72, 3},
    {"RawSs3Left", Text("\x1BOD"), KeyAction::Key, 0, 75, 3},
    {"RawPgDn", Text("\x1B[6~"), KeyAction::Key, 0, 81, 4},
    {"RawF1", Text("\x1BOP"), KeyAction::Key, 0, 59, 3},
    {"RawF5", Text("\x1B[15~"), KeyAction::Key, 0, 63, 5},
    {"RawShiftF2", Text("\x1B[1;2Q"), KeyAction::Key, 0, 85, 6},
    {"RawCtrlF8", Text("\x1B[19;5~"), KeyAction::Key, 0, 101, 7},
    {"RawCtrlUpIsUp", Text("\x1B[1;5A"), KeyAction::Key, 0, 72, 6},
    {"RawUnknownIsDroppedWhole", Text("\x1B[99~x"), KeyAction::None, 0, 0, 5},
    {"RawEndlessIsCapped", Text("\x1B[111111111111111111111"), KeyAction::None, 0, 0, 12},
    {"RawTenDigitParameterNamesNoKey", Text("\x1B[9999999999"), KeyAction::None, 0, 0, 12},
    {"RawOnlyTheFirstOfTwo", Text("\x1B[A\x1B[B"), KeyAction::Key, 0, 72, 3},
    {"AltOWhenNothingFollows", Text("\x1BO"), KeyAction::Key, 0, 24, 2},
    {"Cp437Letter", {Ch(0xE9)}, KeyAction::Key, 0x82, 0, 1},
    {"NoCp437Glyph", {Ch(0x4E00)}, KeyAction::None, 0, 0, 1},
};

class TerminalKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeyTest, GivesThePcKeyboardsPair) {
    const KeyCase& c = GetParam();
    MappedKey key = MapTerminalInput(c.Input.data(), static_cast<int>(c.Input.size()));
    EXPECT_EQ(key.Action, c.Action);
    EXPECT_EQ(key.Consumed, c.Consumed);
    // For the other actions the pair has no meaning, so the zeros in the table are not compared.
    if (c.Action == KeyAction::Key) {
        EXPECT_EQ(key.Character, c.Character);
        EXPECT_EQ(key.Scan, c.Scan);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalKeyTest, ::testing::ValuesIn(KeyCases),
                         [](const auto& test) { return std::string(test.param.Name); });

} // namespace
