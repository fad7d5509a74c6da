// The console program's keys: what each terminal input becomes on the wire to the node, and the detach key that
// never reaches it.
#include "sysop/console/ConsoleKeys.h"

#include <curses.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// An ordinary character; curses' own key codes, such as KEY_F(1) and KEY_RESIZE, carry true
// instead.
TerminalInput Ch(int c) {
    return TerminalInput{c, false};
}

// Built by hand, so the mapping is checked against the bytes themselves: three fixed ones, then
// the word with its low byte first. 0x1E61 ends in 61 1E.
std::string KeyFrame(uint16_t word) {
    return std::string{'\x02', '\x02', '\x00', static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
}

// Consumed is how many inputs the action used up. ESC followed by h takes two for a single key
// word, whereas Ctrl-] takes one and leaves the 'a' behind it unread. Frame stays empty for
// actions that send nothing to the node.
struct Case {
    const char* Name;
    std::vector<TerminalInput> Input;
    ConsoleInputAction Action;
    std::string Frame;
    int Consumed;
};

TEST(ConsoleKeys, TerminalInputBecomesTheNodesFrames) {
    const Case cases[] = {
        {"a letter is its BIOS key word", {Ch('a')}, ConsoleInputAction::Send, KeyFrame(0x1E61), 1},
        {"Enter", {Ch('\r')}, ConsoleInputAction::Send, KeyFrame(0x1C0D), 1},
        {"F1 from the terminal description",
         {TerminalInput{KEY_F(1), true}},
         ConsoleInputAction::Send,
         KeyFrame(0x3B00),
         1},
        {"Alt-H as ESC h", {Ch(0x1B), Ch('h')}, ConsoleInputAction::Send, KeyFrame(0x2300), 2},
        {"ESC alone is the ESC key", {Ch(0x1B)}, ConsoleInputAction::Send, KeyFrame(0x011B), 1},
        {"Ctrl-C is Ctrl-Break", {Ch(3)}, ConsoleInputAction::Send, std::string("\x03\x00\x00", 3), 1},
        {"Ctrl-] leaves the node", {Ch(DetachKey), Ch('a')}, ConsoleInputAction::Detach, "", 1},
        {"a terminal's resize", {TerminalInput{KEY_RESIZE, true}}, ConsoleInputAction::Resize, "", 1},
    };
    for (const Case& c : cases) {
        ConsoleInput got = MapConsoleInput(c.Input.data(), static_cast<int>(c.Input.size()));
        EXPECT_EQ(got.Action, c.Action) << c.Name;
        EXPECT_EQ(got.Frame, c.Frame) << c.Name;
        EXPECT_EQ(got.Consumed, c.Consumed) << c.Name;
    }
}

} // namespace
