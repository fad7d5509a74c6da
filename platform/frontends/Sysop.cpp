/*
 * Keeps no state: the terminal is asked first, then the socket.
 */
#include "platform/frontends/Sysop.h"

#include "platform/frontends/ConsoleSocket.h"
#include "platform/frontends/Terminal.h"

bool SysopPresent() {
    return TerminalActive() || ConsoleHolderPresent();
}
