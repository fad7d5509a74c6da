// The console's one client: the sockets' names, the folder's and the peer's checks as both ends apply them, the
// listing that never follows a link, and the interpreter of the door's frames.
#include "platform/frontends/ConsoleFolder.h"
#include "platform/frontends/ConsoleProtocol.h"
#include "sysop/client/ConsoleLink.h"
#include "tests/support/Pty.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A user and group of nobody on this machine, for folders and peers that are not ours.
constexpr uid_t OtherUid = 12345;
constexpr gid_t OtherGid = 12345;

// A node number runs from 1 to 255 with no leading zero. A second number between dots is allowed,
// but not when it is empty, 0, written with a leading zero, mixed with letters or as long as
// 12345678901.
TEST(ConsoleSocketName, IsReadAsTheDoorsWriteIt) {
    struct Case {
        const char* Name;
        int Node; // 0: not a node's socket
    } cases[] = {
        {"node1.sock", 1},
        {"node255.sock", 255},
        {"node7.4242.sock", 7},
        {"node256.sock", 0},
        {"node0.sock", 0},
        {"node01.sock", 0},
        {"node.sock", 0},
        {"nodeX.sock", 0},
        {"node7..sock", 0},
        {"node7.0.sock", 0},
        {"node7.12a.sock", 0},
        {"node7.sock.old", 0},
        {"xnode7.sock", 0},
        {"node7.sock.4242.sock", 0},
        {"node1000.sock", 0},
        {"node7.01.sock", 0},
        {"node7.12345678901.sock", 0},
    };
    for (const Case& c : cases) {
        int node = 0;
        EXPECT_EQ(ParseNodeSocketName(c.Name, node), c.Node != 0) << c.Name;
        // What a refused name leaves in node is not looked at.
        if (c.Node) {
            EXPECT_EQ(node, c.Node) << c.Name;
        }
    }
    // The round trip from number to name and back, on both sides of each change in the count of
    // digits and at the upper end, with and without the second number.
    for (int node : {1, 9, 10, 99, 100, 255}) {
        int back = 0;
        EXPECT_TRUE(ParseNodeSocketName(NodeSocketName(node), back) && back == node) << node;
        EXPECT_TRUE(ParseNodeSocketName(NodeSocketName(node, 31337), back) && back == node) << node;
    }
}

// One fixture under two alias names, so that its tests run as two suites.
struct FolderFixture : testing::Test {
    std::string Root;
    void SetUp() override { Root = MakeScratchDir("console-client"); }
    void TearDown() override { fs::remove_all(Root); }
};

using ConsoleFolderCheck = FolderFixture;

TEST_F(ConsoleFolderCheck, TheDoorTrustsItsOwnOrRootsFolderAndRootsConsoleAnyOneUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    struct Case {
        const char* Name;
        mode_t Mode;
        uid_t Owner;
        gid_t Group;
        bool GroupSet; // DOOR_CONSOLE_GROUP names OtherGid
        bool Link;     // the folder's path is a symbolic link to it
        bool DoorTrusts, ConsoleTrusts;
        const char* Cure; // a part of the refusal's cure (the door's for a folder of another user: chown)
    } cases[] = {
        {"private", 0700, 0, 0, false, false, true, true, ""},
        {"searchable", 0711, 0, 0, false, false, true, true, ""},
        {"group-writable", 0770, 0, OtherGid, false, false, false, false, "chmod g-w"},
        {"world-writable", 0707, 0, 0, false, false, false, false, "chmod o-w"},
        {"sticky-like-tmp", 01777, 0, 0, false, false, false, false, "chmod o-w"},
        // Root's console reads another user's folder; the door would make its socket in it, and does not.
        {"another-users", 0700, OtherUid, 0, false, false, false, true, ""},
        {"another-users-even-with-the-group", 0770, OtherUid, OtherGid, true, false, false, true, ""},
        {"another-users-writable-by-another-group", 0770, OtherUid, OtherGid, false, false, false, false,
         "DOOR_CONSOLE_GROUP=gid 12345"},
        {"shared-with-the-console-group", 0770, 0, OtherGid, true, false, true, true, ""},
        {"writable-by-another-group", 0770, 0, 0, true, false, false, false, "chmod g-w"},
        {"world-writable-even-with-the-group", 0777, 0, OtherGid, true, false, false, false, "chmod o-w"},
        {"a-link-to-a-good-folder", 0700, 0, 0, false, true, false, false, "symbolic link"},
    };
    for (const Case& c : cases) {
        std::string real = Root + "/" + c.Name;
        ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
        ASSERT_EQ(chown(real.c_str(), c.Owner, c.Group), 0);
        ASSERT_EQ(chmod(real.c_str(), c.Mode), 0);
        std::string path = real;
        if (c.Link) {
            path = real + ".link";
            fs::create_directory_symlink(real, path);
        }
        ConsoleGroup group;
        group.Set = c.GroupSet;
        group.Gid = OtherGid;
        for (FolderUser user : {FolderUser::Door, FolderUser::Client}) {
            bool want = user == FolderUser::Door ? c.DoorTrusts : c.ConsoleTrusts;
            std::string why;
            int fd = OpenConsoleFolder(path, group, user, why);
            EXPECT_EQ(fd >= 0, want) << c.Name << (user == FolderUser::Door ? " (door)" : " (console)") << ": " << why;
            if (fd >= 0) close(fd);
            if (!want) {
                std::string cure = user == FolderUser::Door && c.Owner != 0 ? "chown root " + path : c.Cure;
                EXPECT_NE(why.find(cure), std::string::npos) << c.Name << ": the cure is said: " << why;
            }
        }
        // The client's own opening reads DOOR_CONSOLE_GROUP, which this test leaves unset.
        CheckedFolder checked;
        std::string why;
        bool trusted = c.ConsoleTrusts && !(c.GroupSet && (c.Mode & S_IWGRP));
        EXPECT_EQ(OpenCheckedFolder(checked, path, why), trusted) << c.Name << ": " << why;
        if (!trusted) {
            EXPECT_NE(why.find(path), std::string::npos) << "the refusal names the folder: " << why;
        } else {
            EXPECT_EQ(checked.Owner, c.Owner) << c.Name;
        }
        CloseCheckedFolder(checked);
    }
}

// A second sysop, not root: the console of a member of the BBS's group trusts the BBS user's folder of that group
// once DOOR_CONSOLE_GROUP names it, and says otherwise what to set. The machine's own user nobody, of the group
// nogroup, stands for the BBS's user; the console runs as a user of no name.
TEST_F(ConsoleFolderCheck, AGroupMembersConsoleTrustsTheFolderOfAMemberOfTheConsoleGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "this machine has no user nobody";
    uid_t bbs = nobody->pw_uid;
    gid_t bbsGroup = nobody->pw_gid;
    std::string bbsName = UserName(bbs), groupName = GroupName(bbsGroup);
    ASSERT_EQ(chmod(Root.c_str(), 0711), 0);
    struct Case {
        const char* Name;
        uid_t Owner;
        bool GroupSet;
        gid_t ConsoleGroupGid;
        bool Trusted;
        std::string Said; // a part of the refusal
    } cases[] = {
        {"the-group-named", bbs, true, bbsGroup, true, ""},
        {"no-group-named", bbs, false, 0, false, "DOOR_CONSOLE_GROUP=" + groupName},
        {"another-group-named", bbs, true, OtherGid, false, "chgrp gid 12345"},
        {"an-owner-outside-the-group", OtherUid + 1, true, bbsGroup, false, "not a member of the console group"},
    };
    for (const Case& c : cases) {
        std::string folder = Root + "/" + c.Name;
        ASSERT_EQ(mkdir(folder.c_str(), 0750), 0);
        ASSERT_EQ(chown(folder.c_str(), c.Owner, bbsGroup), 0);
        ConsoleGroup group{c.GroupSet, c.ConsoleGroupGid};
        ASSERT_EQ(seteuid(OtherUid), 0);
        std::string why;
        int fd = OpenConsoleFolder(folder, group, FolderUser::Client, why);
        ASSERT_EQ(seteuid(0), 0);
        EXPECT_EQ(fd >= 0, c.Trusted) << c.Name << ": " << why;
        if (fd >= 0) close(fd);
        if (!c.Trusted) {
            EXPECT_NE(why.find(c.Said), std::string::npos) << c.Name << ": " << why;
            EXPECT_NE(why.find("uid " + std::to_string(OtherUid)), std::string::npos) << "names the console's user";
        }
    }
}

// A listening socket made by the test as a door makes it; peerUid/peerGid are the credentials it listens with.
int Listen(const std::string& path, uid_t peerUid = 0, gid_t peerGid = 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the ending zero too; path and zero together must fit sun_path, which is 108 bytes on
    // Linux.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The name is bound before the credentials change, since the other user could not make an
    // entry in the test's folder.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    // The kernel records the listener's effective credentials at listen(): those are what a console sees.
    bool switched = peerUid != geteuid() || peerGid != getegid();
    // The group changes first and is restored last: once the effective user is no longer root,
    // setegid to a foreign group is refused, so the way back has to begin with seteuid(0).
    if (switched && (setegid(peerGid) != 0 || seteuid(peerUid) != 0)) return -1;
    int ok = listen(fd, 4);
    if (switched && (seteuid(0) != 0 || setegid(0) != 0)) return -1;
    return ok == 0 ? fd : -1;
}

using ConsoleClientFolder = FolderFixture;

// The folder gets six entries. Five have a node socket's name, but two of those five are sockets;
// the others are there to show that the kind of an entry is checked and not just its name.
TEST_F(ConsoleClientFolder, ListsOnlySocketsAndNeverFollowsALink) {
    std::string folder = Root + "/con";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    int real = Listen(folder + "/node31.sock");
    int second = Listen(folder + "/node31.777.sock");
    ASSERT_GE(real, 0);
    ASSERT_GE(second, 0);
    // node7.sock is a link to node 31's socket; node5.sock a plain file; node6.sock a folder.
    fs::create_symlink(folder + "/node31.sock", folder + "/node7.sock");
    close(creat((folder + "/node5.sock").c_str(), 0600));
    ASSERT_EQ(mkdir((folder + "/node6.sock").c_str(), 0700), 0);
    close(creat((folder + "/notes.txt").c_str(), 0600));

    CheckedFolder checked;
    std::string why;
    ASSERT_TRUE(OpenCheckedFolder(checked, folder, why)) << why;
    std::vector<NodeSocket> sockets = NodeSocketsOf(checked);
    ASSERT_EQ(sockets.size(), 2u);
    // Sorted by name, byte by byte: after "node31." the '7' of 777 comes before the 's' of sock.
    EXPECT_EQ(sockets[0].Name, "node31.777.sock");
    EXPECT_EQ(sockets[1].Name, "node31.sock");
    EXPECT_EQ(sockets[1].NameNode, 31);

    // Asked for by name, the link is refused and says why; the real socket connects.
    ConsoleLink link;
    // The NodeSocket is made by hand to get past the listing, so it is the check at connecting
    // that must refuse the link, although the socket behind it would accept.
    EXPECT_EQ(ConnectChecked(link, checked, NodeSocket{"node7.sock", 7}, why), ConnectResult::Refused);
    EXPECT_NE(why.find("not a socket"), std::string::npos) << why;
    EXPECT_EQ(link.Fd, -1);
    // A name with nothing behind it is told apart from a refusal.
    EXPECT_EQ(ConnectChecked(link, checked, NodeSocket{"node9.sock", 9}, why), ConnectResult::NoDoor);
    // No accept is needed: connecting to a listening Unix socket succeeds as soon as there is room
    // in its backlog.
    ASSERT_EQ(ConnectChecked(link, checked, sockets[1], why), ConnectResult::Connected) << why;
    // The number comes from the socket's name; TakeFrames later holds the door's status against
    // it.
    EXPECT_EQ(link.View.ExpectedNode, 31);
    CloseLink(link);
    CloseCheckedFolder(checked);
    close(real);
    close(second);
}

TEST_F(ConsoleClientFolder, ADoorOfAnotherUserIsRefusedUnlessItIsOfTheConsoleGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    std::string folder = Root + "/con";
    ASSERT_EQ(mkdir(folder.c_str(), 0711), 0);
    struct Case {
        const char* Name;
        uid_t Uid;
        gid_t Gid;
        bool GroupSet;
        bool Allowed;
    } cases[] = {
        {"root", 0, 0, false, true},
        {"another user", OtherUid, OtherGid, false, false},
        {"another user of the console group", OtherUid, OtherGid, true, true},
        {"another user of another group", OtherUid, OtherGid + 1, true, false},
        // Root's console in the folder of the BBS's user: that user's doors are trusted as the folder is.
        {"the folder's owner", OtherUid + 7, OtherGid + 7, false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        std::string name = "node" + std::to_string(++index) + ".sock";
        int fd = Listen(folder + "/" + name, c.Uid, c.Gid);
        ASSERT_GE(fd, 0) << c.Name;
        CheckedFolder checked;
        std::string why;
        ASSERT_TRUE(OpenCheckedFolder(checked, folder, why)) << why;
        checked.Owner = OtherUid + 7;
        checked.Group = ConsoleGroup{c.GroupSet, OtherGid};
        ConsoleLink link;
        ConnectResult r = ConnectChecked(link, checked, NodeSocket{name, index}, why);
        EXPECT_EQ(r == ConnectResult::Connected, c.Allowed) << c.Name << ": " << why;
        if (!c.Allowed) {
            EXPECT_EQ(r, ConnectResult::Refused) << c.Name;
            EXPECT_NE(why.find("uid " + std::to_string(c.Uid)), std::string::npos) << why;
            EXPECT_EQ(link.Fd, -1);
        }
        CloseLink(link);
        CloseCheckedFolder(checked);
        close(fd);
    }
}

// A status that is valid whatever its node, so a test that spoils one byte or the node number
// knows what it is refused for.
ConsoleStatus StatusOf(uint8_t node) {
    ConsoleStatus status{};
    status.Node = node;
    status.Activity = NodeActivity::WaitingForCaller;
    status.TimeLeft = TimeLeftUnknown;
    status.Program = "warden";
    status.Line = "listen 127.0.0.1:2323";
    status.Doors = 2;
    return status;
}

TEST(ConsoleFrames, TakeEveryFrameOfTheDoorIntoTheNodesView) {
    ConsoleScreen screen{};
    screen.Mode = 3;
    for (uint16_t& cell : screen.Cells)
        cell = 0x0720;
    ConsoleScreen changed = screen;
    changed.Cells[5] = 0x1E41;
    ConsoleEvent event{ConsoleEventKind::CallerWaiting, 7, 0, 1700000000, "Bob", "fd:0 telnet"};
    std::string stream;
    EncodeRole(stream, ConsoleRole::Holder);
    EncodeStatus(stream, StatusOf(7));
    EncodeScreen(stream, screen);
    EncodeChanges(stream, &screen, changed);
    // The caller comes: a later Status, and its event.
    ConsoleStatus holding = StatusOf(7);
    holding.Activity = NodeActivity::HoldingWaiting;
    EncodeStatus(stream, holding);
    EncodeEvent(stream, event);
    EncodeNotice(stream, "hello there");
    EncodeEnd(stream, 3);
    EncodeNotice(stream, "after the end");
    // Cut anywhere, the stream gives the same view.
    for (size_t chunk : {size_t{1}, size_t{5}, stream.size()}) {
        NodeView view;
        view.ExpectedNode = 7;
        std::string input;
        ViewChanges all;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            input.append(stream, at, chunk);
            ViewChanges c = TakeFrames(view, input);
            ASSERT_FALSE(c.Broken) << c.Why;
            all.Role |= c.Role;
            all.Screen |= c.Screen;
            all.Events |= c.Events;
            all.Ended |= c.Ended;
        }
        EXPECT_TRUE(all.Role && all.Screen && all.Events && all.Ended) << chunk;
        EXPECT_EQ(view.Role, ConsoleRole::Holder);
        ASSERT_TRUE(view.HaveStatus);
        EXPECT_EQ(view.Status.Line, "listen 127.0.0.1:2323");
        EXPECT_EQ(view.Status.Doors, 2);
        EXPECT_EQ(view.Status.Activity, NodeActivity::HoldingWaiting);
        // The first stays as the console found the door, however the frames were cut: the wait that came later
        // is told by its event, not again by the first Status.
        EXPECT_EQ(view.FirstStatus.Activity, NodeActivity::WaitingForCaller) << chunk;
        EXPECT_TRUE(view.HaveScreen);
        EXPECT_EQ(view.Screen.Cells[5], 0x1E41);
        ASSERT_EQ(view.Events.size(), 1u);
        EXPECT_EQ(view.Events[0].Caller, "Bob");
        EXPECT_EQ(view.Events[0].Line, "fd:0 telnet");
        EXPECT_EQ(view.Notice, "hello there") << "nothing after the end is read";
        EXPECT_TRUE(view.Ended);
        EXPECT_EQ(view.ExitCode, 3);
    }
}

TEST(ConsoleFrames, WhatTheProtocolDoesNotAllowEndsTheLink) {
    std::string otherNode, badEvent, badStatus;
    EncodeStatus(otherNode, StatusOf(31));
    EncodeEvent(badEvent, ConsoleEvent{ConsoleEventKind::CallerWaiting, 7, 0, 0, "", ""});
    // ConsoleFrameHeader is the length of what precedes the payload, so this spoils the payload's
    // first byte, and the status below has its second one spoiled.
    badEvent[ConsoleFrameHeader] = 9; // no such kind
    EncodeStatus(badStatus, StatusOf(7));
    badStatus[ConsoleFrameHeader + 1] = 99; // no such activity
    // Byte strings written out here are given their length, since a zero in them would otherwise
    // end the text early.
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Why;
    } cases[] = {
        {"a door of another node than its name", otherNode, "node 31"},
        {"an event of no kind", badEvent, "payload"},
        {"a status of no activity", badStatus, "payload"},
        {"an unknown type", std::string("\x7F\x00\x00", 3), "not of the console protocol"},
        {"a console's frame", std::string("\x02\x02\x00\x20\x39", 5), "payload"},
        {"a role out of range", std::string("\x81\x01\x00\x09", 4), "payload"},
        {"an end without its code", std::string("\x86\x00\x00", 3), ""},
        {"cells past the screen", std::string("\x84\x0A\x00\x03\x00\x00\x01\xD0\x07\x01\x00\x41\x07", 13), ""},
    };
    for (const Case& c : cases) {
        NodeView view;
        view.ExpectedNode = 7;
        // A copy, because TakeFrames takes what it has read out of the string.
        std::string input = c.Bytes;
        ViewChanges changes = TakeFrames(view, input);
        EXPECT_TRUE(changes.Broken) << c.Name;
        // An empty Why is found in any message, so those cases ask just for the link to be broken.
        EXPECT_NE(changes.Why.find(c.Why), std::string::npos) << c.Name << ": " << changes.Why;
        // Holds for the two status frames too: a status is checked before the view takes it.
        EXPECT_FALSE(view.HaveStatus) << c.Name;
    }
}

} // namespace
