// Who each console is: its Hello, the watchers' bound, and the one holder of the keyboard.
#pragma once

#include "platform/frontends/ConsoleProtocol.h"

namespace Consoles {

// One frame from a console; false ends the connection.
bool OnFrame(int index, const ConsoleFrame& frame);

} // namespace Consoles
