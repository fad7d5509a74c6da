// The sysop's terminal as a user sees it: this test program starts itself in a pty as a small console program,
// and what it draws there is rendered with libvterm.
#include "platform/core/Exit.h"
#include "platform/devices/Console.h"
#include "platform/devices/Keyboard.h"
#include "platform/machine/Machine.h"
#include "sysop/replay/Vterm.h"
#include "tests/support/Pty.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr const char* ChildSetting = "WARDEN_TERMINAL_CHILD";
constexpr int WaitMs = 10000; // a safety limit for a stuck child, not a measure of speed

// The child: a yellow-on-blue "Hi", a smiling face and a box corner at the top left, "ready" on row 20, the cursor
// at column 10 of row 5; each key is shown on row 22 as its number, character and scan code; "q" ends it.
[[noreturn]] void RunChild() {
    char name[] = "terminal-child";
    char* argv[] = {name, nullptr};
    StartMachine(1, argv);
    ConsoleInit();
    SetTextColour(14);
    SetBackColour(1);
    ConsoleWrite("Hi\x01\xC9");
    SetTextColour(7);
    SetBackColour(0);
    MoveCursor(1, 20);
    ConsoleWrite("ready");
    MoveCursor(10, 5);
    for (int n = 1;; ++n) {
        while (!LocalKeyPressed()) {
        }
        uint8_t character = 0, scan = 0;
        PopKey(character, scan);
        if (character == 'q') Halt(0);
        char line[32];
        std::snprintf(line, sizeof line, "#%d %02X %02X.", n, character, scan);
        MoveCursor(1, 22);
        ConsoleWrite(line);
        ClearLineEnd();
        MoveCursor(10, 5);
    }
}

// When this program was started as the child, it becomes the child once the test framework is up (and with it
// every unit's state), before any test runs.
class ChildEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv(ChildSetting)) RunChild();
    }
};
[[maybe_unused]] ::testing::Environment* const Registered = ::testing::AddGlobalTestEnvironment(new ChildEnvironment);

std::string SelfPath() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

struct Child {
    PtyProcess Process;
    VtermScreen Screen;
    size_t Fed = 0;

    explicit Child(const char* term = "xterm-256color", const char* locale = "C.UTF-8", int cols = 80, int rows = 25)
        : Screen(rows, cols) {
        Screen.UseUtf8(std::string(locale).find("UTF") != std::string::npos);
        Process.Start({SelfPath()}, {{ChildSetting, "1"}, {"TERM", term}, {"LC_ALL", locale}}, cols, rows);
    }
    void Render() {
        Screen.Feed(std::string_view(Process.Output).substr(Fed));
        Fed = Process.Output.size();
    }
    // Reads until the rendered screen shows the text on the row.
    bool WaitForRow(int row, const std::string& text) {
        return Process.ReadUntil(
            [&](const std::string&) {
                Render();
                return Screen.RowText(row).find(text) != std::string::npos;
            },
            WaitMs);
    }
    bool WaitForCursor(int row, int column) {
        return Process.ReadUntil(
            [&](const std::string&) {
                Render();
                return Screen.CursorRow() == row && Screen.CursorColumn() == column;
            },
            WaitMs);
    }
};

struct LookCase {
    const char* Name;
    const char* Term;
    const char* Locale;
    int Foreground; // how the bright yellow of "Hi" arrives
    bool Bold;
    char32_t Face, Corner;
};
const LookCase LookCases[] = {
    {"SixteenColours", "xterm-256color", "C.UTF-8", 11, false, U'\u263A', U'\u2554'},
    {"EightColoursWithBold", "xterm", "C.UTF-8", 3, true, U'\u263A', U'\u2554'},
    {"AsciiWithoutUnicode", "xterm-256color", "C", 11, false, U'@', U'+'},
};

class TerminalLookTest : public ::testing::TestWithParam<LookCase> {};

TEST_P(TerminalLookTest, DrawsTextMemoryAndLeavesItOnTheScreenAtTheEnd) {
    const LookCase& c = GetParam();
    Child child(c.Term, c.Locale);
    ASSERT_TRUE(child.WaitForRow(20, "ready")) << child.Process.Output;
    ASSERT_TRUE(child.WaitForCursor(5, 10));
    VtermCell h = child.Screen.Cell(1, 1);
    EXPECT_EQ(h.Character, U'H');
    EXPECT_EQ(h.Foreground, c.Foreground);
    EXPECT_EQ(h.Bold, c.Bold);
    EXPECT_EQ(h.Background, 4) << "PC blue is ANSI colour 4";
    EXPECT_EQ(child.Screen.Cell(1, 3).Character, c.Face);
    EXPECT_EQ(child.Screen.Cell(1, 4).Character, c.Corner);

    child.Process.Send("q");
    EXPECT_EQ(child.Process.Wait(WaitMs), 0);
    child.Render();
    EXPECT_EQ(child.Screen.RowText(20).substr(0, 5), "ready") << "the last picture stays";
    EXPECT_EQ(child.Screen.CursorRow(), 5);
    EXPECT_EQ(child.Screen.CursorColumn(), 10);
    // Nothing may be drawn on the alternate screen, which the terminal would take away at the end: the terminal
    // library may switch to it and back while it starts, but it has left it for good before the first text.
    const std::string& out = child.Process.Output;
    size_t ready = out.find("ready");
    size_t enter = out.rfind("\x1B[?1049h", ready);
    if (enter != std::string::npos) {
        EXPECT_LT(out.find("\x1B[?1049l", enter), ready);
    }
    EXPECT_EQ(out.find("\x1B[?1049h", ready), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalLookTest, ::testing::ValuesIn(LookCases),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST(TerminalKeys, ArriveInTheBiosBufferAsThePcsPairs) {
    struct {
        const char* Bytes;
        const char* Pair;
    } const keys[] = {
        {"a", "61 1E"},
        {"\r", "0D 1C"},
        {"\x7F", "08 0E"},
        {"\x1B", "1B 01"},
        {"\x1B"
         "x",
         "00 2D"},
        {"\x1BOP", "00 3B"},
        {"\x1B[1;2P", "00 54"},
        {"\x1B[A", "00 48"},
        {"\x1B[6~", "00 51"},
    };
    Child child;
    ASSERT_TRUE(child.WaitForRow(20, "ready"));
    int n = 0;
    for (const auto& key : keys) {
        child.Process.Send(key.Bytes);
        std::string shown = "#" + std::to_string(++n) + " " + key.Pair + ".";
        EXPECT_TRUE(child.WaitForRow(22, shown))
            << "sent " << testing::PrintToString(key.Bytes) << ", row 22 shows " << child.Screen.RowText(22);
    }
    child.Process.Send("q");
    EXPECT_EQ(child.Process.Wait(WaitMs), 0);
}

TEST(TerminalKeys, CtrlCShowsCaretCAndEndsWithCode255) {
    Child child;
    ASSERT_TRUE(child.WaitForRow(20, "ready"));
    child.Process.Send("\x03");
    EXPECT_EQ(child.Process.Wait(WaitMs), CtrlBreakExitCode);
    child.Render();
    EXPECT_EQ(child.Screen.RowText(5).substr(9, 2), "^C");
    EXPECT_EQ(child.Screen.CursorRow(), 6);
}

TEST(TerminalSize, ASmallTerminalGetsAMessageUntilItGrows) {
    Child child("xterm-256color", "C.UTF-8", 70, 20);
    ASSERT_TRUE(child.WaitForRow(1, "Warden needs a terminal of at least 80x25 (this one is 70x20)"))
        << child.Screen.RowText(1);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ioctl(child.Process.Master, TIOCSWINSZ, &size);
    child.Process.Kill(SIGWINCH);
    VtermScreen big(25, 80);
    big.UseUtf8(true);
    EXPECT_TRUE(child.Process.ReadUntil(
        [&](const std::string& out) {
            big.Feed(std::string_view(out).substr(child.Fed));
            child.Fed = out.size();
            return big.RowText(20).find("ready") != std::string::npos;
        },
        WaitMs))
        << testing::PrintToString(child.Process.Output);
    child.Process.Kill(SIGTERM);
    EXPECT_EQ(child.Process.Wait(WaitMs), 255) << "SIGTERM ends through the exit procedures";
}

} // namespace
