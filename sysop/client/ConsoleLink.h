// The one client of the nodes' console sockets, for warden-console and warden-panel alike: the folder opened and
// checked as the door checks it, the nodes' sockets listed in it without following a link, a connection whose peer
// is checked before a byte is sent, and the interpreter that turns the door's frames into a picture of the node.
#pragma once

#include "platform/frontends/ConsoleFolder.h"
#include "platform/frontends/ConsoleProtocol.h"

#include <cstdint>
#include <string>
#include <vector>

// The folder, opened once and checked: every name is then looked up and connected to inside this descriptor, so
// that nothing can swap the folder between the check and the use.
struct CheckedFolder {
    std::string Path;
    int Fd = -1;
    ConsoleGroup Group;
    uid_t Owner = 0; // the folder's owner, whose doors are trusted as this user's own are
};
// Opens the folder of ConsoleFolder() (or path); false with the plain reason in why, as the sysop should read it.
bool OpenCheckedFolder(CheckedFolder& folder, std::string& why);
bool OpenCheckedFolder(CheckedFolder& folder, const std::string& path, std::string& why);
void CloseCheckedFolder(CheckedFolder& folder);

// A socket of the folder, by its name; NameNode is the node its name says, which the door must confirm.
struct NodeSocket {
    std::string Name;
    int NameNode = 0;
};
// The sockets of the folder now, by node and then name. An entry that is not a socket (a symbolic link, a file) is
// skipped, whatever it is called.
std::vector<NodeSocket> NodeSocketsOf(const CheckedFolder& folder);

// What the door's frames have told of its node so far.
struct NodeView {
    // The node the socket's name says; a Status of another node ends the link. 0 checks nothing.
    int ExpectedNode = 0;
    bool HaveStatus = false;
    ConsoleStatus Status{};
    // The first Status of the connection, as it stood when the console came: the frames read with it in one batch
    // may have changed Status already.
    ConsoleStatus FirstStatus{};
    bool HaveRole = false;
    ConsoleRole Role = ConsoleRole::Watcher;
    // Cells apply to the picture as they come; HaveScreen says a whole Screen has come.
    bool HaveScreen = false;
    ConsoleScreen Screen{};
    std::string Notice; // the latest
    bool Ended = false;
    uint8_t ExitCode = 0;
    // The events not yet taken by the program, in order.
    std::vector<ConsoleEvent> Events;
};

// What one batch of frames changed.
struct ViewChanges {
    bool Role = false, Status = false, Screen = false, Notice = false, Ended = false, Events = false;
    // The link cannot go on: a frame that is not the protocol, a payload its decoder refuses, a console's frame from
    // the door, or a door of another node than its socket's name. Why says which, for the sysop.
    bool Broken = false;
    std::string Why;
};

// Takes every whole frame at the start of input into the view and removes it. After End nothing more is read: the
// door closes the connection after it.
ViewChanges TakeFrames(NodeView& view, std::string& input);

struct ConsoleLink {
    int Fd = -1;
    std::string In;
    bool Closed = false;  // the door closed the connection (or it failed)
    bool Stalled = false; // a write found no room for its whole bound: the door takes nothing (stopped, stuck)
    NodeView View;
};

enum class ConnectResult : uint8_t {
    Connected,
    NoDoor,   // nobody listens there (a door that died leaves its socket), or there is no such socket
    NoAnswer, // a door listens but takes no connection: its queue is full (it is stopped or stuck)
    Refused,  // something is there that the console must not deal with: a link, or a peer of another user
};
// Connects to a socket of the checked folder and checks its peer (this user, root or the folder's owner; with
// DOOR_CONSOLE_GROUP, a door of that group). Anything but Connected comes with the plain reason in why, and no link.
// The view expects the name's node.
ConnectResult ConnectChecked(ConsoleLink& link, const CheckedFolder& folder, const NodeSocket& socket,
                             std::string& why);

// Every connection is non-blocking: connecting never waits on a door, and SendAll waits a bounded time for room.

// A connection to a path without any check, for the door's own tests.
bool ConnectNode(ConsoleLink& link, const std::string& path);
// The socket of a node in a folder.
std::string NodeSocketPath(const std::string& folder, int node);
// How long a write to a door waits for room in its socket, unless told otherwise. A door that has taken nothing
// for that long is stopped or stuck; the console does not wait on it any longer.
constexpr int SendWaitMs = 2000;
// Sends the whole of bytes; false when the door closed the connection (Closed) or left no room for waitMs
// (Stalled).
bool SendAll(ConsoleLink& link, const std::string& bytes, int waitMs = SendWaitMs);
// Reads what the socket has now into In (at most one buffer's worth); false at the end of the stream.
bool ReadSome(ConsoleLink& link);
// Takes the next whole frame out of In: Complete, Incomplete, or Invalid (the connection is then of no use).
FrameResult NextFrame(ConsoleLink& link, ConsoleMessage& type, std::string& payload);
void CloseLink(ConsoleLink& link);
