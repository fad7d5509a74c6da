#include "platform/lines/LineRawTerminal.h"

#include <csignal>
#include <unistd.h>

namespace {

// A process outside the terminal's foreground group that changes its modes is stopped with SIGTTOU, unless the
// signal is held back: a door that a BBS started in a background group must not hang there.
bool SetModes(int fd, const termios& modes) {
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    bool set = tcsetattr(fd, TCSANOW, &modes) == 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return set;
}

} // namespace

void RawTerminal::Take(int fd) {
    if (Fd >= 0 || !isatty(fd) || tcgetattr(fd, &Saved) != 0) return;
    termios raw = Saved;
    cfmakeraw(&raw);
    if (SetModes(fd, raw)) Fd = fd;
}

void RawTerminal::GiveBack() {
    if (Fd < 0) return;
    // A pty whose other side has gone refuses the change (EIO); there is nothing left to give back then.
    SetModes(Fd, Saved);
    Fd = -1;
}
