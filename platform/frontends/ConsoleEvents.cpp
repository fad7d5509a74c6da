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
        if (Receiving(c)) Queue(c, frame);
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
