// What the pages are told of the nodes, as JSON: each node's status (for each browser, whether it holds the
// keyboard), its notices, its end; and the browsers the panel tells.
#include "sysop/panel/PanelBrowser.h"
#include "sysop/panel/PanelHub.h"

#include <cstdlib>

using Clock = PanelClock;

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

void Panel::Notice(int node, const std::string& text) {
    Json notice{{"t", "notice"}, {"n", node}, {"text", text}};
    for (auto& [raw, weak] : Browsers)
        if (auto b = weak.lock()) b->Queue(notice.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Panel::Event(int node, const ConsoleEvent& event) {
    std::string message = EventMessage(node, event);
    for (auto& [raw, weak] : Browsers)
        if (auto b = weak.lock()) b->Queue(message);
}

void Panel::ScreenChanged(int node) {
    for (auto& [raw, weak] : Browsers)
        if (auto b = weak.lock()) b->NodeScreenChanged(node);
}

void Panel::Ended(int node, const NodeEntry& entry) {
    for (auto& [raw, weak] : Browsers) {
        auto b = weak.lock();
        if (!b) continue;
        Json message{{"t", "ended"}, {"n", node}, {"exit", entry.Node.Status.ExitCode}};
        b->Queue(message.dump());
        b->NodeForgotten(node);
    }
}

void Panel::Register(const std::shared_ptr<Browser>& browser) {
    browser->Id = NextBrowser++;
    Browsers[browser.get()] = browser;
}

void Panel::Unregister(Browser* browser) {
    Browsers.erase(browser);
    // The node it showed full size may go back to the batch.
    if (browser->Large != 0) PlaceNode(browser->Large);
}

void Panel::Greet(Browser& browser) {
    browser.Queue(Json{{"t", "hello"}, {"browser", browser.Id}}.dump());
    for (auto& [node, entry] : Nodes) {
        browser.Queue(StatusMessage(*entry, browser));
        browser.NodeScreenChanged(node);
    }
}
