// A door started under a low limit of open files (ulimit -n) says so, whatever it was opening: a file, a line's
// socket, pty or device, or the caller's connection. It ends with the runtime error 4, too many open files, and its
// exit code, never with another cause ("File Not Found" for a record that is there, "Connection refused" from a
// far end that listens, "Success"). The limit at which the start runs out depends on what the program holds open
// by then, so each kind of line is started under each of a range of limits: each run either runs out (error 4) or
// gets past its line and the configuration to the drop file, which this node lacks. Below 4 the host's loader
// itself finds no descriptor for the program's libraries and says so with the errno (24, EMFILE).
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Timeout = 15000;
constexpr rlim_t FirstLimit = 3, LastLimit = 10;

// The sanitizers' run-time looks whether memory can be read through a pipe of its own at each check of a virtual
// call; under these limits that pipe cannot be made, and it reports the program's objects as broken. The lines'
// rows are therefore the ordinary build's; a sanitized build runs the row of local mode, which meets no such check.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

int Dial(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One kind of line as a BBS sets it up: the door's DOOR_COM1, what its standard input and output are (the
// caller's connection for an fd line, else nothing), and what the caller does once the door has started.
struct LineKind {
    const char* Name;
    std::function<std::string()> Setting;
    std::function<void(pid_t door, const std::string& log)> Caller;
    int CallerFd = -1; // the door's standard input and output, or -1 for /dev/null
};

class DescriptorLimit : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = MakeScratchDir("descriptor-limit");
        ASSERT_TRUE(MakeSampleBbs(Root));
        std::filesystem::remove(Root + "/BBS/NODE1/TWDOOR.1");
    }
    void TearDown() override {
        for (int fd : Held)
            close(fd);
        std::filesystem::remove_all(Root);
    }

    // Runs the door on the line under the limit; its exit code, with what it said in said.
    int RunDoor(const LineKind& kind, const std::string& setting, rlim_t limit, std::string& said) {
        // Made empty before the door starts, so that the caller never reads the last run's words.
        std::string log = Root + "/log";
        WriteBytes(log, {});
        pid_t door = fork();
        if (door < 0) return -1;
        if (door == 0) {
            int null = open("/dev/null", O_RDWR);
            int out = open(log.c_str(), O_WRONLY | O_APPEND);
            int line = kind.CallerFd >= 0 ? kind.CallerFd : null;
            dup2(line, 0);
            dup2(line, 1);
            dup2(out, 2);
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
            setenv("SYSTEM", "C:\\BBS", 1);
            setenv("DOOR_DRIVE_C", Root.c_str(), 1);
            setenv("DOOR_CONSOLE_DIR", Root.c_str(), 1);
            if (!setting.empty()) setenv("DOOR_COM1", setting.c_str(), 1);
            rlimit files{limit, limit};
            setrlimit(RLIMIT_NOFILE, &files);
            ExecOrExit({WARDEN_BUILD_DIR "/warden", "1"});
        }
        if (kind.Caller) kind.Caller(door, log);
        int code = WaitForExit(door, Timeout);
        said = ReadText(log);
        return code;
    }

    std::string Root;
    std::vector<int> Held; // the test's ends of the lines
};

TEST_F(DescriptorLimit, RunningOutOfDescriptorsIsRuntimeErrorFourOnEveryKindOfLine) {
    int port = 0;
    int listener = -1;
    std::string ttyName;
    std::vector<LineKind> kinds = {
        {"local mode", [] { return std::string(); }, nullptr},
        {"listen",
         [&] {
             port = FreeLoopbackPort();
             return "listen:127.0.0.1:" + std::to_string(port);
         },
         [&](pid_t door, const std::string& log) {
             if (!WaitForFileText(log, "waiting for a caller on", door, Timeout)) return;
             int caller = Dial(port);
             if (caller >= 0) Held.push_back(caller);
         }},
        {"connect",
         [&] {
             // A far end that listens: its queue takes the door's call without an answer from the test.
             if (listener < 0) {
                 listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                 sockaddr_in address{};
                 address.sin_family = AF_INET;
                 address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                 socklen_t size = sizeof address;
                 bind(listener, reinterpret_cast<sockaddr*>(&address), size);
                 listen(listener, 64);
                 getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
                 port = ntohs(address.sin_port);
                 Held.push_back(listener);
             }
             return "connect:127.0.0.1:" + std::to_string(port);
         },
         nullptr},
        // Nobody opens the pty: after its wait the door starts without a caller, as far as its descriptors let it.
        {"pty", [] { return std::string("pty,wait=1"); }, nullptr},
        {"fd", [] { return std::string("fd:0"); }, nullptr},
        {"tty",
         [&] {
             if (ttyName.empty()) {
                 int master = -1, slave = -1;
                 char name[64] = {};
                 if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
                     Held.push_back(master);
                     Held.push_back(slave);
                     ttyName = name;
                 }
             }
             return "tty:" + ttyName;
         },
         nullptr},
    };
    int pair[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Held.push_back(pair[0]);
    Held.push_back(pair[1]);
    kinds[4].CallerFd = pair[1];

    for (const LineKind& kind : kinds) {
        if (Sanitized && &kind != &kinds.front()) continue;
        int ranOut = 0;
        for (rlim_t limit = FirstLimit; limit <= LastLimit; ++limit) {
            SCOPED_TRACE(std::string(kind.Name) + ", ulimit -n " + std::to_string(limit));
            std::string said;
            int code = RunDoor(kind, kind.Setting(), limit, said);
            for (const char* wrong : {"File Not Found: C:\\BBS\\\\CONFIG.1", "Success", "Connection refused"})
                EXPECT_EQ(said.find(wrong), std::string::npos) << said;
            if (code == 127) {
                // The host's loader, before the program runs.
                EXPECT_NE(said.find("error while loading shared libraries"), std::string::npos) << said;
                EXPECT_NE(said.find("Error 24"), std::string::npos) << said;
            } else if (code == 4) {
                ++ranOut;
                EXPECT_NE(said.find("Runtime error 4: too many open files"), std::string::npos) << said;
                EXPECT_EQ(said.find("File Not Found"), std::string::npos) << said;
            } else {
                EXPECT_EQ(code, 0) << said;
                EXPECT_NE(said.find("File Not Found: C:\\BBS\\NODE1\\TWDOOR.1"), std::string::npos) << said;
            }
        }
        EXPECT_GT(ranOut, 0) << kind.Name << ": no limit of the range ran the start out of descriptors";
    }
}

// A second door of a node looks whether the first still answers before it takes the socket's name; with no
// descriptor left for that look it must leave the first door's socket alone, under every limit.
TEST_F(DescriptorLimit, ASecondDoorOfANodeNeverTakesTheFirstDoorsSocket) {
    ASSERT_TRUE(MakeSampleBbs(Root)); // the drop file again: both doors run their holding screens
    const std::string folder = Root + "/con", socket = folder + "/node1.sock";
    auto start = [&](rlim_t limit, const std::string& log) {
        WriteBytes(log, {});
        pid_t door = fork();
        if (door == 0) {
            int null = open("/dev/null", O_RDWR);
            int out = open(log.c_str(), O_WRONLY | O_APPEND);
            dup2(null, 0);
            dup2(null, 1);
            dup2(out, 2);
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
            setsid();
            setenv("SYSTEM", "C:\\BBS", 1);
            setenv("DOOR_DRIVE_C", Root.c_str(), 1);
            setenv("DOOR_CONSOLE_DIR", folder.c_str(), 1);
            rlimit files{limit, limit};
            if (limit > 0) setrlimit(RLIMIT_NOFILE, &files);
            ExecOrExit({WARDEN_BUILD_DIR "/warden", "1"});
        }
        return door;
    };
    pid_t first = start(0, Root + "/first.log");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForPathToExist(socket, Timeout)) << ReadText(Root + "/first.log");
    for (rlim_t limit = FirstLimit; limit <= LastLimit; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        std::string log = Root + "/second.log";
        pid_t second = start(limit, log);
        ASSERT_GT(second, 0);
        // Its console has been dealt with once it says a word of it, or once it has ended.
        WaitForFileText(log, "console: ", second, Timeout);
        kill(second, SIGKILL);
        WaitForExit(second, Timeout);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(socket)))
            << "the first door's socket was taken away\n"
            << ReadText(log);
    }
    kill(first, SIGTERM);
    EXPECT_EQ(WaitForExit(first, Timeout), 255) << ReadText(Root + "/first.log");
}

} // namespace
