#include "sysop/panel/PanelServer.h"

#include "sysop/panel/PanelAuth.h"
#include "sysop/panel/PanelKeys.h"
#include "sysop/panel/PanelNodes.h"

#include <utility> // before Asio, whose awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Outside input is bounded: a request is a GET with its headers and no body; a page's message is a key or a click.
constexpr size_t MaxHeaderBytes = 8 * 1024;
constexpr size_t MaxMessageBytes = 4 * 1024;
// A browser that leaves this many status messages unread is not reading; it is closed rather than queued for.
constexpr size_t MaxQueuedMessages = 2048;
// The node a browser shows full size follows the door at up to 30 pictures a second, the thumbnails at 5.
constexpr auto LargeInterval = std::chrono::milliseconds(33);
constexpr auto ThumbnailInterval = std::chrono::milliseconds(500);
// A socket that appears is bound before its door listens on it: the connection is tried again a few times.
constexpr auto ConnectRetry = std::chrono::milliseconds(100);
constexpr int ConnectTries = 30;
// The folder of the sockets may not exist before the first door starts: looked for again this often.
constexpr auto FolderRetry = std::chrono::seconds(2);
// A connection that has shown the token may wait this long between its requests.
constexpr auto RequestTimeout = std::chrono::seconds(30);
// A connection that has not shown the token yet has this long for its request line and headers, which a browser
// sends at once; and only so many such connections are kept: a new one past the bound closes the oldest, so that
// connections that never finish a request cannot use up the descriptors and keep the sysop's browser out.
constexpr auto HeaderTimeout = std::chrono::seconds(10);
constexpr size_t MaxUnprovenConnections = 256;
constexpr auto AcceptRetry = std::chrono::milliseconds(100);
constexpr size_t MaxNodes = 255;

struct WebFile {
    std::string Type;
    std::string Body;
};

// Reads the page's files once at start; the server never opens a file on a request.
bool LoadWebFiles(const std::string& folder, std::map<std::string, WebFile>& files) {
    struct Entry {
        const char* Path;
        const char* Name;
        const char* Type;
    };
    static constexpr Entry Entries[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/panel.js", "panel.js", "text/javascript; charset=utf-8"},
        {"/panel.css", "panel.css", "text/css; charset=utf-8"},
        {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
        {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
        {"/addon-canvas.js", "addon-canvas.js", "text/javascript; charset=utf-8"},
        {"/panel-sw.js", "panel-sw.js", "text/javascript; charset=utf-8"},
    };
    for (const Entry& e : Entries) {
        std::ifstream in(folder + "/" + e.Name, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "warden-panel: %s/%s: cannot read the page's file\n", folder.c_str(), e.Name);
            return false;
        }
        files[e.Path] = WebFile{e.Type, std::string(std::istreambuf_iterator<char>(in), {})};
    }
    return true;
}

// Fields of a page's message, of the wanted type or the default: a message of the wrong shape does nothing.
int IntField(const Json& message, const char* name) {
    auto it = message.find(name);
    return it != message.end() && it->is_number_integer() ? it->get<int>() : 0;
}
bool BoolField(const Json& message, const char* name) {
    auto it = message.find(name);
    return it != message.end() && it->is_boolean() && it->get<bool>();
}
std::string TextField(const Json& message, const char* name) {
    auto it = message.find(name);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class Panel;
class HttpSession;

// One browser's WebSocket: what it was last sent of each node, so that only changed cells go out.
class Browser : public std::enable_shared_from_this<Browser> {
  public:
    Browser(Panel& panel, tcp::socket socket, int id)
        : Id(id), PanelRef(panel), Socket(std::move(socket)), FlushTimer(Socket.get_executor()) {}

    void Start(http::request<http::empty_body> request);
    void Queue(std::string message);
    void NodeScreenChanged(int node);
    void NodeForgotten(int node) { Sent.erase(node); }
    void Close();
    int Id;
    int Large = 0;

  private:
    void Read();
    void Handle(const std::string& text);
    void Schedule();
    void Flush();
    void Write();

    Panel& PanelRef;
    websocket::stream<beast::tcp_stream> Socket;
    beast::flat_buffer Input;
    asio::steady_timer FlushTimer;
    std::deque<std::string> Out;
    bool Writing = false;
    bool Open = false;
    bool FlushArmed = false;
    Clock::time_point LastLarge{}, LastThumbnails{};
    // What the page has of each node; a node absent here gets its whole screen.
    std::map<int, PanelScreen> Sent;
    std::set<int> Dirty;
    // Until the page says which thumbnails it shows, it shows them all.
    std::set<int> Visible;
    bool VisibleKnown = false;
    bool Shown(int node) const { return node == Large || !VisibleKnown || Visible.count(node) != 0; }
};

struct NodeEntry {
    PanelNode Node;
    std::unique_ptr<asio::posix::stream_descriptor> Socket;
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
    ~NodeEntry() { LinkClose(Node); }
    // The status the browsers were last told, and when: they count the time left and the wait on themselves.
    PanelNodeStatus Told;
    int ToldHolder = -1;
    Clock::time_point ToldAt{};
};

// The door tells its status once a second while the time left counts down; the pages count it down themselves,
// so a status goes to them only when something else changed or their count has drifted.
bool WorthTelling(NodeEntry& e) {
    const PanelNodeStatus& now = e.Node.Status;
    const PanelNodeStatus& told = e.Told;
    auto elapsed = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - e.ToldAt).count());
    // What the page shows now: the time left counted down, the wait counted up, from what it was told.
    auto drifted = [&](int current, int before, int direction) {
        if ((current < 0) != (before < 0)) return true;
        return current >= 0 && std::abs(current - (before + direction * elapsed)) > 2;
    };
    bool changed = now.Program != told.Program || now.Caller != told.Caller || now.Doing != told.Doing ||
                   now.Holder != told.Holder || now.HeldByPanel != told.HeldByPanel || now.Ended != told.Ended ||
                   now.Paged != told.Paged || e.HolderBrowser != e.ToldHolder ||
                   drifted(now.SecondsLeft, told.SecondsLeft, -1) ||
                   drifted(now.WaitingSeconds, told.WaitingSeconds, 1) || e.ToldAt == Clock::time_point{};
    if (!changed) return false;
    e.Told = now;
    e.ToldHolder = e.HolderBrowser;
    e.ToldAt = Clock::now();
    return true;
}

class Panel {
  public:
    Panel(asio::io_context& io, const PanelSettings& settings, std::string token, std::map<std::string, WebFile> files)
        : Settings(settings), Token(std::move(token)), Io(io), Files(std::move(files)), Acceptor(io), Notify(io),
          FolderTimer(io), AcceptTimer(io), Signals(io, SIGINT, SIGTERM) {}

    bool Listen(std::string& error);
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
    std::vector<int> NodeNumbers() const {
        std::vector<int> numbers;
        for (auto& [n, entry] : Nodes)
            numbers.push_back(n);
        return numbers;
    }
    void Take(Browser& browser, int node, bool takeOver);
    void Release(Browser& browser, int node);
    void Key(Browser& browser, int node, const PageKey& key);
    void BrowserLeft(Browser& browser);

    // The connections that have not shown the token, oldest first.
    uint64_t AddUnproven(const std::shared_ptr<HttpSession>& session);
    void DropUnproven(uint64_t ticket) { Unproven.erase(ticket); }
    bool CloseOldestUnproven();

    const PanelSettings& Settings;
    const std::string Token;

  private:
    friend class HttpSession;
    void Accept();
    void WatchFolder();
    void ReadNotify();
    void Scan();
    void Connect(int node, int triesLeft);
    void ReadNode(NodeEntry& entry);
    void SendNode(NodeEntry& entry, std::string bytes);
    void WriteNode(NodeEntry& entry);
    void NodeDone(int node, const std::string& why);
    void Broadcast(int node);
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
    std::set<int> Connecting;
    std::map<Browser*, std::weak_ptr<Browser>> Browsers;
    int NextBrowser = 1;
    std::map<uint64_t, std::weak_ptr<HttpSession>> Unproven;
    uint64_t NextTicket = 1;

  public:
    const std::map<std::string, WebFile>& WebFiles() const { return Files; }
};

// One HTTP connection: each request is checked for the token before anything is served; a WebSocket upgrade is
// checked for its Origin too and then handed to a Browser.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(Panel& panel, tcp::socket socket) : PanelRef(panel), Stream(std::move(socket)) {}
    void Start() {
        Ticket = PanelRef.AddUnproven(shared_from_this());
        Read();
    }
    // Closes a connection that has not shown the token, to make room for a newer one.
    void Evict() {
        Ticket = 0;
        Stream.close();
    }

  private:
    void Read() {
        Parser.emplace();
        Parser->header_limit(static_cast<std::uint32_t>(MaxHeaderBytes));
        Parser->body_limit(0);
        Stream.expires_after(Proven ? RequestTimeout : HeaderTimeout);
        http::async_read(Stream, Buffer, *Parser,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->Handle(ec); });
    }

    void Handle(beast::error_code ec) {
        if (Ticket != 0) PanelRef.DropUnproven(Ticket);
        Ticket = 0;
        if (ec) return; // closed, timed out, or a request past its bounds: the connection just ends
        http::request<http::empty_body> request = Parser->release();
        std::string target(request.target());
        std::string_view path = PathOfTarget(target);
        std::string_view given = TokenOfTarget(target);
        if (given.empty())
            return Reply(request, http::status::unauthorized,
                         "A token is needed: open the link "
                         "that warden-panel printed.\n");
        if (!TokenMatches(given, PanelRef.Token)) return Reply(request, http::status::forbidden, "Wrong token.\n");
        Proven = true;
        if (websocket::is_upgrade(request)) {
            if (path != "/ws") return Reply(request, http::status::not_found, "No such socket.\n");
            beast::string_view originField = request[http::field::origin];
            std::string_view origin(originField.data(), originField.size());
            if (!OriginAllowed(origin, PanelRef.Settings.Address, PanelRef.BoundPort(), PanelRef.Settings.Origins))
                return Reply(request, http::status::forbidden, "Another site's page may not use the panel.\n");
            Stream.expires_never();
            auto browser = std::make_shared<Browser>(PanelRef, Stream.release_socket(), 0);
            PanelRef.Register(browser);
            browser->Start(std::move(request));
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return Reply(request, http::status::method_not_allowed, "Only GET.\n");
        auto it = PanelRef.WebFiles().find(std::string(path));
        if (it == PanelRef.WebFiles().end()) return Reply(request, http::status::not_found, "Not found.\n");
        std::string body = it->second.Body;
        // The page names its scripts with the token, so that every request the page makes carries it.
        if (path == "/") {
            for (size_t at = body.find("{{TOKEN}}"); at != std::string::npos; at = body.find("{{TOKEN}}", at))
                body.replace(at, 9, PanelRef.Token);
        }
        Send(request, http::status::ok, it->second.Type, std::move(body));
    }

    void Reply(const http::request<http::empty_body>& request, http::status status, const char* text) {
        Send(request, status, "text/plain; charset=utf-8", text);
    }

    void Send(const http::request<http::empty_body>& request, http::status status, const std::string& type,
              std::string body) {
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::server, "warden-panel");
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        // The token is in the page's address: no other site is told it, and no other site may frame the page to
        // steer a sysop's clicks.
        response->set("Referrer-Policy", "no-referrer");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Content-Security-Policy",
                      "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
        bool head = request.method() == http::verb::head;
        response->body() = head ? std::string() : std::move(body);
        response->prepare_payload();
        response->keep_alive(request.keep_alive() && status == http::status::ok);
        http::async_write(Stream, *response, [self = shared_from_this(), response](beast::error_code ec, size_t) {
            if (!ec && response->keep_alive())
                self->Read();
            else
                self->Stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        });
    }

    Panel& PanelRef;
    beast::tcp_stream Stream;
    beast::flat_buffer Buffer;
    std::optional<http::request_parser<http::empty_body>> Parser;
    // Its place among the connections that have not shown the token (0: none), and whether it has shown it.
    uint64_t Ticket = 0;
    bool Proven = false;
};

uint64_t Panel::AddUnproven(const std::shared_ptr<HttpSession>& session) {
    if (Unproven.size() >= MaxUnprovenConnections) CloseOldestUnproven();
    uint64_t ticket = NextTicket++;
    Unproven[ticket] = session;
    return ticket;
}

bool Panel::CloseOldestUnproven() {
    while (!Unproven.empty()) {
        std::shared_ptr<HttpSession> oldest = Unproven.begin()->second.lock();
        Unproven.erase(Unproven.begin());
        if (oldest) {
            oldest->Evict();
            return true;
        }
    }
    return false;
}

// --- Browser ---------------------------------------------------------------------------------------------------

void Browser::Start(http::request<http::empty_body> request) {
    Socket.read_message_max(MaxMessageBytes);
    Socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    Socket.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
        if (ec) return self->PanelRef.Unregister(self.get());
        self->Open = true;
        self->PanelRef.Greet(*self);
        self->Read();
    });
}

void Browser::Read() {
    Socket.async_read(Input, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) {
            self->Open = false;
            self->FlushTimer.cancel();
            self->PanelRef.BrowserLeft(*self);
            self->PanelRef.Unregister(self.get());
            return;
        }
        std::string text = beast::buffers_to_string(self->Input.data());
        self->Input.consume(self->Input.size());
        self->Handle(text);
        self->Read();
    });
}

void Browser::Handle(const std::string& text) {
    Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    std::string type = TextField(message, "t");
    int node = IntField(message, "n");
    if (type == "show") {
        Large = node;
        if (node != 0) NodeScreenChanged(node);
    } else if (type == "visible") {
        // The thumbnails the page has on screen now: only these (and the node shown large) are sent cells; the
        // others wait, and get what changed when they scroll into view.
        auto list = message.find("nodes");
        if (list == message.end() || !list->is_array()) return;
        Visible.clear();
        VisibleKnown = true;
        for (const Json& n : *list)
            if (n.is_number_integer() && Visible.size() < MaxNodes) Visible.insert(n.get<int>());
        Schedule();
    } else if (type == "take") {
        PanelRef.Take(*this, node, BoolField(message, "over"));
    } else if (type == "release") {
        PanelRef.Release(*this, node);
    } else if (type == "key") {
        std::string code = TextField(message, "code");
        std::string key = TextField(message, "key");
        PanelRef.Key(
            *this, node,
            PageKey{code, key, BoolField(message, "shift"), BoolField(message, "ctrl"), BoolField(message, "alt")});
    }
}

void Browser::Queue(std::string message) {
    if (!Open) return;
    if (Out.size() >= MaxQueuedMessages) return Close();
    Out.push_back(std::move(message));
    Write();
}

void Browser::Close() {
    if (!Open) return;
    Open = false;
    Out.clear();
    FlushTimer.cancel();
    Socket.async_close(websocket::close_code::policy_error, [self = shared_from_this()](beast::error_code) {});
}

void Browser::NodeScreenChanged(int node) {
    if (!Open) return;
    Dirty.insert(node);
    Schedule();
}

// The earliest moment a dirty node may go out: the large one at its rate, the thumbnails at theirs.
void Browser::Schedule() {
    if (Dirty.empty() || Writing) return; // a write in progress flushes when it is done
    bool largeDirty = Large != 0 && Dirty.count(Large) != 0;
    bool thumbnailsDirty = false;
    for (int node : Dirty)
        if (node != Large && Shown(node)) {
            thumbnailsDirty = true;
            break;
        }
    if (!largeDirty && !thumbnailsDirty) return;
    Clock::time_point due = Clock::time_point::max();
    if (largeDirty) due = std::min(due, LastLarge + LargeInterval);
    if (thumbnailsDirty) due = std::min(due, LastThumbnails + ThumbnailInterval);
    if (FlushArmed && FlushTimer.expiry() <= due) return;
    FlushArmed = true;
    FlushTimer.expires_at(due);
    FlushTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->FlushArmed = false;
        self->Flush();
    });
}

void Browser::Flush() {
    if (!Open || Writing) return;
    Clock::time_point now = Clock::now();
    bool thumbnailsDue = now >= LastThumbnails + ThumbnailInterval;
    bool largeDue = now >= LastLarge + LargeInterval;
    Json nodes = Json::array();
    for (auto it = Dirty.begin(); it != Dirty.end();) {
        int node = *it;
        bool due = node == Large ? largeDue || thumbnailsDue : thumbnailsDue && Shown(node);
        if (!due) {
            ++it;
            continue;
        }
        it = Dirty.erase(it);
        const PanelScreen* screen = PanelRef.Screen(node);
        if (screen == nullptr) continue;
        auto sent = Sent.find(node);
        std::vector<CellRun> runs = ChangedRuns(sent == Sent.end() ? nullptr : &sent->second, *screen);
        Json encoded = Json::array();
        for (CellRun& run : runs)
            encoded.push_back(Json::array({run.Offset, std::move(run.Text), std::move(run.Attributes)}));
        bool cursorMoved = sent == Sent.end() || sent->second.CursorRow != screen->CursorRow ||
                           sent->second.CursorColumn != screen->CursorColumn ||
                           sent->second.CursorVisible != screen->CursorVisible;
        if (runs.empty() && !cursorMoved) continue;
        nodes.push_back(
            Json{{"n", node},
                 {"full", sent == Sent.end()},
                 {"runs", std::move(encoded)},
                 {"cursor", Json::array({screen->CursorRow, screen->CursorColumn, screen->CursorVisible})}});
        Sent[node] = *screen;
    }
    if (largeDue) LastLarge = now;
    if (thumbnailsDue) LastThumbnails = now;
    if (!nodes.empty())
        Queue(Json{{"t", "cells"}, {"nodes", std::move(nodes)}}.dump(-1, ' ', false, Json::error_handler_t::replace));
    Schedule();
}

void Browser::Write() {
    if (Writing || Out.empty() || !Open) return;
    Writing = true;
    Socket.text(true);
    Socket.async_write(asio::buffer(Out.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
        self->Writing = false;
        if (ec) return self->Close();
        self->Out.pop_front();
        if (!self->Out.empty()) return self->Write();
        // Cells that changed while the page was being written to go out now, from the latest picture.
        self->Schedule();
    });
}

// --- Panel -----------------------------------------------------------------------------------------------------

bool Panel::Listen(std::string& error) {
    beast::error_code ec;
    asio::ip::address address = asio::ip::make_address(Settings.Address, ec);
    if (ec) {
        error = Settings.Address + ": not an IP address";
        return false;
    }
    tcp::endpoint endpoint(address, static_cast<unsigned short>(Settings.Port));
    Acceptor.open(endpoint.protocol(), ec);
    if (!ec) Acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) Acceptor.bind(endpoint, ec);
    if (!ec) Acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = Settings.Address + ":" + std::to_string(Settings.Port) + ": " + ec.message();
        return false;
    }
    Port = Acceptor.local_endpoint().port();
    return true;
}

void Panel::Start() {
    Signals.async_wait([this](beast::error_code, int) { Io.stop(); });
    Accept();
    WatchFolder();
}

void Panel::Accept() {
    Acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!ec) {
            std::make_shared<HttpSession>(*this, std::move(socket))->Start();
            return Accept();
        }
        // Out of descriptors: the oldest connection without the token makes room, and the next is taken at once.
        if ((ec == asio::error::no_descriptors || ec.value() == ENFILE) && CloseOldestUnproven()) return Accept();
        // Out of descriptors or memory with nothing to close: the listener tries again a little later.
        AcceptTimer.expires_after(AcceptRetry);
        AcceptTimer.async_wait([this](beast::error_code e) {
            if (!e) Accept();
        });
    });
}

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
            // The door made the panel the holder: the keyboard is the browser's that asked. A holder whose browser
            // has left since gives it back; a take-over by another console leaves no browser holding it.
            if (e.Node.Status.HeldByPanel) {
                if (e.HolderBrowser == 0) e.HolderBrowser = e.PendingBrowser;
                e.PendingBrowser = 0;
                if (e.HolderBrowser == 0 && !e.ReleaseSent) {
                    e.ReleaseSent = true;
                    SendNode(e, LinkReleaseKeyboard(e.Node));
                }
            } else {
                e.HolderBrowser = 0;
                e.ReleaseSent = false;
            }
            if (WorthTelling(e)) Broadcast(node);
        }
        if (!changes.Message.empty() && !changes.Broken) {
            Json notice{{"t", "notice"}, {"n", node}, {"text", changes.Message}};
            for (auto& [raw, weak] : Browsers)
                if (auto b = weak.lock()) b->Queue(notice.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
        if (changes.Screen)
            for (auto& [raw, weak] : Browsers)
                if (auto b = weak.lock()) b->NodeScreenChanged(node);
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
    for (auto& [raw, weak] : Browsers) {
        auto b = weak.lock();
        if (!b) continue;
        Json message{{"t", "ended"}, {"n", node}, {"exit", entry->Node.Status.ExitCode}};
        b->Queue(message.dump());
        b->NodeForgotten(node);
    }
    // The socket may be that of a new door already.
    asio::post(Io, [this] { Scan(); });
}

std::string Panel::StatusMessage(const NodeEntry& entry, const Browser& browser) const {
    const PanelNodeStatus& s = entry.Node.Status;
    Json message{{"t", "status"},
                 {"n", entry.Node.Number},
                 {"program", s.Program},
                 {"caller", s.Caller},
                 {"left", s.SecondsLeft},
                 {"doing", s.Doing},
                 {"waiting", s.WaitingSeconds},
                 {"paged", s.Paged},
                 {"holder", s.Holder},
                 {"mine", entry.HolderBrowser == browser.Id && s.HeldByPanel},
                 {"ended", s.Ended},
                 {"exit", s.ExitCode}};
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Panel::Broadcast(int node) {
    auto it = Nodes.find(node);
    if (it == Nodes.end()) return;
    for (auto& [raw, weak] : Browsers)
        if (auto b = weak.lock()) b->Queue(StatusMessage(*it->second, *b));
}

void Panel::Register(const std::shared_ptr<Browser>& browser) {
    browser->Id = NextBrowser++;
    Browsers[browser.get()] = browser;
}

void Panel::Unregister(Browser* browser) {
    Browsers.erase(browser);
}

void Panel::Greet(Browser& browser) {
    browser.Queue(Json{{"t", "hello"}, {"browser", browser.Id}}.dump());
    for (auto& [node, entry] : Nodes) {
        browser.Queue(StatusMessage(*entry, browser));
        browser.NodeScreenChanged(node);
    }
}

void Panel::Take(Browser& browser, int node, bool takeOver) {
    auto it = Nodes.find(node);
    if (it == Nodes.end()) return;
    NodeEntry& e = *it->second;
    if (e.HolderBrowser == browser.Id && e.Node.Status.HeldByPanel) return;
    // Another browser of this panel holds it: the door knows only the panel, so the panel decides, by the same
    // rule the door uses: a holder is displaced only on an explicit take-over.
    if (e.HolderBrowser != 0 && e.Node.Status.HeldByPanel) {
        if (!takeOver) return Broadcast(node);
        e.HolderBrowser = browser.Id;
        return Broadcast(node);
    }
    // A console holds it: the door moves the keyboard on any Take, so the panel asks only for a take-over that
    // the sysop chose.
    if (!e.Node.Status.Holder.empty() && !e.Node.Status.HeldByPanel && !takeOver) return Broadcast(node);
    e.PendingBrowser = browser.Id;
    e.ReleaseSent = false;
    SendNode(e, LinkTakeKeyboard(e.Node));
}

void Panel::Release(Browser& browser, int node) {
    auto it = Nodes.find(node);
    if (it == Nodes.end() || it->second->HolderBrowser != browser.Id) return;
    it->second->HolderBrowser = 0;
    it->second->ReleaseSent = true;
    SendNode(*it->second, LinkReleaseKeyboard(it->second->Node));
}

void Panel::BrowserLeft(Browser& browser) {
    for (auto& [node, entry] : Nodes) {
        if (entry->PendingBrowser == browser.Id) entry->PendingBrowser = 0;
        if (entry->HolderBrowser == browser.Id) Release(browser, node);
    }
}

void Panel::Key(Browser& browser, int node, const PageKey& key) {
    auto it = Nodes.find(node);
    // Keys go to a node only from the browser that holds its keyboard, and only while the door says the panel
    // holds it.
    if (it == Nodes.end() || it->second->HolderBrowser != browser.Id || !it->second->Node.Status.HeldByPanel) return;
    MappedKey mapped = MapPageKey(key);
    if (mapped.Action == KeyAction::None) return;
    SendNode(*it->second, LinkKey(it->second->Node, mapped));
}

void RaiseOpenFilesLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::fprintf(stderr, "warden-panel: cannot raise the open-files limit: %s\n", std::strerror(errno));
}

} // namespace

int RunPanel(const PanelSettings& settings) {
    std::map<std::string, WebFile> files;
    if (!LoadWebFiles(settings.WebFolder, files)) return 1;
    std::string token = MakeToken();
    if (token.empty()) {
        std::fprintf(stderr, "warden-panel: no random numbers for the token\n");
        return 1;
    }
    std::string error = WriteTokenFile(settings.TokenFolder, token);
    if (!error.empty()) {
        std::fprintf(stderr, "warden-panel: %s\n", error.c_str());
        return 1;
    }
    // A door that ends while a key is on its way to it closes the socket under the write: that is an error of the
    // write, not the end of the panel.
    signal(SIGPIPE, SIG_IGN);
    // Each node, browser and connection is a descriptor: the panel may use as many as the system lets it.
    RaiseOpenFilesLimit();
    asio::io_context io;
    Panel panel(io, settings, token, std::move(files));
    if (!panel.Listen(error)) {
        std::fprintf(stderr, "warden-panel: %s\n", error.c_str());
        return 1;
    }
    std::string host =
        settings.Address.find(':') != std::string::npos ? "[" + settings.Address + "]" : settings.Address;
    std::printf("warden-panel: watching %s\n", settings.ConsoleFolder.c_str());
    std::printf("warden-panel: the token is in %s/token\n", settings.TokenFolder.c_str());
    std::printf("warden-panel: open http://%s:%u/?token=%s\n", host.c_str(), panel.BoundPort(), token.c_str());
    for (const std::string& origin : settings.Origins)
        std::printf("warden-panel: or through the proxy: %s/?token=%s\n", origin.c_str(), token.c_str());
    std::fflush(stdout);
    panel.Start();
    io.run();
    unlink((settings.TokenFolder + "/token").c_str());
    return 0;
}
