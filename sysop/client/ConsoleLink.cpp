#include "sysop/client/ConsoleLink.h"

#include "platform/frontends/ConsoleFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
constexpr size_t ReadChunk = 16384;
}

std::string NodeSocketPath(const std::string& folder, int node) {
    return folder + "/" + NodeSocketName(node);
}

bool ConnectNode(ConsoleLink& link, const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    link = ConsoleLink{};
    link.Fd = fd;
    return true;
}

bool SendAll(ConsoleLink& link, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = send(link.Fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            link.Closed = true;
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

bool ReadSome(ConsoleLink& link) {
    char buffer[ReadChunk];
    ssize_t n = recv(link.Fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        link.In.append(buffer, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    link.Closed = true;
    return false;
}

FrameResult NextFrame(ConsoleLink& link, ConsoleMessage& type, std::string& payload) {
    ConsoleFrame frame;
    FrameResult r = ParseFrame(reinterpret_cast<const uint8_t*>(link.In.data()), link.In.size(), frame);
    if (r != FrameResult::Complete) return r;
    type = frame.Type;
    payload.assign(reinterpret_cast<const char*>(frame.Payload), frame.PayloadSize);
    link.In.erase(0, frame.Size);
    return r;
}

void CloseLink(ConsoleLink& link) {
    if (link.Fd >= 0) close(link.Fd);
    link.Fd = -1;
}
