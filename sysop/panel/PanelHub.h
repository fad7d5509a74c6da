// The panel's hub: the one object that holds the node links and the browsers and passes between them. Its parts
// live in files of their own: the HTTP side (PanelHttp.cpp), the node links (PanelNodeLinks.cpp), the keyboard's
// arbitration between browsers (PanelKeyboard.cpp) and the status the pages are told (PanelStatus.cpp); each
// browser's WebSocket is a Browser (PanelBrowser.h).
#pragma once

#include "sysop/panel/PanelKeys.h"
#include "sysop/panel/PanelNodes.h"
#include "sysop/panel/PanelServer.h"

#include <utility> // before Asio, whose awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using PanelClock = std::chrono::steady_clock;
using Json = nlohmann::json;

// A page holds at most this many nodes (the node numbers a door takes).
constexpr size_t MaxNodes = 255;
// A page's thumbnails go out twice a second; the nodes not shown full size are read together at that pace too
// when no browser is about to send its thumbnails.
constexpr auto ThumbnailInterval = std::chrono::milliseconds(500);
constexpr auto BatchInterval = ThumbnailInterval;

class Browser;
class HttpSession;

// One of the page's files, read once at start.
struct WebFile {
    std::string Type;
    std::string Body;
    // The file names the token ({{TOKEN}}), which is filled in when it is served.
    bool NamesToken = false;
};

// One node's watcher connection. Its socket is read in one of two ways: live, as soon as the door sends, while a
// browser shows the node full size or the panel has bytes on their way to the door (Live holds it in the
// io_context then); otherwise in a batch with the other nodes, in the panel's batch set: just before a browser
// sends its thumbnails (at 2 a second), else at most every BatchInterval. A batch costs one wake-up for all the
// nodes instead of one a node and a frame, and a read of each node for several of its frames.
struct NodeEntry {
    PanelNode Node;
    int Fd = -1;
    std::unique_ptr<asio::posix::stream_descriptor> Live;
    // Counts the times the node went live: a wait of an earlier time that completes late is not this one's.
    unsigned Generation = 0;
    std::array<char, 16384> Buffer;
    std::deque<std::string> Out;
    bool Writing = false;
    // A write to the door failed: nothing more is sent, and the link ends when the reading does, so that the frames
    // the door sent before it closed (its End) are still read.
    bool WriteFailed = false;
    std::string WriteError;
    // The browser of this panel that holds the node's keyboard (0: none), and the one whose request is on its way.
    int HolderBrowser = 0;
    int PendingBrowser = 0;
    bool ReleaseSent = false;
    ~NodeEntry();
    // The status the browsers were last told, and when: they count the time left and the wait on themselves.
    PanelNodeStatus Told;
    int ToldHolder = -1;
    PanelClock::time_point ToldAt{};
};

class Panel {
  public:
    Panel(asio::io_context& io, const PanelSettings& settings, std::string token, std::map<std::string, WebFile> files);
    ~Panel();

    bool Listen(std::string& error);
    // The batch set of the nodes read together.
    bool OpenBatchSet(std::string& error);
    void Start();
    unsigned BoundPort() const { return Port; }

    // For the browsers.
    void Register(const std::shared_ptr<Browser>& browser);
    void Unregister(Browser* browser);
    void Greet(Browser& browser);
    const PanelScreen* Screen(int node) const {
        auto it = Nodes.find(node);
        return it == Nodes.end() ? nullptr : &it->second->Node.Screen;
    }
    // The node a browser shows full size changed, from before to its Large.
    void LargeChanged(int before, int after);
    // Reads the nodes of the batch that have sent something: on their wait, and before a browser sends its
    // thumbnails.
    void DrainBatch();
    void Take(Browser& browser, int node, bool takeOver);
    void Release(Browser& browser, int node);
    void Key(Browser& browser, int node, const PageKey& key);
    void BrowserLeft(Browser& browser);

    // For the HTTP connections: the page's files, and the connections that have not shown the token, oldest first.
    const std::map<std::string, WebFile>& WebFiles() const { return Files; }
    uint64_t AddUnproven(const std::shared_ptr<HttpSession>& session);
    void DropUnproven(uint64_t ticket) { Unproven.erase(ticket); }
    bool CloseOldestUnproven();
    // The connections that have shown the token (HTTP connections and browsers together) are bounded too, so that
    // a token that leaked cannot use up the descriptors either. Admit says whether one more may hold it, making
    // room by closing the oldest HTTP connection that waits idle for its next request; HoldsToken and
    // LetsGoOfToken count the HTTP connections among them, AddIdle and DropIdle keep the idle ones, oldest first.
    bool AdmitTokenHolder();
    void HoldsToken() { ++TokenSessions; }
    void LetsGoOfToken() { --TokenSessions; }
    uint64_t AddIdle(const std::shared_ptr<HttpSession>& session);
    void DropIdle(uint64_t ticket) { Idle.erase(ticket); }

    const PanelSettings& Settings;
    const std::string Token;

  private:
    // The HTTP listener.
    void Accept();
    // The node links: the folder watched, each node's socket read and written.
    void WatchFolder();
    void ReadNotify();
    void Scan();
    void Connect(int node, int triesLeft);
    // Live or batched, as the node needs now (see NodeEntry); PlaceNode by number, for a node that may be gone.
    void Place(NodeEntry& entry);
    void PlaceNode(int node);
    bool ShownLarge(int node) const;
    void WaitLive(NodeEntry& entry);
    void WaitBatch();
    // Reads what the door has sent until its socket is empty; false when the node is done (and forgotten).
    bool ReadAvailable(NodeEntry& entry);
    bool TakeNodeBytes(NodeEntry& entry, size_t size);
    void SendNode(NodeEntry& entry, std::string bytes);
    void WriteNode(NodeEntry& entry);
    void NodeDone(int node, const std::string& why);
    // The keyboard's holder once the door's status changed.
    void KeyboardFollowsStatus(NodeEntry& entry);
    // The status and events the pages are told.
    void Broadcast(int node);
    void Notice(int node, const std::string& text);
    void Event(int node, const ConsoleEvent& event);
    void ScreenChanged(int node);
    void Ended(int node, const NodeEntry& entry);
    std::string StatusMessage(const NodeEntry& entry, const Browser& browser) const;

    asio::io_context& Io;
    std::map<std::string, WebFile> Files;
    tcp::acceptor Acceptor;
    unsigned Port = 0;
    asio::posix::stream_descriptor Notify;
    std::array<char, 4096> NotifyBuffer;
    asio::steady_timer FolderTimer;
    asio::steady_timer AcceptTimer;
    asio::signal_set Signals;
    std::map<int, std::unique_ptr<NodeEntry>> Nodes;
    // The batch set: an epoll set of its own, whose descriptor is readable when one of its nodes is. It is in the
    // io_context (BatchWatch) only while the panel waits for a first node to be readable: there, every frame of
    // every node would wake the io_context again. And when the set was last drained.
    int BatchFd = -1;
    asio::posix::stream_descriptor BatchWatch;
    asio::steady_timer BatchTimer;
    PanelClock::time_point LastDrain{};
    // A wait for the set (or its timer) is on its way.
    bool BatchArmed = false;
    std::set<int> Connecting;
    std::map<Browser*, std::weak_ptr<Browser>> Browsers;
    int NextBrowser = 1;
    std::map<uint64_t, std::weak_ptr<HttpSession>> Unproven;
    std::map<uint64_t, std::weak_ptr<HttpSession>> Idle;
    size_t TokenSessions = 0;
    uint64_t NextTicket = 1;
};

// Whether the node's status is worth telling the pages now; marks it told if so.
bool WorthTelling(NodeEntry& entry);

// Reads the page's files once at start; the server never opens a file on a request.
bool LoadWebFiles(const std::string& folder, std::map<std::string, WebFile>& files);
