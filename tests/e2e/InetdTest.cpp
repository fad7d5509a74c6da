// The holding screen as an inetd-style server starts it: no terminal, the caller's TCP connection as standard
// input and output (fd:0,telnet), standard error to the server's log. When the caller hangs up, nobody is left who
// could press the sysop's key: the door ends with exit code 0, as after the key, instead of holding the slot.
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int TimeoutMs = 15000;

TEST(InetdStyle, AHeadlessHoldingScreenEndsWhenItsCallerHangsUp) {
    std::string root = MakeScratchDir("inetd");
    ASSERT_TRUE(MakeSampleBbs(root, "LocalMode=0"));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(pair[1], 0);
        dup2(pair[1], 1);
        int log = open((root + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 2);
        setenv("SYSTEM", "C:\\BBS", 1);
        setenv("DOOR_DRIVE_C", root.c_str(), 1);
        setenv("DOOR_COM1", "fd:0,telnet", 1);
        setenv("DOOR_CONSOLE_DIR", root.c_str(), 1);
        ExecOrExit({WARDEN_BUILD_DIR "/warden", "1"});
    }
    close(pair[1]);
    // The caller reads until the logo's message row is in, then hangs up.
    std::string seen;
    for (int waited = 0; seen.find("W8ing for SysOp") == std::string::npos && waited < TimeoutMs; waited += 50) {
        pollfd p{pair[0], POLLIN, 0};
        if (poll(&p, 1, 50) == 1) {
            char buffer[4096];
            ssize_t n = read(pair[0], buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<size_t>(n));
        }
    }
    ASSERT_NE(seen.find("W8ing for SysOp"), std::string::npos) << ReadText(root + "/log");
    close(pair[0]);
    EXPECT_EQ(WaitForExit(pid, TimeoutMs), 0) << ReadText(root + "/log");
    std::filesystem::remove_all(root);
}

} // namespace
