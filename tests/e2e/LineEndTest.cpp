// The line's last bytes: on a paced line the door's final text is still in the UART (its holding register and
// shift register) when the program ends. A real UART goes on shifting it out after the program has gone, so the
// caller receives every byte; the caller here is a plain socket that reads the stream until the door hangs up.
#include "tests/e2e/FaultBench.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace fault;

// A raw TCP caller on the door's loopback line: no telnet, so the stream is exactly what the UART shifted out.
struct SocketCaller {
    int Fd = -1;
    std::string Stream;
    bool Closed = false;

    bool Dial(int port, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
            close(Fd);
            Fd = -1;
            usleep(10000);
        }
        return false;
    }
    // Reads until the stream holds text after the mark, or the door hangs up, or the time is over.
    bool ReadUntil(const std::string& text, size_t from, int timeoutMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Stream.find(text, from) == std::string::npos) {
            if (Closed || std::chrono::steady_clock::now() >= end) return false;
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = read(Fd, buf, sizeof buf);
            if (n > 0)
                Stream.append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                Closed = true;
        }
        return true;
    }
    bool ReadToEnd(int timeoutMs) {
        ReadUntil(std::string(1, '\0') + "never", Stream.size(), timeoutMs);
        return Closed;
    }
    void Send(const std::string& bytes) { ASSERT_EQ(write(Fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    ~SocketCaller() {
        if (Fd >= 0) close(Fd);
    }
};

struct LastBytesCase {
    const char* Name;
    const char* Program;
    const char* BaudRate;
    const char* FinalText; // what the caller's stream must end with
    void (*ToTheEnd)(PtyProcess& door, SocketCaller& caller);
};

const LastBytesCase Cases[] = {
    // EndDoor drains the port's buffer, writes the drop file back and closes the port; the program then ends.
    {"the menu door's goodbye after EndDoor", "menudoor", "2400", "Back to the BBS...\r\n",
     [](PtyProcess&, SocketCaller& caller) {
         ASSERT_TRUE(caller.ReadUntil("Space to Resume", 0, Timeout)) << caller.Stream;
         size_t mark = caller.Stream.size();
         caller.Send(" ");
         ASSERT_TRUE(caller.ReadUntil("Space to Resume", mark, Timeout)) << caller.Stream;
         mark = caller.Stream.size();
         caller.Send(" ");
         ASSERT_TRUE(caller.ReadUntil("Cursor keys and Enter", mark, Timeout)) << caller.Stream;
         caller.Send("q");
     }},
    // The holding screen never calls EndDoor: the port layer's termination step drains and closes the port.
    {"the holding screen's last cursor move", "warden", "9600", "\x1B[20;1H",
     [](PtyProcess& door, SocketCaller& caller) {
         ASSERT_TRUE(caller.ReadUntil("Warden door kit", 0, Timeout)) << caller.Stream;
         door.Send("x");
     }},
};

TEST(LineEnd, EveryByteTheDoorSentReachesACallerOnAPacedLine) {
    for (const LastBytesCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder("line-end");
        BbsNode node;
        node.Make(folder.Path, {"LocalMode=0", std::string("BaudRate=") + c.BaudRate});
        int port = FreeLoopbackPort();
        PtyProcess door;
        ASSERT_TRUE(door.Start({Built(c.Program), "1"},
                               {{"SYSTEM", "C:\\BBS"},
                                {"DOOR_DRIVE_C", node.Root},
                                {"DOOR_CONSOLE_DIR", folder.Path},
                                {"TERM", "xterm"},
                                {"DOOR_COM1", "listen:127.0.0.1:" + std::to_string(port) + ",paced"}},
                               80, 25, node.Root));
        ASSERT_TRUE(door.ReadUntilContains("waiting for a caller", Timeout)) << door.Output;
        SocketCaller caller;
        ASSERT_TRUE(caller.Dial(port, Timeout));
        c.ToTheEnd(door, caller);
        if (HasFatalFailure()) return;
        EXPECT_EQ(door.Wait(Timeout), 0) << door.Output;
        ASSERT_TRUE(caller.ReadToEnd(Timeout)) << "the door never hung up";
        const std::string final = c.FinalText;
        ASSERT_GE(caller.Stream.size(), final.size());
        EXPECT_EQ(caller.Stream.substr(caller.Stream.size() - final.size()), final);
    }
}

} // namespace
