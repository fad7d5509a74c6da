// A caller who never reads what the door sends. The door must neither hold everything for such a caller nor wait
// for it byte by byte: a storm of telnet option requests leaves its memory flat, a page written to the stalled
// line costs one wait, and through both the sysop's Alt-H still ends the run with the drop file written back.
#include "tests/e2e/FaultBench.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace fault;
using Clock = std::chrono::steady_clock;

constexpr char AltH[] = "\x1Bh";
// The end of a run after a stalled line holds one wait for room and the end's drain of the output, each 100 ticks.
constexpr int StalledEndTimeout = 2 * Timeout;

// A caller who never reads, on a connection the BBS hands the door as descriptor 3. The door's side of it holds
// only a few kilobytes, so the door meets a full line soon, as it would behind any connection once the caller's
// and the host's buffers are full.
struct DeafCaller {
    int Socket = -1, DoorEnd = -1;
    DeafCaller() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
        Socket = ends[0];
        DoorEnd = ends[1];
        fcntl(Socket, F_SETFD, FD_CLOEXEC);
        int small = 4096;
        setsockopt(DoorEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    ~DeafCaller() {
        if (Socket >= 0) close(Socket);
        if (DoorEnd >= 0) close(DoorEnd);
    }
    // Sends what the connection takes within the time given; returns how much that was.
    size_t Send(std::string_view bytes, int waitMs) {
        size_t sent = 0;
        Clock::time_point end = Clock::now() + std::chrono::milliseconds(waitMs);
        while (sent < bytes.size() && Clock::now() < end) {
            ssize_t n = send(Socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            pollfd fd{Socket, POLLOUT, 0};
            poll(&fd, 1, 20);
        }
        return sent;
    }
};

// The menu door on a telnet line to the deaf caller, started as a BBS that hands it the caller's socket.
void StartOnALine(DoorRun& run, const BbsNode& node, DeafCaller& caller) {
    ASSERT_GE(caller.DoorEnd, 0);
    Environment env = run.BbsEnvironment(node, false, "");
    env.emplace_back("DOOR_COM1", "fd:3,telnet");
    ASSERT_TRUE(run.Door.Start(
        {"sh", "-c", "exec \"$0\" 1 3<&" + std::to_string(caller.DoorEnd), RunnableProgram(Built("menudoor"))}, env, 80,
        25, node.Root));
    close(caller.DoorEnd);
    caller.DoorEnd = -1;
}

// The sysop's Alt-H ends the run as ever: exit code 0, the drop file written back with the time left, no carrier
// loss.
void ExpectAltHToEndTheRun(DoorRun& run, const BbsNode& node, int timeoutMs, const char* context) {
    run.Sysop.Catch();
    run.Door.Send(AltH);
    EXPECT_EQ(run.Door.Wait(timeoutMs), 0) << context << "\n" << run.Sysop.Dump();
    node.ExpectDropFile({SecondsLeftBytes}, context);
    EXPECT_EQ(node.DropAfter().CarrierLost, 0) << context;
}

// Option requests for ever new options, as fast as the door takes them, from a caller who reads none of the
// answers. The answers go nowhere once the line's output is full, so the door's memory stays where it was and
// the door answers the sysop.
TEST(FaultStalledCaller, AnOptionStormFromACallerWhoNeverReadsLeavesMemoryFlat) {
    ScratchFolder folder("fault-storm");
    BbsNode node;
    node.Make(folder.Path, {"LocalMode=0"});
    DoorRun run;
    DeafCaller caller;
    StartOnALine(run, node, caller);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(run.Sysop.WaitFor(PauseText)) << run.Sysop.Dump();

    std::string storm;
    for (int option = 0; option < 256; ++option) {
        const char request[] = {'\xFF', option % 2 ? '\xFD' : '\xFB', static_cast<char>(option)};
        storm.append(request, sizeof request);
    }
    constexpr auto StormLength = std::chrono::seconds(4);
    constexpr auto WarmUp = std::chrono::seconds(1);
    long baseline = -1, highest = -1;
    size_t sent = 0;
    Clock::time_point start = Clock::now();
    while (Clock::now() - start < StormLength) {
        sent += caller.Send(storm, 50);
        run.Sysop.Catch();
        long rss = RssKb(run.Door.Pid);
        ASSERT_GT(rss, 0) << "the door ended during the storm\n" << run.Door.Output;
        if (Clock::now() - start < WarmUp) continue;
        if (baseline < 0) baseline = rss;
        highest = std::max(highest, rss);
    }
    // Every request for an option the door refuses has an answer as long as itself, so a door that kept the
    // answers would grow by about what was sent after the warm-up. The yardstick is an eighth of everything sent,
    // with room for the host's own noise.
    const long sentKb = static_cast<long>(sent / 1024);
    const long noiseKb = 64;
    EXPECT_GT(sent, storm.size() * 64) << "the storm was held back";
    EXPECT_LE(highest - baseline, noiseKb + sentKb / 8)
        << "VmRSS went from " << baseline << " kB to " << highest << " kB with " << sentKb << " kB of requests";
    std::printf("option storm: %zu bytes of requests, door VmRSS %ld..%ld kB\n", sent, baseline, highest);
    ExpectAltHToEndTheRun(run, node, Timeout, "after the option storm");
}

// The caller keeps choosing the news, whose pages the door writes to a line that takes nothing. The first byte
// that finds the output buffer full waits its 100 ticks; every later one is dropped at once, so the door keeps
// serving its keys: the sysop's Alt-H ends the run within the end's own drain, not half an hour later.
TEST(FaultStalledCaller, PagesToACallerWhoNeverReadsHoldTheDoorForOneWait) {
    ScratchFolder folder("fault-stalled");
    BbsNode node;
    node.Make(folder.Path, {"LocalMode=0"});
    DoorRun run;
    DeafCaller caller;
    StartOnALine(run, node, caller);
    if (HasFatalFailure()) return;
    // The welcome page's two prompts, then the news and its two prompts again and again: far more output than the
    // connection, the line and the port's buffer hold together. Last, the page of the sysop's keys, which shows
    // on the sysop's screen once the door has gone through every key before it.
    std::string keys = "  ";
    for (int i = 0; i < 60; ++i)
        keys += "\r  ";
    keys += "3\r";
    ASSERT_EQ(caller.Send(keys, Timeout), keys.size());
    EXPECT_TRUE(run.Sysop.WaitFor("The sysop's keys", StalledEndTimeout)) << run.Sysop.Dump();
    ExpectAltHToEndTheRun(run, node, StalledEndTimeout, "after the pages to the stalled caller");
}

} // namespace
