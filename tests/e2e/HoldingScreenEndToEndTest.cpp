// The built door started as a BBS starts it, in an 80x25 pty that stands for the sysop's terminal: the logo and
// the letters on the terminal, a local key, the exit code and the cursor below the logo.
#include "door/NodeFields.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/Vterm.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The sysop's terminal as the pty received it.
struct SysopScreen {
    explicit SysopScreen(PtyProcess& door) : Door(door) {}

    PtyProcess& Door;
    VtermScreen Screen{25, 80};
    size_t Fed = 0;

    void Catch() {
        Screen.Feed(std::string_view(Door.Output).substr(Fed));
        Fed = Door.Output.size();
    }
    bool WaitFor(const std::function<bool(SysopScreen&)>& shown, int timeoutMs) {
        return Door.ReadUntil(
            [&](const std::string&) {
                Catch();
                return shown(*this);
            },
            timeoutMs);
    }
    std::string Columns(int row, int first, int last) const {
        return Screen.RowText(row).substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
    }
};

TEST(HoldingScreenEndToEnd, RunsAsABbsDoorAndEndsOnALocalKey) {
    // Node 1 of a BBS in local mode, with the colour codes on and no status bar.
    std::string root = MakeScratchDir("e2e-holding");
    std::filesystem::create_directories(root + "/BBS/NODE1");
    WriteBytes(root + "/BBS/CONFIG.1", Record(NodeRecordKind::Config, {"DropFilePath=C:\\BBS\\NODE1",
                                                                       "CapturePath=C:\\BBS", "ComPortNumber=1"}));
    WriteBytes(root + "/BBS/NODE1/TWDOOR.1",
               Record(NodeRecordKind::Drop,
                      {"UserName=Ada Caller", "SecondsLeft=3600", "Emulation=ANS", "LocalMode=1", "StatusBarOn=0"}));

    PtyProcess door;
    ASSERT_TRUE(door.Start({WARDEN_BUILD_DIR "/warden", "1"}, {{"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", root}}, 80, 25));
    SysopScreen sysop(door);

    ASSERT_TRUE(
        sysop.WaitFor([](SysopScreen& s) { return s.Columns(11, 19, 46) == "W8ing for SysOp to hit a key"; }, 10000))
        << door.Output;
    VtermCell message = sysop.Screen.Cell(11, 19);
    EXPECT_EQ(message.Foreground, 5) << "magenta";
    EXPECT_EQ(sysop.Screen.Cell(11, 48).Character, U'(');
    EXPECT_EQ(sysop.Screen.Cell(11, 48).Foreground, 6) << "cyan";
    EXPECT_EQ(sysop.Screen.Cell(11, 59).Character, U')');
    EXPECT_NE(sysop.Screen.RowText(4).find("Warden Holding Terminal v1.0 Beta"), std::string::npos);

    // The letters come on the forward pass and go again on the backward one.
    EXPECT_TRUE(sysop.WaitFor([](SysopScreen& s) { return s.Columns(11, 51, 57) == "HACKER!"; }, 10000));
    EXPECT_TRUE(sysop.WaitFor([](SysopScreen& s) { return s.Columns(11, 49, 57) == "         "; }, 10000));

    door.Send(" ");
    // The cursor goes below the logo before the program ends, within one cycle of about 3.2 seconds.
    EXPECT_TRUE(sysop.WaitFor([](SysopScreen& s) { return s.Screen.CursorRow() == 20 && s.Screen.CursorColumn() == 1; },
                              10000));
    EXPECT_EQ(door.Wait(10000), 0);
    std::filesystem::remove_all(root);
}

} // namespace
