#include "platform/lines/LineTcp.h"

#include "platform/core/Clock.h"
#include "platform/core/Exit.h"
#include "platform/lines/SysopLog.h"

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

// A listener that cannot answer asks again after this long, twice as long each time up to the last delay, and
// gives up once answering has failed for the whole of GiveUpMs.
constexpr int64_t FirstRetryMs = 10, LastRetryMs = 1000, GiveUpMs = 5000;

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
        // The resolver reads the host's files: with no descriptor left its failure is the system's.
        int cause = rc == EAI_SYSTEM ? errno : 0;
        error = "cannot resolve \"" + host + "\": " + (cause ? std::strerror(cause) : gai_strerror(rc));
        errno = cause;
        return false;
    }
    return true;
}

// ADDRESS:PORT as a person writes it: an IPv6 address in brackets.
std::string Endpoint(const std::string& host, uint16_t port) {
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void NoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

TcpLine::~TcpLine() {
    if (ListenFd >= 0) close(ListenFd);
}

bool TcpLine::Answer() {
    int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM: // a firewall refused this one connection
            // No call, or a caller who went away before being answered: the next call is answered as ever.
            FailingSinceNs = -1;
            break;
        default: {
            // Too many open files, no memory for the socket: the call stays queued and the listening socket
            // readable, so asking again at once would only spin. The reason is told once; then the listener
            // asks again later and later, and gives up if the failure lasts.
            int64_t now = HostNs();
            if (FailingSinceNs < 0) {
                FailingSinceNs = now;
                RetryDelayMs = FirstRetryMs;
                FailureErrno = errno;
                Failure = std::strerror(FailureErrno);
                SysopLogf(LogLevel::Error, "%s: cannot answer the caller on %s: %s; trying again", Com.c_str(),
                          Where.c_str(), Failure.c_str());
            } else {
                RetryDelayMs = RetryDelayMs * 2 < LastRetryMs ? RetryDelayMs * 2 : LastRetryMs;
            }
            RetryAtNs = now + RetryDelayMs * NsPerMs;
            break;
        }
        }
        return false;
    }
    FailingSinceNs = -1;
    // One caller per run: the listener stops answering once the call is up.
    close(ListenFd);
    ListenFd = -1;
    NoDelay(fd);
    Adopt(fd, fd);
    return true;
}

bool TcpLine::GaveUp() const {
    return FailingSinceNs >= 0 && HostNs() - FailingSinceNs >= GiveUpMs * NsPerMs;
}

int TcpLine::Prepare(short& events) {
    if (ListenFd < 0) return FdLine::Prepare(events);
    events = 0;
    // While answering fails, the listener waits for its next try instead of the socket, which stays readable.
    if (FailingSinceNs >= 0) return -1;
    events = POLLIN;
    return ListenFd;
}

void TcpLine::Service(short revents) {
    if (ListenFd >= 0) {
        if (FailingSinceNs >= 0 ? HostNs() >= RetryAtNs : (revents & POLLIN) != 0) Answer();
        return;
    }
    FdLine::Service(revents);
}

int64_t TcpLine::DeadlineNs() {
    if (ListenFd >= 0 && FailingSinceNs >= 0) return RetryAtNs;
    return FdLine::DeadlineNs();
}

std::unique_ptr<TcpLine> ListenTcp(const std::string& address, uint16_t port, std::string& error) {
    AddressList addresses;
    if (!Resolve(address, port, true, addresses, error)) return nullptr;
    int lastErrno = 0;
    for (addrinfo* a = addresses.List; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            auto line = std::make_unique<TcpLine>();
            line->ListenFd = fd;
            line->Where = Endpoint(address, port);
            return line;
        }
        lastErrno = errno;
        close(fd);
    }
    error = "cannot listen on " + Endpoint(address, port) + ": " + std::strerror(lastErrno);
    errno = lastErrno;
    return nullptr;
}

std::unique_ptr<TcpLine> ConnectTcp(const std::string& host, uint16_t port, std::string& error) {
    AddressList addresses;
    if (!Resolve(host, port, false, addresses, error)) return nullptr;
    int lastErrno = ECONNREFUSED;
    for (addrinfo* a = addresses.List; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            // No socket to dial with is no answer from the far end: the host's reason is the one said.
            lastErrno = errno;
            break;
        }
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int soError = ETIMEDOUT;
            if (poll(&p, 1, DialTimeoutMs) == 1) {
                socklen_t len = sizeof soError;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            }
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (rc == 0) {
            NoDelay(fd);
            auto line = std::make_unique<TcpLine>();
            line->Where = Endpoint(host, port);
            line->Adopt(fd, fd);
            return line;
        }
        lastErrno = errno;
        close(fd);
    }
    error = OutOfDescriptors(lastErrno)
                ? "cannot dial " + Endpoint(host, port) + ": " + std::strerror(lastErrno)
                : "nobody answers at " + Endpoint(host, port) + " (" + std::strerror(lastErrno) + ")";
    errno = lastErrno;
    return nullptr;
}
