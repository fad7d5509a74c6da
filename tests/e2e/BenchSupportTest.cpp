// The end-to-end bench itself: if the pty or the rendered caller's screen were wrong, every end-to-end test
// would compare against a wrong picture.
#include "sysop/replay/Vterm.h"
#include "tests/support/Pty.h"

#include <gtest/gtest.h>

namespace {

TEST(EndToEndBench, PtyCollectsOutputAndExitCode) {
    PtyProcess p;
    ASSERT_TRUE(p.Start({"/bin/sh", "-c", "printf 'hello\\n'; read line; printf 'got %s' \"$line\"; exit 7"}));
    ASSERT_TRUE(p.ReadUntilContains("hello", 5000));
    p.Send("abc\r");
    EXPECT_EQ(p.Wait(5000), 7);
    EXPECT_NE(p.Output.find("got abc"), std::string::npos);
}

TEST(EndToEndBench, ClearHomesTheCursorEvenWhenSplitAcrossFeeds) {
    VtermScreen screen;
    screen.Feed("\x1B[10;20Hx\x1B[2");
    screen.Feed("J\r\nA");
    EXPECT_EQ(screen.CursorRow(), 2);
    EXPECT_EQ(screen.CursorColumn(), 2);
    EXPECT_EQ(screen.RowText(2).substr(0, 1), "A");
    EXPECT_EQ(screen.Cell(10, 20).Character, U' ') << "the clear must have wiped the old text";
}

TEST(EndToEndBench, ColoursAreReadBackAsPaletteIndexes) {
    VtermScreen screen;
    screen.Feed("\x1B[0;34;44m\x1B[1;33mY");
    VtermCell cell = screen.Cell(1, 1);
    EXPECT_EQ(cell.Character, U'Y');
    EXPECT_TRUE(cell.Bold);
    EXPECT_EQ(cell.Foreground, 3);
    EXPECT_EQ(cell.Background, 4);
}

} // namespace
