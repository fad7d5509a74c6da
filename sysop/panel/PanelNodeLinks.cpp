// The panel's links to the nodes: the console folder watched for sockets, a watcher connection to each node,
// its bytes read into the node's screen and status, and what the panel has to say to the door written back.
#include "sysop/panel/PanelHub.h"

#include <cstdio>
#include <sys/inotify.h>
#include <sys/socket.h>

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
    entry->Socket = std::make_unique<asio::posix::stream_descriptor>(Io, fd);
    NodeEntry& ref = *entry;
    Nodes[node] = std::move(entry);
    SendNode(ref, LinkOpen(ref.Node));
    ReadNode(ref);
    Broadcast(node);
}

void Panel::ReadNode(NodeEntry& entry) {
    int node = entry.Node.Number;
    entry.Socket->async_read_some(asio::buffer(entry.Buffer), [this, node](beast::error_code ec, size_t size) {
        auto it = Nodes.find(node);
        if (it == Nodes.end()) return;
        NodeEntry& e = *it->second;
        if (ec) return NodeDone(node, e.Node.Status.Ended ? "" : ec == asio::error::eof ? e.WriteError : ec.message());
        std::string reply;
        NodeChanges changes = LinkReceive(e.Node, e.Buffer.data(), size, reply);
        if (!reply.empty()) SendNode(e, std::move(reply));
        if (changes.Status || changes.Ended) {
            KeyboardFollowsStatus(e);
            if (WorthTelling(e)) Broadcast(node);
        }
        if (!changes.Message.empty() && !changes.Broken) Notice(node, changes.Message);
        if (changes.Screen) ScreenChanged(node);
        if (changes.Broken) return NodeDone(node, changes.Message);
        ReadNode(e);
    });
}

void Panel::SendNode(NodeEntry& entry, std::string bytes) {
    if (bytes.empty() || entry.WriteFailed) return;
    entry.Out.push_back(std::move(bytes));
    WriteNode(entry);
}

void Panel::WriteNode(NodeEntry& entry) {
    if (entry.Writing || entry.Out.empty()) return;
    entry.Writing = true;
    int node = entry.Node.Number;
    asio::async_write(*entry.Socket, asio::buffer(entry.Out.front()), [this, node](beast::error_code ec, size_t) {
        auto it = Nodes.find(node);
        if (it == Nodes.end()) return;
        NodeEntry& e = *it->second;
        e.Writing = false;
        if (ec) {
            // The door has gone (or goes on this end of the stream): what it sent first is read to the end.
            e.WriteFailed = true;
            e.WriteError = ec.message();
            e.Out.clear();
            ::shutdown(e.Socket->native_handle(), SHUT_WR);
            return;
        }
        e.Out.pop_front();
        WriteNode(e);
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
    LinkClose(entry->Node);
    beast::error_code ec;
    entry->Socket->close(ec);
    Ended(node, *entry);
    // The socket may be that of a new door already.
    asio::post(Io, [this] { Scan(); });
}
