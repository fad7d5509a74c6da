// The sysop's console on the built programs: a headless holding screen on a telnet line, as a BBS runs it, with
// warden-console attached in a pty and consoles speaking the protocol by hand beside it.
#include "platform/frontends/ConsoleFolder.h"
#include "tests/support/ConsoleBench.h"
#include "tests/support/Emulator.h"
#include "tests/support/Pty.h"
#include "tests/support/RenderedTerminal.h"

#include <utility> // before Asio, whose awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int Timeout = 20000;
// One pass of the holding screen's letters forth and back: 16 steps of 200 ms. The key is looked at once a pass.
constexpr int HoldingCycleMs = 3200;
constexpr int StatusRows = 2;
constexpr int MessageRow = 11 + StatusRows; // 1-based on the sysop's screen, below the status bar
constexpr char ConsoleProgram[] = WARDEN_BUILD_DIR "/warden-console";
constexpr char DetachKeyText[] = "\x1D";
constexpr uint16_t SpaceKey = 0x3920;

// The ANSI colour a PC colour shows as on the console's terminal (16 colours: brights as 8-15).
int AnsiOf(int pc) {
    static const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return order[pc & 7] + (pc & 8);
}

class ConsoleEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = MakeScratchDir("e2e-console");
        Folder = Root + "/con";
        Socket = Folder + "/node1.sock";
        ASSERT_TRUE(MakeSampleBbs(Root));
        Port = FreeLoopbackPort();
    }
    void TearDown() override { fs::remove_all(Root); }

    // The door as a BBS with no sysop's terminal starts it: on a telnet line with a caller (dialled unless dial is
    // false), or in local mode.
    void StartNode(bool line, bool dial = true) {
        if (line) {
            std::string set =
                ShellProgram(WARDEN_BUILD_DIR "/nodefile") + " set '" + Root + "/BBS/NODE1/TWDOOR.1' LocalMode=0";
            ASSERT_EQ(std::system((set + " >/dev/null").c_str()), 0);
        }
        Environment env = {{"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", Root}, {"DOOR_CONSOLE_DIR", Folder}};
        if (line) env.push_back({"DOOR_COM1", "listen:127.0.0.1:" + std::to_string(Port) + ",telnet"});
        ASSERT_TRUE(Door.Start({WARDEN_BUILD_DIR "/warden", "1"}, env, Root + "/door.err"));
        if (line) {
            ASSERT_TRUE(Door.WaitForError("waiting for a caller", Timeout)) << Door.Errors();
            if (dial) {
                ASSERT_TRUE(Caller.Dial(Port, Timeout));
            }
        }
        ASSERT_TRUE(WaitForPathToExist(Socket, Timeout)) << Door.Errors();
    }
    Environment ConsoleEnv() const { return {{"DOOR_CONSOLE_DIR", Folder}, {"LC_ALL", "C.UTF-8"}}; }
    bool StartConsole(PtyProcess& console, const std::vector<std::string>& args, int rows = 25) {
        std::vector<std::string> argv = {ConsoleProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        return console.Start(argv, ConsoleEnv(), 80, rows);
    }
    static bool Waiting(RawConsole& c) {
        return c.HaveScreen && c.Status.Activity == NodeActivity::HoldingWaiting &&
               c.RowText(MessageRow - 1).find("W8ing for SysOp to hit a key") != std::string::npos;
    }

    std::string Root, Folder, Socket;
    int Port = 0;
    HeadlessProcess Door;
    LoopbackCaller Caller;
};

TEST_F(ConsoleEndToEnd, AHeadlessNodeOnATelnetLineShowsItsScreenAndEndsOnTheConsolesKey) {
    StartNode(true);
    ASSERT_TRUE(Caller.WaitForMore(1000, Timeout));
    RawConsole watcher;
    ASSERT_TRUE(watcher.Connect(Socket, ConsoleMode::Watch));
    ASSERT_TRUE(watcher.WaitFor(Waiting, Timeout));
    EXPECT_EQ(watcher.Status.Caller, "Sample Caller");
    EXPECT_EQ(watcher.Status.Program, "warden");
    EXPECT_FALSE(watcher.Status.Flags & StatusFlag::LocalTerminal);

    PtyProcess list;
    ASSERT_TRUE(StartConsole(list, {"list"}));
    EXPECT_EQ(list.Wait(Timeout), 0);
    EXPECT_NE(list.Output.find("Sample Caller"), std::string::npos) << list.Output;
    EXPECT_NE(list.Output.find("holding screen waiting for"), std::string::npos) << list.Output;
    EXPECT_NE(list.Output.find("1 console"), std::string::npos) << list.Output;

    PtyProcess console;
    ASSERT_TRUE(StartConsole(console, {"attach", "1"}));
    RenderedTerminal shown(console);
    shown.Rendered->UseUtf8(true);
    // Both follow the animation: compare once the console and the door's video memory stand at the same step.
    auto same = [&watcher](RenderedTerminal& t) {
        watcher.Take();
        for (int row = 0; row < ConsoleRows; ++row)
            if (t.Rendered->RowText(row + 1) != watcher.RowText(row)) return false;
        return true;
    };
    ASSERT_TRUE(shown.WaitFor(same, Timeout)) << shown.Dump();
    EXPECT_NE(shown.Rendered->RowText(1).find("Sample Caller"), std::string::npos) << "the status bar";
    EXPECT_NE(shown.Rendered->RowText(4 + StatusRows).find("Warden Holding Terminal"), std::string::npos);
    for (int row = 0; row < ConsoleRows; ++row)
        for (int column = 0; column < ConsoleColumns; ++column) {
            uint16_t cell = watcher.Screen.Cells[row * ConsoleColumns + column];
            VtermCell got = shown.Rendered->Cell(row + 1, column + 1);
            int background = got.Background < 0 ? 0 : got.Background;
            EXPECT_EQ(background, AnsiOf((cell >> 12) & 7)) << "row " << row << " column " << column;
            if ((cell & 0xFF) == ' ') continue;
            int foreground = got.Foreground < 0 ? 7 : got.Foreground;
            EXPECT_EQ(foreground, AnsiOf((cell >> 8) & 15)) << "row " << row << " column " << column;
        }
    // The letters run on the console too.
    EXPECT_TRUE(shown.WaitFor([](RenderedTerminal& t) { return t.Columns(MessageRow, 51, 57) == "HACKER!"; }, Timeout));

    console.Send(" ");
    EXPECT_EQ(Door.Wait(Timeout), 0) << Door.Errors();
    EXPECT_EQ(console.Wait(Timeout), 0);
    EXPECT_NE(console.Output.find("node 1 ended with exit code 0"), std::string::npos) << console.Output;
    EXPECT_TRUE(watcher.WaitFor([](RawConsole& c) { return c.End >= 0; }, Timeout));
    EXPECT_EQ(watcher.End, 0);
    // The caller got the holding screen's last cursor move before the line closed.
    Caller.WaitForMore(1 << 20, 2000);
    EXPECT_TRUE(Caller.Closed);
    EXPECT_NE(Caller.Bytes.find("\x1B[20;1H"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Socket))) << "the socket outlived its door";
}

TEST_F(ConsoleEndToEnd, ANodeWaitingForItsCallerIsShownWithItsLineAndWatchersNeverKeepItAfterTheHangUp) {
    const std::string line = "listen 127.0.0.1:" + std::to_string(Port);
    // Before the caller comes the node is there, with its line.
    ASSERT_NO_FATAL_FAILURE(StartNode(true, false));
    PtyProcess list;
    ASSERT_TRUE(StartConsole(list, {"list"}));
    EXPECT_EQ(list.Wait(Timeout), 0);
    EXPECT_NE(list.Output.find("waiting for a caller"), std::string::npos) << list.Output;
    RawConsole watcher, events;
    ASSERT_TRUE(watcher.Connect(Socket, ConsoleMode::Watch));
    ASSERT_TRUE(events.Connect(Socket, ConsoleMode::Events, 0, "events"));
    ASSERT_TRUE(
        events.WaitFor([](RawConsole& c) { return c.Status.Activity == NodeActivity::WaitingForCaller; }, Timeout));
    EXPECT_EQ(events.Status.Line, line);
    EXPECT_EQ(events.Status.Node, 1);
    EXPECT_EQ(events.Status.Doors, 1);

    // The caller comes: the holding screen waits for the sysop, and every connection hears of it.
    ASSERT_TRUE(Caller.Dial(Port, Timeout));
    ASSERT_TRUE(watcher.WaitFor(Waiting, Timeout));
    ASSERT_TRUE(events.WaitFor(
        [](RawConsole& c) {
            for (const ConsoleEvent& e : c.Events)
                if (e.Kind == ConsoleEventKind::CallerWaiting) return true;
            return false;
        },
        Timeout));
    EXPECT_EQ(events.Events.back().Caller, "Sample Caller");
    EXPECT_EQ(events.Events.back().Line, line);
    EXPECT_TRUE(Door.Errors().find("nobody is attached; attach with warden-console attach 1") == std::string::npos)
        << "a door with consoles attached says it has none";

    // The caller hangs up with two consoles watching: the door ends as if nobody watched.
    close(Caller.Fd);
    Caller.Fd = -1;
    EXPECT_EQ(Door.Wait(Timeout), 0) << Door.Errors();
    EXPECT_TRUE(watcher.WaitFor([](RawConsole& c) { return c.End >= 0; }, Timeout));
    EXPECT_TRUE(events.WaitFor([](RawConsole& c) { return c.End >= 0; }, Timeout));
    std::vector<ConsoleEventKind> kinds;
    for (const ConsoleEvent& e : events.Events)
        kinds.push_back(e.Kind);
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[kinds.size() - 2], ConsoleEventKind::CallerHungUp);
    EXPECT_EQ(kinds.back(), ConsoleEventKind::DoorEnded);
    EXPECT_EQ(events.Events.back().ExitCode, 0);
    for (ConsoleMessage t : events.Types)
        EXPECT_TRUE(t == ConsoleMessage::Status || t == ConsoleMessage::Event || t == ConsoleMessage::End)
            << static_cast<int>(t);
}

TEST_F(ConsoleEndToEnd, AHeadlessDoorWithNobodyAttachedSaysHowToAttach) {
    StartNode(false);
    EXPECT_TRUE(
        Door.WaitForError("warden node 1: console: nobody is attached; attach with warden-console attach 1\n", Timeout))
        << Door.Errors();
    kill(Door.Pid, SIGTERM);
    EXPECT_EQ(Door.Wait(Timeout), 255);
}

TEST_F(ConsoleEndToEnd, ANodeWhosePtyWaitsForItsCallerIsServedMeanwhile) {
    // Under qemu-user a door whose pty waits for its caller while consoles are connected never sees the caller's
    // open of the slave (a door that nobody watches does, PtyCallerTest); natively it does.
    if (!Emulator().empty()) GTEST_SKIP() << "under the emulator the door misses the open of its pty while watched";
    std::string set = ShellProgram(WARDEN_BUILD_DIR "/nodefile") + " set '" + Root + "/BBS/NODE1/TWDOOR.1' LocalMode=0";
    ASSERT_EQ(std::system((set + " >/dev/null").c_str()), 0);
    const std::string link = Root + "/com1";
    Environment env = {
        {"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", Root}, {"DOOR_CONSOLE_DIR", Folder}, {"DOOR_COM1", "pty:" + link}};
    ASSERT_TRUE(Door.Start({WARDEN_BUILD_DIR "/warden", "1"}, env, Root + "/door.err"));
    ASSERT_TRUE(Door.WaitForError("waiting for a caller to open", Timeout)) << Door.Errors();
    ASSERT_TRUE(WaitForPathToExist(Socket, Timeout)) << Door.Errors();
    RawConsole watcher;
    ASSERT_TRUE(watcher.Connect(Socket, ConsoleMode::Watch));
    ASSERT_TRUE(watcher.WaitFor(
        [](RawConsole& c) { return c.Status.Activity == NodeActivity::WaitingForCaller && !c.Status.Line.empty(); },
        Timeout));
    EXPECT_EQ(watcher.Status.Line.rfind("pty /dev/pts/", 0), 0u) << watcher.Status.Line;
    // Served while it waits: the watcher has its role and screen, and a query is answered.
    EXPECT_TRUE(watcher.HaveScreen);
    RawConsole query;
    ASSERT_TRUE(query.Connect(Socket, ConsoleMode::Query));
    EXPECT_TRUE(query.WaitFor([](RawConsole& c) { return c.Link.Closed; }, Timeout));
    EXPECT_EQ(query.Status.Activity, NodeActivity::WaitingForCaller);

    // The caller's program opens the slave: the door goes on to its holding screen.
    int caller = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(caller, 0) << std::strerror(errno);
    EXPECT_TRUE(watcher.WaitFor(Waiting, Timeout)) << Door.Errors();
    kill(Door.Pid, SIGTERM);
    EXPECT_EQ(Door.Wait(Timeout), 255);
    close(caller);
}

TEST_F(ConsoleEndToEnd, TheHolderKeepsADoorWhoseCallerHungUpUntilItLetsGo) {
    StartNode(true);
    RawConsole holder, watcher;
    ASSERT_TRUE(holder.Connect(Socket, ConsoleMode::Attach, 0, "sysop"));
    ASSERT_TRUE(watcher.Connect(Socket, ConsoleMode::Watch));
    ASSERT_TRUE(holder.WaitFor([](RawConsole& c) { return c.Role == ConsoleRole::Holder && Waiting(c); }, Timeout));
    close(Caller.Fd);
    Caller.Fd = -1;
    ASSERT_TRUE(watcher.WaitFor(
        [](RawConsole& c) {
            for (const ConsoleEvent& e : c.Events)
                if (e.Kind == ConsoleEventKind::CallerHungUp) return true;
            return false;
        },
        Timeout));
    // A whole pass of the holding screen with the caller gone: the sysop who holds the keyboard keeps it.
    std::this_thread::sleep_for(std::chrono::milliseconds(HoldingCycleMs));
    EXPECT_TRUE(Door.Running()) << "the door ended under the sysop who holds its keyboard";
    std::string release;
    EncodeEmpty(release, ConsoleMessage::Release);
    ASSERT_TRUE(holder.Send(release));
    EXPECT_EQ(Door.Wait(Timeout), 0) << Door.Errors();
    EXPECT_TRUE(watcher.WaitFor([](RawConsole& c) { return c.End == 0; }, Timeout));
}

TEST_F(ConsoleEndToEnd, WatchersCannotTypeTheHolderIsKeptUntilTakenAndADetachLeavesTheNodeRunning) {
    StartNode(false);
    RawConsole holder, watcher;
    ASSERT_TRUE(holder.Connect(Socket, ConsoleMode::Attach, 0, "first holder"));
    ASSERT_TRUE(holder.WaitFor([](RawConsole& c) { return c.Role == ConsoleRole::Holder && Waiting(c); }, Timeout));
    ASSERT_TRUE(watcher.Connect(Socket, ConsoleMode::Watch));
    ASSERT_TRUE(watcher.WaitFor(Waiting, Timeout));

    // A watcher's key and a second attach's key (it watches, as it did not ask to take over) reach nothing.
    ASSERT_TRUE(watcher.SendKey(SpaceKey));
    PtyProcess second;
    ASSERT_TRUE(StartConsole(second, {"attach", "1"}, 26));
    ASSERT_TRUE(second.ReadUntilContains("held by", Timeout)) << second.Output;
    EXPECT_NE(second.Output.find("first holder"), std::string::npos) << "it says who holds the keyboard";
    second.Send("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(HoldingCycleMs + 600));
    watcher.Take();
    EXPECT_TRUE(Door.Running()) << "a watcher's key ended the door";
    EXPECT_EQ(watcher.Status.Activity, NodeActivity::HoldingWaiting);
    EXPECT_EQ(holder.Role, ConsoleRole::Holder);

    second.Send(DetachKeyText);
    EXPECT_EQ(second.Wait(Timeout), 0);
    EXPECT_NE(second.Output.find("left node 1"), std::string::npos) << second.Output;

    // Taken over on request: the holder is told and watches.
    PtyProcess taker;
    ASSERT_TRUE(StartConsole(taker, {"attach", "1", "--take"}));
    ASSERT_TRUE(holder.WaitFor([](RawConsole& c) { return c.Role == ConsoleRole::Watcher; }, Timeout));
    EXPECT_TRUE(holder.Said("taken by"));
    EXPECT_TRUE(watcher.WaitFor(
        [](RawConsole& c) { return c.Status.HolderLabel.rfind("warden-console on /dev/pts/", 0) == 0; }, Timeout))
        << watcher.Status.HolderLabel;
    taker.Send(DetachKeyText);
    EXPECT_EQ(taker.Wait(Timeout), 0);
    EXPECT_TRUE(Door.Running());
    EXPECT_TRUE(watcher.WaitFor([](RawConsole& c) { return !(c.Status.Flags & StatusFlag::Held); }, Timeout))
        << "the keyboard stayed with a console that left";

    // Attached again, with nobody holding the keyboard now: the same screen, and the key ends the door.
    PtyProcess again;
    ASSERT_TRUE(StartConsole(again, {"attach", "1"}));
    RenderedTerminal shown(again);
    shown.Rendered->UseUtf8(true);
    ASSERT_TRUE(shown.WaitFor("W8ing for SysOp to hit a key", Timeout)) << shown.Dump();
    again.Send(" ");
    EXPECT_EQ(Door.Wait(Timeout), 0);
    EXPECT_EQ(again.Wait(Timeout), 0);
    EXPECT_NE(again.Output.find("ended with exit code 0"), std::string::npos);
    EXPECT_TRUE(holder.WaitFor([](RawConsole& c) { return c.End == 0; }, Timeout));
}

TEST_F(ConsoleEndToEnd, AConsoleKilledMidScreenLeavesTheDoorAndTheCallerAsTheyWere) {
    StartNode(true);
    ASSERT_TRUE(Caller.WaitForMore(1000, Timeout));
    RawConsole watcher;
    ASSERT_TRUE(watcher.Connect(Socket, ConsoleMode::Watch));
    {
        PtyProcess console;
        ASSERT_TRUE(StartConsole(console, {"attach", "1"}));
        ASSERT_TRUE(console.ReadUntil([](const std::string& out) { return out.size() > 500; }, Timeout));
        console.Kill(SIGKILL);
        console.Wait(Timeout);
    }
    ASSERT_TRUE(watcher.WaitFor(
        [](RawConsole& c) { return c.Status.Consoles == 1 && !(c.Status.Flags & StatusFlag::Held); }, Timeout));
    // A console that dies halfway through a frame of its own, once it holds the keyboard and the watcher has seen
    // it hold it: a console that came before the door has read its end would find the keyboard still held.
    RawConsole broken;
    ASSERT_TRUE(broken.Connect(Socket, ConsoleMode::Attach));
    ASSERT_TRUE(broken.WaitFor([](RawConsole& c) { return c.Role == ConsoleRole::Holder; }, Timeout));
    ASSERT_TRUE(watcher.WaitFor(
        [](RawConsole& c) { return c.Status.Consoles == 2 && (c.Status.Flags & StatusFlag::Held); }, Timeout));
    ASSERT_TRUE(broken.Send(std::string("\x02\x02", 2)));
    CloseLink(broken.Link);

    // Both are gone from the door: nobody holds the keyboard, and the watcher is the only console left.
    EXPECT_TRUE(watcher.WaitFor(
        [](RawConsole& c) { return c.Status.Consoles == 1 && !(c.Status.Flags & StatusFlag::Held) && Waiting(c); },
        Timeout))
        << watcher.Status.Consoles;
    // The caller's holding screen goes on, and a console that comes now gets the keyboard.
    EXPECT_TRUE(Caller.WaitForMore(200, Timeout)) << "the caller's animation stopped";
    RawConsole next;
    ASSERT_TRUE(next.Connect(Socket, ConsoleMode::Attach));
    ASSERT_TRUE(next.WaitFor([](RawConsole& c) { return c.Role == ConsoleRole::Holder && Waiting(c); }, Timeout));
    EXPECT_EQ(next.Status.Consoles, 2);
    ASSERT_TRUE(next.SendKey(SpaceKey));
    EXPECT_EQ(Door.Wait(Timeout), 0);
    Caller.WaitForMore(1 << 20, 2000);
    EXPECT_NE(Caller.Bytes.find("\x1B[20;1H"), std::string::npos);
}

TEST_F(ConsoleEndToEnd, APeerOfAnotherUserIsRefusedEvenThroughALoosenedSocket) {
    passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, the user nobody and setpriv";
    std::string asNobody = "/usr/bin/setpriv --reuid=" + std::to_string(nobody->pw_uid) +
                           " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups ";
    if (std::system((asNobody + "test -x " + ConsoleProgram).c_str()) != 0)
        GTEST_SKIP() << "the user nobody cannot run the built console";
    StartNode(false);
    // A sysop who loosened the folder and the socket by hand: the peer's credentials still refuse the stranger.
    ASSERT_EQ(chmod(Folder.c_str(), 0711), 0);
    ASSERT_EQ(chmod(Socket.c_str(), 0666), 0);
    PtyProcess stranger;
    ASSERT_TRUE(
        stranger.Start({"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                        "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", ConsoleProgram, "attach", "1"},
                       ConsoleEnv(), 80, 26));
    EXPECT_EQ(stranger.Wait(Timeout), 1) << stranger.Output;
    EXPECT_NE(stranger.Output.find("refused"), std::string::npos) << stranger.Output;
    RawConsole sysop;
    ASSERT_TRUE(sysop.Connect(Socket, ConsoleMode::Watch));
    ASSERT_TRUE(sysop.WaitFor(Waiting, Timeout));
    EXPECT_EQ(sysop.Status.Consoles, 1) << "the stranger is counted as a console";
    EXPECT_FALSE(sysop.Status.Flags & StatusFlag::Held);
    kill(Door.Pid, SIGTERM);
    EXPECT_EQ(Door.Wait(Timeout), 255);
}

TEST_F(ConsoleEndToEnd, ALinkPlantedAtTheSocketsPathIsNotFollowed) {
    fs::create_directory(Folder);
    chmod(Folder.c_str(), 0700);
    std::string target = Root + "/planted.sock";
    fs::create_symlink(target, Socket);
    Environment env = {{"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", Root}, {"DOOR_CONSOLE_DIR", Folder}};
    ASSERT_TRUE(Door.Start({WARDEN_BUILD_DIR "/warden", "1"}, env, Root + "/door.err"));
    ASSERT_TRUE(Door.WaitForError("is not a socket", Timeout)) << Door.Errors();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Socket)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    // The door runs on without a console, as it ran before there were consoles.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Door.Running());
    kill(Door.Pid, SIGTERM);
    EXPECT_EQ(Door.Wait(Timeout), 255);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Socket))) << "the door removed a link that was not its socket";
}

// A listening socket of the test's own at a node's name, as a door serves one: it answers every hello with the frames
// it was given and keeps the connection until the test ends. Given a user, it listens as that user, which is what
// the kernel tells a console of its peer.
class FakeDoor {
  public:
    bool Start(const std::string& path, std::string frames, uid_t uid = 0, gid_t gid = 0) {
        Frames = std::move(frames);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        Listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Listen < 0 || bind(Listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        bool other = uid != geteuid();
        if (other && (setegid(gid) != 0 || seteuid(uid) != 0)) return false;
        int listening = listen(Listen, 8);
        if (other && (seteuid(0) != 0 || setegid(0) != 0)) return false;
        if (listening != 0 || pipe2(Stop, O_CLOEXEC) != 0) return false;
        Thread = std::thread([this] { Serve(); });
        return true;
    }
    ~FakeDoor() {
        if (Thread.joinable()) {
            (void)!write(Stop[1], "x", 1);
            Thread.join();
        }
        for (int fd : {Listen, Stop[0], Stop[1]})
            if (fd >= 0) close(fd);
    }

  private:
    void Serve() {
        std::vector<int> connections;
        for (;;) {
            pollfd fds[2] = {{Listen, POLLIN, 0}, {Stop[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) break;
            int c = accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            pollfd hello{c, POLLIN, 0};
            char bytes[512];
            if (poll(&hello, 1, Timeout) > 0) (void)!read(c, bytes, sizeof bytes);
            (void)!send(c, Frames.data(), Frames.size(), MSG_NOSIGNAL);
            connections.push_back(c);
        }
        for (int c : connections)
            close(c);
    }
    int Listen = -1;
    int Stop[2] = {-1, -1};
    std::string Frames;
    std::thread Thread;
};

std::string StatusFrame(uint8_t node, const std::string& caller, NodeActivity activity = NodeActivity::Other) {
    ConsoleStatus status{};
    status.Node = node;
    status.Activity = activity;
    status.ActivitySince = static_cast<int64_t>(std::time(nullptr));
    status.DoorPid = static_cast<uint32_t>(getpid());
    status.TimeLeft = TimeLeftUnknown;
    status.Program = "fake";
    status.Caller = caller;
    std::string frame;
    EncodeStatus(frame, status);
    return frame;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A door whose limit of open files leaves it no descriptor for a console's connection: the connection stays queued
// and the socket readable, so the door says why once and tries again later instead of spinning on it; with the
// limit raised again the console is served.
TEST_F(ConsoleEndToEnd, AConsoleThatCannotBeTakenForWantOfDescriptorsIsToldOnceAndServedLater) {
    StartNode(false);
    ASSERT_TRUE(Door.WaitForError("nobody is attached", Timeout)) << Door.Errors();
    rlimit old{};
    ASSERT_EQ(prlimit(Door.Pid, RLIMIT_NOFILE, nullptr, &old), 0) << std::strerror(errno);
    rlimit low = old;
    low.rlim_cur = 0;
    while (fs::exists("/proc/" + std::to_string(Door.Pid) + "/fd/" + std::to_string(low.rlim_cur)))
        ++low.rlim_cur;
    ASSERT_EQ(prlimit(Door.Pid, RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);
    RawConsole console;
    ASSERT_TRUE(console.Connect(Socket, ConsoleMode::Watch));
    EXPECT_TRUE(Door.WaitForError("cannot take a console's connection: Too many open files", Timeout)) << Door.Errors();
    ASSERT_EQ(prlimit(Door.Pid, RLIMIT_NOFILE, &old, nullptr), 0) << std::strerror(errno);
    EXPECT_TRUE(console.WaitFor([](RawConsole& c) { return c.HaveScreen; }, Timeout)) << Door.Errors();
    EXPECT_TRUE(Door.WaitForError("takes consoles' connections again", Timeout)) << Door.Errors();
    EXPECT_EQ(Count(Door.Errors(), "cannot take a console's connection"), 1u) << Door.Errors();
    kill(Door.Pid, SIGTERM);
    EXPECT_EQ(Door.Wait(Timeout), 255);
}

constexpr uid_t StrangerUid = 12345;

TEST_F(ConsoleEndToEnd, TheConsoleRefusesAFolderOrADoorItCannotTrustAndSaysWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder and a door of another user";
    // A folder of another user's (the BBS's user, say): root's console looks in it and trusts that user's doors, but
    // not a door of a third user planted there.
    ASSERT_TRUE(fs::create_directory(Folder));
    ASSERT_EQ(chmod(Folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(Folder.c_str(), StrangerUid, StrangerUid), 0);
    {
        FakeDoor planted, owners;
        ASSERT_TRUE(planted.Start(Folder + "/node1.sock", StatusFrame(1, "Planted"), StrangerUid + 1, StrangerUid + 1));
        ASSERT_TRUE(owners.Start(Folder + "/node2.sock", StatusFrame(2, "Owners Caller"), StrangerUid, StrangerUid));
        for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"attach", "1"}}) {
            PtyProcess console;
            ASSERT_TRUE(StartConsole(console, args));
            EXPECT_EQ(console.Wait(Timeout), args[0] == "list" ? 0 : 1) << console.Output;
            EXPECT_NE(console.Output.find("node1.sock: refused"), std::string::npos) << console.Output;
            EXPECT_NE(console.Output.find("uid " + std::to_string(StrangerUid + 1)), std::string::npos)
                << console.Output;
            EXPECT_EQ(console.Output.find("Planted"), std::string::npos) << console.Output;
            if (args[0] == "list") {
                EXPECT_NE(console.Output.find("Owners Caller"), std::string::npos) << console.Output;
            }
        }
    }
    fs::remove(Folder + "/node1.sock");
    fs::remove(Folder + "/node2.sock");
    // Open to every user, the folder is not used at all.
    ASSERT_EQ(chmod(Folder.c_str(), 0707), 0);
    {
        PtyProcess console;
        ASSERT_TRUE(StartConsole(console, {"list"}));
        EXPECT_EQ(console.Wait(Timeout), 1) << console.Output;
        EXPECT_NE(console.Output.find("is not used: every user can write to it (mode 0707): chmod o-w"),
                  std::string::npos)
            << console.Output;
    }
    ASSERT_EQ(chmod(Folder.c_str(), 0700), 0);

    // The folder is the sysop's; the doors in it are not all to be trusted.
    ASSERT_EQ(chown(Folder.c_str(), 0, 0), 0);
    FakeDoor stranger, real, liar;
    ASSERT_TRUE(stranger.Start(Folder + "/node3.sock", StatusFrame(3, "Mallory"), StrangerUid, StrangerUid));
    ASSERT_TRUE(real.Start(Folder + "/node31.sock", StatusFrame(31, "Real Caller")));
    ASSERT_TRUE(liar.Start(Folder + "/node8.sock", StatusFrame(9, "Liar")));
    // node7.sock is a link to node 31's socket: node 7 is not running, whatever the link says.
    fs::create_symlink(Folder + "/node31.sock", Folder + "/node7.sock");
    PtyProcess list;
    ASSERT_TRUE(StartConsole(list, {"list"}));
    EXPECT_EQ(list.Wait(Timeout), 0) << list.Output;
    EXPECT_EQ(Count(list.Output, "Real Caller"), 1u) << list.Output;
    EXPECT_NE(list.Output.find("\n31 "), std::string::npos) << list.Output;
    EXPECT_EQ(list.Output.find("\n7 "), std::string::npos) << list.Output;
    EXPECT_EQ(list.Output.find("Mallory"), std::string::npos) << list.Output;
    EXPECT_EQ(list.Output.find("Liar"), std::string::npos) << list.Output;
    EXPECT_NE(list.Output.find("node3.sock: refused"), std::string::npos) << list.Output;
    EXPECT_NE(list.Output.find("uid " + std::to_string(StrangerUid)), std::string::npos) << list.Output;
    EXPECT_NE(list.Output.find("node8.sock: refused: the door there says it is node 9"), std::string::npos)
        << list.Output;

    struct Case {
        const char* Node;
        const char* Said;
    } cases[] = {{"7", "not a socket"}, {"3", "root or the folder's owner"}, {"8", "says it is node 9"}};
    for (const Case& c : cases) {
        PtyProcess attach;
        ASSERT_TRUE(StartConsole(attach, {"attach", c.Node}));
        EXPECT_EQ(attach.Wait(Timeout), 1) << c.Node << ": " << attach.Output;
        EXPECT_NE(attach.Output.find(c.Said), std::string::npos) << c.Node << ": " << attach.Output;
    }
}

TEST_F(ConsoleEndToEnd, EventsAndNotifyTellOfACallerWaitingAndTheCallersNameStaysHarmless) {
    // A caller's name with a shell's and a terminal's control in it: code page 437's glyph of ESC is the arrow.
    const std::string name = "Eve $(touch pwned);`id`\xE2\x86\x90[2J";
    // An event drops the control byte; a door already waiting when the console came is told from its status, which
    // shows it as '?'. Either is the name made harmless.
    const std::string dropped = "Eve $(touch pwned);`id`[2J", marked = "Eve $(touch pwned);`id`?[2J";
    PtyProcess set;
    ASSERT_TRUE(set.Start({WARDEN_BUILD_DIR "/nodefile", "set", Root + "/BBS/NODE1/TWDOOR.1", "UserName=" + name}));
    ASSERT_EQ(set.Wait(Timeout), 0) << set.Output;
    ASSERT_NO_FATAL_FAILURE(StartNode(true, false));
    PtyProcess events, notify;
    ASSERT_TRUE(events.Start({ConsoleProgram, "events"}, ConsoleEnv(), 200, 25, Root));
    ASSERT_TRUE(notify.Start({ConsoleProgram, "notify", "--", "/usr/bin/env"}, ConsoleEnv(), 200, 25, Root));

    ASSERT_TRUE(Caller.Dial(Port, Timeout));
    ASSERT_TRUE(events.ReadUntilContains("\"event\":\"waiting\"", Timeout)) << events.Output;
    ASSERT_TRUE(notify.ReadUntilContains("WARDEN_EVENT=waiting", Timeout)) << notify.Output;
    ASSERT_TRUE(notify.ReadUntilContains("WARDEN_TIME=", Timeout)) << notify.Output;
    size_t at = events.Output.find("{\"");
    Json line = Json::parse(events.Output.substr(at, events.Output.find('\n', at) - at), nullptr, false);
    ASSERT_TRUE(line.is_object()) << events.Output;
    EXPECT_EQ(events.Output.compare(at, 9, "{\"event\":"), 0) << "the kind of event leads the line";
    EXPECT_EQ(line.value("event", ""), "waiting");
    EXPECT_EQ(line.value("node", 0), 1);
    std::string caller = line.value("caller", "");
    EXPECT_TRUE(caller == dropped || caller == marked) << caller;
    EXPECT_EQ(line.value("line", ""), "listen 127.0.0.1:" + std::to_string(Port));
    EXPECT_GT(line.value("time", int64_t{0}), 0);
    EXPECT_NE(notify.Output.find("WARDEN_NODE=1\r\n"), std::string::npos) << notify.Output;
    EXPECT_TRUE(notify.Output.find("WARDEN_CALLER=" + dropped + "\r\n") != std::string::npos ||
                notify.Output.find("WARDEN_CALLER=" + marked + "\r\n") != std::string::npos)
        << notify.Output;
    EXPECT_NE(notify.Output.find("WARDEN_LINE=listen 127.0.0.1:"), std::string::npos) << notify.Output;

    // The caller hangs up: events tells the end; notify runs for nothing a sysop need hear of at once.
    close(Caller.Fd);
    Caller.Fd = -1;
    EXPECT_EQ(Door.Wait(Timeout), 0) << Door.Errors();
    ASSERT_TRUE(events.ReadUntilContains("\"event\":\"ended\"", Timeout)) << events.Output;
    EXPECT_NE(events.Output.find("\"event\":\"hung-up\""), std::string::npos) << events.Output;
    EXPECT_NE(events.Output.find("\"exit_code\":0"), std::string::npos) << events.Output;
    notify.Kill(SIGTERM);
    events.Kill(SIGTERM);
    EXPECT_EQ(notify.Wait(Timeout), 0);
    EXPECT_EQ(events.Wait(Timeout), 0);
    EXPECT_EQ(Count(notify.Output, "WARDEN_EVENT="), 1u) << notify.Output;
    EXPECT_EQ(events.Output.find('\x1B'), std::string::npos) << "a terminal's control reached the output";
    EXPECT_EQ(notify.Output.find("\x1B[2J"), std::string::npos);
    EXPECT_FALSE(fs::exists(Root + "/pwned")) << "a caller's name ran in a shell";
}

// events started while doors already do something: a caller who waits for the sysop (the holding screen or a
// pause prompt) is told as waiting, from the door's first Status; any other doing is not. Each door then tells
// one event of its own, after which its first Status has surely been read.
TEST_F(ConsoleEndToEnd, EventsStartedDuringAWaitSayWaitingForEachKindOfWait) {
    ASSERT_TRUE(fs::create_directory(Folder));
    ASSERT_EQ(chmod(Folder.c_str(), 0700), 0);
    struct Doing {
        uint8_t Node;
        NodeActivity Activity;
        bool Waits;
    };
    const Doing doings[] = {
        {1, NodeActivity::HoldingWaiting, true},
        {2, NodeActivity::PausePrompt, true},
        {3, NodeActivity::Chat, false},
        {4, NodeActivity::Other, false},
        {5, NodeActivity::WaitingForCaller, false},
    };
    std::vector<std::unique_ptr<FakeDoor>> doors;
    for (const Doing& d : doings) {
        std::string frames = StatusFrame(d.Node, "Bob", d.Activity);
        EncodeEvent(frames, ConsoleEvent{ConsoleEventKind::CallerHungUp, d.Node, 0,
                                         static_cast<int64_t>(std::time(nullptr)), "Bob", "local"});
        doors.push_back(std::make_unique<FakeDoor>());
        ASSERT_TRUE(doors.back()->Start(Folder + "/node" + std::to_string(d.Node) + ".sock", frames));
    }
    PtyProcess events;
    ASSERT_TRUE(events.Start({ConsoleProgram, "events"}, ConsoleEnv(), 200, 25, Root));
    for (const Doing& d : doings) {
        std::string hungUp = "{\"event\":\"hung-up\",\"node\":" + std::to_string(d.Node) + ",";
        EXPECT_TRUE(events.ReadUntilContains(hungUp, Timeout)) << hungUp << "\n" << events.Output;
    }
    events.Kill(SIGTERM);
    EXPECT_EQ(events.Wait(Timeout), 0);
    for (const Doing& d : doings) {
        std::string waiting = "{\"event\":\"waiting\",\"node\":" + std::to_string(d.Node) + ",";
        EXPECT_EQ(Count(events.Output, waiting), d.Waits ? 1u : 0u)
            << "node " << int{d.Node} << " doing " << int(d.Activity) << "\n"
            << events.Output;
    }
}

TEST_F(ConsoleEndToEnd, NotifyEndsAProgramThatHangsAndGoesOnWithTheNextEvent) {
    ASSERT_TRUE(fs::create_directory(Folder));
    ASSERT_EQ(chmod(Folder.c_str(), 0700), 0);
    auto events = [](uint8_t node, std::initializer_list<ConsoleEventKind> kinds) {
        std::string frames = StatusFrame(node, "Bob");
        for (ConsoleEventKind kind : kinds)
            EncodeEvent(frames, ConsoleEvent{kind, node, 0, static_cast<int64_t>(std::time(nullptr)), "Bob", "local"});
        return frames;
    };
    FakeDoor five, six;
    ASSERT_TRUE(five.Start(
        Folder + "/node5.sock",
        events(5, {ConsoleEventKind::CallerWaiting, ConsoleEventKind::CallerHungUp, ConsoleEventKind::CallerPaged})));
    ASSERT_TRUE(six.Start(Folder + "/node6.sock", events(6, {ConsoleEventKind::CallerWaiting})));
    PtyProcess notify;
    ASSERT_TRUE(notify.Start({ConsoleProgram, "notify", "--timeout", "1", "--", "/bin/sh", "-c",
                              "echo \"ran $WARDEN_EVENT $WARDEN_NODE\"; exec sleep 600"},
                             ConsoleEnv(), 200, 25, Root));
    for (const char* text : {"ran waiting 5", "ran waiting 6", "still runs after 1 s", "ran paged 5"})
        EXPECT_TRUE(notify.ReadUntilContains(text, Timeout)) << text << "\n" << notify.Output;
    EXPECT_EQ(notify.Output.find("hung-up"), std::string::npos) << notify.Output;
    notify.Kill(SIGTERM);
    EXPECT_EQ(notify.Wait(Timeout), 0) << notify.Output;

    // A program still in its time when notify ends is ended with it.
    PtyProcess again;
    ASSERT_TRUE(again.Start({ConsoleProgram, "notify", "--", "/bin/sh", "-c", "echo \"pid $$.\"; exec sleep 600"},
                            ConsoleEnv(), 200, 25, Root));
    ASSERT_TRUE(again.ReadUntil(
        [](const std::string& out) { return out.find(".", out.find("pid ")) != std::string::npos; }, Timeout))
        << again.Output;
    size_t at = again.Output.find("pid ") + 4;
    pid_t program = std::stoi(again.Output.substr(at));
    again.Kill(SIGTERM);
    EXPECT_EQ(again.Wait(Timeout), 0) << again.Output;
    auto gone = [program] {
        std::ifstream stat("/proc/" + std::to_string(program) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    for (int waited = 0; !gone() && waited < Timeout; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone()) << "the program outlived notify";
    if (!gone()) kill(program, SIGKILL);
}

// A program that ends on SIGTERM while its child ignores it: the child must not outlive the program's end by notify,
// whether the time bound or notify's own end ended it.
TEST_F(ConsoleEndToEnd, NotifyEndsTheWholeGroupOfAProgramItEnds) {
    ASSERT_TRUE(fs::create_directory(Folder));
    ASSERT_EQ(chmod(Folder.c_str(), 0700), 0);
    std::string frames = StatusFrame(5, "Bob");
    EncodeEvent(frames, ConsoleEvent{ConsoleEventKind::CallerWaiting, 5, 0, static_cast<int64_t>(std::time(nullptr)),
                                     "Bob", "local"});
    FakeDoor five;
    ASSERT_TRUE(five.Start(Folder + "/node5.sock", frames));
    const std::string program = "sh -c \"trap '' TERM; echo \\\"child \\$\\$.\\\"; exec sleep 600\" & wait";
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
        const char* Said; // what notify says before the child must be gone
    };
    const Case cases[] = {
        {"past its time", {"--timeout", "1"}, "still runs after 1 s"},
        {"when notify ends", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> argv = {ConsoleProgram, "notify"};
        argv.insert(argv.end(), c.Options.begin(), c.Options.end());
        argv.insert(argv.end(), {"--", "/bin/sh", "-c", program});
        PtyProcess notify;
        ASSERT_TRUE(notify.Start(argv, ConsoleEnv(), 200, 25, Root));
        ASSERT_TRUE(notify.ReadUntil(
            [](const std::string& out) { return out.find(".", out.find("child ")) != std::string::npos; }, Timeout))
            << notify.Output;
        pid_t child = std::stoi(notify.Output.substr(notify.Output.find("child ") + 6));
        int childFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        ASSERT_GE(childFd, 0) << std::strerror(errno);
        if (c.Said)
            EXPECT_TRUE(notify.ReadUntilContains(c.Said, Timeout)) << notify.Output;
        else
            notify.Kill(SIGTERM);
        pollfd gone{childFd, POLLIN, 0};
        EXPECT_EQ(poll(&gone, 1, Timeout), 1) << "the program's child outlived it\n" << notify.Output;
        kill(child, SIGKILL);
        close(childFd);
        notify.Kill(SIGTERM);
        EXPECT_EQ(notify.Wait(Timeout), 0) << notify.Output;
    }
}

TEST_F(ConsoleEndToEnd, TheConsolesLineSpansTheTerminalAndAWatcherIn80x25IsToldItOnlyWatches) {
    StartNode(false);
    PtyProcess wide;
    ASSERT_TRUE(wide.Start({ConsoleProgram, "attach", "1"}, ConsoleEnv(), 132, 26));
    EXPECT_TRUE(wide.ReadUntilContains("Ctrl-] leaves", Timeout)) << wide.Output;
    PtyProcess second;
    ASSERT_TRUE(StartConsole(second, {"attach", "1"}, 25));
    RenderedTerminal shown(second);
    EXPECT_TRUE(shown.WaitFor(
        [](RenderedTerminal& t) {
            std::string row = t.Rendered->RowText(25);
            // The door's notice names the holder; the line ends with the watcher's role and the way out.
            return row.find("held by root") != std::string::npos &&
                   row.find("watching | Ctrl-] leaves") != std::string::npos;
        },
        Timeout))
        << shown.Dump();
    // The holder leaves: in 80 columns the watcher's line still ends with who holds the keyboard and the way out.
    wide.Send(DetachKeyText);
    EXPECT_EQ(wide.Wait(Timeout), 0);
    EXPECT_TRUE(shown.WaitFor(
        [](RenderedTerminal& t) {
            return t.Rendered->RowText(25).find("nobody holds the keyboard | Ctrl-] leaves") != std::string::npos;
        },
        Timeout))
        << shown.Dump();
    second.Send(DetachKeyText);
    EXPECT_EQ(second.Wait(Timeout), 0);
    kill(Door.Pid, SIGTERM);
    EXPECT_EQ(Door.Wait(Timeout), 255);
}

TEST_F(ConsoleEndToEnd, ListSaysWhenANodeRunsTwice) {
    StartNode(false);
    HeadlessProcess again;
    Environment env = {{"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", Root}, {"DOOR_CONSOLE_DIR", Folder}};
    ASSERT_TRUE(again.Start({WARDEN_BUILD_DIR "/warden", "1"}, env, Root + "/again.err"));
    ASSERT_TRUE(again.WaitForError("second door", Timeout)) << again.Errors();
    ASSERT_TRUE(WaitForPathToExist(Folder + "/node1." + std::to_string(again.Pid) + ".sock", Timeout))
        << again.Errors();
    PtyProcess list;
    ASSERT_TRUE(StartConsole(list, {"list"}));
    EXPECT_EQ(list.Wait(Timeout), 0);
    EXPECT_NE(list.Output.find("node 1 runs twice: 2 doors serve it"), std::string::npos) << list.Output;
    EXPECT_NE(list.Output.find("node1." + std::to_string(again.Pid) + ".sock"), std::string::npos) << list.Output;
    kill(again.Pid, SIGTERM);
    kill(Door.Pid, SIGTERM);
    again.Wait(Timeout);
    EXPECT_EQ(Door.Wait(Timeout), 255);
}

// Connections to a socket that nobody accepts, made until its queue is full; their number (the door's queue holds
// 17), or -1 when it never filled.
int FillQueue(const std::string& path, std::vector<int>& held) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (int made = 0; made < 64; ++made) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            int error = errno;
            close(fd);
            return error == EAGAIN ? made : -1;
        }
        held.push_back(fd);
    }
    return -1;
}

// A door stopped (SIGSTOP, as a debugger or a frozen cgroup stops it) with its socket's queue full, beside two live
// nodes: every client goes on with the live ones and says that the stopped one does not answer.
TEST_F(ConsoleEndToEnd, AStoppedDoorWithAFullQueueHoldsUpNoClient) {
    // Nodes 2 and 3 share node 1's records, each under its own number.
    fs::copy_file(Root + "/BBS/CONFIG.1", Root + "/BBS/CONFIG.2");
    fs::copy_file(Root + "/BBS/CONFIG.1", Root + "/BBS/CONFIG.3");
    fs::copy_file(Root + "/BBS/NODE1/TWDOOR.1", Root + "/BBS/NODE1/TWDOOR.2");
    fs::copy_file(Root + "/BBS/NODE1/TWDOOR.1", Root + "/BBS/NODE1/TWDOOR.3");
    ASSERT_NO_FATAL_FAILURE(StartNode(false));
    HeadlessProcess live[2];
    Environment env = {{"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", Root}, {"DOOR_CONSOLE_DIR", Folder}};
    for (int n = 2; n <= 3; ++n) {
        std::string node = std::to_string(n);
        ASSERT_TRUE(live[n - 2].Start({WARDEN_BUILD_DIR "/warden", node}, env, Root + "/door" + node + ".err"));
        ASSERT_TRUE(WaitForPathToExist(Folder + "/node" + node + ".sock", Timeout)) << live[n - 2].Errors();
    }
    // Node 1 is stopped once its holding screen waits, and its queue filled.
    RawConsole first;
    ASSERT_TRUE(first.Connect(Socket, ConsoleMode::Watch));
    ASSERT_TRUE(first.WaitFor(Waiting, Timeout));
    ASSERT_EQ(kill(Door.Pid, SIGSTOP), 0);
    std::vector<int> held;
    EXPECT_GT(FillQueue(Socket, held), 0) << "the stopped door's queue never filled";
    struct Resume {
        pid_t Pid;
        std::vector<int>& Held;
        ~Resume() {
            for (int fd : Held)
                close(fd);
            kill(Pid, SIGCONT);
        }
    } resume{Door.Pid, held};

    PtyProcess list;
    ASSERT_TRUE(StartConsole(list, {"list"}));
    EXPECT_EQ(list.Wait(Timeout), 0) << "list waited on the stopped door\n" << list.Output;
    EXPECT_NE(list.Output.find("\n1    (no answer: its socket's queue is full"), std::string::npos) << list.Output;
    for (const char* row : {"\n2    warden", "\n3    warden"})
        EXPECT_NE(list.Output.find(row), std::string::npos) << row << "\n" << list.Output;

    PtyProcess events, notify;
    ASSERT_TRUE(events.Start({ConsoleProgram, "events"}, ConsoleEnv(), 200, 25, Root));
    ASSERT_TRUE(notify.Start({ConsoleProgram, "notify", "--", "/bin/sh", "-c", "echo \"ran $WARDEN_NODE.\""},
                             ConsoleEnv(), 200, 25, Root));
    for (const char* text : {"\"event\":\"waiting\",\"node\":2", "\"event\":\"waiting\",\"node\":3",
                             "node1.sock: does not answer: its socket's queue is full"})
        EXPECT_TRUE(events.ReadUntilContains(text, Timeout)) << text << "\n" << events.Output;
    for (const char* text : {"ran 2.", "ran 3."})
        EXPECT_TRUE(notify.ReadUntilContains(text, Timeout)) << text << "\n" << notify.Output;

    PtyProcess attach;
    ASSERT_TRUE(StartConsole(attach, {"attach", "1"}));
    EXPECT_EQ(attach.Wait(Timeout), 1) << attach.Output;
    EXPECT_NE(attach.Output.find("node 1 does not answer"), std::string::npos) << attach.Output;
    notify.Kill(SIGTERM);
    events.Kill(SIGTERM);
    EXPECT_EQ(notify.Wait(Timeout), 0) << notify.Output;
    EXPECT_EQ(events.Wait(Timeout), 0) << events.Output;
}

// The README's recipe for a second sysop, as written: the doors run as the BBS's user (here the machine's user
// nobody, of its group) with DOOR_CONSOLE_GROUP naming that group, in the user's and the group's folder, mode 0750;
// a sysop of another user in the group lists them with DOOR_CONSOLE_GROUP set too, and without it is told, by name,
// whose the folder is and what to set. Root needs none of it.
TEST_F(ConsoleEndToEnd, ASecondSysopInTheBbsGroupReachesTheDoorsAsTheReadmeSays) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door and the console as other users";
    passwd* bbs = getpwnam("nobody");
    if (!bbs) GTEST_SKIP() << "this machine has no user nobody";
    std::string user = bbs->pw_name, group = GroupName(bbs->pw_gid);
    std::string uid = std::to_string(bbs->pw_uid), gid = std::to_string(bbs->pw_gid);
    ASSERT_EQ(std::system(("chown -R " + uid + ":" + gid + " '" + Root + "' && chmod 0755 '" + Root + "'").c_str()), 0);
    ASSERT_TRUE(fs::create_directory(Folder));
    ASSERT_EQ(chown(Folder.c_str(), bbs->pw_uid, bbs->pw_gid), 0);
    ASSERT_EQ(chmod(Folder.c_str(), 0750), 0);
    Environment env = {
        {"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", Root}, {"DOOR_CONSOLE_DIR", Folder}, {"DOOR_CONSOLE_GROUP", group}};
    ASSERT_TRUE(
        Door.Start({"setpriv", "--reuid=" + uid, "--regid=" + gid, "--clear-groups", WARDEN_BUILD_DIR "/warden", "1"},
                   env, Root + "/door.err"));
    ASSERT_TRUE(WaitForPathToExist(Socket, Timeout)) << Door.Errors();

    const std::vector<std::string> sysop = {"setpriv",         "--reuid=12345", "--regid=12345",
                                            "--groups=" + gid, ConsoleProgram,  "list"};
    PtyProcess member;
    ASSERT_TRUE(member.Start(sysop, {{"DOOR_CONSOLE_DIR", Folder}, {"DOOR_CONSOLE_GROUP", group}}, 80, 25));
    EXPECT_EQ(member.Wait(Timeout), 0) << member.Output;
    EXPECT_NE(member.Output.find("Sample Caller"), std::string::npos) << member.Output;
    PtyProcess unset;
    ASSERT_TRUE(unset.Start(sysop, {{"DOOR_CONSOLE_DIR", Folder}}, 80, 25));
    EXPECT_EQ(unset.Wait(Timeout), 1) << unset.Output;
    EXPECT_NE(unset.Output.find("it belongs to the user " + user), std::string::npos) << unset.Output;
    EXPECT_NE(unset.Output.find("DOOR_CONSOLE_GROUP=" + group), std::string::npos) << unset.Output;
    PtyProcess root;
    ASSERT_TRUE(StartConsole(root, {"list"}));
    EXPECT_EQ(root.Wait(Timeout), 0) << root.Output;
    EXPECT_NE(root.Output.find("Sample Caller"), std::string::npos) << root.Output;
    kill(Door.Pid, SIGTERM);
    EXPECT_EQ(Door.Wait(Timeout), 255) << Door.Errors();
}

// list names the folder it looked in, keeps every column straight whatever its texts' lengths, and with no door
// there says where this machine's doors answer (here the user's default folder, $XDG_RUNTIME_DIR/warden).
TEST_F(ConsoleEndToEnd, ListNamesItsFolderKeepsItsColumnsAndSaysWhereTheDoorsAre) {
    Folder = Root + "/warden";
    Socket = Folder + "/node1.sock";
    ASSERT_NO_FATAL_FAILURE(StartNode(true));
    RawConsole holder, watcher;
    ASSERT_TRUE(holder.Connect(Socket, ConsoleMode::Attach));
    ASSERT_TRUE(watcher.Connect(Socket, ConsoleMode::Watch));
    ASSERT_TRUE(holder.WaitFor([](RawConsole& c) { return c.Status.Consoles == 2; }, Timeout));

    PtyProcess list;
    ASSERT_TRUE(StartConsole(list, {"list"}));
    EXPECT_EQ(list.Wait(Timeout), 0);
    EXPECT_NE(list.Output.find("the doors in " + Folder + ":"), std::string::npos) << list.Output;
    size_t header = list.Output.find("NODE");
    ASSERT_NE(header, std::string::npos) << list.Output;
    std::string head = list.Output.substr(header, list.Output.find('\n', header) - header);
    size_t row = list.Output.find("\n1 ", header);
    ASSERT_NE(row, std::string::npos) << list.Output;
    std::string node = list.Output.substr(row + 1, list.Output.find('\n', row + 1) - row - 1);
    for (const char* column : {"SYSOP", "DOING"}) {
        size_t at = head.find(column);
        ASSERT_LT(at, node.size()) << list.Output;
        EXPECT_TRUE(at == 0 || node[at - 1] == ' ') << column << " starts inside a text:\n" << list.Output;
    }
    EXPECT_EQ(node.substr(head.find("SYSOP"), 24), "2 consoles (root types) ") << list.Output;
    EXPECT_EQ(node.substr(head.find("DOING"), 14), "holding screen") << list.Output;

    // Another folder, empty or missing: no table, but where the doors are and how to list them.
    std::string empty = Root + "/empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    for (const std::string& folder : {empty, Root + "/missing"}) {
        PtyProcess elsewhere;
        ASSERT_TRUE(elsewhere.Start({ConsoleProgram, "list"},
                                    {{"DOOR_CONSOLE_DIR", folder}, {"XDG_RUNTIME_DIR", Root}, {"LC_ALL", "C.UTF-8"}},
                                    80, 25));
        EXPECT_EQ(elsewhere.Wait(Timeout), 0) << elsewhere.Output;
        EXPECT_NE(elsewhere.Output.find(folder), std::string::npos) << elsewhere.Output;
        EXPECT_NE(elsewhere.Output.find("1 door answers in " + Folder + ": DOOR_CONSOLE_DIR=" + Folder +
                                        " warden-console list"),
                  std::string::npos)
            << elsewhere.Output;
    }
}

// A browser of the panel, reduced to its WebSocket: every message the panel sends it, as JSON.
struct PanelBrowser {
    boost::asio::io_context Io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> Ws{Io};
    bool Open(int port, const std::string& token) {
        boost::system::error_code ec;
        Ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
        if (ec) return false;
        // Bounded reads: a panel that stops talking fails the test instead of hanging it.
        timeval wait{Timeout / 1000, 0};
        setsockopt(Ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        Ws.handshake("127.0.0.1:" + std::to_string(port), "/ws?token=" + token, ec);
        return !ec;
    }
    // Reads messages until one is of type t for node n; a null JSON when none comes.
    Json WaitFor(const std::string& t, int n) {
        for (;;) {
            boost::beast::flat_buffer buffer;
            boost::system::error_code ec;
            Ws.read(buffer, ec);
            if (ec) return Json();
            Json message = Json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
            if (message.is_object() && message.value("t", "") == t && message.value("n", 0) == n) return message;
        }
    }
};

TEST_F(ConsoleEndToEnd, ThePanelKeepsTheExitCodeOfADoorThatEndedWhileAWriteToItFailed) {
    ASSERT_TRUE(fs::create_directory(Folder));
    ASSERT_EQ(chmod(Folder.c_str(), 0700), 0);
    // The door is the test's own socket, so that the order of what it sends and when it closes is exact.
    std::string path = Folder + "/node5.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    PtyProcess panel;
    ASSERT_TRUE(panel.Start({WARDEN_BUILD_DIR "/warden-panel", "--port", "0", "--token-folder", Root + "/panel"},
                            {{"DOOR_CONSOLE_DIR", Folder}}, 200, 25));
    ASSERT_TRUE(panel.ReadUntil(
        [](const std::string& out) {
            size_t at = out.find("?token=");
            return at != std::string::npos && out.find('\n', at) != std::string::npos;
        },
        Timeout))
        << panel.Output;
    size_t at = panel.Output.find("http://");
    std::string link = panel.Output.substr(at, panel.Output.find_first_of("\r\n", at) - at);
    std::string token = link.substr(link.find("token=") + 6);
    int port = std::stoi(link.substr(link.rfind(':') + 1));

    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, Timeout), 1) << "the panel never connected";
    int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(door, 0);
    char hello[512];
    pollfd said{door, POLLIN, 0};
    ASSERT_EQ(poll(&said, 1, Timeout), 1);
    ASSERT_GT(read(door, hello, sizeof hello), 0);
    std::string first;
    EncodeRole(first, ConsoleRole::Watcher);
    first += StatusFrame(5, "Bob");
    ASSERT_EQ(send(door, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    PanelBrowser browser;
    ASSERT_TRUE(browser.Open(port, token));
    ASSERT_TRUE(browser.WaitFor("status", 5).is_object()) << panel.Output;

    // While the panel is stopped the door makes it the holder (which it answers with a Release, no browser having
    // asked), sends more than one read of the panel's takes, ends and closes: the Release then fails, and the End
    // waits behind it in the panel's socket.
    ASSERT_EQ(kill(panel.Pid, SIGSTOP), 0);
    std::string last;
    EncodeRole(last, ConsoleRole::Holder);
    last += StatusFrame(5, "Bob");
    ConsoleScreen screen{};
    screen.Mode = 3;
    for (int i = 0; i < 6; ++i)
        EncodeScreen(last, screen);
    EncodeEnd(last, 7);
    ASSERT_GT(last.size(), size_t{16384});
    ASSERT_EQ(send(door, last.data(), last.size(), MSG_NOSIGNAL), static_cast<ssize_t>(last.size()));
    close(door);
    ASSERT_EQ(kill(panel.Pid, SIGCONT), 0);
    Json ended = browser.WaitFor("ended", 5);
    ASSERT_TRUE(ended.is_object()) << panel.Output;
    EXPECT_EQ(ended.value("exit", -1), 7) << panel.Output;
    panel.ReadUntil([](const std::string&) { return false; }, 100);
    EXPECT_EQ(panel.Output.find("node 5: Broken pipe"), std::string::npos) << panel.Output;
    panel.Kill(SIGTERM);
    panel.Wait(Timeout);
    close(listener);
}

// --help and --version answer on standard output and end the program with 0; a wrong command line is told on
// standard error with the usage and code 2.
TEST(ConsoleProgram, AnswersHelpAndVersion) {
    struct Case {
        const char* Arguments;
        const char* Starts; // of standard output
        int Code;
    } cases[] = {{"--help", "usage: warden-console list\n", 0},
                 {"--version", "warden-console (Warden door kit) " WARDEN_VERSION "\n", 0},
                 {"attach 0", "", 2},
                 {"notify --timeout 0 -- /bin/true", "", 2},
                 {"notify /bin/true", "", 2}};
    for (const Case& c : cases) {
        std::string command = ShellProgram(ConsoleProgram) + " " + c.Arguments + " 2>/dev/null </dev/null";
        std::string out;
        int status;
        ASSERT_TRUE(RunCommand(command, out, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.Code) << c.Arguments << ": " << status;
        EXPECT_EQ(out.substr(0, std::string(c.Starts).size()), c.Starts) << c.Arguments << ": " << out;
        if (c.Code != 0) {
            EXPECT_EQ(out, "") << c.Arguments;
        }
    }
}

} // namespace
