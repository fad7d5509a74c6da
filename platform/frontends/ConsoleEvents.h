// The node's events as the consoles get them: worked out from the node's status each time the consoles are
// brought up to date, and told to every connection that takes events.
#pragma once

#include "platform/frontends/ConsoleProtocol.h"

namespace Consoles {

// Whether the events have a base to compare with: false while no connection takes events.
bool EventsTaken();
// Forgets the base: nothing is built for nobody, and what is so when someone listens again is no event.
void ForgetEvents();
// The events of what changed in the node's status since the last look.
void DeriveEvents();
// A holder's key answers a caller who waits for the sysop: said at once, and once a wait.
void NoteHolderKey();
void QueueEvent(ConsoleEventKind kind);

} // namespace Consoles
