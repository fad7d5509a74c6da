// The node's console socket inside the virtual PC: the folder and name it will and will not use, the keyboard's
// one holder among watchers, a console that stops reading, and the end told with the exit code.
#include "platform/frontends/ConsoleSocket.h"
#include "platform/core/Exit.h"
#include "platform/core/Idle.h"
#include "platform/core/NodeStatus.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/Video.h"
#include "platform/frontends/Sysop.h"
#include "sysop/client/ConsoleLink.h"
#include "tests/support/ConsoleBench.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/VirtualPc.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A socket bound at path: listening (a live door) or closed at once (a door that died and left it).
int BindAt(const std::string& path, bool listening) {
    // A -1 result has two meanings: the bind failed, or the socket was meant to be dead and is
    // already closed. A caller that wants a live socket can therefore check for a descriptor of 0
    // or more, as the live door test does.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array, so the path and its terminating zero must fit in it; a
    // scratch folder with a long name would break this helper.
    std::strcpy(address.sun_path, path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    if (listening) {
        // Nobody calls accept on this descriptor. The kernel completes a connection from the
        // backlog by itself, which is enough for a probe to find the socket alive.
        listen(fd, 1);
        return fd;
    }
    // Closing a Unix socket does not unlink its name. The file stays behind and a connection to it
    // is refused, just as after a door that died.
    close(fd);
    return -1;
}

// Each test gets its own scratch Root, and DOOR_CONSOLE_DIR points to a folder beneath it that
// SetUp does not create. A test that needs the folder beforehand makes it and sets its mode
// itself; otherwise opening the socket has to make it.
class ConsoleSocketTest : public VirtualPcTest {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        Root = MakeScratchDir("console-socket");
        Folder = Root + "/con";
        const char* before = std::getenv("DOOR_CONSOLE_DIR");
        // The value is copied before setenv runs, because the pointer from getenv may not outlive
        // a change to the environment. An empty copy stands for a variable that was not set, and
        // TearDown then unsets it.
        Before = before ? before : "";
        setenv("DOOR_CONSOLE_DIR", Folder.c_str(), 1);
        // A console group inherited from the tester's shell could change the answer for the
        // group-writable folder, so the tests start without one.
        unsetenv("DOOR_CONSOLE_GROUP");
    }
    void TearDown() override {
        // Tests that closed the socket themselves come through here as well, so ConsoleSocketClose
        // has to accept a call with nothing open. It runs while the folder and the variable are
        // still in place.
        ConsoleSocketClose();
        if (Before.empty())
            unsetenv("DOOR_CONSOLE_DIR");
        else
            setenv("DOOR_CONSOLE_DIR", Before.c_str(), 1);
        fs::remove_all(Root);
    }
    // The tests drive the door's host service by hand. What a console sends is acted on in these
    // rounds, so a check made before a Pump would see the state from before the message.
    void Pump(int rounds = 4) {
        for (int i = 0; i < rounds; ++i)
            ServiceHost(0);
    }
    // Connects and says hello; the door's answers are taken after a few rounds of its host service.
    void Connect(RawConsole& c, ConsoleMode mode, uint8_t flags = 0, const std::string& label = "test") {
        // A fatal assertion in a helper returns from the helper alone. After a failed connection
        // the test is marked as failed but its body goes on, so later failures may merely follow
        // from this one.
        ASSERT_TRUE(c.Connect(Folder + "/node1.sock", mode, flags, label)) << std::strerror(errno);
        Pump();
        c.Take();
    }
    // On return this console's Role, Status and messages reflect the door's answer. Other consoles
    // affected by the frame still have theirs unread and need a Take of their own.
    void Send(RawConsole& c, const std::string& frame) {
        ASSERT_TRUE(SendAll(c.Link, frame));
        Pump();
        c.Take();
    }
    std::string Root, Folder, Before;
};

// Each case plants something in the file system, tries to open node 1, and then looks at what is
// left. A refusal alone is not enough: what was planted must also have been left as the case
// expects.
TEST_F(ConsoleSocketTest, UsesOnlyAPrivateFolderAndNeverFollowsALink) {
    struct Case {
        const char* Name;
        std::function<void(const std::string& root, const std::string& folder)> Plant;
        bool Opens;
        std::function<bool(const std::string& root, const std::string& folder)> After;
    };
    // symlink_status looks at the link itself. A plain status call would follow it and report on
    // the target, or on nothing when the link dangles.
    auto isLink = [](const std::string& p) { return fs::is_symlink(fs::symlink_status(p)); };
    const Case cases[] = {
        {"a new folder is made private", [](auto&, auto&) {}, true,
         [](auto&, const std::string& f) {
             struct stat st {};
             // The mask drops the file type bits so that the modes compare exactly: 0700 for the
             // folder and 0600 for the socket. The same buffer serves both stat calls, which works
             // because the folder's checks are finished before the second call overwrites it.
             return stat(f.c_str(), &st) == 0 && (st.st_mode & 0777) == 0700 &&
                    stat((f + "/node1.sock").c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_mode & 0777) == 0600;
         }},
        {"a world-writable folder is refused",
         [](auto&, const std::string& f) {
             fs::create_directory(f);
             // The mode is set in a separate step because the umask applies to create_directory:
             // with a umask of 022 the folder would come out as 0755 and the case would not test a
             // world-writable one.
             chmod(f.c_str(), 0777);
         },
         false, [](auto&, const std::string& f) { return !fs::exists(f + "/node1.sock"); }},
        {"a group-writable folder is refused without the console group",
         [](auto&, const std::string& f) {
             fs::create_directory(f);
             chmod(f.c_str(), 0770);
         },
         false, [](auto&, const std::string& f) { return !fs::exists(f + "/node1.sock"); }},
        {"a folder that is a symbolic link is not followed",
         [](const std::string& r, const std::string& f) {
             fs::create_directory(r + "/real");
             // The target is as private as a folder may be, so the refusal can come from nothing
             // but the link.
             chmod((r + "/real").c_str(), 0700);
             fs::create_directory_symlink(r + "/real", f);
         },
         false, [](const std::string& r, auto&) { return !fs::exists(r + "/real/node1.sock"); }},
        {"a symbolic link at the socket's name is left alone",
         [](const std::string& r, const std::string& f) {
             fs::create_directory(f);
             chmod(f.c_str(), 0700);
             // The link dangles on purpose. Whatever appears at elsewhere.sock afterwards can only
             // have been made through the link.
             fs::create_symlink(r + "/elsewhere.sock", f + "/node1.sock");
         },
         false,
         [&isLink](const std::string& r, const std::string& f) {
             return isLink(f + "/node1.sock") && !fs::exists(fs::symlink_status(r + "/elsewhere.sock"));
         }},
        {"a file at the socket's name is left alone",
         [](auto&, const std::string& f) {
             fs::create_directory(f);
             chmod(f.c_str(), 0700);
             // The two bytes make it an ordinary file, which must not be mistaken for a leftover
             // socket and unlinked. The check afterwards is that a regular file still has the
             // name.
             WriteBytes(f + "/node1.sock", Bytes{1, 2});
         },
         false, [](auto&, const std::string& f) { return fs::is_regular_file(f + "/node1.sock"); }},
        {"a dead door's socket is replaced",
         [](auto&, const std::string& f) {
             fs::create_directory(f);
             chmod(f.c_str(), 0700);
             // The result is not looked at, since BindAt gives -1 for a dead socket even when it
             // was planted properly.
             BindAt(f + "/node1.sock", false);
         },
         true,
         [](auto&, const std::string& f) {
             // The existence of the name would prove nothing, as the dead socket had it too. A
             // connection that succeeds shows that a listening socket has replaced it.
             ConsoleLink l;
             bool ok = ConnectNode(l, f + "/node1.sock");
             CloseLink(l);
             return ok;
         }},
    };
    for (const Case& c : cases) {
        // Removing Root takes the folder, links and modes of the previous case with it. Only Root
        // is made again, so the first case really finds no console folder.
        fs::remove_all(Root);
        fs::create_directories(Root);
        c.Plant(Root, Folder);
        EXPECT_EQ(ConsoleSocketOpen(1), c.Opens) << c.Name;
        EXPECT_TRUE(c.After(Root, Folder)) << c.Name;
        // This also runs after the cases that were refused, when no socket was opened.
        ConsoleSocketClose();
    }
}

TEST_F(ConsoleSocketTest, ALiveDoorsSocketIsKeptAndTheSecondDoorServesItsOwnBesideIt) {
    fs::create_directory(Folder);
    chmod(Folder.c_str(), 0700);
    // This descriptor plays the first door: it listens but answers no protocol. That is enough for
    // the second door to leave the name alone and to count it.
    int live = BindAt(Folder + "/node1.sock", true);
    ASSERT_GE(live, 0);
    ASSERT_TRUE(ConsoleSocketOpen(1)) << "a second call on a running node was left without a console";
    ConsoleLink l;
    EXPECT_TRUE(ConnectNode(l, Folder + "/node1.sock")) << "the live socket was taken away";
    CloseLink(l);
    // The second door adds its process number to the name: process 4321 serving node 1 would use
    // node1.4321.sock.
    const std::string own = Folder + "/node1." + std::to_string(getpid()) + ".sock";
    ASSERT_TRUE(fs::exists(fs::symlink_status(own)));
    RawConsole both;
    // The fixture's Connect has node1.sock built in, which here belongs to the other door, so the
    // console is connected and pumped by hand.
    ASSERT_TRUE(both.Connect(own, ConsoleMode::Query));
    Pump();
    both.Take();
    EXPECT_EQ(both.Status.Node, 1) << "the node comes from the status, not from the name";
    EXPECT_EQ(both.Status.Doors, 2) << "both doors of the node are counted";
    // The other door ends (its socket no longer answers): this one is the node's only door again.
    close(live);
    // A new connection is needed because a query is answered once and then closed. The file
    // node1.sock is still in the folder, so a count of 1 shows that doors are counted by whether
    // they answer, not by their names.
    RawConsole alone;
    ASSERT_TRUE(alone.Connect(own, ConsoleMode::Query));
    Pump();
    alone.Take();
    EXPECT_EQ(alone.Status.Doors, 1);
}

// The first argument decides whether a socket can open early: "3" gives node3.sock and "255" gives
// node255.sock, while "256", "0" and "x1" open nothing and leave the matter until the node is
// known.
TEST_F(ConsoleSocketTest, TheSocketOpensFromTheDoorsFirstArgumentBeforeTheKitReadsIt) {
    struct Case {
        const char* Name;
        std::vector<std::string> Argv;
        const char* Socket; // nullptr: none opens until the kit knows the node
    };
    const Case cases[] = {
        {"a node number", {"warden", "3"}, "node3.sock"},
        {"the highest node", {"warden", "255"}, "node255.sock"},
        {"no argument", {"warden"}, nullptr},
        {"not a number", {"warden", "x1"}, nullptr},
        {"over the last node", {"warden", "256"}, nullptr},
        {"node 0", {"warden", "0"}, nullptr},
    };
    for (const Case& c : cases) {
        // The pointers refer to the strings inside the case, which outlive the call; the loop
        // takes them by reference because pointers into copies would dangle. The closing null is
        // part of argv but is not counted in argc.
        std::vector<char*> argv;
        for (const std::string& a : c.Argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ConsoleSocketEnable(static_cast<int>(c.Argv.size()), argv.data());
        // is_empty throws for a folder that does not exist, so existence is asked first. A folder
        // left from an earlier case is allowed as long as nothing is in it.
        bool any = fs::exists(Folder) && !fs::is_empty(Folder);
        if (c.Socket)
            EXPECT_TRUE(fs::exists(fs::symlink_status(Folder + "/" + c.Socket))) << c.Name;
        else
            EXPECT_FALSE(any) << c.Name;
        // Closing must remove the socket's name. If node255.sock stayed behind, the next case,
        // which expects an empty folder, would fail.
        ConsoleSocketClose();
    }

    // A console that connected while the line waited for its caller stays connected once the kit reads the node.
    std::vector<std::string> args{"warden", "1"};
    char* argv[] = {args[0].data(), args[1].data(), nullptr};
    // From here on the node is known from the argument alone, so node1.sock exists and the
    // fixture's Connect can reach it before SetNodeNumber is called.
    ConsoleSocketEnable(2, argv);
    SetNodeActivity(NodeActivity::WaitingForCaller);
    SetNodeLine("listen 127.0.0.1:2323");
    RawConsole early;
    Connect(early, ConsoleMode::Watch);
    EXPECT_EQ(early.Status.Activity, NodeActivity::WaitingForCaller);
    EXPECT_EQ(early.Status.Line, "listen 127.0.0.1:2323");
    // The kit names the node whose socket is already open. Opening it afresh here would drop the
    // early console, which the check on Closed would show.
    SetNodeNumber(1);
    SetNodeActivity(NodeActivity::Starting);
    Pump();
    early.Take();
    EXPECT_FALSE(early.Link.Closed);
    EXPECT_EQ(early.Status.Activity, NodeActivity::Starting);
}

// The sysop counts as present while some console holds the keyboard; being connected does not
// suffice. A holder that sends Release is still connected, yet the sysop is gone.
TEST_F(ConsoleSocketTest, OnlyTheKeyboardsHolderKeepsTheSysopPresent) {
    struct Case {
        const char* Name;
        ConsoleMode Mode;
        bool Release;
        bool Present;
    };
    const Case cases[] = {
        {"a watcher", ConsoleMode::Watch, false, false},
        {"an events connection", ConsoleMode::Events, false, false},
        {"the holder", ConsoleMode::Attach, false, true},
        {"a holder that let go", ConsoleMode::Attach, true, false},
    };
    ASSERT_TRUE(ConsoleSocketOpen(1));
    for (const Case& c : cases) {
        RawConsole console;
        Connect(console, c.Mode);
        if (c.Release) {
            std::string release;
            EncodeEmpty(release, ConsoleMessage::Release);
            Send(console, release);
        }
        EXPECT_EQ(SysopPresent(), c.Present) << c.Name;
        // All cases share one open socket, so each must leave no holder behind. The door learns of
        // the hang-up in the Pump, and the check after it also covers the next case's starting
        // point.
        CloseLink(console.Link);
        Pump();
        EXPECT_FALSE(SysopPresent()) << c.Name;
    }
}

TEST_F(ConsoleSocketTest, AConsoleThatSaidItWatchesCannotTakeTheKeyboard) {
    ASSERT_TRUE(ConsoleSocketOpen(1));
    std::string take, key;
    EncodeEmpty(take, ConsoleMessage::Take);
    // KeyWord takes the character first and the scan code second; PopKey gives them back as the
    // same pair.
    EncodeKey(key, KeyWord('q', 16));
    // Both looking modes are tried with a free keyboard and with a held one, four runs in all. The
    // refusal depends on the mode the console announced, so a free keyboard makes no difference.
    for (ConsoleMode mode : {ConsoleMode::Watch, ConsoleMode::Events})
        for (bool held : {false, true}) {
            std::string name = std::string(mode == ConsoleMode::Watch ? "watch" : "events") + (held ? ", held" : "");
            RawConsole holder, looker;
            if (held) Connect(holder, ConsoleMode::Attach, 0, "holder");
            Connect(looker, mode);
            // The order matters: had the take been granted, the key after it would land in
            // Keyboard. An empty keyboard therefore checks the take and the key together.
            Send(looker, take);
            Send(looker, key);
            EXPECT_EQ(Keyboard.Count, 0) << name;
            EXPECT_EQ(ConsoleHolderPresent(), held) << name;
            EXPECT_TRUE(looker.Said("cannot take")) << name;
            EXPECT_FALSE(looker.Link.Closed) << name << ": it goes on watching";
            // The holder's pending frames are read first, so that its Role is the one after the
            // looker's attempt and not the one from its own connection.
            holder.Take();
            if (held) {
                EXPECT_EQ(holder.Role, ConsoleRole::Holder) << name;
            }
            CloseLink(holder.Link);
            CloseLink(looker.Link);
            Pump();
        }
}

// Standby changes how an attach starts, not what it may do later: the panel begins as a watcher
// with the keyboard free, and one Take makes it the holder. A console that connected with Watch
// would be refused the same frame.
TEST_F(ConsoleSocketTest, AnAttachThatStandsByWatchesUntilItTakesTheKeyboard) {
    ASSERT_TRUE(ConsoleSocketOpen(1));
    RawConsole panel;
    Connect(panel, ConsoleMode::Attach, HelloFlag::Standby, "panel");
    EXPECT_EQ(panel.Role, ConsoleRole::Watcher);
    EXPECT_FALSE(ConsoleHolderPresent()) << "standing by, it never holds the keyboard it was not asked for";
    EXPECT_FALSE(SysopPresent());
    std::string take;
    EncodeEmpty(take, ConsoleMessage::Take);
    Send(panel, take);
    EXPECT_EQ(panel.Role, ConsoleRole::Holder);
    EXPECT_TRUE(ConsoleHolderPresent());
    CloseLink(panel.Link);
    Pump();
}

TEST_F(ConsoleSocketTest, SilentConnectionsAndWatchersNeverLockTheSysopOut) {
    ASSERT_TRUE(ConsoleSocketOpen(1));
    // More silent connections than the node has slots: each newcomer takes the slot of the longest silent one.
    std::vector<ConsoleLink> silent(20);
    for (ConsoleLink& l : silent) {
        ASSERT_TRUE(ConnectNode(l, Folder + "/node1.sock"));
        // One round per connection lets the door deal with each newcomer in turn, so the silent
        // ones have a definite order of age.
        Pump(1);
    }
    RawConsole sysop;
    Connect(sysop, ConsoleMode::Attach, 0, "sysop");
    EXPECT_EQ(sysop.Role, ConsoleRole::Holder);
    ASSERT_TRUE(sysop.HaveScreen);
    CloseLink(sysop.Link);
    for (ConsoleLink& l : silent)
        CloseLink(l);
    // The door has to notice all these hang-ups before the watchers arrive, or the old connections
    // would still take part in the counts below.
    Pump();

    // The documented bound of ten watchers; the eleventh is refused, and the sysop still attaches and holds.
    constexpr size_t Watchers = 10;
    std::vector<RawConsole> watchers(Watchers + 1);
    for (size_t i = 0; i < Watchers; ++i) {
        Connect(watchers[i], ConsoleMode::Watch);
        EXPECT_TRUE(watchers[i].HaveScreen) << i;
    }
    // The refused console is connected long enough to be told why, but it gets no screen.
    Connect(watchers[Watchers], ConsoleMode::Watch);
    EXPECT_TRUE(watchers[Watchers].Said("as many watchers"));
    EXPECT_FALSE(watchers[Watchers].HaveScreen);
    RawConsole holder;
    Connect(holder, ConsoleMode::Attach, 0, "holder");
    EXPECT_EQ(holder.Role, ConsoleRole::Holder);
    // Ten watchers and the holder make 11. The refused eleventh watcher is not in the count.
    EXPECT_EQ(ConsoleClientCount(), static_cast<int>(Watchers) + 1);
}

// Every slot said Hello: ten watchers, a holder, and a console that took the keyboard over (or took it after the
// holder let go), the old holder watching on. The watchers' bound holds through the change of roles, so the next
// take still finds a slot; the watcher that came first gives way, each time a holder becomes a watcher.
TEST_F(ConsoleSocketTest, ATakeFindsASlotWhenEverySlotSaidHello) {
    struct TakeCase {
        const char* Name;
        bool HolderLetsGo; // else the second attach takes the keyboard over
    };
    const TakeCase cases[] = {
        {"the holder is taken over", false},
        {"the holder lets go and an attach takes the keyboard", true},
    };
    for (const TakeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The socket is opened and closed within each case, so the second one starts with no
        // clients from the first.
        ASSERT_TRUE(ConsoleSocketOpen(1));
        constexpr size_t Watchers = 10;
        std::vector<RawConsole> watchers(Watchers);
        for (RawConsole& w : watchers)
            Connect(w, ConsoleMode::Watch);
        RawConsole holder, second, sysop;
        Connect(holder, ConsoleMode::Attach, 0, "holder");
        ASSERT_EQ(holder.Role, ConsoleRole::Holder);
        // Both ways end with the first holder as an eleventh watcher, so watchers[0] gives way. By
        // letting go, the keyboard is free and the second attach needs no TakeOver flag.
        if (c.HolderLetsGo) {
            std::string release;
            EncodeEmpty(release, ConsoleMessage::Release);
            Send(holder, release);
            EXPECT_EQ(holder.Role, ConsoleRole::Watcher);
            Connect(second, ConsoleMode::Attach, 0, "second");
        } else {
            Connect(second, ConsoleMode::Attach, HelloFlag::TakeOver, "second");
            // Connect read the answers for the second console alone. The old holder must read its
            // own frames before its Role shows the loss; in the other branch Send has done that
            // already.
            holder.Take();
        }
        EXPECT_EQ(second.Role, ConsoleRole::Holder);
        EXPECT_EQ(holder.Role, ConsoleRole::Watcher);
        // Now the second holder becomes a watcher and watchers[1] gives way. That leaves eight of
        // the first watchers, two former holders and the sysop: 11 clients, the number checked at
        // the end.
        Connect(sysop, ConsoleMode::Attach, HelloFlag::TakeOver, "sysop");
        EXPECT_EQ(sysop.Role, ConsoleRole::Holder);
        EXPECT_FALSE(sysop.Said("as many consoles")) << "the take was refused";
        EXPECT_TRUE(sysop.HaveScreen);
        // Two holders became watchers on the way (the first, then the second): the two first watchers gave way.
        Pump();
        for (size_t i = 0; i < Watchers; ++i) {
            // The door's parting message and the closing of the link both show only after this
            // side reads, so every watcher takes once more before it is judged.
            watchers[i].Take();
            bool gaveWay = i < 2;
            EXPECT_EQ(watchers[i].Link.Closed, gaveWay) << i;
            EXPECT_EQ(watchers[i].Said("as many watchers"), gaveWay) << i;
        }
        holder.Take();
        second.Take();
        EXPECT_FALSE(holder.Link.Closed || second.Link.Closed) << "the old holders watch on";
        EXPECT_EQ(ConsoleClientCount(), static_cast<int>(Watchers) + 1);
        ConsoleSocketClose();
    }
}

TEST_F(ConsoleSocketTest, AConnectionWithoutAHelloIsClosedSoon) {
    ASSERT_TRUE(ConsoleSocketOpen(1));
    ConsoleLink silent;
    ASSERT_TRUE(ConnectNode(silent, Folder + "/node1.sock"));
    // A generous bound for the door's short one: the idle wait wakes for it by itself.
    for (int round = 0; round < 200 && !silent.Closed; ++round) {
        ServiceHost(50);
        // The link learns that the door hung up by reading. Without this call Closed would stay
        // false however long the door was serviced.
        ReadSome(silent);
    }
    EXPECT_TRUE(silent.Closed) << "a connection that never said hello kept its slot";
}

// The kit publishes each event where it happens; the socket tells it to every connection that takes events, and
// says the sysop's answer to a wait once, whether the holder's key or the end of the holding screen comes first.
TEST_F(ConsoleSocketTest, TheKitsEventsGoToEveryConnectionButAQuery) {
    // The name carries an escape byte so that the cleaning of text shows: "\x1B[31m" loses the
    // escape and arrives as the plain characters "[31m", which is what each event is compared with
    // below.
    SetNodeCaller("Ada\x1B[31m Caller");
    SetNodeLine("fd:0 telnet");
    SetNodeTimeLeft(600);
    ASSERT_TRUE(ConsoleSocketOpen(1));
    RawConsole events, watcher, holder;
    Connect(events, ConsoleMode::Events, 0, "events");
    Connect(watcher, ConsoleMode::Watch);
    Connect(holder, ConsoleMode::Attach, 0, "holder");
    std::string key;
    EncodeKey(key, KeyWord('y', 21));
    // The steps form one story and depend on their order: each starts from the status and the wait
    // that the one before left behind. Expected lists the news of that step alone, and an empty
    // list means that the consoles must hear no event.
    struct Step {
        const char* Name;
        std::function<void()> Change;
        std::vector<ConsoleEventKind> Expected;
    };
    // The kit's side of each step as the kit does it: the status first, then the event where it happens.
    auto waitFor = [](NodeActivity activity) {
        SetNodeActivity(activity);
        PublishNodeEvent(NodeEventKind::CallerWaiting);
    };
    // This same pair of calls is expected to be silent once and to be news once. After the
    // holder's key the answer has already been told; when no holder's key came first, the end of
    // the screen is what tells it.
    auto keyEndsHolding = [] {
        SetNodeActivity(NodeActivity::Other);
        PublishNodeEvent(NodeEventKind::SysopAnswered);
    };
    const Step steps[] = {
        {"nothing has changed", [] {}, {}},
        {"the holding screen starts",
         [&] { waitFor(NodeActivity::HoldingWaiting); },
         {ConsoleEventKind::CallerWaiting}},
        {"the holder's key answers",
         [&] { ASSERT_TRUE(SendAll(holder.Link, key)); },
         {ConsoleEventKind::SysopAnswered}},
        {"a second key says nothing new", [&] { ASSERT_TRUE(SendAll(holder.Link, key)); }, {}},
        {"the screen ends on that key", keyEndsHolding, {}},
        {"a key while nobody waits says nothing", [&] { ASSERT_TRUE(SendAll(holder.Link, key)); }, {}},
        {"a pause prompt waits", [&] { waitFor(NodeActivity::PausePrompt); }, {ConsoleEventKind::CallerWaiting}},
        {"the holder's key answers the prompt too",
         [&] { ASSERT_TRUE(SendAll(holder.Link, key)); },
         {ConsoleEventKind::SysopAnswered}},
        {"the caller's key ends it", [] { SetNodeActivity(NodeActivity::Other); }, {}},
        {"the holding screen again", [&] { waitFor(NodeActivity::HoldingWaiting); }, {ConsoleEventKind::CallerWaiting}},
        {"the door's own terminal's key ends it", keyEndsHolding, {ConsoleEventKind::SysopAnswered}},
        {"the caller pages the sysop",
         [] {
             SetNodeChatRequested(true);
             PublishNodeEvent(NodeEventKind::CallerPaged);
         },
         {ConsoleEventKind::CallerPaged}},
        {"the chat begins", [] { SetNodeChatRequested(false); }, {}},
        {"the time changes, no warning yet", [] { SetNodeTimeLeft(121); }, {}},
        {"the two-minute warning",
         [] {
             SetNodeTimeLeft(TimeWarningSeconds);
             PublishNodeEvent(NodeEventKind::TimeNearlyUp);
         },
         {ConsoleEventKind::TimeNearlyUp}},
        {"the caller hangs up",
         [] { PublishNodeEvent(NodeEventKind::CallerHungUp); },
         {ConsoleEventKind::CallerHungUp}},
    };
    // The code the door would end with if it ended now; it is the door's business until it does.
    Exit.ExitCode = 9;
    for (const Step& step : steps) {
        // Old events are dropped before the change, so a late or repeated one is charged to the
        // step that caused it.
        for (RawConsole* c : {&events, &watcher, &holder})
            c->Events.clear();
        step.Change();
        Pump();
        for (RawConsole* c : {&events, &watcher, &holder}) {
            c->Take();
            std::vector<ConsoleEventKind> kinds;
            for (const ConsoleEvent& e : c->Events) {
                kinds.push_back(e.Kind);
                EXPECT_EQ(e.Node, 1) << step.Name;
                EXPECT_EQ(e.Caller, "Ada[31m Caller") << step.Name;
                EXPECT_EQ(e.Line, "fd:0 telnet") << step.Name;
                EXPECT_GT(e.Time, 0) << step.Name;
                EXPECT_EQ(e.ExitCode, 0) << step.Name << ": an exit code before the door ended";
            }
            // The whole list is compared, so an event told twice or in the wrong order fails as
            // surely as a missing one.
            EXPECT_EQ(kinds, step.Expected) << step.Name;
        }
    }
    // Types holds the frames of the whole connection, including its first ones. A screen or a role
    // sent at any point of the story would show up here.
    for (ConsoleMessage t : events.Types)
        EXPECT_TRUE(t == ConsoleMessage::Status || t == ConsoleMessage::Event)
            << "an events connection got frame " << static_cast<int>(t);
    EXPECT_TRUE(events.Status.Flags & StatusFlag::Held);
    // The two are the watcher and the holder; the events connection itself is left out.
    EXPECT_EQ(events.Status.Consoles, 2) << "an events connection is not a console that watches";

    RawConsole query;
    Connect(query, ConsoleMode::Query);
    EXPECT_TRUE(query.Events.empty());
}
// The kit sets the status an event is about, then publishes the event: a console gets that status first, so that
// the panel names the caller who paged, not the caller of the status before.
TEST_F(ConsoleSocketTest, AnEventComesAfterTheStatusItIsAbout) {
    ASSERT_TRUE(ConsoleSocketOpen(1));
    RawConsole events;
    Connect(events, ConsoleMode::Events, 0, "events");
    // Connecting has already brought frames of its own. The count marks where they end, so that
    // only what follows the change is compared.
    size_t before = events.Types.size();
    SetNodeCaller("Ada Caller");
    SetNodeChatRequested(true);
    PublishNodeEvent(NodeEventKind::CallerPaged);
    Pump();
    events.Take();
    std::vector<ConsoleMessage> types(events.Types.begin() + static_cast<std::ptrdiff_t>(before), events.Types.end());
    // Two settings were changed, yet exactly one Status is expected, followed by one Event: the
    // changes are gathered into a single status before the event goes out.
    EXPECT_EQ(types, (std::vector<ConsoleMessage>{ConsoleMessage::Status, ConsoleMessage::Event}));
    EXPECT_EQ(events.Status.Caller, "Ada Caller");
    EXPECT_TRUE(events.Status.Flags & StatusFlag::ChatRequested);
}

// A connection of events that comes between the kit's setting of a wait's status and its publishing of the event
// takes the wait from its first Status (as warden-console events does): the event would tell it a second time.
// One that came before the status hears the event, and so does the late one for the next wait.
TEST_F(ConsoleSocketTest, AConnectionThatCameDuringAChangeHearsOfItOnce) {
    ASSERT_TRUE(ConsoleSocketOpen(1));
    RawConsole early, late;
    Connect(early, ConsoleMode::Events, 0, "early");
    SetNodeActivity(NodeActivity::HoldingWaiting);
    // Connect pumps the door, so the late console gets its first status while the wait is set but
    // its event is still unpublished. Moving this line below the publishing would lose the case.
    Connect(late, ConsoleMode::Events, 0, "late");
    EXPECT_TRUE(CallerWaitsForSysop(late.Status.Activity)) << "the late connection's first status shows the wait";
    PublishNodeEvent(NodeEventKind::CallerWaiting);
    Pump();
    early.Take();
    late.Take();
    ASSERT_EQ(early.Events.size(), 1u);
    EXPECT_EQ(early.Events[0].Kind, ConsoleEventKind::CallerWaiting);
    EXPECT_TRUE(late.Events.empty()) << "the wait was told twice to the connection that came during it";

    for (RawConsole* c : {&early, &late})
        c->Events.clear();
    SetNodeActivity(NodeActivity::Other);
    // The door must see the end of the first wait by itself. Without these rounds the two waits
    // would follow each other with no pause between them for the door to notice.
    Pump();
    SetNodeActivity(NodeActivity::PausePrompt);
    PublishNodeEvent(NodeEventKind::CallerWaiting);
    Pump();
    for (RawConsole* c : {&early, &late}) {
        c->Take();
        ASSERT_EQ(c->Events.size(), 1u) << "the next wait is news to every connection";
        EXPECT_EQ(c->Events[0].Kind, ConsoleEventKind::CallerWaiting);
    }
}

TEST_F(ConsoleSocketTest, OneHolderTypesWhileWatchersOnlyWatch) {
    SetNodeProgram("warden");
    SetNodeCaller("Ada Caller");
    // All this is set before the socket opens, so the first status must be filled from what the
    // node already knows, not from changes seen later.
    SetNodeActivity(NodeActivity::HoldingWaiting);
    ASSERT_TRUE(ConsoleSocketOpen(1));
    EXPECT_FALSE(SysopPresent());

    RawConsole query;
    Connect(query, ConsoleMode::Query);
    // A query gets exactly one frame, its status, with no role and no screen.
    EXPECT_EQ(query.Types, std::vector<ConsoleMessage>{ConsoleMessage::Status});
    EXPECT_EQ(query.Status.Caller, "Ada Caller");
    EXPECT_EQ(query.Status.Activity, NodeActivity::HoldingWaiting);
    EXPECT_TRUE(query.Link.Closed) << "a query is answered and closed";
    EXPECT_EQ(ConsoleClientCount(), 0);

    RawConsole first, second, watcher;
    Connect(first, ConsoleMode::Attach, 0, "first");
    EXPECT_EQ(first.Role, ConsoleRole::Holder);
    ASSERT_TRUE(first.HaveScreen);
    EXPECT_EQ(first.Screen.Cells[0], ScreenCell(0, 0));
    EXPECT_TRUE(SysopPresent());

    Connect(second, ConsoleMode::Attach, 0, "second");
    EXPECT_EQ(second.Role, ConsoleRole::Watcher) << "a second attach does not take the keyboard unasked";
    EXPECT_TRUE(second.Said("held by")) << "it is told who holds it";
    EXPECT_TRUE(second.Said("first"));
    Connect(watcher, ConsoleMode::Watch);
    // The holder, the second attach that became a watcher, and the plain watcher make three; the
    // earlier query has left.
    EXPECT_EQ(ConsoleClientCount(), 3);

    std::string key;
    EncodeKey(key, KeyWord('x', 45));
    Send(watcher, key);
    Send(second, key);
    // Both refused keys are checked before the holder types, because afterwards a key in the
    // buffer could not be told from theirs.
    EXPECT_EQ(Keyboard.Count, 0) << "a watcher's key reached the door";
    EXPECT_TRUE(watcher.Said("not sent"));
    Send(first, key);
    uint8_t character = 0, scan = 0;
    // Popping the key also empties the buffer again, which the later check for a count of 0 relies
    // on.
    ASSERT_TRUE(PopKey(character, scan));
    EXPECT_EQ(character, 'x');
    EXPECT_EQ(scan, 45);
    std::string ctrlBreak;
    EncodeEmpty(ctrlBreak, ConsoleMessage::CtrlBreak);
    Send(second, ctrlBreak);
    EXPECT_FALSE(CtrlBreakPending());
    Send(first, ctrlBreak);
    EXPECT_TRUE(CtrlBreakPending());
    // The pending break is cleared by hand so that it does not reach into the rest of the test.
    Exit.CtrlBreak = 0;

    // The second takes the keyboard: the first is told and watches.
    std::string take;
    EncodeEmpty(take, ConsoleMessage::Take);
    Send(second, take);
    // Send read the answers for the second console. The first one has to read for itself to learn
    // that it lost the keyboard.
    first.Take();
    EXPECT_EQ(second.Role, ConsoleRole::Holder);
    EXPECT_EQ(first.Role, ConsoleRole::Watcher);
    EXPECT_TRUE(first.Said("taken by"));
    Send(first, key);
    EXPECT_EQ(Keyboard.Count, 0);
    // The watcher last read before the keyboard changed hands, so its status is brought up to date
    // here.
    watcher.Take();
    EXPECT_EQ(watcher.Status.HolderLabel, "second");
    EXPECT_TRUE(watcher.Status.Flags & StatusFlag::Held);

    // The holder leaves: nobody holds the keyboard, and the others see one console fewer.
    CloseLink(second.Link);
    Pump();
    watcher.Take();
    // Three consoles less the holder that left; the first stays a watcher and does not get the
    // keyboard back by itself.
    EXPECT_EQ(ConsoleClientCount(), 2);
    EXPECT_FALSE(watcher.Status.Flags & StatusFlag::Held);
    EXPECT_EQ(watcher.Status.Consoles, 2);
}

TEST_F(ConsoleSocketTest, AConsoleThatStopsReadingNeverHoldsTheDoorAndIsRedrawnWhole) {
    ASSERT_TRUE(ConsoleSocketOpen(1));
    RawConsole slow;
    Connect(slow, ConsoleMode::Watch);
    ASSERT_TRUE(slow.HaveScreen);
    // The whole screen changes far more often than the console reads: several megabytes of frames.
    size_t produced = 0;
    for (int step = 0; step < 1000; ++step) {
        // Every cell changes in every step, because the sum grows by one: cell (2,3) is 0x1E0A in
        // step 5 and 0x1E0B in step 6. The mask keeps the sum within the low seven bits, so it
        // cannot spill into the high byte.
        for (int row = 0; row < ScreenRows; ++row)
            for (int column = 0; column < ScreenColumns; ++column)
                VideoStoreCell(ColourSegment, CellOffset(row, column),
                               static_cast<uint16_t>(0x1E00 | ((step + row + column) & 0x7F)));
        ServiceHost(0);
        // This adds up what a console keeping pace would have been sent at one whole screen per
        // step; it is the measure for the bytes that actually arrive.
        produced += ConsoleScreenPayload;
    }
    // The console reads again: it gets what was queued, then the whole picture of now.
    for (int i = 0; i < 50 && !slow.Link.Closed; ++i) {
        slow.Take();
        Pump(1);
    }
    slow.Take();
    EXPECT_LT(slow.Bytes, produced / 2) << "frames for a console that did not read were not dropped";
    // Every cell is compared with the live screen, so a frame left over from an earlier step
    // fails. After step 999 cell (0,0) is 0x1E67, since 999 & 0x7F is 103.
    for (int row = 0; row < ScreenRows; ++row)
        for (int column = 0; column < ScreenColumns; ++column)
            ASSERT_EQ(slow.Screen.Cells[row * ScreenColumns + column], ScreenCell(row, column))
                << "row " << row << " column " << column;
    // Falling behind costs the console frames but not its connection.
    EXPECT_EQ(ConsoleClientCount(), 1);
}

TEST_F(ConsoleSocketTest, TheEndOfTheProgramIsToldWithItsExitCode) {
    ConsoleSocketEnable();
    ASSERT_TRUE(ConsoleSocketOpen(1));
    RawConsole watcher, events;
    Connect(watcher, ConsoleMode::Watch);
    Connect(events, ConsoleMode::Events);
    EXPECT_EQ(RunToHalt([] { Halt(3); }), 3);
    // No Pump comes between the halt and this read: after the program has ended nobody services
    // the door, so the end must have been sent while it was halting.
    watcher.Take();
    EXPECT_EQ(watcher.End, 3);
    events.Take();
    EXPECT_EQ(events.End, 3);
    for (RawConsole* c : {&watcher, &events}) {
        // DoorEnded is the single event of the whole connection, and it comes to the watcher as
        // well as to the events connection. It carries the code given to Halt, whereas events
        // before the end carry 0.
        ASSERT_EQ(c->Events.size(), 1u);
        EXPECT_EQ(c->Events[0].Kind, ConsoleEventKind::DoorEnded);
        EXPECT_EQ(c->Events[0].ExitCode, 3);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(Folder + "/node1.sock"))) << "the socket is removed at the end";
}

} // namespace
