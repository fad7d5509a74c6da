// One browser's WebSocket: the page's messages (what it shows, the keyboard, the keys), and the screens it is sent,
// each node's changed cells only and no more often than the page can use: the node shown full size follows the
// door at up to 30 pictures a second, the thumbnails at 2.
#pragma once

#include "sysop/panel/PanelHub.h"

#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <bitset>

class Browser : public std::enable_shared_from_this<Browser> {
  public:
    Browser(Panel& panel, tcp::socket socket, int id)
        : Id(id), PanelRef(panel), Socket(std::move(socket)), FlushTimer(Socket.get_executor()) {}

    void Start(beast::http::request<beast::http::empty_body> request);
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
    beast::websocket::stream<beast::tcp_stream> Socket;
    beast::flat_buffer Input;
    asio::steady_timer FlushTimer;
    std::deque<std::string> Out;
    bool Writing = false;
    bool Open = false;
    bool FlushArmed = false;
    bool Flushing = false;
    PanelClock::time_point LastLarge{}, LastThumbnails{};
    // What the page has of each node; a node absent here gets its whole screen.
    std::map<int, PanelScreen> Sent;
    // The nodes whose screens changed since the page was last sent them, by node number.
    std::bitset<MaxNodes + 1> Dirty;
    // Until the page says which thumbnails it shows, it shows them all.
    std::bitset<MaxNodes + 1> Visible;
    bool VisibleKnown = false;
    static bool IsNode(int node) { return node > 0 && node <= static_cast<int>(MaxNodes); }
    bool Shown(int node) const {
        return node == Large || !VisibleKnown || (IsNode(node) && Visible.test(static_cast<size_t>(node)));
    }
};
