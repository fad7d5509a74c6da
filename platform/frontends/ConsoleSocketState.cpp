// The console socket's state and its connections' slots.
#include "platform/frontends/ConsoleSocketState.h"

#include "platform/lines/SysopLog.h"

#include <unistd.h>

namespace Consoles {

// The values follow the order of the fields in ConsoleSocketState, so a field added or moved there
// must be matched here. -1 stands for no descriptor and no holder, and Doors starts at 1 because
// it counts this door.
ConsoleSocketState Socket{false, false, -1, -1, {}, {}, 0, {}, {}, -1, {}, false, 0, 0, 0, 0, -1, 1, false, 0, 0};

bool Receiving(const ConsoleClient& c) {
    return c.Fd >= 0 && c.Greeted && c.Mode != ConsoleMode::Query && !c.CloseWhenSent;
}

bool Attached(const ConsoleClient& c) {
    return Receiving(c) && c.Mode != ConsoleMode::Events;
}

int ReceiverCount() {
    int count = 0;
    for (const ConsoleClient& c : Socket.Clients)
        if (Receiving(c)) ++count;
    return count;
}

int AttachedCount() {
    int count = 0;
    for (const ConsoleClient& c : Socket.Clients)
        if (Attached(c)) ++count;
    return count;
}

void Warn(const std::string& text) {
    // Tagged: the log names the node once, before the console's word.
    SysopLog(LogLevel::Notice, "console: " + text, true);
}

void Drop(int index) {
    ConsoleClient& c = Socket.Clients[index];
    // An empty slot is left alone, so dropping the same index twice closes nothing twice.
    if (c.Fd < 0) return;
    close(c.Fd);
    bool held = index == Socket.Holder;
    bool registered = c.Registered;
    // The reset also discards output not yet sent.
    c = ConsoleClient{};
    c.Registered = registered;
    if (held) Socket.Holder = -1;
}

} // namespace Consoles
