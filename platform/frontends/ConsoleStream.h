// What goes out to the consoles: the node's screen as changes, its status, and the frames queued for each
// connection, with the back pressure of a console that does not read.
#pragma once

#include "platform/frontends/ConsoleSocketState.h"

#include <string>
#include <string_view>

namespace Consoles {

ConsoleStatus CurrentStatus();

// Writes what the console's output holds, as far as the socket takes it now.
void Flush(ConsoleClient& c);
// Queues one whole frame, or marks the console behind when it does not fit.
void Queue(ConsoleClient& c, const std::string& frame);
void QueueNotice(ConsoleClient& c, std::string_view text);
void QueueRole(int index);
// The status to every connection that takes it, when anything in it changed since it was last sent.
void QueueStatusIfChanged();
// A console that has just attached, or caught up after falling behind: everything it needs to draw the node.
void QueueWhole(int index);

// The screen's changes and the status to every attached console; a console that fell behind gets the whole
// picture once it has caught up, or is dropped when it stays behind too long.
void StreamToConsoles();

} // namespace Consoles
