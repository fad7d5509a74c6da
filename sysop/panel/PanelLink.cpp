// The console protocol's client side for the panel: a watcher of each node, which takes the keyboard only when a
// browser asks for it.
#include "platform/frontends/ConsoleProtocol.h"
#include "sysop/client/ConsoleLink.h"
#include "sysop/panel/PanelNodes.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <nlohmann/json.hpp>

// What the panel holds of one connection: bytes of a frame not yet whole, and the node as the door told it.
struct NodeLinkState {
    std::string Input;
    NodeView View;
    // The door's picture has been copied to the node's screen once.
    bool Copied = false;
};

namespace {

// The label the door shows the other consoles for whoever holds the keyboard through the panel.
constexpr const char* PanelLabel = "warden-panel";

std::string DoingOf(NodeActivity activity) {
    switch (activity) {
    case NodeActivity::HoldingWaiting: return "holding";
    case NodeActivity::PausePrompt: return "pause";
    case NodeActivity::Chat: return "chat";
    case NodeActivity::Starting: return "starting";
    case NodeActivity::Other: return "other";
    case NodeActivity::WaitingForCaller: return "waiting";
    }
    return "other";
}

void TakeStatus(PanelNode& node, const ConsoleStatus& status) {
    PanelNodeStatus& s = node.Status;
    s.Program = status.Program;
    s.Caller = status.Caller;
    s.Line = status.Line;
    s.Doors = status.Doors;
    s.Paged = (status.Flags & StatusFlag::ChatRequested) != 0;
    s.SecondsLeft = status.TimeLeft == TimeLeftUnknown ? -1 : status.TimeLeft;
    s.Doing = DoingOf(status.Activity);
    s.WaitingSeconds = -1;
    // A caller waits for the sysop since the Status's time.
    if (CallerWaitsForSysop(status.Activity)) {
        int64_t waited = static_cast<int64_t>(std::time(nullptr)) - status.ActivitySince;
        s.WaitingSeconds = waited < 0 ? 0 : static_cast<int>(waited);
    }
    s.Holder.clear();
    if (status.Flags & StatusFlag::Held) {
        s.Holder = status.HolderLabel.empty() ? "a console" : status.HolderLabel;
        if (!status.HolderUser.empty()) s.Holder += " (" + status.HolderUser + ")";
    }
}

// Copies the door's picture to the node's screen; false when it is the same picture (a frame that changed
// nothing, or changed cells back), which then costs the browsers nothing.
bool CopyScreen(PanelNode& node) {
    const ConsoleScreen& from = node.Link->View.Screen;
    PanelScreen& to = node.Screen;
    static_assert(sizeof from.Cells == sizeof to.Cells, "the door's picture and the panel's are the same cells");
    if (node.Link->Copied && std::memcmp(to.Cells.data(), from.Cells, sizeof from.Cells) == 0 &&
        to.CursorRow == from.CursorRow && to.CursorColumn == from.CursorColumn &&
        to.CursorVisible == from.CursorVisible)
        return false;
    node.Link->Copied = true;
    std::memcpy(to.Cells.data(), from.Cells, sizeof from.Cells);
    to.CursorRow = from.CursorRow;
    to.CursorColumn = from.CursorColumn;
    to.CursorVisible = from.CursorVisible;
    return true;
}

} // namespace

int ConnectWatcher(const std::string& folder, int node, std::string& error) {
    // The folder, the socket and the door behind it are checked as warden-console checks them.
    CheckedFolder checked;
    if (!OpenCheckedFolder(checked, folder, error)) return -1;
    ConsoleLink link;
    NodeSocket socket{NodeSocketName(node), node};
    bool connected = ConnectChecked(link, checked, socket, error) == ConnectResult::Connected;
    CloseCheckedFolder(checked);
    if (!connected) {
        error = folder + "/" + socket.Name + ": " + error;
        return -1;
    }
    fcntl(link.Fd, F_SETFL, fcntl(link.Fd, F_GETFL) | O_NONBLOCK);
    return link.Fd;
}

std::string LinkOpen(PanelNode& node) {
    if (node.Link == nullptr) node.Link = new NodeLinkState();
    std::string out;
    // Only an attached console may take the keyboard later; standing by, the panel holds a node's keyboard only
    // while a browser asks for it.
    EncodeHello(out, ConsoleMode::Attach, HelloFlag::Standby, PanelLabel);
    return out;
}

NodeChanges LinkReceive(PanelNode& node, const char* data, size_t size, std::string&) {
    NodeChanges changes;
    NodeLinkState& link = *node.Link;
    // The node's number is the one the door says: a door of another node behind this socket's name is refused.
    link.View.ExpectedNode = node.Number;
    link.Input.append(data, size);
    ViewChanges taken = TakeFrames(link.View, link.Input);
    const NodeView& view = link.View;
    if (taken.Role) {
        node.Status.HeldByPanel = view.Role == ConsoleRole::Holder;
        changes.Status = true;
    }
    if (taken.Status) {
        if (view.HaveStatus) TakeStatus(node, view.Status);
        changes.Status = true;
    }
    if (taken.Notice) changes.Message = view.Notice;
    if (taken.Ended) {
        node.Status.Ended = true;
        node.Status.ExitCode = view.ExitCode;
        changes.Ended = true;
    }
    changes.Events = std::move(link.View.Events);
    link.View.Events.clear();
    if (taken.Broken) {
        changes.Broken = true;
        changes.Message = taken.Why;
        return changes;
    }
    if (taken.Screen) changes.Screen = CopyScreen(node);
    return changes;
}

std::string LinkTakeKeyboard(PanelNode&) {
    std::string out;
    EncodeEmpty(out, ConsoleMessage::Take);
    return out;
}

std::string LinkReleaseKeyboard(PanelNode&) {
    std::string out;
    EncodeEmpty(out, ConsoleMessage::Release);
    return out;
}

std::string LinkKey(PanelNode&, const MappedKey& key) {
    std::string out;
    if (key.Action == KeyAction::CtrlBreak)
        EncodeEmpty(out, ConsoleMessage::CtrlBreak);
    else if (key.Action == KeyAction::Key)
        EncodeKey(out, static_cast<uint16_t>(key.Scan << 8 | key.Character));
    return out;
}

void LinkClose(PanelNode& node) {
    delete node.Link;
    node.Link = nullptr;
}

std::string EventMessage(int node, const ConsoleEvent& event) {
    const NodeEventRow& row = NodeEventOf(event.Kind);
    nlohmann::json message{{"t", "event"},       {"n", node},
                           {"event", row.Name},  {"summons", row.Summons},
                           {"text", row.Text},   {"caller", event.Caller},
                           {"time", event.Time}, {"exit", event.ExitCode}};
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
