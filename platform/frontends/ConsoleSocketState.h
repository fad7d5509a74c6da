// The console socket's own state, shared by the files of the socket: the listening socket and its folder, one slot
// per connection, and the holder. Nothing outside the console socket includes this.
#pragma once

#include "platform/core/Clock.h"
#include "platform/frontends/ConsoleFolder.h"
#include "platform/frontends/ConsoleProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace Consoles {

// Consoles that watch (or only take events) at once; the slots beyond them keep room for the sysop who attaches
// to take the keyboard, and for a newcomer that has not said who it is yet.
constexpr int MaxWatchers = 10;
constexpr int MaxConsoles = MaxWatchers + 2;
// A console's frames are small: the input kept for one is a few of them.
constexpr size_t InputLimit = 512;
// The output held for one console: a whole screen several times over. A frame that does not fit is not queued.
constexpr size_t OutputLimit = 64 * 1024;

struct ConsoleClient {
    // The slot's host source stays registered after a drop until the next round begins: a source must not leave
    // the idle wait's table while a round walks it.
    bool Registered = false;
    int Fd = -1;
    uid_t Uid = 0;
    pid_t Pid = 0;
    std::string User;
    bool Greeted = false;
    ConsoleMode Mode = ConsoleMode::Query;
    std::string Label;
    bool CloseWhenSent = false; // a query answered, a refusal told
    bool Behind = false;        // a frame did not fit: a whole picture is owed once the output drains
    int64_t BehindSinceNs = 0;
    bool WarnedWatcher = false;
    int64_t AcceptedNs = 0;
    // A connection of events takes the node's status as it is when it says Hello, and that first Status stands for
    // the wait or the page it shows; the status's change count then tells whether an event is about that status.
    bool FirstStatusTaken = false;
    uint64_t FirstStatusChanges = 0;
    std::string In, Out;
};

struct ConsoleSocketState {
    bool Enabled;
    bool Open;
    int ListenFd;
    int FolderFd;
    std::string Folder, Name;
    uint8_t Node;
    ConsoleGroup Group;
    ConsoleClient Clients[MaxConsoles];
    int Holder; // index of the holder, -1 for none
    ConsoleScreen Sent;
    bool SentValid;
    uint64_t SentVideoChanges;
    uint64_t SentStatusChanges;
    int32_t SentTimeLeft;
    int SentConsoles;
    int SentHolder;
    uint16_t Doors; // doors serving this node number in the folder, this one included
    bool Told;      // the line on how to attach has been said
    // The node whose socket could not be opened: its failure has been said, and trying again finds the same.
    uint8_t FailedNode;
    // While taking a console's connection fails for want of descriptors or memory: when to try again; 0 while
    // connections are taken.
    int64_t AcceptRetryNs;
};
extern ConsoleSocketState Socket;

// A connection that gets the node's Status and Event frames: every greeted one but a query.
bool Receiving(const ConsoleClient& c);
// A console that shows the node's screen: watching or holding the keyboard.
bool Attached(const ConsoleClient& c);
int ReceiverCount();
// Consoles attached now, watchers and the holder.
int AttachedCount();

// A line about the console for the sysop's log.
void Warn(const std::string& text);

// Closes a connection and frees its slot; the holder's slot leaves the keyboard unheld.
void Drop(int index);

} // namespace Consoles
