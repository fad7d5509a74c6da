// A caller who floods the menu door with input at full speed for a minute, over a raw connection that the test
// writes as fast as the door takes it. The door's memory stays flat, and it keeps answering: the sysop's cursor
// key and the caller's own, sent in the middle of the flood, still move the menu.
//
// The one long test of the suite: it runs for a little over a minute, well within ctest's time-out.
#include "tests/e2e/FaultBench.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace fault;
using Clock = std::chrono::steady_clock;

constexpr auto FloodLength = std::chrono::seconds(60);
// The first seconds fill every buffer on the way; memory is measured from then on.
constexpr auto WarmUp = std::chrono::seconds(5);
constexpr auto SysopKeyAt = std::chrono::seconds(20);
constexpr auto CallerKeyAt = std::chrono::seconds(40);
// Room for the host's own noise (the allocator's pages, the terminal library), far below what a door that kept
// the flood, or anything per byte of it, would take in a minute of it.
constexpr long RssSlackKb = 2048;

// A byte the menu ignores: no cursor key, digit, Q or Enter.
constexpr char FloodByte = 'z';

int Dial(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // A small send buffer keeps the bytes in flight few, so that a key sent in the flood is not held up behind
    // megabytes queued in the host before it.
    int small = 4096;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        close(s);
        return -1;
    }
    return s;
}

// Writes all of bytes, waiting for room on the connection as the door takes what came before.
void SendAll(int s, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd fd{s, POLLOUT, 0};
        poll(&fd, 1, 100);
    }
}

TEST(FaultFlood, AMinuteOfFullSpeedInputLeavesMemoryFlatAndTheDoorAnswering) {
    ScratchFolder folder("fault-flood");
    BbsNode node;
    node.Make(folder.Path, {"LocalMode=0"});
    DoorRun run;
    Environment env = run.BbsEnvironment(node, true, "");
    // Under AddressSanitizer a freed block waits in the sanitizer's quarantine (up to 256 MB) before it is used
    // again, which would read as growth here; what is measured is the door's own memory.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
    env.push_back({"ASAN_OPTIONS", options + "quarantine_size_mb=0"});
    ASSERT_TRUE(run.Door.Start({Built("menudoor"), "1"}, env, 80, 25, node.Root));
    ASSERT_TRUE(run.Door.ReadUntilContains("waiting for a caller", Timeout)) << run.Door.Output;
    int caller = Dial(run.Port);
    ASSERT_GE(caller, 0);
    AnswerTheWelcomePage(run.Sysop, [caller](const char* key) { SendAll(caller, key); });
    if (HasFatalFailure()) return;

    const std::string flood(64 * 1024, FloodByte);
    std::string callerKey = flood;
    callerKey.replace(callerKey.size() / 2, 3, CallerDown);
    long baseline = -1, highest = -1;
    bool sysopKeySent = false, callerKeySent = false, sysopKeyAnswered = false, callerKeyAnswered = false;
    size_t sent = 0;
    Clock::time_point start = Clock::now(), nextSample = start + WarmUp;
    char sink[65536];
    for (Clock::time_point now = start; now - start < FloodLength; now = Clock::now()) {
        pollfd fds[2] = {{caller, POLLIN | POLLOUT, 0}, {run.Door.Master, POLLIN, 0}};
        poll(fds, 2, 100);
        if (fds[0].revents & POLLIN) {
            // What the door sends the caller (its telnet options among it) is taken and dropped.
            while (recv(caller, sink, sizeof sink, 0) > 0) {
            }
        }
        if (fds[0].revents & POLLOUT) {
            bool withKey = !callerKeySent && now - start >= CallerKeyAt;
            std::string_view chunk = withKey ? callerKey : flood;
            ssize_t n = send(caller, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            ASSERT_TRUE(n >= 0 || errno == EAGAIN) << "the door dropped the caller: " << std::strerror(errno);
            if (n > 0) sent += static_cast<size_t>(n);
            // A partial write of the chunk with the key would cut the sequence; the rest follows at once.
            if (withKey && n >= 0) {
                SendAll(caller, chunk.substr(static_cast<size_t>(n)));
                callerKeySent = true;
            }
        }
        if (fds[1].revents & POLLIN) {
            run.Sysop.Catch();
            run.Door.ReadUntil([](const std::string&) { return false; }, 1);
            run.Sysop.Catch();
        }
        if (!sysopKeySent && now - start >= SysopKeyAt) {
            run.Door.Send(SysopDown);
            sysopKeySent = true;
        }
        if (sysopKeySent && !sysopKeyAnswered) sysopKeyAnswered = run.Sysop.Shows("> 2. How much time is left");
        if (callerKeySent && !callerKeyAnswered) callerKeyAnswered = run.Sysop.Shows("> 3. What the sysop's keys do");
        if (now >= nextSample) {
            long rss = RssKb(run.Door.Pid);
            ASSERT_GT(rss, 0) << "the door ended during the flood\n" << run.Door.Output;
            if (baseline < 0) baseline = rss;
            highest = std::max(highest, rss);
            nextSample = now + std::chrono::seconds(5);
        }
    }
    EXPECT_TRUE(sysopKeyAnswered) << "the sysop's key in the flood\n" << run.Sysop.Dump();
    EXPECT_TRUE(callerKeyAnswered) << "the caller's key in the flood\n" << run.Sysop.Dump();
    EXPECT_LE(highest - baseline, RssSlackKb) << "VmRSS went from " << baseline << " kB to " << highest << " kB";
    EXPECT_GT(sent, flood.size() * 16) << "the flood was held back";
    RecordProperty("FloodBytes", std::to_string(sent));
    RecordProperty("RssKb", std::to_string(baseline) + ".." + std::to_string(highest));

    // Once the flood stops, the door ends as ever and hands the BBS its drop file.
    run.Door.Send("\x1Bh");
    EXPECT_EQ(run.Door.Wait(Timeout), 0) << run.Sysop.Dump();
    close(caller);
    node.ExpectDropFile({SecondsLeftBytes}, "after the flood");
    EXPECT_EQ(node.DropAfter().CarrierLost, 0);
    std::printf("flood: %zu bytes in a minute, door VmRSS %ld..%ld kB\n", sent, baseline, highest);
}

} // namespace
