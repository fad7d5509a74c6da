// The node's events as the consoles get them: the kit publishes each where it happens, and the socket tells it at
// once to every connection that takes events. The holder's key is the socket's own news: it answers a caller who
// waits for the sysop.
#pragma once

#include "platform/core/NodeEvents.h"

namespace Consoles {

// Whether the events keep anything of the current wait (its answer told): false once nobody takes events.
bool EventsTaken();
// Forgets it: what is so when someone listens again is news of its own.
void ForgetEvents();
// The kit's events: the socket listens while it is open.
void OnNodeEvent(NodeEventKind kind);
// A holder's key answers a caller who waits for the sysop: said at once, and once a wait.
void NoteHolderKey();
void QueueEvent(NodeEventKind kind);

} // namespace Consoles
