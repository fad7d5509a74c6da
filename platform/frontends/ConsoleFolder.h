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

// The folder: DOOR_CONSOLE_DIR, else $XDG_RUNTIME_DIR/warden, else /tmp/warden-<uid>.
std::string ConsoleFolder();

// Reads DOOR_CONSOLE_GROUP. Unset, group.Set is false; a name that is no group also leaves it false and returns
// false with the reason in why.
bool ReadConsoleGroup(ConsoleGroup& group, std::string& why);

// Whether an opened folder may hold the sockets: a real folder owned by this user or root, writable by nobody else
// but, when the group is set, that group's members. False with the reason in why.
bool ConsoleFolderTrusted(int folderFd, const ConsoleGroup& group, std::string& why);
// Opens folder without following a symbolic link and checks it; the descriptor, or -1 with the reason in why.
int OpenConsoleFolder(const std::string& folder, const ConsoleGroup& group, std::string& why);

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
