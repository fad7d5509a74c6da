#include "sysop/panel/PanelHttp.h"

#include "sysop/panel/PanelAuth.h"
#include "sysop/panel/PanelBrowser.h"

#include <boost/beast/websocket.hpp>

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Outside input is bounded: a request is a GET with its headers and no body.
constexpr size_t MaxHeaderBytes = 8 * 1024;
// A connection that has shown the token may wait this long between its requests.
constexpr auto RequestTimeout = std::chrono::seconds(30);
// A connection that has not shown the token yet has this long for its request line and headers, which a browser
// sends at once; and only so many such connections are kept: a new one past the bound closes the oldest, so that
// connections that never finish a request cannot use up the descriptors and keep the sysop's browser out.
constexpr auto HeaderTimeout = std::chrono::seconds(10);
constexpr size_t MaxUnprovenConnections = 256;
constexpr auto AcceptRetry = std::chrono::milliseconds(100);
// At most this many connections hold the token at once, HTTP connections and browsers together: enough for a
// sysop's browsers, each with the few connections a page load opens, and far below the descriptors the panel has.
// A connection that shows it past the bound closes the oldest idle HTTP connection with it, or is refused (503).
constexpr size_t MaxTokenConnections = 64;
// A response that the other end does not take within this long ends the connection.
constexpr auto ResponseTimeout = std::chrono::seconds(30);

} // namespace

bool LoadWebFiles(const std::string& folder, std::map<std::string, WebFile>& files) {
    struct Entry {
        const char* Path;
        const char* Name;
        const char* Type;
        bool NamesToken;
    };
    // The page names its scripts with the token, and the scripts their modules, so that every request the page
    // makes carries it.
    static constexpr Entry Entries[] = {
        {"/", "index.html", "text/html; charset=utf-8", true},
        {"/panel.js", "panel.js", "text/javascript; charset=utf-8", true},
        {"/screen.js", "screen.js", "text/javascript; charset=utf-8", true},
        {"/nodes.js", "nodes.js", "text/javascript; charset=utf-8", true},
        {"/thumbnails.js", "thumbnails.js", "text/javascript; charset=utf-8", true},
        {"/alerts.js", "alerts.js", "text/javascript; charset=utf-8", true},
        {"/large.js", "large.js", "text/javascript; charset=utf-8", true},
        {"/keys.js", "keys.js", "text/javascript; charset=utf-8", true},
        {"/connection.js", "connection.js", "text/javascript; charset=utf-8", true},
        {"/palette.js", "palette.js", "text/javascript; charset=utf-8", false},
        {"/panel.css", "panel.css", "text/css; charset=utf-8", false},
        {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8", false},
        {"/xterm.css", "xterm.css", "text/css; charset=utf-8", false},
        {"/addon-canvas.js", "addon-canvas.js", "text/javascript; charset=utf-8", false},
        {"/panel-sw.js", "panel-sw.js", "text/javascript; charset=utf-8", false},
    };
    for (const Entry& e : Entries) {
        std::ifstream in(folder + "/" + e.Name, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "warden-panel: %s/%s: cannot read the page's file\n", folder.c_str(), e.Name);
            return false;
        }
        files[e.Path] = WebFile{e.Type, std::string(std::istreambuf_iterator<char>(in), {}), e.NamesToken};
    }
    return true;
}

HttpSession::~HttpSession() {
    if (Holder) PanelRef.LetsGoOfToken();
}

void HttpSession::Start() {
    Ticket = PanelRef.AddUnproven(shared_from_this());
    Read();
}

void HttpSession::Evict() {
    Ticket = 0;
    // Counted out at once, so that the connection that made room for itself finds it.
    if (Holder) PanelRef.LetsGoOfToken();
    Holder = false;
    Stream.close();
}

void HttpSession::Read() {
    if (Proven) Ticket = PanelRef.AddIdle(shared_from_this());
    Parser.emplace();
    Parser->header_limit(static_cast<std::uint32_t>(MaxHeaderBytes));
    Parser->body_limit(0);
    Stream.expires_after(Proven ? RequestTimeout : HeaderTimeout);
    http::async_read(Stream, Buffer, *Parser,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->Handle(ec); });
}

void HttpSession::Handle(beast::error_code ec) {
    if (Ticket != 0) Proven ? PanelRef.DropIdle(Ticket) : PanelRef.DropUnproven(Ticket);
    Ticket = 0;
    if (ec) return; // closed, timed out, or a request past its bounds: the connection just ends
    Request request = Parser->release();
    std::string target(request.target());
    std::string_view path = PathOfTarget(target);
    std::string_view given = TokenOfTarget(target);
    // A browser asks for the site's icon by itself, without the token: the panel has none, and says so with an
    // empty answer instead of a refusal in the browser's console.
    if (path == "/favicon.ico" && (request.method() == http::verb::get || request.method() == http::verb::head))
        return Send(request, http::status::no_content, "image/x-icon", std::string());
    if (given.empty())
        return Reply(request, http::status::unauthorized,
                     "A token is needed: open the link "
                     "that warden-panel printed.\n");
    if (!TokenMatches(given, PanelRef.Token)) return Reply(request, http::status::forbidden, "Wrong token.\n");
    if (!Proven && !PanelRef.AdmitTokenHolder())
        return Reply(request, http::status::service_unavailable, "Too many connections with the token.\n");
    if (!Proven) PanelRef.HoldsToken();
    Holder = Holder || !Proven;
    Proven = true;
    if (websocket::is_upgrade(request)) {
        if (path != "/ws") return Reply(request, http::status::not_found, "No such socket.\n");
        beast::string_view originField = request[http::field::origin];
        std::string_view origin(originField.data(), originField.size());
        if (!OriginAllowed(origin, PanelRef.Settings.Address, PanelRef.BoundPort(), PanelRef.Settings.Origins))
            return Reply(request, http::status::forbidden, "Another site's page may not use the panel.\n");
        Stream.expires_never();
        // From here on the browser holds the token in this connection's place.
        PanelRef.LetsGoOfToken();
        Holder = false;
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
    if (it->second.NamesToken) {
        for (size_t at = body.find("{{TOKEN}}"); at != std::string::npos; at = body.find("{{TOKEN}}", at))
            body.replace(at, 9, PanelRef.Token);
    }
    Send(request, http::status::ok, it->second.Type, std::move(body));
}

void HttpSession::Reply(const Request& request, http::status status, const char* text) {
    Send(request, status, "text/plain; charset=utf-8", text);
}

void HttpSession::Send(const Request& request, http::status status, const std::string& type, std::string body) {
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
    Stream.expires_after(ResponseTimeout);
    http::async_write(Stream, *response, [self = shared_from_this(), response](beast::error_code ec, size_t) {
        if (!ec && response->keep_alive())
            self->Read();
        else
            self->Stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    });
}

// --- the listener ----------------------------------------------------------------------------------------------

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

uint64_t Panel::AddUnproven(const std::shared_ptr<HttpSession>& session) {
    if (Unproven.size() >= MaxUnprovenConnections) CloseOldestUnproven();
    uint64_t ticket = NextTicket++;
    Unproven[ticket] = session;
    return ticket;
}

bool Panel::AdmitTokenHolder() {
    if (TokenSessions + Browsers.size() < MaxTokenConnections) return true;
    while (!Idle.empty()) {
        std::shared_ptr<HttpSession> oldest = Idle.begin()->second.lock();
        Idle.erase(Idle.begin());
        if (oldest) {
            oldest->Evict();
            return true;
        }
    }
    return false;
}

uint64_t Panel::AddIdle(const std::shared_ptr<HttpSession>& session) {
    uint64_t ticket = NextTicket++;
    Idle[ticket] = session;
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
