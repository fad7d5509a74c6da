// A listener that cannot answer its caller: the program may open no more descriptors, so every accept fails while
// the call stays queued and the listening socket readable. The door says why once, asks again later and later
// instead of at once, answers once it can, and gives up with the status of a line that cannot be brought up if
// it never can.
#include "tests/e2e/FaultBench.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace fault;

// The processor time a process has used, in clock ticks (user and system), from /proc.
long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    // After the name: state is field 3, utime field 14, stime field 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) utime = std::stol(field);
        if (n == 15) stime = std::stol(field);
    }
    return utime + stime;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The lowest descriptor number free in a process: the one its next accept would take.
int LowestFreeDescriptor(pid_t pid) {
    int fd = 0;
    while (std::filesystem::exists("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)))
        ++fd;
    return fd;
}

// The door waits for its caller; then its limit of open files is lowered to the descriptors it has, so the caller
// who dials in can be neither answered nor refused: the call stays queued and the listening socket readable. The
// door says why once and sleeps between its tries. If the limit is raised again, a later try answers the caller;
// if not, the door gives up with the runtime error 4, too many open files.
TEST(FaultListener, ACallThatCannotBeAnsweredIsToldOnceBackedOffAndAnsweredOrGivenUp) {
    struct ListenerCase {
        const char* Name;
        bool Recovers; // the limit is raised again while the door tries
    };
    const ListenerCase cases[] = {{"the failure goes away", true}, {"the failure lasts", false}};
    for (const ListenerCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder("fault-listener");
        BbsNode node;
        node.Make(folder.Path, {"LocalMode=0"});
        DoorRun run;
        ASSERT_TRUE(run.Door.Start({Built("warden"), "1"}, run.BbsEnvironment(node, true, ""), 80, 25, node.Root));
        ASSERT_TRUE(run.Door.ReadUntilContains("waiting for a caller", Timeout)) << run.Door.Output;
        rlimit old{};
        ASSERT_EQ(prlimit(run.Door.Pid, RLIMIT_NOFILE, nullptr, &old), 0) << std::strerror(errno);
        rlimit low = old;
        low.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor(run.Door.Pid));
        ASSERT_EQ(prlimit(run.Door.Pid, RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);

        int caller = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(run.Port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::string where = "127.0.0.1:" + std::to_string(run.Port);
        ASSERT_TRUE(
            run.Door.ReadUntilContains("cannot answer the caller on " + where + ": Too many open files", Timeout))
            << run.Door.Output;

        // While it tries again the door sleeps: a listener that asked at once would take the whole of a core.
        constexpr int WatchMs = 2000;
        long before = CpuTicks(run.Door.Pid);
        run.Door.ReadUntil([](const std::string&) { return false; }, WatchMs);
        long used = CpuTicks(run.Door.Pid) - before;
        ASSERT_GE(before, 0);
        EXPECT_LT(used, sysconf(_SC_CLK_TCK) * WatchMs / 1000 / 4) << "processor time while the listener tries";

        if (c.Recovers) {
            ASSERT_EQ(prlimit(run.Door.Pid, RLIMIT_NOFILE, &old, nullptr), 0) << std::strerror(errno);
            // Answered: the door's telnet side opens its negotiation, and the holding screen comes up.
            pollfd p{caller, POLLIN, 0};
            EXPECT_EQ(poll(&p, 1, Timeout), 1) << "the caller is answered";
            EXPECT_TRUE(run.Sysop.WaitFor(LogoText)) << run.Sysop.Dump();
            run.Door.Send("x");
            EXPECT_EQ(run.Door.Wait(Timeout), 0) << run.Door.Output;
        } else {
            EXPECT_EQ(run.Door.Wait(Timeout), 4) << run.Door.Output;
            EXPECT_NE(run.Door.Output.find("Runtime error 4: too many open files"), std::string::npos)
                << run.Door.Output;
            EXPECT_NE(run.Door.Output.find("gave up answering the caller on " + where + ": Too many open files"),
                      std::string::npos)
                << run.Door.Output;
            EXPECT_EQ(ReadBytes(node.DropPath()), node.Drop) << "no door run, no write back";
        }
        EXPECT_EQ(Count(run.Door.Output, "cannot answer the caller"), 1u) << run.Door.Output;
        close(caller);
    }
}

} // namespace
