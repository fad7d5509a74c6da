// One HTTP connection to the panel: each request is checked for the token before anything is served; a WebSocket
// upgrade is checked for its Origin too and then handed to a Browser.
#pragma once

#include "sysop/panel/PanelHub.h"

#include <boost/beast/http.hpp>

#include <optional>

class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(Panel& panel, tcp::socket socket) : PanelRef(panel), Stream(std::move(socket)) {}
    ~HttpSession();
    void Start();
    // Closes a connection that has not shown the token, or one that has and waits idle, to make room for a newer
    // one.
    void Evict();

  private:
    using Request = beast::http::request<beast::http::empty_body>;
    void Read();
    void Handle(beast::error_code ec);
    void Reply(const Request& request, beast::http::status status, const char* text);
    void Send(const Request& request, beast::http::status status, const std::string& type, std::string body);

    Panel& PanelRef;
    beast::tcp_stream Stream;
    beast::flat_buffer Buffer;
    std::optional<beast::http::request_parser<beast::http::empty_body>> Parser;
    // Its place among the connections that have not shown the token or that wait idle with it (0: none), and
    // whether it has shown it and counts among the token's holders.
    uint64_t Ticket = 0;
    bool Proven = false;
    bool Holder = false;
};
