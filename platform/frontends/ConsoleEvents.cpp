// The node's events on the console socket.
#include "platform/frontends/ConsoleEvents.h"

#include "platform/core/Exit.h"
#include "platform/core/NodeStatus.h"
#include "platform/frontends/ConsoleStream.h"

#include <ctime>

namespace Consoles {
namespace {

// The sysop has answered the caller's current wait: the first of the holder's key and the end of the holding
// screen on the sysop's key says so, the other says nothing.
bool Answered = false;

// A connection of events that said Hello after the kit set the status of a wait or a page, but before the kit
// published it, took that status as its first, which already stands for the wait or the page: the event would tell
// it twice. A status changed since then is a newer one, whose event is news.
bool FirstStatusTold(const ConsoleClient& c, NodeEventKind kind) {
    if (c.Mode != ConsoleMode::Events || !c.FirstStatusTaken || c.FirstStatusChanges != NodeStatus.Changes)
        return false;
    return (kind == NodeEventKind::CallerWaiting && CallerWaitsForSysop(NodeStatus.Activity)) ||
           (kind == NodeEventKind::CallerPaged && NodeStatus.ChatRequested);
}

} // namespace

bool EventsTaken() {
    return Answered;
}

void ForgetEvents() {
    Answered = false;
}

void QueueEvent(NodeEventKind kind) {
    ConsoleEvent event{kind, Socket.Node,
                       // The exit code means something only once the door has ended.
                       kind == NodeEventKind::DoorEnded ? static_cast<uint8_t>(Exit.ExitCode) : uint8_t{0},
                       static_cast<int64_t>(std::time(nullptr)), NodeStatus.Caller, NodeStatus.Line};
    std::string frame;
    EncodeEvent(frame, event);
    for (ConsoleClient& c : Socket.Clients)
        if (Receiving(c) && !FirstStatusTold(c, kind)) Queue(c, frame);
}

void OnNodeEvent(NodeEventKind kind) {
    // Nothing is built for nobody.
    if (ReceiverCount() == 0) return ForgetEvents();
    if (kind == NodeEventKind::CallerWaiting) Answered = false;
    if (kind == NodeEventKind::SysopAnswered) {
        if (Answered) return;
        Answered = true;
    }
    // The kit has set the status the event is about (the wait, the caller who paged): it goes first, so that a
    // console reads the event with the status it belongs to.
    QueueStatusIfChanged();
    QueueEvent(kind);
}

void NoteHolderKey() {
    if (CallerWaitsForSysop(NodeStatus.Activity)) OnNodeEvent(NodeEventKind::SysopAnswered);
}

} // namespace Consoles
