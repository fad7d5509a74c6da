// The node's events the kit published while a test listened, in order, as the console socket would hear them.
#pragma once

#include "platform/core/NodeEvents.h"

#include <vector>

inline std::vector<NodeEventKind>& HeardEvents() {
    static std::vector<NodeEventKind> heard;
    return heard;
}

// Listens from now on (a reset of the machine stops it), with nothing heard yet.
inline void ListenForNodeEvents() {
    HeardEvents().clear();
    ListenToNodeEvents([](NodeEventKind kind) { HeardEvents().push_back(kind); });
}
