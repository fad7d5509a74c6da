/*
 * Setters write into one global record and bump its change counter; the activity, chat and carrier
 * setters skip repeats, the others count every call. The time left is stored with a clock stamp
 * and worked out on reading.
 */
#include "platform/core/NodeStatus.h"

#include "platform/core/Clock.h"

#include <ctime>

NodeStatusState NodeStatus;

void NodeStatusReset(bool keepHook) {
    // Saved first, since the assignment below wipes the whole record, the change counter included.
    void (*hook)(uint8_t) = keepHook ? NodeStatus.NodeKnown : nullptr;
    NodeStatus = NodeStatusState{};
    NodeStatus.NodeKnown = hook;
}

void SetNodeNumber(uint8_t node) {
    NodeStatus.Node = node;
    ++NodeStatus.Changes;
    // Called last, so the hook already sees the new number in the record.
    if (NodeStatus.NodeKnown) NodeStatus.NodeKnown(node);
}

void SetNodeProgram(const std::string& program) {
    NodeStatus.Program = program;
    ++NodeStatus.Changes;
}

void SetNodeCaller(const std::string& caller) {
    NodeStatus.Caller = caller;
    ++NodeStatus.Changes;
}

void SetNodeActivity(NodeActivity activity) {
    // A repeat keeps the original start time; the zero test lets the first Other through after a
    // reset.
    if (activity == NodeStatus.Activity && NodeStatus.ActivitySince != 0) return;
    NodeStatus.Activity = activity;
    NodeStatus.ActivitySince = static_cast<int64_t>(std::time(nullptr));
    ++NodeStatus.Changes;
}

void SetNodeLine(const std::string& line) {
    NodeStatus.Line = line;
    ++NodeStatus.Changes;
}

void SetNodeChatRequested(bool requested) {
    if (requested == NodeStatus.ChatRequested) return;
    NodeStatus.ChatRequested = requested;
    ++NodeStatus.Changes;
}

void SetNodeCarrierLost() {
    if (NodeStatus.CarrierLost) return;
    NodeStatus.CarrierLost = true;
    ++NodeStatus.Changes;
}

void SetNodeTimeLeft(int32_t seconds) {
    NodeStatus.TimeKnown = true;
    NodeStatus.TimeLeft = seconds;
    NodeStatus.TimeStampNs = HostNs();
    ++NodeStatus.Changes;
}

bool NodeTimeLeft(int32_t& seconds) {
    if (!NodeStatus.TimeKnown) return false;
    // Whole seconds only: 60 published, read 2.9 s later, gives 58. An overrun gives a negative
    // result.
    int64_t passed = (HostNs() - NodeStatus.TimeStampNs) / NsPerSecond;
    int64_t left = static_cast<int64_t>(NodeStatus.TimeLeft) - passed;
    seconds = left < INT32_MIN ? INT32_MIN + 1 : static_cast<int32_t>(left);
    return true;
}
