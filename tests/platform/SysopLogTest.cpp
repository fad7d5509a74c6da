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
#include <vector>

namespace {

// Checks whether a line for the sysop ends up on standard error, in the system log or in a log
// file, by rearranging descriptor 2 of the test process and reading the places back. The fixture
// binds a datagram socket as the system log and keeps a duplicate of the real standard error. A
// test first arranges descriptor 2 and the environment, then calls SysopLogReset, sets the
// identity and logs. Descriptors and environment belong to the whole process, so they must be put
// back before the next test or row.
constexpr int StandardError = 2;

// What arrived at the test's syslog socket, one datagram a string, without waiting for more.
std::string Datagrams(int log) {
    std::string all;
    char buffer[2048];
    for (;;) {
        // A timeout of 0 makes poll return at once, so an empty queue ends the loop instead of
        // blocking in recv.
        pollfd p{log, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) break;
        ssize_t n = recv(log, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        all.append(buffer, static_cast<size_t>(n));
        // Marks the end of a datagram. An expected text that ends in a newline therefore also
        // proves that nothing followed it in its datagram.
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
        // Works whether descriptor 2 is open or closed, and must come before the duplicate is
        // closed.
        dup2(SavedError, StandardError);
        close(SavedError);
        SysopLogReset();
        unsetenv("DOOR_SYSLOG_SOCKET");
        close(Log);
        std::filesystem::remove_all(Root);
    }
    std::string Root, SocketPath;
    int Log = -1;
    // If SetUp stops early this is still -1, and the dup2 and close in TearDown fail without
    // touching standard error.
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
        // pair[0] plays the door's side of the caller's line; pair[1] is the caller's end, where
        // nothing may arrive.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // Opened and truncated for every row, so the file is known to be empty when a row expects
        // nothing on standard error.
        int own = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(own, 0);
        // The descriptors above must exist before this point: once 2 is closed, the next one
        // opened would take that number.
        switch (c.Arranged) {
        case Stderr::OwnFile: dup2(own, StandardError); break;
        case Stderr::CallerSocket: dup2(pair[0], StandardError); break;
        case Stderr::Closed: close(StandardError); break;
        }
        SysopLogReset();
        SysopLogIdentity("warden", "7");
        // The caller's line holds the same socket under another descriptor, as inetd's 0 and 1 do.
        SysopLogCallerDescriptor(pair[0]);
        // On standard error this line gains the program and node in front, while the one from
        // SysopLogf stands bare. In the system log both carry the node. The doubled backslash and
        // the three leading bytes must arrive unchanged.
        SysopLog(LogLevel::Error, "\xE2\x96\xA0 File Not Found: C:\\BBS\\\\CONFIG.7", true);
        SysopLogf(LogLevel::Notice, "COM%d: the caller did not name its terminal", 1);
        dup2(SavedError, StandardError);

        std::string onError = ReadText(file);
        std::string inLog = Datagrams(Log);
        char atCaller[512] = {};
        pollfd p{pair[1], POLLIN, 0};
        // Reads only if poll reports something, since a silent line would block. One byte is held
        // back so that the zeroed buffer stays terminated for the message below.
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

// Lines for the system log, as they go there under inetd: standard error is not open.
void LogAsUnderInetd(const char* text) {
    SysopLog(LogLevel::Notice, text, true);
}

TEST_F(SysopLogTest, AFullSystemLogDropsAndCountsLinesAndNeverHoldsTheDoor) {
    close(StandardError);
    SysopLogReset();
    SysopLogIdentity("warden", "7");
    std::vector<int> fillers;
    // Leaves the socket's queue full, so the three lines that follow have nowhere to go.
    ASSERT_NO_FATAL_FAILURE(FillDatagramLog(SocketPath, fillers));
    // A blocking send would wait here for a reader that never comes.
    for (const char* text : {"COM1: first", "COM1: second", "COM1: third"})
        LogAsUnderInetd(text);
    // Draining does two jobs: it shows that none of the three lines got in, and it makes room for
    // the next one.
    std::string filled = Datagrams(Log);
    EXPECT_EQ(filled.find("COM1:"), std::string::npos) << "a line was queued past the full queue: " << filled;
    // The first line to get through again brings the count of 3 with it, sent as a datagram of its
    // own ahead of the line.
    LogAsUnderInetd("COM1: after the log took lines again");
    std::string inLog = Datagrams(Log);
    size_t count = inLog.find("]: node 7: 3 lines for the sysop dropped: the system log's queue was full\n");
    size_t after = inLog.find("]: node 7: COM1: after the log took lines again\n");
    EXPECT_NE(count, std::string::npos) << inLog;
    EXPECT_NE(after, std::string::npos) << inLog;
    EXPECT_LT(count, after) << "the count goes first: " << inLog;
    LogAsUnderInetd("COM1: next");
    EXPECT_EQ(Datagrams(Log).find("dropped"), std::string::npos) << "the count is told once";
    for (int fd : fillers)
        close(fd);
}

TEST_F(SysopLogTest, AMachineWithoutASystemLogKeepsTheLinesInTheLogFile) {
    struct FileCase {
        const char* Name;
        bool Setting;     // DOOR_LOG_FILE names the file; else warden.log in drive C's folder
        bool SocketThere; // a socket nobody reads (a daemon gone), else nothing at the path
    };
    const FileCase cases[] = {
        {"no syslog daemon, the BBS's folder", false, false},
        {"no syslog daemon, the file DOOR_LOG_FILE names", true, false},
        {"a syslog socket left by a daemon that is gone", false, true},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string gone = Root + "/gone.sock";
        if (c.SocketThere) {
            int dead = -1;
            ASSERT_NO_FATAL_FAILURE(BindDatagramLog(gone, dead));
            // Closing a bound socket leaves its name in the file system, so the path exists but
            // connections to it are refused.
            close(dead);
        }
        setenv("DOOR_SYSLOG_SOCKET", gone.c_str(), 1);
        // The folder is handed over in every row, so the row with the setting also shows that
        // DOOR_LOG_FILE wins over warden.log in that folder.
        std::string file = c.Setting ? Root + "/own.log" : Root + "/warden.log";
        if (c.Setting) setenv("DOOR_LOG_FILE", file.c_str(), 1);
        close(StandardError);
        SysopLogReset();
        SysopLogIdentity("warden", "7");
        SysopLogFileFolder(Root);
        SysopLog(LogLevel::Error, "\xE2\x96\xA0 File Not Found: C:\\BBS\\CONFIG.7", true);
        LogAsUnderInetd("COM1: the caller did not name its terminal");
        dup2(SavedError, StandardError);
        std::string kept = ReadText(file);
        std::string pid = std::to_string(getpid());
        // The file also records why it is in use. The match stops at the open parenthesis because
        // the reason differs between a missing socket and a dead one.
        EXPECT_NE(kept.find(" warden[" + pid + "]: the system log at " + gone + " takes no lines ("), std::string::npos)
            << kept;
        EXPECT_NE(kept.find(" warden[" + pid + "]: node 7: \xE2\x96\xA0 File Not Found: C:\\BBS\\CONFIG.7\n"),
                  std::string::npos)
            << kept;
        EXPECT_NE(kept.find(" warden[" + pid + "]: node 7: COM1: the caller did not name its terminal\n"),
                  std::string::npos)
            << kept;
        unsetenv("DOOR_LOG_FILE");
        // The first and third rows share warden.log, so lines left here could satisfy the later
        // row. The socket's name must go too, as bind fails on a path that exists.
        std::filesystem::remove(file);
        std::filesystem::remove(gone);
    }
}

} // namespace
