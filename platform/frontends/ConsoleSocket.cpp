// The node's console socket. The listening socket is one more descriptor in the idle wait and costs nothing until
// a console connects; each connection is a host source of its own. The screen and the status go out from the
// listener's Prepare, which runs before the virtual PC sleeps, the same moment the sysop's terminal is drawn.
// The connections' slots and the socket's state are in ConsoleSocketState, the socket's name and the node's other
// doors in ConsoleDoors, the consoles' Hello and roles in ConsoleRoles, the stream to them in ConsoleStream, and
// the node's events (which the kit publishes) in ConsoleEvents.
#include "platform/frontends/ConsoleSocket.h"

#include "platform/core/Clock.h"
#include "platform/core/Exit.h"
#include "platform/core/Idle.h"
#include "platform/core/NodeStatus.h"
#include "platform/frontends/ConsoleDoors.h"
#include "platform/frontends/ConsoleEvents.h"
#include "platform/frontends/ConsoleProtocol.h"
#include "platform/frontends/ConsoleRoles.h"
#include "platform/frontends/ConsoleSocketState.h"
#include "platform/frontends/ConsoleStream.h"
#include "platform/frontends/Terminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Consoles;

namespace {

constexpr int ListenBacklog = 16;
// A connection that cannot be taken for want of descriptors or memory stays queued and the socket readable: the
// listener waits this long before it tries again, instead of spinning on it.
constexpr int64_t AcceptRetryNs = 250 * NsPerMs;
// A connection says who it is at once; one that has sent no Hello by then is closed and its slot freed.
constexpr int64_t HelloLimitNs = 2000 * NsPerMs;
// How long the end of the program waits for the consoles to take the last screen and the exit code.
constexpr int FinalFlushMs = 200;

// The screen's changes and the status to every attached console; with nobody to tell, the events forget the wait.
void UpdateConsoles() {
    if (ReceiverCount() == 0) {
        Socket.SentValid = false;
        ForgetEvents();
        return;
    }
    StreamToConsoles();
}

int PrepareClient(void* device, short& events) {
    ConsoleClient& c = *static_cast<ConsoleClient*>(device);
    if (c.Fd < 0) return -1;
    events = POLLIN;
    if (!c.Out.empty()) events |= POLLOUT;
    return c.Fd;
}

void ServiceClient(void* device, short revents) {
    ConsoleClient& c = *static_cast<ConsoleClient*>(device);
    int index = static_cast<int>(&c - Socket.Clients);
    if (c.Fd < 0) return;
    if (revents & POLLOUT) Flush(c);
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[InputLimit];
        ssize_t n = recv(c.Fd, buffer, sizeof buffer - c.In.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            Drop(index);
            return;
        }
        if (n > 0) c.In.append(buffer, static_cast<size_t>(n));
        size_t at = 0;
        for (;;) {
            ConsoleFrame frame;
            FrameResult r = ParseFrame(reinterpret_cast<const uint8_t*>(c.In.data()) + at, c.In.size() - at, frame);
            if (r == FrameResult::Incomplete) break;
            if (r == FrameResult::Invalid || !OnFrame(index, frame)) {
                Drop(index);
                return;
            }
            at += frame.Size;
        }
        c.In.erase(0, at);
        // Every frame a console may send fits the input with room to spare; a full input is not a console.
        if (c.In.size() >= InputLimit) {
            Drop(index);
            return;
        }
    }
    if (c.CloseWhenSent) {
        Flush(c);
        if (c.Out.empty()) Drop(index);
    }
}

void Refuse(int fd, std::string_view why) {
    std::string frame;
    EncodeNotice(frame, why);
    // Best effort: the refusal is one small frame into an empty socket buffer.
    ssize_t sent = send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)sent;
    close(fd);
}

void Accept() {
    for (int round = 0; round < MaxConsoles + 1; ++round) {
        int fd = accept4(Socket.ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (OutOfDescriptors(errno) || errno == ENOBUFS || errno == ENOMEM)) {
            // Said once until a connection is taken again; the caller is served all the while.
            if (Socket.AcceptRetryNs == 0)
                Warn("cannot take a console's connection: " + std::string(std::strerror(errno)) +
                     "; trying again every " + std::to_string(AcceptRetryNs / NsPerMs) + " ms");
            Socket.AcceptRetryNs = HostNs() + AcceptRetryNs;
            return;
        }
        if (fd < 0) return;
        if (Socket.AcceptRetryNs != 0) Warn("takes consoles' connections again");
        Socket.AcceptRetryNs = 0;
        ucred peer{};
        if (!ConsolePeerAllowed(fd, Socket.Group, peer)) {
            std::string me = UserName(geteuid());
            std::string cure =
                Socket.Group.Set
                    ? "attach as " + me + ", root or a member of the console group " + GroupName(Socket.Group.Gid)
                    : "attach as " + me + " or root, or set DOOR_CONSOLE_GROUP to a group " +
                          "of yours on this door and on the console";
            Refuse(fd, "refused: the user " + UserName(peer.uid) + " (group " + GroupName(peer.gid) +
                           ") may not attach to this door of the user " + me + ": " + cure);
            continue;
        }
        int slot = -1;
        for (int i = 0; i < MaxConsoles && slot < 0; ++i)
            if (Socket.Clients[i].Fd < 0) slot = i;
        // With every slot taken, the connection that has been silent longest gives its slot up for the newcomer.
        for (int i = 0; i < MaxConsoles && slot < 0; ++i) {
            const ConsoleClient& o = Socket.Clients[i];
            if (!o.Greeted && (slot < 0 || o.AcceptedNs < Socket.Clients[slot].AcceptedNs)) slot = i;
        }
        if (slot >= 0 && Socket.Clients[slot].Fd >= 0) Drop(slot);
        ConsoleClient* c = slot >= 0 ? &Socket.Clients[slot] : nullptr;
        HostSource source;
        source.Device = c;
        source.Prepare = PrepareClient;
        source.Service = ServiceClient;
        if (!c || (!c->Registered && !AddHostSource(source))) {
            Refuse(fd, "refused: the node has as many consoles as it serves");
            continue;
        }
        *c = ConsoleClient{};
        c->Registered = true;
        c->Fd = fd;
        c->Uid = peer.uid;
        c->Pid = peer.pid;
        c->User = UserName(peer.uid);
        c->AcceptedNs = HostNs();
    }
}

// Closes the connections that have not said who they are in time.
void DropSilent() {
    int64_t now = HostNs();
    for (int i = 0; i < MaxConsoles; ++i) {
        ConsoleClient& c = Socket.Clients[i];
        if (c.Fd < 0 || c.Greeted || now - c.AcceptedNs < HelloLimitNs) continue;
        std::string frame;
        EncodeNotice(frame, "closed: no hello within 2 seconds");
        ssize_t sent = send(c.Fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)sent;
        Drop(i);
    }
}

int64_t SilentDeadline(void*) {
    int64_t due = -1;
    for (const ConsoleClient& c : Socket.Clients)
        if (c.Fd >= 0 && !c.Greeted && (due < 0 || c.AcceptedNs + HelloLimitNs < due))
            due = c.AcceptedNs + HelloLimitNs;
    if (Socket.AcceptRetryNs != 0 && (due < 0 || Socket.AcceptRetryNs < due)) due = Socket.AcceptRetryNs;
    return due;
}

// Takes the host sources of dropped consoles out of the idle wait. The listener is registered before every console,
// so the sources removed here all lie after the one whose Prepare is running.
void Unregister() {
    for (ConsoleClient& c : Socket.Clients)
        if (c.Fd < 0 && c.Registered) {
            RemoveHostSource(&c);
            c.Registered = false;
        }
}

// A door without a terminal says once, when the kit has started it, how to reach it; a door that could not start
// says only why.
void TellHowToAttach() {
    Socket.Told = true;
    if (TerminalActive() || ConsoleClientCount() > 0) return;
    Warn("nobody is attached; attach with warden-console attach " + std::to_string(Socket.Node));
}

int PrepareListener(void*, short& events) {
    if (!Socket.Open) return -1;
    if (!Socket.Told && NodeStatus.Node != 0 && NodeStatus.Activity != NodeActivity::Starting &&
        NodeStatus.Activity != NodeActivity::WaitingForCaller)
        TellHowToAttach();
    Unregister();
    // Only with a console connected is there anything to do here; otherwise the listener costs one descriptor.
    if (ReceiverCount() > 0 || Socket.SentValid || EventsTaken()) UpdateConsoles();
    // While connections cannot be taken, the listener waits for its next try instead of the socket.
    if (Socket.AcceptRetryNs != 0) {
        events = 0;
        return -1;
    }
    events = POLLIN;
    return Socket.ListenFd;
}

void ServiceListener(void*, short revents) {
    if (!Socket.Open) return;
    if ((revents & POLLIN) || (Socket.AcceptRetryNs != 0 && HostNs() >= Socket.AcceptRetryNs)) Accept();
    DropSilent();
}

void CloseAtExit() {
    if (!Socket.Open) return;
    // The last picture and the exit code, then a short wait for the consoles to take them.
    UpdateConsoles();
    if (ReceiverCount() > 0) QueueEvent(ConsoleEventKind::DoorEnded);
    std::string frame;
    EncodeEnd(frame, static_cast<uint8_t>(Exit.ExitCode));
    for (ConsoleClient& c : Socket.Clients)
        if (Receiving(c)) {
            c.Behind = false;
            if (c.Out.size() + frame.size() > OutputLimit) c.Out.clear();
            c.Out += frame;
        }
    int64_t end = HostNs() + FinalFlushMs * NsPerMs;
    for (;;) {
        pollfd fds[MaxConsoles];
        int n = 0;
        for (ConsoleClient& c : Socket.Clients)
            if (c.Fd >= 0 && Receiving(c)) {
                Flush(c);
                if (!c.Out.empty()) fds[n++] = pollfd{c.Fd, POLLOUT, 0};
            }
        int64_t left = (end - HostNs()) / NsPerMs;
        if (n == 0 || left <= 0) break;
        poll(fds, static_cast<nfds_t>(n), static_cast<int>(left));
    }
    // A Unix socket closed with bytes it never read makes the console's next read fail with ECONNRESET, and the
    // console would lose the end it has not read yet. So the door says it sends no more, then reads and drops
    // what the consoles still send until each has closed its side, within the same short wait.
    for (ConsoleClient& c : Socket.Clients)
        if (c.Fd >= 0) shutdown(c.Fd, SHUT_WR);
    for (;;) {
        pollfd fds[MaxConsoles];
        int owner[MaxConsoles];
        int n = 0;
        for (int i = 0; i < MaxConsoles; ++i)
            if (Socket.Clients[i].Fd >= 0) {
                owner[n] = i;
                fds[n++] = pollfd{Socket.Clients[i].Fd, POLLIN, 0};
            }
        int64_t left = (end - HostNs()) / NsPerMs;
        if (n == 0 || left <= 0 || poll(fds, static_cast<nfds_t>(n), static_cast<int>(left)) <= 0) break;
        for (int k = 0; k < n; ++k) {
            if (!fds[k].revents) continue;
            char drop[512];
            ssize_t got = recv(fds[k].fd, drop, sizeof drop, MSG_DONTWAIT);
            if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN))) continue;
            Drop(owner[k]);
        }
    }
    ConsoleSocketClose();
}

// The kit has read the node number: the socket opened at power-on from the same argument stays; another number
// (or none opened yet) opens the node's own.
void OnNodeKnown(uint8_t node) {
    if (Socket.Open ? Socket.Node != node : Socket.FailedNode != node) ConsoleSocketOpen(node);
}

// The node number as the door's first argument gives it, as the kit will read it: 1 to 255, digits only.
bool NodeArgument(int argc, char** argv, uint8_t& node) {
    if (argc < 2 || !argv[1]) return false;
    std::string_view text = argv[1];
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    int n = std::atoi(argv[1]);
    if (n < 1 || n > ConsoleMaxNode) return false;
    node = static_cast<uint8_t>(n);
    return true;
}

} // namespace

void ConsoleSocketEnable() {
    Socket.Enabled = true;
    Socket.Told = false;
    NodeStatus.NodeKnown = OnNodeKnown;
    // Registered first, so that it runs last: the consoles see what every other exit procedure drew.
    AddExitProc(CloseAtExit);
}

void ConsoleSocketEnable(int argc, char** argv) {
    ConsoleSocketEnable();
    // The node shows from the door's first moment, while its line still waits for the caller.
    uint8_t node = 0;
    if (NodeArgument(argc, argv, node)) ConsoleSocketOpen(node);
}

bool ConsoleSocketOpen(uint8_t node) {
    ConsoleSocketClose();
    Socket.Node = node;
    Socket.Folder = ConsoleFolder();
    Socket.Doors = 1;
    if (std::string why; !ReadConsoleGroup(Socket.Group, why)) Warn(why + "; only this user and root may attach");
    if (!OpenFolder(Socket.Folder)) {
        Socket.FailedNode = node;
        return false;
    }
    int fd = -1;
    sockaddr_un address;
    bool ok = ChooseName() && FillAddress(address, InFolder(Socket.Name));
    if (ok) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             fchmodat(Socket.FolderFd, Socket.Name.c_str(), Socket.Group.Set ? 0660 : 0600, 0) == 0 &&
             // The console group's members connect through the socket's group permission.
             (!Socket.Group.Set || fchownat(Socket.FolderFd, Socket.Name.c_str(), static_cast<uid_t>(-1),
                                            Socket.Group.Gid, AT_SYMLINK_NOFOLLOW) == 0) &&
             listen(fd, ListenBacklog) == 0;
        if (!ok) Warn("cannot listen on " + Socket.Folder + "/" + Socket.Name + ": " + std::strerror(errno));
    }
    if (!ok) {
        if (fd >= 0) close(fd);
        close(Socket.FolderFd);
        Socket.FolderFd = -1;
        Socket.FailedNode = node;
        return false;
    }
    Socket.FailedNode = 0;
    Socket.ListenFd = fd;
    Socket.Open = true;
    HostSource source;
    source.Device = &Socket;
    source.Prepare = PrepareListener;
    source.Service = ServiceListener;
    source.Deadline = SilentDeadline;
    AddHostSource(source);
    ListenToNodeEvents(OnNodeEvent);
    return true;
}

void ConsoleSocketClose() {
    ListenToNodeEvents(nullptr);
    for (int i = 0; i < MaxConsoles; ++i)
        Drop(i);
    Unregister();
    if (Socket.Open) {
        RemoveHostSource(&Socket);
        close(Socket.ListenFd);
        unlinkat(Socket.FolderFd, Socket.Name.c_str(), 0);
    }
    if (Socket.FolderFd >= 0) close(Socket.FolderFd);
    Socket.Open = false;
    Socket.ListenFd = -1;
    Socket.FolderFd = -1;
    Socket.Holder = -1;
    Socket.SentValid = false;
    ForgetEvents();
}

int ConsoleClientCount() {
    return AttachedCount();
}

bool ConsoleHolderPresent() {
    return Socket.Holder >= 0 && Attached(Socket.Clients[Socket.Holder]);
}
