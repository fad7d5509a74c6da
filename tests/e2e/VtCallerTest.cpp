// A caller on a VT-style terminal: Debian's telnet client inside tmux, whose clear leaves the cursor where it was.
// The door's line asks the caller's terminal type, hears tmux's, follows each clear with a home, and the logo
// stands in its rows on the caller's screen, below the client's own "Connected to" lines instead of under them.
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr int Timeout = 15000;

TEST(VtCaller, TelnetInTmuxShowsTheLogoInItsRows) {
    std::string root = MakeScratchDir("vt-caller");
    ASSERT_TRUE(MakeSampleBbs(root, "LocalMode=0"));
    int port = FreeLoopbackPort();
    PtyProcess door;
    ASSERT_TRUE(door.Start({WARDEN_BUILD_DIR "/warden", "1"},
                           {{"SYSTEM", "C:\\BBS"},
                            {"DOOR_DRIVE_C", root},
                            {"DOOR_COM1", "listen:127.0.0.1:" + std::to_string(port) + ",telnet"},
                            {"DOOR_CONSOLE_DIR", root},
                            {"TERM", "xterm"}},
                           80, 25, root));
    ASSERT_TRUE(door.ReadUntilContains("waiting for a caller", Timeout)) << door.Output;

    // A tmux server of this test's own, with the caller's telnet in an 80x25 window.
    std::string tmux = "tmux -S '" + root + "/tmux.sock' -f /dev/null ";
    ASSERT_EQ(
        std::system((tmux + "new-session -d -x 80 -y 25 'telnet 127.0.0.1 " + std::to_string(port) + "'").c_str()), 0);
    EXPECT_TRUE(door.ReadUntilContains("ESC [H follows each ESC [2J (vt)", Timeout)) << door.Output;
    std::vector<std::string> rows;
    bool shown = false;
    for (int waited = 0; !shown && waited < Timeout; waited += 100) {
        door.ReadUntil([](const std::string&) { return false; }, 100);
        rows = Rows(CommandOutput(tmux + "capture-pane -p"));
        shown = rows.size() >= 16 && rows[10].find("W8ing for SysOp to hit a key") != std::string::npos;
    }
    std::string pane;
    for (const std::string& row : rows)
        pane += row + "\n";
    EXPECT_TRUE(shown) << pane;
    if (shown) {
        EXPECT_EQ(rows[0].find_first_not_of(' '), std::string::npos) << "row 1 stays empty after the clear\n" << pane;
        EXPECT_NE(rows[3].find("Warden Holding Terminal v1.0 Beta"), std::string::npos) << pane;
        EXPECT_EQ(rows[10].find("W8ing for SysOp to hit a key"), 18u) << pane;
        EXPECT_NE(rows[15].find("Release 1.0 Beta"), std::string::npos) << pane;
    }
    (void)!std::system((tmux + "kill-server").c_str());
    door.Send("x");
    EXPECT_EQ(door.Wait(Timeout), 0);
    std::filesystem::remove_all(root);
}

} // namespace
