// The consoles' stream. Each connection holds its own output; a frame that does not fit marks the console behind,
// and the frames it missed are replaced by one whole picture when its output has drained.
#include "platform/frontends/ConsoleStream.h"

#include "platform/core/NodeStatus.h"
#include "platform/devices/Video.h"
#include "platform/frontends/Terminal.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace Consoles {
namespace {

// Ten seconds, counted from the first frame that did not fit. Reading a little is not enough: the
// output must drain to empty within that time.
constexpr int64_t BehindLimitNs = 10000 * NsPerMs;

// The picture of the displayed page as the consoles get it.
void TakeScreen(ConsoleScreen& screen) {
    screen.Mode = Video.Mode;
    // A cursor beyond the page is sent as row or column 0, so the position stays inside the
    // picture; a row equal to ScreenRows already becomes 0.
    screen.CursorRow = Video.CursorRow < ScreenRows ? Video.CursorRow : 0;
    screen.CursorColumn = Video.CursorColumn < ScreenColumns ? Video.CursorColumn : 0;
    screen.CursorVisible = CursorVisible();
    for (int row = 0; row < ScreenRows; ++row)
        for (int column = 0; column < ScreenColumns; ++column)
            screen.Cells[row * ScreenColumns + column] = ScreenCell(row, column);
}

} // namespace

ConsoleStatus CurrentStatus() {
    ConsoleStatus s{};
    s.Node = Socket.Node;
    s.Activity = NodeStatus.Activity;
    s.ActivitySince = NodeStatus.ActivitySince;
    s.DoorPid = static_cast<uint32_t>(getpid());
    if (!NodeTimeLeft(s.TimeLeft)) s.TimeLeft = TimeLeftUnknown;
    s.Consoles = static_cast<uint16_t>(AttachedCount());
    s.Program = NodeStatus.Program;
    s.Caller = NodeStatus.Caller;
    s.Line = NodeStatus.Line;
    s.Doors = Socket.Doors;
    if (TerminalActive()) s.Flags |= StatusFlag::LocalTerminal;
    if (NodeStatus.ChatRequested) s.Flags |= StatusFlag::ChatRequested;
    // Without a holder the flag stays clear and the holder's fields keep the empty values they
    // were given above.
    if (Socket.Holder >= 0) {
        const ConsoleClient& h = Socket.Clients[Socket.Holder];
        s.Flags |= StatusFlag::Held;
        s.HolderUid = h.Uid;
        s.HolderPid = static_cast<uint32_t>(h.Pid);
        s.HolderUser = h.User;
        s.HolderLabel = h.Label;
    }
    return s;
}

void Flush(ConsoleClient& c) {
    while (!c.Out.empty()) {
        // MSG_DONTWAIT keeps a console that does not read from stalling the door, and MSG_NOSIGNAL
        // keeps a closed connection from raising SIGPIPE.
        ssize_t n = send(c.Fd, c.Out.data(), c.Out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.Out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket and a failed one both end here with the rest still in Out. The connection
        // is not closed at this point, so callers may go on using the slot.
        return;
    }
}

void Queue(ConsoleClient& c, const std::string& frame) {
    // Once one frame is missed, later ones are refused too, even small ones that would fit:
    // changes build on the picture before them. BehindSinceNs thus keeps the time of the first
    // miss.
    if (c.Behind) return;
    // Frames are taken whole or not at all. With 65000 bytes held, a frame of 536 just reaches the
    // limit of 65536 and is queued; one of 537 marks the console behind.
    if (c.Out.size() + frame.size() > OutputLimit) {
        c.Behind = true;
        c.BehindSinceNs = HostNs();
        return;
    }
    c.Out += frame;
}

void QueueNotice(ConsoleClient& c, std::string_view text) {
    std::string frame;
    EncodeNotice(frame, text);
    Queue(c, frame);
}

void QueueRole(int index) {
    std::string frame;
    EncodeRole(frame, index == Socket.Holder ? ConsoleRole::Holder : ConsoleRole::Watcher);
    Queue(Socket.Clients[index], frame);
}

namespace {

void QueueStatusAll() {
    std::string frame;
    EncodeStatus(frame, CurrentStatus());
    for (ConsoleClient& c : Socket.Clients)
        if (Receiving(c)) Queue(c, frame);
    // What was sent is noted even when no connection received it, so QueueStatusIfChanged compares
    // with the latest status built for all, not with what one console got.
    Socket.SentStatusChanges = NodeStatus.Changes;
    Socket.SentConsoles = AttachedCount();
    Socket.SentHolder = Socket.Holder;
    if (!NodeTimeLeft(Socket.SentTimeLeft)) Socket.SentTimeLeft = TimeLeftUnknown;
}

} // namespace

void QueueStatusIfChanged() {
    int32_t left = TimeLeftUnknown;
    NodeTimeLeft(left);
    // The number of consoles and the holder's slot are kept in Socket, outside NodeStatus, so its
    // change count alone would not show them.
    if (NodeStatus.Changes != Socket.SentStatusChanges || left != Socket.SentTimeLeft ||
        AttachedCount() != Socket.SentConsoles || Socket.Holder != Socket.SentHolder)
        QueueStatusAll();
}

void QueueWhole(int index) {
    ConsoleClient& c = Socket.Clients[index];
    // A connection of events draws no screen, so it gets neither a role nor a picture.
    if (c.Mode == ConsoleMode::Events) {
        std::string frame;
        EncodeStatus(frame, CurrentStatus());
        Queue(c, frame);
        c.FirstStatusTaken = true;
        c.FirstStatusChanges = NodeStatus.Changes;
        return;
    }
    // A newcomer gets the shared Sent picture, which may be older than text memory. Renewing it
    // here while others watch would hide the difference from them, as StreamToConsoles works out
    // the next changes from Sent.
    if (!Socket.SentValid) {
        TakeScreen(Socket.Sent);
        Socket.SentValid = true;
        Socket.SentVideoChanges = Video.Changes;
    }
    QueueRole(index);
    std::string frame;
    EncodeStatus(frame, CurrentStatus());
    // Status and screen go into one string, so Queue takes both or neither.
    EncodeScreen(frame, Socket.Sent);
    Queue(c, frame);
}

void StreamToConsoles() {
    if (AttachedCount() == 0) {
        // With nobody watching, no pictures are compared; clearing the flag makes the next console
        // to attach start from a fresh one.
        Socket.SentValid = false;
    } else if (!Socket.SentValid || Video.Changes != Socket.SentVideoChanges) {
        ConsoleScreen now;
        TakeScreen(now);
        std::string frame;
        EncodeChanges(frame, Socket.SentValid ? &Socket.Sent : nullptr, now);
        // A frame with no runs and the same cursor says nothing new.
        bool same = Socket.SentValid && frame.size() == ConsoleFrameHeader + ConsoleCursorBytes &&
                    now.CursorRow == Socket.Sent.CursorRow && now.CursorColumn == Socket.Sent.CursorColumn &&
                    now.CursorVisible == Socket.Sent.CursorVisible && now.Mode == Socket.Sent.Mode;
        if (!same)
            for (ConsoleClient& c : Socket.Clients)
                if (Attached(c)) Queue(c, frame);
        // This is also done when nothing was queued, so the same change count does not cause
        // another comparison in the next round.
        Socket.Sent = now;
        Socket.SentValid = true;
        Socket.SentVideoChanges = Video.Changes;
    }
    QueueStatusIfChanged();
    int64_t now = HostNs();
    for (int i = 0; i < MaxConsoles; ++i) {
        ConsoleClient& c = Socket.Clients[i];
        if (c.Fd < 0) continue;
        // Each open connection is flushed, including queries and those not yet greeted, which the
        // frames above pass over.
        Flush(c);
        if (!c.Behind) continue;
        if (c.Out.empty()) {
            // Caught up: the frames it missed are replaced by the whole picture.
            c.Behind = false;
            // Behind has to be cleared before this call, or Queue would ignore the picture.
            QueueWhole(i);
            Flush(c);
        } else if (now - c.BehindSinceNs > BehindLimitNs) {
            c.Out.clear();
            c.Behind = false;
            QueueNotice(c, "dropped: this console stopped reading the node's screen");
            Flush(c);
            Drop(i);
        }
    }
}

} // namespace Consoles
