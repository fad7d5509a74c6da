// The holding screen under a real inetd: a private xinetd on a loopback port starts the door for each caller with
// the caller's socket as its standard input, output and error (fd:0,telnet). The door asks the caller's terminal
// type before it waits for the answer, so a VT-style caller gets the logo where its clear leaves it; and nothing
// meant for the sysop's log reaches the caller: it goes to the system log, here a datagram socket of the test's
// own named by DOOR_SYSLOG_SOCKET.
#include "tests/support/DatagramLog.h"
#include "tests/support/Emulator.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Timeout = 15000;

// Whether something listens on the loopback port, from the kernel's table (a connection would start a door).
bool Listening(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line))
        if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
    return false;
}

int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

class SupervisorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = MakeScratchDir("supervisor");
        ASSERT_TRUE(MakeSampleBbs(Root, "LocalMode=0"));
        // The system log of this test: what the door sends there arrives as datagrams.
        LogPath = Root + "/log.sock";
        ASSERT_NO_FATAL_FAILURE(BindDatagramLog(LogPath, Log));
    }
    void TearDown() override {
        if (Xinetd > 0) {
            kill(Xinetd, SIGTERM);
            waitpid(Xinetd, nullptr, 0);
        }
        if (Log >= 0) close(Log);
        std::filesystem::remove_all(Root);
    }

    // A private xinetd that serves the holding screen on a loopback port, as a sysop's inetd line runs it.
    void StartXinetd() {
        Port = FreeLoopbackPort();
        const passwd* user = getpwuid(getuid());
        ASSERT_NE(user, nullptr);
        std::ofstream conf(Root + "/xinetd.conf");
        conf << "defaults\n{\n}\n"
             << "service warden-test\n{\n"
             << "    type = UNLISTED\n"
             << "    port = " << Port << "\n"
             << "    bind = 127.0.0.1\n"
             << "    socket_type = stream\n"
             << "    protocol = tcp\n"
             << "    wait = no\n"
             << "    user = " << user->pw_name << "\n"
             << "    server = " << RunnableProgram(WARDEN_BUILD_DIR "/warden") << "\n"
             << "    server_args = 1\n"
             << "    env = SYSTEM=C:\\BBS DOOR_DRIVE_C=" << Root << " DOOR_COM1=fd:0,telnet DOOR_CONSOLE_DIR=" << Root
             << " DOOR_SYSLOG_SOCKET=" << LogPath << "\n"
             << "    log_type = FILE " << Root << "/xinetd.log\n"
             << "}\n";
        conf.close();
        Xinetd = fork();
        ASSERT_GE(Xinetd, 0);
        if (Xinetd == 0)
            ExecOrExit({"xinetd", "-dontfork", "-f", Root + "/xinetd.conf", "-pidfile", Root + "/xinetd.pid"});
        // xinetd listens once it has read its configuration.
        bool listening = false;
        for (int waited = 0; !listening && waited < Timeout; waited += 50) {
            listening = Listening(Port);
            if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(listening) << ReadText(Root + "/xinetd.log");
    }

    // Reads the log's datagrams until one holds text, or the time is up; everything read, a line each.
    std::string ReadLogUntil(const std::string& text, int timeoutMs) {
        for (int waited = 0; Logged.find(text) == std::string::npos && waited < timeoutMs; waited += 50) {
            pollfd p{Log, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            char buffer[2048];
            ssize_t n = recv(Log, buffer, sizeof buffer, 0);
            if (n > 0) Logged.append(buffer, static_cast<size_t>(n)) += '\n';
        }
        return Logged;
    }

    std::string Root, LogPath, Logged;
    int Log = -1;
    int Port = 0;
    pid_t Xinetd = -1;
};

// Debian's telnet in a tmux window of 80x25 is the caller: it answers the terminal type with tmux's, a VT family,
// whose clear leaves the cursor below the client's own "Connected to" lines. Asked at once, it answers within the
// door's wait, and the door follows each clear with a home.
TEST_F(SupervisorTest, AVtCallerUnderInetdGetsTheLogoInItsRows) {
    StartXinetd();
    std::string tmux = "tmux -S '" + Root + "/tmux.sock' -f /dev/null ";
    ASSERT_EQ(
        std::system((tmux + "new-session -d -x 80 -y 25 'telnet 127.0.0.1 " + std::to_string(Port) + "'").c_str()), 0);
    std::string logged = ReadLogUntil("ESC [H follows each ESC [2J (vt)", Timeout);
    EXPECT_NE(logged.find("]: node 1: COM1: the caller's terminal is "), std::string::npos) << logged;
    std::vector<std::string> rows;
    bool shown = false;
    for (int waited = 0; !shown && waited < Timeout; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rows = Rows(CommandOutput(tmux + "capture-pane -p"));
        shown = rows.size() >= 16 && rows[10].find("W8ing for SysOp to hit a key") != std::string::npos;
    }
    std::string pane;
    for (const std::string& row : rows)
        pane += row + "\n";
    EXPECT_TRUE(shown) << pane << logged;
    if (shown) {
        EXPECT_EQ(rows[0].find_first_not_of(' '), std::string::npos) << "row 1 stays empty after the clear\n" << pane;
        EXPECT_NE(rows[3].find("Warden Holding Terminal v1.0 Beta"), std::string::npos) << pane;
        EXPECT_EQ(rows[10].find("W8ing for SysOp to hit a key"), 18u) << pane;
        EXPECT_NE(rows[15].find("Release 1.0 Beta"), std::string::npos) << pane;
    }
    EXPECT_EQ(pane.find("COM1:"), std::string::npos) << pane;
    // The caller hangs up; the headless door ends by itself.
    (void)!std::system((tmux + "kill-server").c_str());
}

// A node without its configuration: the start-up failure, and the line that the caller did not name its terminal
// (a raw client answers no negotiation), are the sysop's. The caller's stream holds the telnet negotiation and
// nothing else; the system log holds both lines, under the program's name and process, with the node.
TEST_F(SupervisorTest, TheSysopsLinesGoToTheSystemLogNotToTheCaller) {
    std::filesystem::remove(Root + "/BBS/CONFIG.1");
    StartXinetd();
    int caller = ConnectLoopback(Port);
    ASSERT_GE(caller, 0);
    std::string stream;
    bool ended = false;
    for (int waited = 0; !ended && waited < Timeout; waited += 50) {
        pollfd p{caller, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        char buffer[4096];
        ssize_t n = read(caller, buffer, sizeof buffer);
        if (n > 0)
            stream.append(buffer, static_cast<size_t>(n));
        else
            ended = true;
    }
    close(caller);
    EXPECT_TRUE(ended) << "the door ended its start and the connection";
    std::string logged = ReadLogUntil("File Not Found", Timeout);
    for (const char* text : {"File Not Found", "CONFIG", "did not name", "warden", "console"})
        EXPECT_EQ(stream.find(text), std::string::npos) << text << " reached the caller: " << stream;
    EXPECT_NE(logged.find("]: node 1: \xE2\x96\xA0 File Not Found: C:\\BBS\\\\CONFIG.1\n"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("<11>"), std::string::npos) << "an error of the user facility: " << logged;
    EXPECT_NE(logged.find(" warden["), std::string::npos) << logged;
    EXPECT_NE(logged.find("]: node 1: COM1: the caller did not name its terminal"), std::string::npos) << logged;
}

} // namespace
