/*
 * Opens TCP connections as stream lines, either by accepting one peer or by dialling out. A line
 * from ListenTcp first holds just a listening socket, which Prepare and Service offer to the idle
 * wait until Answer trades it for the accepted one. From then on, and from the start for a dialled
 * line, FdLine carries the traffic over one descriptor used both ways. ListenFd tells the two
 * phases apart.
 */
#include "platform/LineTcp.h"

#include "platform/Exit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long a dial-out waits for the far end to answer.
constexpr int DialTimeoutMs = 10000;

// Frees the resolver's list on every way out of a caller. Pass it by reference, as a copy would
// free the list twice.
struct AddressList {
    addrinfo* List = nullptr;
    ~AddressList() {
        if (List) freeaddrinfo(List);
    }
};

bool Resolve(const std::string& host, uint16_t port, bool passive, AddressList& out, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (passive) hints.ai_flags = AI_PASSIVE;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &out.List);
    if (rc != 0) {
        error = "cannot resolve \"" + host + "\": " + gai_strerror(rc);
        return false;
    }
    return true;
}

void NoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

TcpLine::~TcpLine() {
    if (ListenFd >= 0) close(ListenFd);
}

// A failed accept leaves the listener open, so the next readiness tries again.
bool TcpLine::Answer() {
    int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    // One caller per run: the listener stops answering once the call is up.
    close(ListenFd);
    // Switches Prepare and Service over to the connection, and keeps the destructor from closing
    // the descriptor a second time.
    ListenFd = -1;
    NoDelay(fd);
    Adopt(fd, fd);
    return true;
}

int TcpLine::Prepare(short& events) {
    if (ListenFd < 0) return FdLine::Prepare(events);
    events = POLLIN;
    return ListenFd;
}

void TcpLine::Service(short revents) {
    if (ListenFd >= 0) {
        if (revents & POLLIN) Answer();
        return;
    }
    FdLine::Service(revents);
}

bool TcpLine::WaitForCaller() {
    while (ListenFd >= 0) {
        pollfd p{ListenFd, POLLIN, 0};
        int ready = poll(&p, 1, -1);
        // A signal ends poll early; unless it leaves a Ctrl-Break pending, the wait starts over.
        if (ready < 0 && errno == EINTR) {
            CheckSignals();
            if (CtrlBreakPending()) return false;
            continue;
        }
        if (ready < 0) return false;
        Answer();
    }
    return true;
}

std::unique_ptr<TcpLine> ListenTcp(const std::string& address, uint16_t port, std::string& error) {
    AddressList addresses;
    if (!Resolve(address, port, true, addresses, error)) return nullptr;
    int lastErrno = 0;
    for (addrinfo* a = addresses.List; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
            // A caller can vanish between poll and accept; a blocking accept would then hang the
            // program.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            auto line = std::make_unique<TcpLine>();
            line->ListenFd = fd;
            line->Where = address + ":" + std::to_string(port);
            return line;
        }
        // Saved first, since close may overwrite errno.
        lastErrno = errno;
        close(fd);
    }
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(lastErrno);
    return nullptr;
}

std::unique_ptr<TcpLine> ConnectTcp(const std::string& host, uint16_t port, std::string& error) {
    AddressList addresses;
    if (!Resolve(host, port, false, addresses, error)) return nullptr;
    int lastErrno = ECONNREFUSED;
    for (addrinfo* a = addresses.List; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Stays ETIMEDOUT when poll runs out. The limit applies per address, so two silent
            // addresses can take 20 seconds.
            int soError = ETIMEDOUT;
            if (poll(&p, 1, DialTimeoutMs) == 1) {
                socklen_t len = sizeof soError;
                // Writable means only that the attempt is over; SO_ERROR tells whether it
                // succeeded, with 0 for a connection.
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            }
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (rc == 0) {
            NoDelay(fd);
            auto line = std::make_unique<TcpLine>();
            line->Where = host + ":" + std::to_string(port);
            line->Adopt(fd, fd);
            return line;
        }
        lastErrno = errno;
        close(fd);
    }
    error = "nobody answers at " + host + ":" + std::to_string(port) + " (" + std::strerror(lastErrno) + ")";
    return nullptr;
}
