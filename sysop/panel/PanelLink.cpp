// The console protocol's client side for the panel: a watcher of each node, which takes the keyboard only when a
// browser asks for it.
#include "platform/frontends/ConsoleProtocol.h"
#include "sysop/client/ConsoleLink.h"
#include "sysop/panel/PanelNodes.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

// What the panel may hold of one connection: bytes of a frame not yet whole, and the screen as the door sent it.
struct NodeLinkState {
    std::string Input;
    ConsoleScreen Screen{};
};

namespace {

// The label the door shows the other consoles for whoever holds the keyboard through the panel.
constexpr const char* PanelLabel = "warden-panel";
// The door's frames are at most a screen each; more bytes than two screens waiting for the end of a frame means
// the stream is not the protocol.
constexpr size_t MaxPending = 2 * (ConsoleFrameHeader + ConsoleMaxPayload);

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
    s.SecondsLeft = status.TimeLeft == TimeLeftUnknown ? -1 : status.TimeLeft;
    s.Doing = DoingOf(status.Activity);
    s.WaitingSeconds = -1;
    if (status.Activity == NodeActivity::HoldingWaiting) {
        int64_t waited = static_cast<int64_t>(std::time(nullptr)) - status.ActivitySince;
        s.WaitingSeconds = waited < 0 ? 0 : static_cast<int>(waited);
    }
    s.Holder.clear();
    if (status.Flags & StatusFlag::Held) {
        s.Holder = status.HolderLabel.empty() ? "a console" : status.HolderLabel;
        if (!status.HolderUser.empty()) s.Holder += " (" + status.HolderUser + ")";
    }
}

void CopyScreen(PanelNode& node) {
    const ConsoleScreen& from = node.Link->Screen;
    for (int i = 0; i < ConsoleCells; i++)
        node.Screen.Cells[static_cast<size_t>(i)] = from.Cells[i];
    node.Screen.CursorRow = from.CursorRow;
    node.Screen.CursorColumn = from.CursorColumn;
    node.Screen.CursorVisible = from.CursorVisible;
}

} // namespace

int ConnectWatcher(const std::string& folder, int node, std::string& error) {
    // The connection is warden-console's own; the door checks the panel's credentials as it checks the console's.
    ConsoleLink link;
    std::string path = NodeSocketPath(folder, node);
    if (!ConnectNode(link, path)) {
        error = path + ": " + std::strerror(errno);
        return -1;
    }
    fcntl(link.Fd, F_SETFL, fcntl(link.Fd, F_GETFL) | O_NONBLOCK);
    return link.Fd;
}

std::string LinkOpen(PanelNode& node) {
    if (node.Link == nullptr) node.Link = new NodeLinkState();
    std::string out;
    EncodeHello(out, ConsoleMode::Watch, 0, PanelLabel);
    return out;
}

NodeChanges LinkReceive(PanelNode& node, const char* data, size_t size, std::string&) {
    NodeChanges changes;
    NodeLinkState& link = *node.Link;
    link.Input.append(data, size);
    size_t at = 0;
    while (at < link.Input.size()) {
        ConsoleFrame frame{};
        FrameResult result =
            ParseFrame(reinterpret_cast<const uint8_t*>(link.Input.data()) + at, link.Input.size() - at, frame);
        if (result == FrameResult::Incomplete) break;
        if (result == FrameResult::Invalid) {
            changes.Broken = true;
            changes.Message = "a frame that is not of the console protocol";
            return changes;
        }
        at += frame.Size;
        bool decoded = true;
        switch (frame.Type) {
        case ConsoleMessage::Role: {
            ConsoleRole role{};
            decoded = DecodeRole(frame.Payload, frame.PayloadSize, role);
            if (decoded) node.Status.HeldByPanel = role == ConsoleRole::Holder;
            changes.Status = true;
            break;
        }
        case ConsoleMessage::Status: {
            ConsoleStatus status{};
            decoded = DecodeStatus(frame.Payload, frame.PayloadSize, status);
            if (decoded) TakeStatus(node, status);
            changes.Status = true;
            break;
        }
        case ConsoleMessage::Screen:
            decoded = ApplyScreen(frame.Payload, frame.PayloadSize, link.Screen);
            changes.Screen = true;
            break;
        case ConsoleMessage::Cells:
            decoded = ApplyCells(frame.Payload, frame.PayloadSize, link.Screen);
            changes.Screen = true;
            break;
        case ConsoleMessage::Notice: {
            std::string text;
            decoded = DecodeNotice(frame.Payload, frame.PayloadSize, text);
            if (decoded) changes.Message = text;
            break;
        }
        case ConsoleMessage::End: {
            uint8_t code = 0;
            decoded = DecodeEnd(frame.Payload, frame.PayloadSize, code);
            if (decoded) {
                node.Status.Ended = true;
                node.Status.ExitCode = code;
                changes.Ended = true;
            }
            break;
        }
        default:
            // A console's own frames never come from a door.
            decoded = false;
            break;
        }
        if (!decoded) {
            changes.Broken = true;
            changes.Message = "a frame whose payload the console protocol does not allow";
            return changes;
        }
    }
    link.Input.erase(0, at);
    if (link.Input.size() > MaxPending) {
        changes.Broken = true;
        changes.Message = "a frame longer than the console protocol allows";
    }
    if (changes.Screen) CopyScreen(node);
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
