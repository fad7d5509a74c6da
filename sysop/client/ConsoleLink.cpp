#include "sysop/client/ConsoleLink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr size_t ReadChunk = 16384;
// The door's frames are at most a screen each; more bytes than two screens waiting for the end of a frame means
// the stream is not the protocol.
constexpr size_t MaxPending = 2 * (ConsoleFrameHeader + ConsoleMaxPayload);

bool FillAddress(sockaddr_un& address, const std::string& path) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, 107 characters
    // pass and 108 are refused. errno is set so that callers can report this like a failed system
    // call.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A connection that never blocks: a door that is stopped (SIGSTOP, a debugger, a frozen cgroup) takes no
// connection off its queue, and once the queue is full a blocking connect() would wait until the door goes on,
// which may be never. A Unix socket's connect() either completes at once or, with the queue full, fails with
// EAGAIN; a socket that says EINPROGRESS all the same gets the sending's own bound.
int ConnectPath(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(address, path)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = ETIMEDOUT;
        if (poll(&p, 1, SendWaitMs) == 1) {
            socklen_t size = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        }
        rc = error == 0 ? 0 : -1;
        errno = error;
    }
    if (rc != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Why a connection failed, as the sysop should read it, and what it means: a full queue is a door that is there
// but does not answer.
ConnectResult ConnectFailure(int error, std::string& why) {
    if (error == EAGAIN || error == ETIMEDOUT) {
        why = "its socket's queue is full (the door is stopped or stuck)";
        return ConnectResult::NoAnswer;
    }
    why = std::strerror(error);
    return ConnectResult::NoDoor;
}

// The changes come in by value, so what earlier frames of the batch set is still reported.
// TakeFrames returns through here without erasing its input, so frames already applied are still
// in it: the link must be dropped, not read again.
ViewChanges Broken(ViewChanges changes, std::string why) {
    changes.Broken = true;
    changes.Why = std::move(why);
    return changes;
}

} // namespace

bool OpenCheckedFolder(CheckedFolder& folder, std::string& why) {
    return OpenCheckedFolder(folder, ConsoleFolder(), why);
}

bool OpenCheckedFolder(CheckedFolder& folder, const std::string& path, std::string& why) {
    CloseCheckedFolder(folder);
    folder.Path = path;
    std::string groupWhy;
    // A group that does not exist shares nothing: only this user and root are trusted then.
    ReadConsoleGroup(folder.Group, groupWhy);
    std::string reason;
    folder.Fd = OpenConsoleFolder(path, folder.Group, FolderUser::Client, reason);
    if (folder.Fd < 0) {
        why = "the folder " + path + " is not used: " + reason;
        return false;
    }
    struct stat st {};
    folder.Owner = fstat(folder.Fd, &st) == 0 ? st.st_uid : 0;
    return true;
}

// May be called twice, since Fd goes back to -1. Path and Group stay.
void CloseCheckedFolder(CheckedFolder& folder) {
    if (folder.Fd >= 0) close(folder.Fd);
    folder.Fd = -1;
}

// An empty list also stands for a folder that is not open or cannot be listed.
std::vector<NodeSocket> NodeSocketsOf(const CheckedFolder& folder) {
    std::vector<NodeSocket> sockets;
    if (folder.Fd < 0) return sockets;
    // The listing reads a descriptor of its own, from the start: the folder's own keeps no position to share.
    int fd = openat(folder.Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sockets;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        // Once fdopendir succeeds, closedir closes fd; only here is it still ours to close.
        close(fd);
        return sockets;
    }
    while (dirent* entry = readdir(dir)) {
        NodeSocket socket;
        socket.Name = entry->d_name;
        if (!ParseNodeSocketName(socket.Name, socket.NameNode)) continue;
        struct stat st {};
        // An entry removed since readdir returned it fails the first test and is skipped like any
        // other non-socket.
        if (fstatat(folder.Fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockets.push_back(std::move(socket));
    }
    closedir(dir);
    // Sorted by number first, so that node 2 comes before node 10, which the order of names alone
    // would not ensure.
    std::sort(sockets.begin(), sockets.end(), [](const NodeSocket& a, const NodeSocket& b) {
        return a.NameNode != b.NameNode ? a.NameNode < b.NameNode : a.Name < b.Name;
    });
    return sockets;
}

ConnectResult ConnectChecked(ConsoleLink& link, const CheckedFolder& folder, const NodeSocket& socket,
                             std::string& why) {
    link = ConsoleLink{};
    // The name inside the checked folder's descriptor: a folder swapped since the check is not the one reached. The
    // socket itself is looked at again here, so that a link put there since the listing is not followed either.
    struct stat st {};
    if (fstatat(folder.Fd, socket.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = std::strerror(errno);
        return ConnectResult::NoDoor;
    }
    if (!S_ISSOCK(st.st_mode)) {
        why = "refused: it is not a socket (a symbolic link is not followed)";
        return ConnectResult::Refused;
    }
    int fd = ConnectPath("/proc/self/fd/" + std::to_string(folder.Fd) + "/" + socket.Name);
    if (fd < 0) return ConnectFailure(errno, why);
    ucred peer{};
    // A door of the folder's owner is trusted as the folder is (root's console in the BBS user's folder).
    if (!ConsolePeerAllowed(fd, folder.Group, peer) && !(peer.pid != 0 && peer.uid == folder.Owner)) {
        close(fd);
        why = "refused: the process listening there (pid " + std::to_string(peer.pid) + ") runs as the user " +
              UserName(peer.uid) + " and the group " + GroupName(peer.gid) + ", not as " + UserName(geteuid()) +
              ", root or the folder's owner " + UserName(folder.Owner) +
              (folder.Group.Set ? ", nor in the console group " + GroupName(folder.Group.Gid)
                                : "; a door of another user is reached with DOOR_CONSOLE_GROUP set to a group of "
                                  "both, on the door and here");
        return ConnectResult::Refused;
    }
    link.Fd = fd;
    link.View.ExpectedNode = socket.NameNode;
    return ConnectResult::Connected;
}

ViewChanges TakeFrames(NodeView& view, std::string& input) {
    ViewChanges changes;
    size_t at = 0;
    while (at < input.size() && !view.Ended) {
        ConsoleFrame frame{};
        FrameResult result = ParseFrame(reinterpret_cast<const uint8_t*>(input.data()) + at, input.size() - at, frame);
        if (result == FrameResult::Incomplete) break;
        if (result == FrameResult::Invalid) return Broken(changes, "a frame that is not of the console protocol");
        at += frame.Size;
        bool decoded = true;
        switch (frame.Type) {
        case ConsoleMessage::Role:
            decoded = DecodeRole(frame.Payload, frame.PayloadSize, view.Role);
            view.HaveRole |= decoded;
            changes.Role = true;
            break;
        case ConsoleMessage::Status: {
            ConsoleStatus status{};
            decoded = DecodeStatus(frame.Payload, frame.PayloadSize, status);
            if (decoded && view.ExpectedNode != 0 && status.Node != view.ExpectedNode)
                return Broken(changes, "refused: the door there says it is node " + std::to_string(status.Node) +
                                           ", not node " + std::to_string(view.ExpectedNode) + " as its socket's name");
            if (decoded) {
                if (!view.HaveStatus) view.FirstStatus = status;
                view.Status = status;
                view.HaveStatus = true;
            }
            changes.Status = true;
            break;
        }
        case ConsoleMessage::Screen:
            decoded = ApplyScreen(frame.Payload, frame.PayloadSize, view.Screen);
            view.HaveScreen |= decoded;
            changes.Screen = true;
            break;
        case ConsoleMessage::Cells:
            decoded = ApplyCells(frame.Payload, frame.PayloadSize, view.Screen);
            changes.Screen = true;
            break;
        case ConsoleMessage::Notice:
            decoded = DecodeNotice(frame.Payload, frame.PayloadSize, view.Notice);
            changes.Notice = true;
            break;
        case ConsoleMessage::End:
            decoded = DecodeEnd(frame.Payload, frame.PayloadSize, view.ExitCode);
            view.Ended = decoded;
            changes.Ended = decoded;
            break;
        case ConsoleMessage::Event: {
            ConsoleEvent event{};
            decoded = DecodeEvent(frame.Payload, frame.PayloadSize, event);
            if (decoded) view.Events.push_back(std::move(event));
            changes.Events = true;
            break;
        }
        default:
            // A console's own frames never come from a door.
            decoded = false;
            break;
        }
        if (!decoded) return Broken(changes, "a frame whose payload the console protocol does not allow");
    }
    input.erase(0, at);
    if (!view.Ended && input.size() > MaxPending)
        return Broken(changes, "a frame longer than the console protocol allows");
    return changes;
}

// The link is replaced only on success. Its ExpectedNode stays 0, so TakeFrames accepts any node.
bool ConnectNode(ConsoleLink& link, const std::string& path) {
    int fd = ConnectPath(path);
    if (fd < 0) return false;
    link = ConsoleLink{};
    link.Fd = fd;
    return true;
}

std::string NodeSocketPath(const std::string& folder, int node) {
    return folder + "/" + NodeSocketName(node);
}

bool SendAll(ConsoleLink& link, const std::string& bytes, int waitMs) {
    size_t at = 0;
    int64_t deadline = -1;
    while (at < bytes.size()) {
        ssize_t n = send(link.Fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The door's socket is full: wait for room, but not beyond the bound of the whole write.
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            int64_t nowMs = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
            if (deadline < 0) deadline = nowMs + waitMs;
            pollfd p{link.Fd, POLLOUT, 0};
            int ready = nowMs < deadline ? poll(&p, 1, static_cast<int>(deadline - nowMs)) : 0;
            if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
            link.Stalled = true;
            errno = ETIMEDOUT;
            return false;
        }
        link.Closed = true;
        return false;
    }
    return true;
}

bool ReadSome(ConsoleLink& link) {
    char buffer[ReadChunk];
    // Only this call does not wait; the socket itself stays blocking for SendAll.
    ssize_t n = recv(link.Fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        link.In.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // True means the stream is still open, not that bytes came.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    link.Closed = true;
    return false;
}

FrameResult NextFrame(ConsoleLink& link, ConsoleMessage& type, std::string& payload) {
    ConsoleFrame frame;
    FrameResult r = ParseFrame(reinterpret_cast<const uint8_t*>(link.In.data()), link.In.size(), frame);
    if (r != FrameResult::Complete) return r;
    type = frame.Type;
    // Copied before the erase, because the frame's payload lies inside In.
    payload.assign(reinterpret_cast<const char*>(frame.Payload), frame.PayloadSize);
    link.In.erase(0, frame.Size);
    return r;
}

// In and View survive, so that the exit code and the last notice can be read after closing.
void CloseLink(ConsoleLink& link) {
    if (link.Fd >= 0) close(link.Fd);
    link.Fd = -1;
}
