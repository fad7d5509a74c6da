// The folder of the nodes' console sockets and the rules both ends of a connection apply to it: where it is, when
// it may be trusted, what the sockets in it are called, and who may be at the other end of one. The door applies
// them before it listens, and the consoles before they connect, so that neither trusts a folder, a name or a peer
// that the other would refuse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>

// DOOR_CONSOLE_GROUP: a group whose members may use a node's console besides the door's user and root.
struct ConsoleGroup {
    bool Set = false;
    gid_t Gid = 0;
};

// The folder: DOOR_CONSOLE_DIR, else the user's default, $XDG_RUNTIME_DIR/warden, else /tmp/warden-<uid>.
std::string ConsoleFolder();
std::string DefaultConsoleFolder();
// The folders the installed package makes for its doors: the services' and the panel's, and the inetd and xinetd
// examples'.
constexpr const char* InstalledConsoleFolders[] = {"/run/warden", "/srv/bbs/console"};

// Reads DOOR_CONSOLE_GROUP. Unset, group.Set is false; a name that is no group also leaves it false and returns
// false with the reason in why.
bool ReadConsoleGroup(ConsoleGroup& group, std::string& why);

// Who is to use a folder. The door makes its socket in it, so it trusts only a folder of its own user's or root's.
// A console only looks in it and connects, so root's console trusts a folder of any one user's (and that user's
// doors), and with DOOR_CONSOLE_GROUP set a console trusts a folder of that group's whose owner is a member.
enum class FolderUser : uint8_t { Door, Client };

// Whether an opened folder may hold the sockets for that user of it: a real folder of a trusted owner that nobody
// else can write to but, when the group is set, that group's members. False with the reason in why, naming users
// and groups by name and saying what would cure it.
bool ConsoleFolderTrusted(int folderFd, const std::string& folder, const ConsoleGroup& group, FolderUser user,
                          std::string& why);
// Opens folder without following a symbolic link and checks it; the descriptor, or -1 with the reason in why and
// errno the host's cause of a failed open (0 for a folder that opened but is not trusted).
int OpenConsoleFolder(const std::string& folder, const ConsoleGroup& group, FolderUser user, std::string& why);

// A user's and a group's name, or "uid N" and "gid N" for one the system does not name.
std::string UserName(uid_t uid);
std::string GroupName(gid_t gid);
// Whether the user is a member of the group, as its primary group or one of its supplementary groups.
bool UserInGroup(uid_t uid, gid_t gid);

// The name of a node's socket in the folder: node<N>.sock for the first door of a node, node<N>.<pid>.sock for
// another door of a node already served.
std::string NodeSocketName(int node);
std::string NodeSocketName(int node, pid_t pid);
// The node number of a socket's name of either form (1 to 255, no leading zero); false for any other name.
bool ParseNodeSocketName(std::string_view name, int& node);
constexpr int ConsoleMaxNode = 255;

// Whether the peer of a connected Unix socket is one the console may deal with: this user or root, or with the
// group set a process of that group (its own group or one of its supplementary groups, as the kernel recorded
// them at connect). The peer's credentials are in peer either way; false also when the kernel gives none.
bool ConsolePeerAllowed(int fd, const ConsoleGroup& group, ucred& peer);
