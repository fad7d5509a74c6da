// The events of the node, derived from its status record.
#include "platform/frontends/ConsoleEvents.h"

#include "platform/core/Exit.h"
#include "platform/core/NodeStatus.h"
#include "platform/frontends/ConsoleStream.h"

#include <ctime>

namespace Consoles {
namespace {

// The caller's time left at which a console is told the time is nearly up: the kit's two-minute warning.
constexpr int32_t TimeNearlyUpSeconds = 120;

// What the events were last derived from, so that a change of the node's status becomes one Event frame.
struct EventBase {
    bool Valid = false; // false while no connection takes events: nothing is built for nobody
    NodeActivity Activity = NodeActivity::Other;
    bool ChatRequested = false;
    bool CarrierLost = false;
    bool TimeLow = false;  // the time left was at or under the warning's bound
    bool Answered = false; // the sysop has answered the current wait
};
EventBase Events;

bool Waiting(NodeActivity a) {
    return a == NodeActivity::HoldingWaiting || a == NodeActivity::PausePrompt;
}

// Whether the caller's time is known and nearly up.
bool TimeNearlyUp() {
    int32_t left = 0;
    return NodeTimeLeft(left) && left <= TimeNearlyUpSeconds;
}

// The node's status as the events were last derived from it; no event for what was so before anyone listened.
void TakeEventBase() {
    EventBase& e = Events;
    e.Valid = true;
    e.Activity = NodeStatus.Activity;
    e.ChatRequested = NodeStatus.ChatRequested;
    e.CarrierLost = NodeStatus.CarrierLost;
    e.TimeLow = TimeNearlyUp();
    e.Answered = false;
}

} // namespace

bool EventsTaken() {
    return Events.Valid;
}

void ForgetEvents() {
    Events = EventBase{};
}

void QueueEvent(ConsoleEventKind kind) {
    ConsoleEvent event{kind, Socket.Node,
                       // The exit code means something only once the door has ended.
                       kind == ConsoleEventKind::DoorEnded ? static_cast<uint8_t>(Exit.ExitCode) : uint8_t{0},
                       static_cast<int64_t>(std::time(nullptr)), NodeStatus.Caller, NodeStatus.Line};
    std::string frame;
    EncodeEvent(frame, event);
    for (ConsoleClient& c : Socket.Clients)
        if (Receiving(c)) Queue(c, frame);
}

void DeriveEvents() {
    EventBase& e = Events;
    if (!e.Valid) {
        TakeEventBase();
        return;
    }
    if (NodeStatus.Activity != e.Activity) {
        bool was = Waiting(e.Activity), is = Waiting(NodeStatus.Activity);
        // The holding screen ends on the sysop's key (from a console or the door's own terminal).
        if (e.Activity == NodeActivity::HoldingWaiting && NodeStatus.Activity != NodeActivity::HoldingWaiting &&
            !e.Answered && !NodeStatus.CarrierLost)
            QueueEvent(ConsoleEventKind::SysopAnswered);
        if (is && !was) QueueEvent(ConsoleEventKind::CallerWaiting);
        if (!is || !was) e.Answered = false;
        e.Activity = NodeStatus.Activity;
    }
    if (NodeStatus.ChatRequested != e.ChatRequested) {
        if (NodeStatus.ChatRequested) QueueEvent(ConsoleEventKind::CallerPaged);
        e.ChatRequested = NodeStatus.ChatRequested;
    }
    if (NodeStatus.CarrierLost && !e.CarrierLost) {
        QueueEvent(ConsoleEventKind::CallerHungUp);
        e.CarrierLost = true;
    }
    bool low = TimeNearlyUp();
    if (low && !e.TimeLow) QueueEvent(ConsoleEventKind::TimeNearlyUp);
    e.TimeLow = low;
}

void NoteHolderKey() {
    EventBase& e = Events;
    if (!e.Valid || !Waiting(NodeStatus.Activity) || e.Answered) return;
    DeriveEvents();
    QueueEvent(ConsoleEventKind::SysopAnswered);
    e.Answered = true;
}

} // namespace Consoles
