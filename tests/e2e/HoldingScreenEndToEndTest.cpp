// The built door started as a BBS starts it, in an 80x25 pty that stands for the sysop's terminal: the logo and
// the letters on the terminal, a local key, the exit code and the cursor below the logo.
#include "door/NodeFields.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/RenderedTerminal.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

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
    RenderedTerminal sysop(door);

    ASSERT_TRUE(sysop.WaitFor(
        [](RenderedTerminal& s) { return s.Columns(11, 19, 46) == "W8ing for SysOp to hit a key"; }, 10000))
        << door.Output;
    VtermCell message = sysop.Rendered->Cell(11, 19);
    EXPECT_EQ(message.Foreground, 5) << "magenta";
    EXPECT_EQ(sysop.Rendered->Cell(11, 48).Character, U'(');
    EXPECT_EQ(sysop.Rendered->Cell(11, 48).Foreground, 6) << "cyan";
    EXPECT_EQ(sysop.Rendered->Cell(11, 59).Character, U')');
    EXPECT_NE(sysop.Rendered->RowText(4).find("Warden Holding Terminal v1.0 Beta"), std::string::npos);

    // The letters come on the forward pass and go again on the backward one.
    EXPECT_TRUE(sysop.WaitFor([](RenderedTerminal& s) { return s.Columns(11, 51, 57) == "HACKER!"; }, 10000));
    EXPECT_TRUE(sysop.WaitFor([](RenderedTerminal& s) { return s.Columns(11, 49, 57) == "         "; }, 10000));

    door.Send(" ");
    // The cursor goes below the logo before the program ends, within one cycle of about 3.2 seconds.
    EXPECT_TRUE(sysop.WaitFor(
        [](RenderedTerminal& s) { return s.Rendered->CursorRow() == 20 && s.Rendered->CursorColumn() == 1; }, 10000));
    EXPECT_EQ(door.Wait(10000), 0);
    std::filesystem::remove_all(root);
}

} // namespace
