#include "sysop/panel/PanelBrowser.h"

#include <algorithm>

namespace http = beast::http;
namespace websocket = beast::websocket;
using Clock = PanelClock;

namespace {

// Outside input is bounded: a page's message is a key or a click.
constexpr size_t MaxMessageBytes = 4 * 1024;
// A browser that leaves this many status messages unread is not reading; it is closed rather than queued for.
constexpr size_t MaxQueuedMessages = 2048;
// The node a browser shows full size follows the door at up to 30 pictures a second, the thumbnails at 2.
constexpr auto LargeInterval = std::chrono::milliseconds(33);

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

} // namespace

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
        int before = Large;
        Large = node;
        PanelRef.LargeChanged(before, node);
        if (node != 0) NodeScreenChanged(node);
        // A node that was dirty already is due at the large one's pace now.
        Schedule();
    } else if (type == "visible") {
        // The thumbnails the page has on screen now: only these (and the node shown large) are sent cells; the
        // others wait, and get what changed when they scroll into view.
        auto list = message.find("nodes");
        if (list == message.end() || !list->is_array()) return;
        Visible.reset();
        VisibleKnown = true;
        for (const Json& n : *list)
            if (n.is_number_integer() && IsNode(n.get<int>())) Visible.set(static_cast<size_t>(n.get<int>()));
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
    // A node dirty already was scheduled when it became so.
    if (!IsNode(node) || Dirty.test(static_cast<size_t>(node))) return;
    Dirty.set(static_cast<size_t>(node));
    Schedule();
}

// The earliest moment a dirty node may go out: the large one at its rate, the thumbnails at theirs.
void Browser::Schedule() {
    if (Dirty.none() || Writing || Flushing) return; // a write in progress flushes when it is done
    bool largeDirty = IsNode(Large) && Dirty.test(static_cast<size_t>(Large));
    bool thumbnailsDirty = false;
    for (int node = 1; node <= static_cast<int>(MaxNodes) && !thumbnailsDirty; node++)
        thumbnailsDirty = Dirty.test(static_cast<size_t>(node)) && node != Large && Shown(node);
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
    if (thumbnailsDue) {
        // The thumbnails go out with what the doors sent until now. The nodes read mark this browser's dirty
        // too; the schedule after this flush covers them.
        Flushing = true;
        PanelRef.DrainBatch();
        Flushing = false;
        if (!Open) return;
    }
    Json nodes = Json::array();
    for (int node = 1; node <= static_cast<int>(MaxNodes); node++) {
        if (!Dirty.test(static_cast<size_t>(node))) continue;
        bool due = node == Large ? largeDue || thumbnailsDue : thumbnailsDue && Shown(node);
        if (!due) continue;
        Dirty.reset(static_cast<size_t>(node));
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
