// The holding screen as an inetd-style server starts it: no terminal, the caller's TCP connection as standard
// input and output (fd:0,telnet), standard error to the server's log. When the caller hangs up, nobody is left who
// could press the sysop's key: the door ends with exit code 0, as after the key, instead of holding the slot.
#include "tests/support/DatagramLog.h"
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
#include <vector>

namespace {

constexpr int TimeoutMs = 15000;

// Reads the caller's end until text is in, the door hangs up, or the time is up; everything read.
std::string ReadCallerUntil(int caller, const std::string& text) {
    std::string seen;
    for (int waited = 0; seen.find(text) == std::string::npos && waited < TimeoutMs; waited += 50) {
        pollfd p{caller, POLLIN, 0};
        if (poll(&p, 1, 50) == 1) {
            char buffer[4096];
            ssize_t n = read(caller, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<size_t>(n));
        }
    }
    return seen;
}

// Starts node 1's holding screen on the caller's end of a socket pair, as inetd does: the socket as standard input
// and output, and as standard error too when the system log is named (else a file of the server's own). The
// caller's end is closed here.
pid_t StartAsInetdDoes(const std::string& root, int caller, const std::string& systemLog) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(caller, 0);
        dup2(caller, 1);
        if (systemLog.empty()) {
            int log = open((root + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, 2);
        } else {
            dup2(caller, 2);
            setenv("DOOR_SYSLOG_SOCKET", systemLog.c_str(), 1);
        }
        setenv("SYSTEM", "C:\\BBS", 1);
        setenv("DOOR_DRIVE_C", root.c_str(), 1);
        setenv("DOOR_COM1", "fd:0,telnet", 1);
        setenv("DOOR_CONSOLE_DIR", root.c_str(), 1);
        ExecOrExit({WARDEN_BUILD_DIR "/warden", "1"});
    }
    close(caller);
    return pid;
}

TEST(InetdStyle, AHeadlessHoldingScreenEndsWhenItsCallerHangsUp) {
    std::string root = MakeScratchDir("inetd");
    ASSERT_TRUE(MakeSampleBbs(root, "LocalMode=0"));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    pid_t pid = StartAsInetdDoes(root, pair[1], {});
    ASSERT_GE(pid, 0);
    // The caller reads until the logo's message row is in, then hangs up.
    std::string seen = ReadCallerUntil(pair[0], "W8ing for SysOp");
    ASSERT_NE(seen.find("W8ing for SysOp"), std::string::npos) << ReadText(root + "/log");
    close(pair[0]);
    EXPECT_EQ(WaitForExit(pid, TimeoutMs), 0) << ReadText(root + "/log");
    std::filesystem::remove_all(root);
}

// Standard error is the caller's socket, as inetd hands it over, so the sysop's lines go to the system log; its
// queue is full (a stalled reader, or a flood of /dev/log from any local user). The lines the door logs before
// its logo (the caller did not name its terminal, nobody is attached) are dropped, and the caller is served.
TEST(InetdStyle, AFullSystemLogNeverHoldsTheCallersLogo) {
    std::string root = MakeScratchDir("inetd-full-log");
    ASSERT_TRUE(MakeSampleBbs(root, "LocalMode=0"));
    std::string logPath = root + "/log.sock";
    int log = -1;
    ASSERT_NO_FATAL_FAILURE(BindDatagramLog(logPath, log));
    std::vector<int> fillers;
    ASSERT_NO_FATAL_FAILURE(FillDatagramLog(logPath, fillers));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    pid_t pid = StartAsInetdDoes(root, pair[1], logPath);
    ASSERT_GE(pid, 0);
    std::string seen = ReadCallerUntil(pair[0], "W8ing for SysOp");
    EXPECT_NE(seen.find("W8ing for SysOp"), std::string::npos) << "the caller got " << seen.size() << " bytes";
    EXPECT_EQ(seen.find("nobody is attached"), std::string::npos) << "a sysop's line reached the caller";
    close(pair[0]);
    EXPECT_EQ(WaitForExit(pid, TimeoutMs), 0);
    for (int fd : fillers)
        close(fd);
    close(log);
    std::filesystem::remove_all(root);
}

} // namespace
