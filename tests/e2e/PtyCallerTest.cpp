// The door on a pty line, as a sysop runs it for a caller on a terminal program: the door waits for the slave's
// first open before it starts, so a caller who opens late still gets the whole logo from its first byte; with
// wait= it starts without one when nobody comes in time.
#include "sysop/replay/Vterm.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/PtyLine.h"
#include "tests/support/RenderedTerminal.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int Timeout = 15000;

class PtyCallerTest : public PtyLineTest {
  protected:
    PtyCallerTest() : PtyLineTest("pty-caller") {}
    bool Start(const std::string& options) {
        return Door.Start({WARDEN_BUILD_DIR "/warden", "1"}, Settings(options), 80, 25, Root);
    }
    PtyProcess Door;
};

TEST_F(PtyCallerTest, ACallerWhoOpensLateGetsTheWholeLogo) {
    ASSERT_TRUE(Start(""));
    ASSERT_TRUE(Door.ReadUntilContains("waiting for a caller to open", Timeout)) << Door.Output;
    // The door would be far into its logo by now if it had not waited.
    Door.ReadUntil([](const std::string&) { return false; }, 500);
    int caller = open(Link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(caller, 0);
    std::string stream;
    VtermScreen screen;
    size_t fed = 0;
    ReadFdUntil(
        caller, stream,
        [&](const std::string& s) {
            screen.Feed(std::string_view(s).substr(fed));
            fed = s.size();
            return screen.RowText(16).find("Release 1.0 Beta") != std::string::npos;
        },
        Timeout);
    close(caller);
    EXPECT_EQ(stream.substr(0, 6), "\x1B[2J\r\n") << "the caller's first bytes are the door's first";
    EXPECT_NE(screen.RowText(4).find("Warden Holding Terminal v1.0 Beta"), std::string::npos);
    EXPECT_EQ(screen.RowText(11).substr(18, 28), "W8ing for SysOp to hit a key");
    EXPECT_NE(screen.RowText(16).find("Release 1.0 Beta"), std::string::npos);
    Door.Send("x");
    EXPECT_EQ(Door.Wait(Timeout), 0);
}

TEST_F(PtyCallerTest, WithATimeLimitTheDoorStartsWithoutACallerWhenNobodyComes) {
    ASSERT_TRUE(Start(",wait=1"));
    ASSERT_TRUE(Door.ReadUntilContains("(at most 1 seconds)", Timeout)) << Door.Output;
    ASSERT_TRUE(Door.ReadUntilContains("nobody opened", Timeout)) << Door.Output;
    RenderedTerminal sysop(Door);
    EXPECT_TRUE(sysop.WaitFor("W8ing for SysOp to hit a key"));
    Door.Send("x");
    EXPECT_EQ(Door.Wait(Timeout), 0);
}

} // namespace
