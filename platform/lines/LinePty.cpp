#include "platform/lines/LinePty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

PtyLine::~PtyLine() {
    // The descriptors are the master's; FdLine closes them.
    if (!Link.empty()) unlink(Link.c_str());
}

// The master reports POLLHUP while no process has the slave open, and only once the slave has been opened and
// closed at least once; opening it for a moment at creation gives a fresh pty that state too.
void PtyLine::WatchSlave() {
    if (Master < 0) return;
    pollfd p{Master, 0, 0};
    poll(&p, 1, 0);
    bool open = !(p.revents & POLLHUP);
    if (open) HadCaller = true;
    if (open != CarrierOn) SetCarrier(open);
}

int PtyLine::Prepare(short& events) {
    events = 0;
    // Without a caller the master would report POLLHUP at once and the wait would spin; the slave is looked at
    // again at every service, at least once a tick.
    if (!CarrierOn) return -1;
    return FdLine::Prepare(events);
}

void PtyLine::Service(short revents) {
    WatchSlave();
    if (CarrierOn) FdLine::Service(revents);
}

void PtyLine::HostClosed() {
    // EIO: the caller closed the slave. The pty stays open for the next one.
    SetCarrier(false);
}

void PtyLine::HangUp() {
    // A pty cannot put its caller off the line; DTR is not wired to anything here.
}

std::unique_ptr<PtyLine> OpenPty(const std::string& link, std::string& error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        int cause = errno;
        error = std::string("cannot open a pty: ") + std::strerror(cause);
        if (master >= 0) close(master);
        errno = cause;
        return nullptr;
    }
    const char* name = ptsname(master);
    auto line = std::make_unique<PtyLine>();
    line->SlaveName = name ? name : "";
    // Raw both ways until the caller's program sets the terminal as it likes: no echo of the door's output back
    // into the door, no line editing, no newline translation.
    termios raw{};
    if (tcgetattr(master, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(master, TCSANOW, &raw);
    }
    // Without that first open the master never reports POLLHUP, and the door would take the empty pty for a caller.
    int slave = open(line->SlaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        int cause = errno;
        error = "cannot open the pty's slave " + line->SlaveName + ": " + std::strerror(cause);
        close(master);
        errno = cause;
        return nullptr;
    }
    close(slave);
    if (!link.empty()) {
        struct stat st {};
        if (lstat(link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                error = "cannot link the pty at " + link + ": something that is not a link is there";
                close(master);
                errno = 0;
                return nullptr;
            }
            unlink(link.c_str());
        }
        if (symlink(line->SlaveName.c_str(), link.c_str()) != 0) {
            int cause = errno;
            error = "cannot link the pty at " + link + ": " + std::strerror(cause);
            close(master);
            errno = cause;
            return nullptr;
        }
        line->Link = link;
    }
    line->Master = master;
    line->HangUpOnDtrDrop = false;
    line->Adopt(master, master);
    line->WatchSlave();
    return line;
}
