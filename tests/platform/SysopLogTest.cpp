// The sysop's log keeps off the caller's line: standard error that is the caller's socket, or that is not open,
// gives way to the system log (here a datagram socket of the test's own, named by DOOR_SYSLOG_SOCKET); standard
// error that is a file or pipe of its own keeps every line.
#include "platform/lines/SysopLog.h"
#include "tests/support/DatagramLog.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int StandardError = 2;

// What arrived at the test's syslog socket, one datagram a string, without waiting for more.
std::string Datagrams(int log) {
    std::string all;
    char buffer[2048];
    for (;;) {
        pollfd p{log, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) break;
        ssize_t n = recv(log, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        all.append(buffer, static_cast<size_t>(n));
        all += '\n';
    }
    return all;
}

class SysopLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = MakeScratchDir("sysop-log");
        SocketPath = Root + "/log.sock";
        ASSERT_NO_FATAL_FAILURE(BindDatagramLog(SocketPath, Log));
        setenv("DOOR_SYSLOG_SOCKET", SocketPath.c_str(), 1);
        SavedError = dup(StandardError);
    }
    void TearDown() override {
        dup2(SavedError, StandardError);
        close(SavedError);
        SysopLogReset();
        unsetenv("DOOR_SYSLOG_SOCKET");
        close(Log);
        std::filesystem::remove_all(Root);
    }
    std::string Root, SocketPath;
    int Log = -1;
    int SavedError = -1;
};

TEST_F(SysopLogTest, EachLineGoesWhereNoCallerCanReadIt) {
    enum class Stderr { OwnFile, CallerSocket, Closed };
    struct LogCase {
        const char* Name;
        Stderr Arranged;
        bool OnStandardError; // else in the system log
    };
    const LogCase cases[] = {
        {"standard error is a file of its own: the BBS's log", Stderr::OwnFile, true},
        {"standard error is the caller's socket, as under inetd", Stderr::CallerSocket, false},
        {"standard error is not open", Stderr::Closed, false},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string file = Root + "/stderr";
        int pair[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        int own = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(own, 0);
        switch (c.Arranged) {
        case Stderr::OwnFile: dup2(own, StandardError); break;
        case Stderr::CallerSocket: dup2(pair[0], StandardError); break;
        case Stderr::Closed: close(StandardError); break;
        }
        SysopLogReset();
        SysopLogIdentity("warden", "7");
        // The caller's line holds the same socket under another descriptor, as inetd's 0 and 1 do.
        SysopLogCallerDescriptor(pair[0]);
        SysopLog(LogLevel::Error, "\xE2\x96\xA0 File Not Found: C:\\BBS\\\\CONFIG.7", true);
        SysopLogf(LogLevel::Notice, "COM%d: the caller did not name its terminal", 1);
        dup2(SavedError, StandardError);

        std::string onError = ReadText(file);
        std::string inLog = Datagrams(Log);
        char atCaller[512] = {};
        pollfd p{pair[1], POLLIN, 0};
        ssize_t n = poll(&p, 1, 0) == 1 ? read(pair[1], atCaller, sizeof atCaller - 1) : 0;
        EXPECT_EQ(n, 0) << "the caller's end holds: " << atCaller;
        EXPECT_EQ(SysopLogToSystemLog(), !c.OnStandardError);
        if (c.OnStandardError) {
            EXPECT_EQ(onError, "warden node 7: \xE2\x96\xA0 File Not Found: C:\\BBS\\\\CONFIG.7\n"
                               "COM1: the caller did not name its terminal\n");
            EXPECT_EQ(inLog, "");
        } else {
            EXPECT_EQ(onError, "");
            std::string pid = std::to_string(getpid());
            // User facility: error 3, notice 5.
            EXPECT_EQ(inLog.substr(0, 4), "<11>") << inLog;
            EXPECT_NE(inLog.find(" warden[" + pid + "]: node 7: \xE2\x96\xA0 File Not Found: C:\\BBS\\\\CONFIG.7\n"),
                      std::string::npos)
                << inLog;
            EXPECT_NE(inLog.find("<13>"), std::string::npos) << inLog;
            EXPECT_NE(inLog.find(" warden[" + pid + "]: node 7: COM1: the caller did not name its terminal\n"),
                      std::string::npos)
                << inLog;
        }
        close(own);
        close(pair[0]);
        close(pair[1]);
    }
}

} // namespace
