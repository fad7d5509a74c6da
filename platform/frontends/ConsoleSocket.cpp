// The node's console socket. The listening socket is one more descriptor in the idle wait and costs nothing until
// a console connects; each connection is a host source of its own. The screen and the status go out from the
// listener's Prepare, which runs before the virtual PC sleeps, the same moment the sysop's terminal is drawn.
#include "platform/frontends/ConsoleSocket.h"

#include "platform/core/Clock.h"
#include "platform/core/Exit.h"
#include "platform/core/Idle.h"
#include "platform/core/NodeStatus.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/Video.h"
#include "platform/frontends/ConsoleProtocol.h"
#include "platform/frontends/Terminal.h"
#include "platform/lines/SysopLog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Consoles that watch (or only take events) at once; the slots beyond them keep room for the sysop who attaches
// to take the keyboard, and for a newcomer that has not said who it is yet.
constexpr int MaxWatchers = 10;
constexpr int MaxConsoles = MaxWatchers + 2;
constexpr int ListenBacklog = 16;
// A connection says who it is at once; one that has sent no Hello by then is closed and its slot freed.
constexpr int64_t HelloLimitNs = 2000 * NsPerMs;
// The caller's time left at which a console is told the time is nearly up: the kit's two-minute warning.
constexpr int32_t TimeNearlyUpSeconds = 120;
// A console's frames are small: the input kept for one is a few of them.
constexpr size_t InputLimit = 512;
// The output held for one console: a whole screen several times over. A frame that does not fit is not queued.
constexpr size_t OutputLimit = 64 * 1024;
constexpr int64_t BehindLimitNs = 10000 * NsPerMs;
// How long the end of the program waits for the consoles to take the last screen and the exit code.
constexpr int FinalFlushMs = 200;
constexpr mode_t FolderMode = 0700;

struct ConsoleClient {
    // The slot's host source stays registered after a drop until the next round begins: a source must not leave
    // the idle wait's table while a round walks it.
    bool Registered = false;
    int Fd = -1;
    uid_t Uid = 0;
    pid_t Pid = 0;
    std::string User;
    bool Greeted = false;
    ConsoleMode Mode = ConsoleMode::Query;
    std::string Label;
    bool CloseWhenSent = false; // a query answered, a refusal told
    bool Behind = false;        // a frame did not fit: a whole picture is owed once the output drains
    int64_t BehindSinceNs = 0;
    bool WarnedWatcher = false;
    int64_t AcceptedNs = 0;
    std::string In, Out;
};

// What the events were last derived from, so that a change of the node's status becomes one Event frame.
struct EventBase {
    bool Valid = false; // false while no connection takes events: nothing is built for nobody
    NodeActivity Activity = NodeActivity::Other;
    bool ChatRequested = false;
    bool CarrierLost = false;
    bool TimeLow = false;  // the time left was at or under the warning's bound
    bool Answered = false; // the sysop has answered the current wait
};

struct ConsoleSocketState {
    bool Enabled;
    bool Open;
    int ListenFd;
    int FolderFd;
    std::string Folder, Name;
    uint8_t Node;
    ConsoleGroup Group;
    ConsoleClient Clients[MaxConsoles];
    int Holder; // index of the holder, -1 for none
    ConsoleScreen Sent;
    bool SentValid;
    uint64_t SentVideoChanges;
    uint64_t SentStatusChanges;
    int32_t SentTimeLeft;
    int SentConsoles;
    int SentHolder;
    EventBase Events;
    uint16_t Doors; // doors serving this node number in the folder, this one included
    bool Told;      // the line on how to attach has been said
    // The node whose socket could not be opened: its failure has been said, and trying again finds the same.
    uint8_t FailedNode;
};
ConsoleSocketState Socket{false, false, -1, -1, {}, {}, 0, {}, {}, -1, {}, false, 0, 0, 0, 0, -1, {}, 1, false, 0};

// A connection that gets the node's Status and Event frames: every greeted one but a query.
bool Receiving(const ConsoleClient& c) {
    return c.Fd >= 0 && c.Greeted && c.Mode != ConsoleMode::Query && !c.CloseWhenSent;
}

// A console that shows the node's screen: watching or holding the keyboard.
bool Attached(const ConsoleClient& c) {
    return Receiving(c) && c.Mode != ConsoleMode::Events;
}

int ReceiverCount() {
    int count = 0;
    for (const ConsoleClient& c : Socket.Clients)
        if (Receiving(c)) ++count;
    return count;
}

bool Waiting(NodeActivity a) {
    return a == NodeActivity::HoldingWaiting || a == NodeActivity::PausePrompt;
}

void Warn(const std::string& text) {
    SysopLog(LogLevel::Notice, "console: " + text);
}

// The picture of the displayed page as the consoles get it.
void TakeScreen(ConsoleScreen& screen) {
    screen.Mode = Video.Mode;
    screen.CursorRow = Video.CursorRow < ScreenRows ? Video.CursorRow : 0;
    screen.CursorColumn = Video.CursorColumn < ScreenColumns ? Video.CursorColumn : 0;
    screen.CursorVisible = CursorVisible();
    for (int row = 0; row < ScreenRows; ++row)
        for (int column = 0; column < ScreenColumns; ++column)
            screen.Cells[row * ScreenColumns + column] = ScreenCell(row, column);
}

std::string UserName(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
}

ConsoleStatus CurrentStatus() {
    ConsoleStatus s{};
    s.Node = Socket.Node;
    s.Activity = NodeStatus.Activity;
    s.ActivitySince = NodeStatus.ActivitySince;
    s.DoorPid = static_cast<uint32_t>(getpid());
    if (!NodeTimeLeft(s.TimeLeft)) s.TimeLeft = TimeLeftUnknown;
    s.Consoles = static_cast<uint16_t>(ConsoleClientCount());
    s.Program = NodeStatus.Program;
    s.Caller = NodeStatus.Caller;
    s.Line = NodeStatus.Line;
    s.Doors = Socket.Doors;
    if (TerminalActive()) s.Flags |= StatusFlag::LocalTerminal;
    if (NodeStatus.ChatRequested) s.Flags |= StatusFlag::ChatRequested;
    if (Socket.Holder >= 0) {
        const ConsoleClient& h = Socket.Clients[Socket.Holder];
        s.Flags |= StatusFlag::Held;
        s.HolderUid = h.Uid;
        s.HolderPid = static_cast<uint32_t>(h.Pid);
        s.HolderUser = h.User;
        s.HolderLabel = h.Label;
    }
    return s;
}

void Drop(int index);

// Writes what the console's output holds, as far as the socket takes it now.
void Flush(ConsoleClient& c) {
    while (!c.Out.empty()) {
        ssize_t n = send(c.Fd, c.Out.data(), c.Out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.Out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

// Queues one whole frame, or marks the console behind when it does not fit.
void Queue(ConsoleClient& c, const std::string& frame) {
    if (c.Behind) return;
    if (c.Out.size() + frame.size() > OutputLimit) {
        c.Behind = true;
        c.BehindSinceNs = HostNs();
        return;
    }
    c.Out += frame;
}

void QueueNotice(ConsoleClient& c, std::string_view text) {
    std::string frame;
    EncodeNotice(frame, text);
    Queue(c, frame);
}

void QueueRole(int index) {
    std::string frame;
    EncodeRole(frame, index == Socket.Holder ? ConsoleRole::Holder : ConsoleRole::Watcher);
    Queue(Socket.Clients[index], frame);
}

void QueueStatusAll() {
    std::string frame;
    EncodeStatus(frame, CurrentStatus());
    for (ConsoleClient& c : Socket.Clients)
        if (Receiving(c)) Queue(c, frame);
    Socket.SentStatusChanges = NodeStatus.Changes;
    Socket.SentConsoles = ConsoleClientCount();
    Socket.SentHolder = Socket.Holder;
    if (!NodeTimeLeft(Socket.SentTimeLeft)) Socket.SentTimeLeft = TimeLeftUnknown;
}

// A console that has just attached, or caught up after falling behind: everything it needs to draw the node. An
// events connection draws nothing: it gets the status alone.
void QueueWhole(int index) {
    ConsoleClient& c = Socket.Clients[index];
    if (c.Mode == ConsoleMode::Events) {
        std::string frame;
        EncodeStatus(frame, CurrentStatus());
        Queue(c, frame);
        return;
    }
    if (!Socket.SentValid) {
        TakeScreen(Socket.Sent);
        Socket.SentValid = true;
        Socket.SentVideoChanges = Video.Changes;
    }
    QueueRole(index);
    std::string frame;
    EncodeStatus(frame, CurrentStatus());
    EncodeScreen(frame, Socket.Sent);
    Queue(c, frame);
}

void QueueEvent(ConsoleEventKind kind) {
    ConsoleEvent event{kind, Socket.Node,
                       // The exit code means something only once the door has ended.
                       kind == ConsoleEventKind::DoorEnded ? static_cast<uint8_t>(Exit.ExitCode) : uint8_t{0},
                       static_cast<int64_t>(std::time(nullptr)), NodeStatus.Caller, NodeStatus.Line};
    std::string frame;
    EncodeEvent(frame, event);
    for (ConsoleClient& c : Socket.Clients)
        if (Receiving(c)) Queue(c, frame);
}

// Whether the caller's time is known and nearly up.
bool TimeNearlyUp() {
    int32_t left = 0;
    return NodeTimeLeft(left) && left <= TimeNearlyUpSeconds;
}

// The node's status as the events were last derived from it; no event for what was so before anyone listened.
void TakeEventBase() {
    EventBase& e = Socket.Events;
    e.Valid = true;
    e.Activity = NodeStatus.Activity;
    e.ChatRequested = NodeStatus.ChatRequested;
    e.CarrierLost = NodeStatus.CarrierLost;
    e.TimeLow = TimeNearlyUp();
    e.Answered = false;
}

// The events of what changed in the node's status since the last look.
void DeriveEvents() {
    EventBase& e = Socket.Events;
    if (!e.Valid) {
        TakeEventBase();
        return;
    }
    if (NodeStatus.Activity != e.Activity) {
        bool was = Waiting(e.Activity), is = Waiting(NodeStatus.Activity);
        // The holding screen ends on the sysop's key (from a console or the door's own terminal).
        if (e.Activity == NodeActivity::HoldingWaiting && NodeStatus.Activity != NodeActivity::HoldingWaiting &&
            !e.Answered && !NodeStatus.CarrierLost)
            QueueEvent(ConsoleEventKind::SysopAnswered);
        if (is && !was) QueueEvent(ConsoleEventKind::CallerWaiting);
        if (!is || !was) e.Answered = false;
        e.Activity = NodeStatus.Activity;
    }
    if (NodeStatus.ChatRequested != e.ChatRequested) {
        if (NodeStatus.ChatRequested) QueueEvent(ConsoleEventKind::CallerPaged);
        e.ChatRequested = NodeStatus.ChatRequested;
    }
    if (NodeStatus.CarrierLost && !e.CarrierLost) {
        QueueEvent(ConsoleEventKind::CallerHungUp);
        e.CarrierLost = true;
    }
    bool low = TimeNearlyUp();
    if (low && !e.TimeLow) QueueEvent(ConsoleEventKind::TimeNearlyUp);
    e.TimeLow = low;
}

// A holder's key answers a caller who waits for the sysop: said at once, and once a wait.
void NoteHolderKey() {
    EventBase& e = Socket.Events;
    if (!e.Valid || !Waiting(NodeStatus.Activity) || e.Answered) return;
    DeriveEvents();
    QueueEvent(ConsoleEventKind::SysopAnswered);
    e.Answered = true;
}

// The screen's changes and the status to every attached console, the events to every connection that takes them.
void UpdateConsoles() {
    if (ReceiverCount() == 0) {
        Socket.SentValid = false;
        Socket.Events.Valid = false;
        return;
    }
    DeriveEvents();
    if (ConsoleClientCount() == 0) {
        Socket.SentValid = false;
    } else if (!Socket.SentValid || Video.Changes != Socket.SentVideoChanges) {
        ConsoleScreen now;
        TakeScreen(now);
        std::string frame;
        EncodeChanges(frame, Socket.SentValid ? &Socket.Sent : nullptr, now);
        // A frame with no runs and the same cursor says nothing new.
        bool same = Socket.SentValid && frame.size() == ConsoleFrameHeader + ConsoleCursorBytes &&
                    now.CursorRow == Socket.Sent.CursorRow && now.CursorColumn == Socket.Sent.CursorColumn &&
                    now.CursorVisible == Socket.Sent.CursorVisible && now.Mode == Socket.Sent.Mode;
        if (!same)
            for (ConsoleClient& c : Socket.Clients)
                if (Attached(c)) Queue(c, frame);
        Socket.Sent = now;
        Socket.SentValid = true;
        Socket.SentVideoChanges = Video.Changes;
    }
    int32_t left = TimeLeftUnknown;
    NodeTimeLeft(left);
    if (NodeStatus.Changes != Socket.SentStatusChanges || left != Socket.SentTimeLeft ||
        ConsoleClientCount() != Socket.SentConsoles || Socket.Holder != Socket.SentHolder)
        QueueStatusAll();
    int64_t now = HostNs();
    for (int i = 0; i < MaxConsoles; ++i) {
        ConsoleClient& c = Socket.Clients[i];
        if (c.Fd < 0) continue;
        Flush(c);
        if (!c.Behind) continue;
        if (c.Out.empty()) {
            // Caught up: the frames it missed are replaced by the whole picture.
            c.Behind = false;
            QueueWhole(i);
            Flush(c);
        } else if (now - c.BehindSinceNs > BehindLimitNs) {
            c.Out.clear();
            c.Behind = false;
            QueueNotice(c, "dropped: this console stopped reading the node's screen");
            Flush(c);
            Drop(i);
        }
    }
}

void SetHolder(int index) {
    int old = Socket.Holder;
    if (old == index) return;
    Socket.Holder = index;
    if (old >= 0 && Socket.Clients[old].Fd >= 0) {
        ConsoleClient& o = Socket.Clients[old];
        QueueNotice(o, "the keyboard was taken by " + Socket.Clients[index].User + " (pid " +
                           std::to_string(Socket.Clients[index].Pid) + ", " + Socket.Clients[index].Label + ")");
        QueueRole(old);
    }
    if (index >= 0) QueueRole(index);
}

int Onlookers() {
    int count = 0;
    for (int i = 0; i < MaxConsoles; ++i)
        if (i != Socket.Holder && Receiving(Socket.Clients[i])) ++count;
    return count;
}

void RecountDoors();

std::string HolderText() {
    const ConsoleClient& h = Socket.Clients[Socket.Holder];
    return h.User + " (pid " + std::to_string(h.Pid) + ", " + h.Label + ")";
}

void OnHello(int index, const ConsoleHello& hello) {
    ConsoleClient& c = Socket.Clients[index];
    c.Greeted = true;
    c.Mode = hello.Mode;
    c.Label = hello.Label;
    if (hello.Version != ConsoleProtocolVersion) {
        QueueNotice(c, "this door speaks console protocol version " + std::to_string(ConsoleProtocolVersion));
        c.CloseWhenSent = true;
        return;
    }
    RecountDoors();
    // A console that would take the keyboard always gets in; one that would only look on is bounded, so that
    // onlookers cannot fill the slots the sysop needs.
    bool standby = hello.Flags & HelloFlag::Standby;
    bool takes =
        hello.Mode == ConsoleMode::Attach && !standby && (Socket.Holder < 0 || (hello.Flags & HelloFlag::TakeOver));
    if (hello.Mode != ConsoleMode::Query && !takes && Onlookers() > MaxWatchers) {
        QueueNotice(c, "refused: the node has as many watchers as it serves (" + std::to_string(MaxWatchers) + ")");
        c.CloseWhenSent = true;
        return;
    }
    if (hello.Mode == ConsoleMode::Query) {
        std::string frame;
        EncodeStatus(frame, CurrentStatus());
        Queue(c, frame);
        c.CloseWhenSent = true;
        return;
    }
    if (hello.Mode == ConsoleMode::Attach) {
        if (takes) {
            SetHolder(index);
        } else if (!standby) {
            QueueNotice(c, "the keyboard is held by " + HolderText() + "; watching (take it over with --take)");
        }
    }
    QueueWhole(index);
}

// One frame from a console; false ends the connection.
bool OnFrame(int index, const ConsoleFrame& frame) {
    ConsoleClient& c = Socket.Clients[index];
    if (!c.Greeted) {
        ConsoleHello hello;
        if (frame.Type != ConsoleMessage::Hello || !DecodeHello(frame.Payload, frame.PayloadSize, hello)) return false;
        OnHello(index, hello);
        return true;
    }
    if (c.CloseWhenSent) return true;
    switch (frame.Type) {
    case ConsoleMessage::Key:
    case ConsoleMessage::CtrlBreak: {
        uint16_t key = 0;
        if (frame.Type == ConsoleMessage::Key && !DecodeKey(frame.Payload, frame.PayloadSize, key)) return false;
        if (index != Socket.Holder) {
            // A watcher's keys never reach the door; it is told once.
            if (!c.WarnedWatcher) QueueNotice(c, "watching: keys are not sent (the keyboard is not yours)");
            c.WarnedWatcher = true;
            return true;
        }
        if (frame.Type == ConsoleMessage::CtrlBreak) {
            Exit.CtrlBreak = 1;
        } else {
            NoteHolderKey();
            // A full buffer drops the key, as the PC's keyboard interrupt does.
            PushKey(static_cast<uint8_t>(key & 0xFF), static_cast<uint8_t>(key >> 8));
        }
        return true;
    }
    case ConsoleMessage::Take:
        // Only a console that attached may take the keyboard; one that said it watches stays a watcher.
        if (c.Mode != ConsoleMode::Attach) {
            if (!c.WarnedWatcher) QueueNotice(c, "watching: this console cannot take the keyboard (attach to take it)");
            c.WarnedWatcher = true;
            return true;
        }
        SetHolder(index);
        return true;
    case ConsoleMessage::Release:
        if (index == Socket.Holder) {
            Socket.Holder = -1;
            QueueRole(index);
        }
        return true;
    default: return false; // a door's frame, or a second hello, from a console
    }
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

void Drop(int index) {
    ConsoleClient& c = Socket.Clients[index];
    if (c.Fd < 0) return;
    close(c.Fd);
    bool held = index == Socket.Holder;
    bool registered = c.Registered;
    c = ConsoleClient{};
    c.Registered = registered;
    if (held) Socket.Holder = -1;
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
        if (fd < 0) return;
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
    Warn("node " + std::to_string(Socket.Node) + ": nobody is attached; attach with warden-console attach " +
         std::to_string(Socket.Node));
}

int PrepareListener(void*, short& events) {
    if (!Socket.Open) return -1;
    if (!Socket.Told && NodeStatus.Node != 0 && NodeStatus.Activity != NodeActivity::Starting &&
        NodeStatus.Activity != NodeActivity::WaitingForCaller)
        TellHowToAttach();
    Unregister();
    // Only with a console connected is there anything to do here; otherwise the listener costs one descriptor.
    if (ReceiverCount() > 0 || Socket.SentValid || Socket.Events.Valid) UpdateConsoles();
    events = POLLIN;
    return Socket.ListenFd;
}

void ServiceListener(void*, short revents) {
    if (!Socket.Open) return;
    if (revents & POLLIN) Accept();
    DropSilent();
}

// The path of a name in the checked folder, through the folder's descriptor, so that nothing between the check
// and the use can swap the folder for another.
std::string InFolder(const std::string& name) {
    return "/proc/self/fd/" + std::to_string(Socket.FolderFd) + "/" + name;
}

bool FillAddress(sockaddr_un& address, const std::string& path) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Opens and checks the folder by the console folder's rules.
bool OpenFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), FolderMode) != 0 && errno != EEXIST) {
        int error = errno;
        std::string user = UserName(geteuid()), group = GroupName(getegid());
        std::string why =
            "cannot create the folder " + folder + ": " + std::strerror(error) + "; the node has no console";
        if (error == EACCES || error == EROFS || error == ENOENT)
            why += ". Make it once for the user " + user + " (install -d -o " + user + " -g " + group + " -m 0750 " +
                   folder + "; the warden package makes /run/warden and /srv/bbs/console), or set DOOR_CONSOLE_DIR " +
                   "to a folder of " + user + "'s";
        Warn(why);
        return false;
    }
    std::string why;
    int fd = OpenConsoleFolder(folder, Socket.Group, FolderUser::Door, why);
    if (fd < 0) {
        Warn("the folder " + folder + " is not used (" + why +
             "): it must be a real folder of this user or root that no other user can write to; the node has no "
             "console");
        return false;
    }
    Socket.FolderFd = fd;
    return true;
}

// Whether a door listens on the socket of that name in the folder. The probe's connection is closed at once; the
// door at the other end sees a connection that ends before its hello.
bool Answers(const std::string& name) {
    sockaddr_un address;
    if (!FillAddress(address, InFolder(name))) return false;
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return false;
    int answered = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int error = errno;
    close(probe);
    return answered == 0 || error == EAGAIN;
}

enum class NameState { Free, Live, Unusable };

// A socket left by a door that died is replaced; a live one, or anything that is not a socket, is left alone.
NameState ClearName(const std::string& name) {
    struct stat st {};
    if (fstatat(Socket.FolderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? NameState::Free : NameState::Unusable;
    if (!S_ISSOCK(st.st_mode)) {
        Warn(Socket.Folder + "/" + name + " is not a socket; it is left alone and the node has no console");
        return NameState::Unusable;
    }
    if (Answers(name)) return NameState::Live;
    return unlinkat(Socket.FolderFd, name.c_str(), 0) == 0 ? NameState::Free : NameState::Unusable;
}

// The doors of this node number in the folder: this one, and every other socket of the node's names that
// answers. Looked at when a console says hello, which is when a count can be read.
void RecountDoors() {
    if (Socket.FolderFd < 0) return;
    int fd = dup(Socket.FolderFd);
    if (fd < 0) return;
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return;
    }
    rewinddir(folder);
    uint16_t doors = 1;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        int node = 0;
        if (name == Socket.Name || !ParseNodeSocketName(name, node) || node != Socket.Node) continue;
        if (doors < UINT16_MAX && Answers(name)) ++doors;
    }
    closedir(folder);
    Socket.Doors = doors;
}

// The socket's name: node<N>.sock, or with that one held by a live door, a name of this door's own beside it.
bool ChooseName() {
    Socket.Name = NodeSocketName(Socket.Node);
    NameState state = ClearName(Socket.Name);
    if (state != NameState::Live) return state == NameState::Free;
    std::string first = Socket.Folder + "/" + Socket.Name;
    Socket.Name = NodeSocketName(Socket.Node, getpid());
    if (ClearName(Socket.Name) != NameState::Free) return false;
    Warn("node " + std::to_string(Socket.Node) + " already has a running door at " + first +
         "; this one is a second door of the node, its console at " + Socket.Folder + "/" + Socket.Name);
    return true;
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
    return true;
}

void ConsoleSocketClose() {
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
    Socket.Events = EventBase{};
}

int ConsoleClientCount() {
    int count = 0;
    for (const ConsoleClient& c : Socket.Clients)
        if (Attached(c)) ++count;
    return count;
}

bool ConsoleHolderPresent() {
    return Socket.Holder >= 0 && Attached(Socket.Clients[Socket.Holder]);
}
