// A caller on a pty who closes the terminal program: a headless holding screen, which nobody watches, ends as it
// does when a TCP caller hangs up, with exit code 0, instead of running on for the next caller to find a blank
// screen and the animation alone. With the sysop's terminal the door stays for the next caller, as before.
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/PtyLine.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int Timeout = 15000;

// Opens the pty's slave as a terminal program does and reads until the stream holds text; what was read.
std::string CallUntil(const std::string& link, const std::string& text, int& caller) {
    caller = open(link.c_str(), O_RDWR | O_NOCTTY);
    std::string stream;
    ReadFdUntil(
        caller, stream, [&](const std::string& s) { return s.find(text) != std::string::npos; }, Timeout);
    return stream;
}

class PtyHangUpTest : public PtyLineTest {
  protected:
    PtyHangUpTest() : PtyLineTest("pty-hang-up") {}
};

TEST_F(PtyHangUpTest, AHeadlessDoorEndsWhenItsPtyCallerCloses) {
    std::string log = Root + "/log";
    pid_t door = fork();
    ASSERT_GE(door, 0);
    if (door == 0) {
        OutputToLog(log);
        for (const auto& [name, value] : Settings())
            setenv(name.c_str(), value.c_str(), 1);
        ExecOrExit({WARDEN_BUILD_DIR "/warden", "1"});
    }
    for (int waited = 0; ReadText(log).find("waiting for a caller to open") == std::string::npos && waited < Timeout;
         waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int caller = -1;
    std::string stream = CallUntil(Link, "W8ing for SysOp", caller);
    EXPECT_NE(stream.find("W8ing for SysOp"), std::string::npos) << ReadText(log);
    if (caller >= 0) close(caller);
    EXPECT_EQ(WaitForExit(door, Timeout), 0) << ReadText(log);
}

TEST_F(PtyHangUpTest, WithTheSysopsTerminalTheDoorStaysForTheNextCaller) {
    PtyProcess door;
    ASSERT_TRUE(door.Start({WARDEN_BUILD_DIR "/warden", "1"}, Settings(), 80, 25, Root));
    ASSERT_TRUE(door.ReadUntilContains("waiting for a caller to open", Timeout)) << door.Output;
    int first = -1;
    EXPECT_NE(CallUntil(Link, "W8ing for SysOp", first).find("W8ing for SysOp"), std::string::npos);
    if (first >= 0) close(first);
    // The next caller finds the door still animating its message row.
    int next = -1;
    EXPECT_NE(CallUntil(Link, "\x1B[11;", next).find("\x1B[11;"), std::string::npos);
    if (next >= 0) close(next);
    door.Send("x");
    EXPECT_EQ(door.Wait(Timeout), 0);
}

} // namespace
