// The panel's links to the nodes: the console folder watched for sockets, a watcher connection to each node,
// its bytes read into the node's screen and status (live or in the batch, see NodeEntry), and what the panel has
// to say to the door written back.
#include "sysop/panel/PanelHub.h"

#include "sysop/panel/PanelBrowser.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket that appears is bound before its door listens on it: the connection is tried again a few times.
constexpr auto ConnectRetry = std::chrono::milliseconds(100);
constexpr int ConnectTries = 30;
// The folder of the sockets may not exist before the first door starts: looked for again this often.
constexpr auto FolderRetry = std::chrono::seconds(2);

} // namespace

// The folder is watched with inotify, so that a door's new socket is seen at once and a panel with no change
// to see never wakes.
void Panel::WatchFolder() {
    int fd = Notify.is_open() ? Notify.native_handle() : inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0 && !Notify.is_open()) Notify.assign(fd);
    if (fd < 0 || inotify_add_watch(fd, Settings.ConsoleFolder.c_str(),
                                    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_ONLYDIR) < 0) {
        FolderTimer.expires_after(FolderRetry);
        FolderTimer.async_wait([this](beast::error_code ec) {
            if (!ec) WatchFolder();
        });
        return;
    }
    ReadNotify();
    Scan();
}

void Panel::ReadNotify() {
    Notify.async_read_some(asio::buffer(NotifyBuffer), [this](beast::error_code ec, size_t size) {
        if (ec) return;
        bool folderGone = false;
        for (size_t at = 0; at + sizeof(inotify_event) <= size;) {
            auto* event = reinterpret_cast<const inotify_event*>(NotifyBuffer.data() + at);
            if (event->mask & (IN_DELETE_SELF | IN_IGNORED)) folderGone = true;
            at += sizeof(inotify_event) + event->len;
        }
        if (folderGone) {
            FolderTimer.expires_after(FolderRetry);
            FolderTimer.async_wait([this](beast::error_code e) {
                if (!e) WatchFolder();
            });
        }
        Scan();
        ReadNotify();
    });
}

void Panel::Scan() {
    for (int node : NodeSocketsIn(Settings.ConsoleFolder))
        if (Nodes.count(node) == 0 && Connecting.count(node) == 0) Connect(node, ConnectTries);
}

void Panel::Connect(int node, int triesLeft) {
    std::string error;
    int fd = ConnectWatcher(Settings.ConsoleFolder, node, error);
    if (fd < 0) {
        // A socket of a door that died stays refused; one whose door is still starting answers soon.
        if (triesLeft <= 1) {
            // The last word on it: a door that died, or one the checks refuse, and why.
            std::fprintf(stderr, "warden-panel: node %d: %s\n", node, error.c_str());
            Connecting.erase(node);
            return;
        }
        Connecting.insert(node);
        auto timer = std::make_shared<asio::steady_timer>(Io, ConnectRetry);
        timer->async_wait([this, node, triesLeft, timer](beast::error_code ec) {
            if (ec) return;
            Connecting.erase(node);
            if (Nodes.count(node) == 0) Connect(node, triesLeft - 1);
        });
        return;
    }
    Connecting.erase(node);
    auto entry = std::make_unique<NodeEntry>();
    entry->Node.Number = node;
    entry->Fd = fd;
    NodeEntry& ref = *entry;
    Nodes[node] = std::move(entry);
    // The Hello goes out live; the node joins the batch once it is written, unless a browser shows it.
    SendNode(ref, LinkOpen(ref.Node));
    Broadcast(node);
}

NodeEntry::~NodeEntry() {
    // The descriptor is the entry's own: the io_context lets go of it before it is closed.
    if (Live) Live->release();
    if (Fd >= 0) close(Fd);
    LinkClose(Node);
}

bool Panel::OpenBatchSet(std::string& error) {
    BatchFd = epoll_create1(EPOLL_CLOEXEC);
    if (BatchFd < 0) error = std::string("the set of the nodes' sockets: ") + std::strerror(errno);
    return BatchFd >= 0;
}

bool Panel::ShownLarge(int node) const {
    for (auto& [raw, weak] : Browsers)
        if (auto b = weak.lock(); b && b->Large == node) return true;
    return false;
}

void Panel::LargeChanged(int before, int after) {
    if (before != 0) PlaceNode(before);
    if (after != 0) PlaceNode(after);
}

void Panel::PlaceNode(int node) {
    auto it = Nodes.find(node);
    if (it != Nodes.end()) Place(*it->second);
}

void Panel::Place(NodeEntry& e) {
    bool live = e.Writing || !e.Out.empty() || ShownLarge(e.Node.Number);
    if (live == (e.Live != nullptr)) return;
    // Each way, the node is taken into its new place before it leaves the old one: a node that cannot be moved
    // stays where it is read (a new one, in the batch), and is moved when it is placed again.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &e;
    if (live) {
        beast::error_code ec;
        auto descriptor = std::make_unique<asio::posix::stream_descriptor>(Io);
        descriptor->assign(e.Fd, ec);
        if (ec) {
            std::fprintf(stderr, "warden-panel: node %d: %s\n", e.Node.Number, ec.message().c_str());
            epoll_ctl(BatchFd, EPOLL_CTL_ADD, e.Fd, &event);
            return;
        }
        epoll_ctl(BatchFd, EPOLL_CTL_DEL, e.Fd, nullptr);
        e.Live = std::move(descriptor);
        e.Generation++;
        WaitLive(e);
        return;
    }
    if (epoll_ctl(BatchFd, EPOLL_CTL_ADD, e.Fd, &event) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "warden-panel: node %d: %s\n", e.Node.Number, std::strerror(errno));
        return;
    }
    e.Live->release(); // its wait ends, aborted
    e.Live.reset();
}

void Panel::WaitLive(NodeEntry& entry) {
    int node = entry.Node.Number;
    unsigned generation = entry.Generation;
    entry.Live->async_wait(asio::posix::descriptor_base::wait_read, [this, node, generation](beast::error_code ec) {
        if (ec) return; // moved to the batch, or closed
        auto it = Nodes.find(node);
        if (it == Nodes.end() || !it->second->Live || it->second->Generation != generation) return;
        NodeEntry& e = *it->second;
        if (ReadAvailable(e) && e.Live && e.Generation == generation) WaitLive(e);
    });
}

// The batch set's descriptor is readable when one of its nodes is: the first change after a quiet time is read at
// once, and then no sooner than BatchInterval after the last drain. A browser about to send its thumbnails drains
// it too, so that what it sends is as fresh as a live read would have made it.
void Panel::WaitBatch() {
    if (BatchArmed) return;
    BatchArmed = true;
    auto drainThenWait = [this](beast::error_code ec) {
        if (ec) return;
        BatchArmed = false;
        DrainBatch();
        WaitBatch();
    };
    beast::error_code ec;
    BatchWatch.assign(BatchFd, ec);
    if (ec) {
        // The io_context cannot watch the set now: it is drained on the timer alone until it can.
        BatchTimer.expires_after(BatchInterval);
        BatchTimer.async_wait(drainThenWait);
        return;
    }
    BatchWatch.async_wait(asio::posix::descriptor_base::wait_read, [this, drainThenWait](beast::error_code e) {
        if (e) return;
        BatchWatch.release();
        PanelClock::time_point due = LastDrain + BatchInterval;
        if (PanelClock::now() >= due) return drainThenWait(e);
        BatchTimer.expires_at(due);
        BatchTimer.async_wait(drainThenWait);
    });
}

void Panel::DrainBatch() {
    LastDrain = PanelClock::now();
    std::array<epoll_event, MaxNodes + 1> events;
    int ready = epoll_wait(BatchFd, events.data(), static_cast<int>(events.size()), 0);
    // Each entry is in the set until its socket is closed, and reading one node forgets at most that node: every
    // entry of the events is still there when its turn comes.
    for (int i = 0; i < ready; i++) {
        auto* entry = static_cast<NodeEntry*>(events[static_cast<size_t>(i)].data.ptr);
        if (!entry->Live) ReadAvailable(*entry);
    }
}

bool Panel::ReadAvailable(NodeEntry& e) {
    int node = e.Node.Number;
    for (;;) {
        ssize_t size = ::read(e.Fd, e.Buffer.data(), e.Buffer.size());
        if (size < 0 && errno == EINTR) continue;
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (size <= 0) {
            std::string why = e.Node.Status.Ended ? "" : size == 0 ? e.WriteError : std::strerror(errno);
            NodeDone(node, why);
            return false;
        }
        if (!TakeNodeBytes(e, static_cast<size_t>(size))) return false;
        // A read that did not fill the buffer emptied the socket: no second read only to hear that it is empty.
        if (static_cast<size_t>(size) < e.Buffer.size()) return true;
    }
}

bool Panel::TakeNodeBytes(NodeEntry& e, size_t size) {
    int node = e.Node.Number;
    std::string reply;
    NodeChanges changes = LinkReceive(e.Node, e.Buffer.data(), size, reply);
    if (!reply.empty()) SendNode(e, std::move(reply));
    if (changes.Status || changes.Ended) {
        KeyboardFollowsStatus(e);
        if (WorthTelling(e)) Broadcast(node);
    }
    if (!changes.Message.empty() && !changes.Broken) Notice(node, changes.Message);
    for (const ConsoleEvent& event : changes.Events)
        Event(node, event);
    if (changes.Screen) ScreenChanged(node);
    if (changes.Broken) {
        NodeDone(node, changes.Message);
        return false;
    }
    return true;
}

void Panel::SendNode(NodeEntry& entry, std::string bytes) {
    if (bytes.empty() || entry.WriteFailed) return;
    entry.Out.push_back(std::move(bytes));
    if (!entry.Live) Place(entry);
    WriteNode(entry);
}

void Panel::WriteNode(NodeEntry& entry) {
    if (entry.Writing || entry.Out.empty() || !entry.Live) return;
    entry.Writing = true;
    int node = entry.Node.Number;
    asio::async_write(*entry.Live, asio::buffer(entry.Out.front()), [this, node](beast::error_code ec, size_t) {
        auto it = Nodes.find(node);
        if (it == Nodes.end()) return;
        NodeEntry& e = *it->second;
        e.Writing = false;
        if (ec) {
            // The door has gone (or goes on this end of the stream): what it sent first is read to the end.
            e.WriteFailed = true;
            e.WriteError = ec.message();
            e.Out.clear();
            ::shutdown(e.Fd, SHUT_WR);
        } else {
            e.Out.pop_front();
            WriteNode(e);
        }
        if (!e.Writing) Place(e);
    });
}

// The door ended (its socket closed) or its connection broke: every browser is told, and the node is
// forgotten, so that a door started again on the same node is a new node.
void Panel::NodeDone(int node, const std::string& why) {
    auto it = Nodes.find(node);
    if (it == Nodes.end()) return;
    std::unique_ptr<NodeEntry> entry = std::move(it->second);
    Nodes.erase(it);
    if (!why.empty()) std::fprintf(stderr, "warden-panel: node %d: %s\n", node, why.c_str());
    entry->Node.Status.Ended = true;
    entry->Node.Status.HeldByPanel = false;
    Ended(node, *entry);
    entry.reset(); // its socket closed, and out of the batch
    // The socket may be that of a new door already.
    asio::post(Io, [this] { Scan(); });
}
