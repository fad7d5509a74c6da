// The consoles' Hello and roles: the frames a console sends, and who holds the keyboard.
#include "platform/frontends/ConsoleRoles.h"

#include "platform/core/Exit.h"
#include "platform/devices/Keyboard.h"
#include "platform/frontends/ConsoleDoors.h"
#include "platform/frontends/ConsoleEvents.h"
#include "platform/frontends/ConsoleStream.h"

#include <string>

namespace Consoles {
namespace {

int Onlookers() {
    int count = 0;
    for (int i = 0; i < MaxConsoles; ++i)
        if (i != Socket.Holder && Receiving(Socket.Clients[i])) ++count;
    return count;
}

// A holder that becomes an onlooker (taken over, or letting go) must not push the onlookers over their bound: the
// slot kept free is the one the next take finds. The onlooker connected longest ago gives way; never the console
// whose frame is being handled (keep).
void KeepWatchersBound(int keep) {
    while (Onlookers() > MaxWatchers) {
        int oldest = -1;
        for (int i = 0; i < MaxConsoles; ++i) {
            const ConsoleClient& c = Socket.Clients[i];
            if (i == Socket.Holder || i == keep || !Receiving(c)) continue;
            if (oldest < 0 || c.AcceptedNs < Socket.Clients[oldest].AcceptedNs) oldest = i;
        }
        if (oldest < 0) return;
        ConsoleClient& o = Socket.Clients[oldest];
        o.Out.clear();
        o.Behind = false;
        QueueNotice(o, "closed: the node has as many watchers as it serves (" + std::to_string(MaxWatchers) +
                           "); the oldest gives way for the keyboard's last holder");
        Flush(o);
        Drop(oldest);
    }
}

void SetHolder(int index) {
    int old = Socket.Holder;
    if (old == index) return;
    Socket.Holder = index;
    if (old >= 0 && Socket.Clients[old].Fd >= 0) {
        ConsoleClient& o = Socket.Clients[old];
        QueueNotice(o, "the keyboard was taken by " + Socket.Clients[index].User + " (pid " +
                           std::to_string(Socket.Clients[index].Pid) + ", " + Socket.Clients[index].Label + ")");
        QueueRole(old);
    }
    if (index >= 0) QueueRole(index);
    KeepWatchersBound(index);
}

std::string HolderText() {
    const ConsoleClient& h = Socket.Clients[Socket.Holder];
    return h.User + " (pid " + std::to_string(h.Pid) + ", " + h.Label + ")";
}

void OnHello(int index, const ConsoleHello& hello) {
    ConsoleClient& c = Socket.Clients[index];
    c.Greeted = true;
    c.Mode = hello.Mode;
    c.Label = hello.Label;
    if (hello.Version != ConsoleProtocolVersion) {
        QueueNotice(c, "this door speaks console protocol version " + std::to_string(ConsoleProtocolVersion));
        c.CloseWhenSent = true;
        return;
    }
    RecountDoors();
    // A console that would take the keyboard always gets in; one that would only look on is bounded, so that
    // onlookers cannot fill the slots the sysop needs.
    bool standby = hello.Flags & HelloFlag::Standby;
    bool takes =
        hello.Mode == ConsoleMode::Attach && !standby && (Socket.Holder < 0 || (hello.Flags & HelloFlag::TakeOver));
    if (hello.Mode != ConsoleMode::Query && !takes && Onlookers() > MaxWatchers) {
        QueueNotice(c, "refused: the node has as many watchers as it serves (" + std::to_string(MaxWatchers) + ")");
        c.CloseWhenSent = true;
        return;
    }
    if (hello.Mode == ConsoleMode::Query) {
        std::string frame;
        EncodeStatus(frame, CurrentStatus());
        Queue(c, frame);
        c.CloseWhenSent = true;
        return;
    }
    if (hello.Mode == ConsoleMode::Attach) {
        if (takes) {
            SetHolder(index);
        } else if (!standby) {
            QueueNotice(c, "the keyboard is held by " + HolderText() + "; watching (take it over with --take)");
        }
    }
    QueueWhole(index);
}

} // namespace

bool OnFrame(int index, const ConsoleFrame& frame) {
    ConsoleClient& c = Socket.Clients[index];
    if (!c.Greeted) {
        ConsoleHello hello;
        if (frame.Type != ConsoleMessage::Hello || !DecodeHello(frame.Payload, frame.PayloadSize, hello)) return false;
        OnHello(index, hello);
        return true;
    }
    if (c.CloseWhenSent) return true;
    switch (frame.Type) {
    case ConsoleMessage::Key:
    case ConsoleMessage::CtrlBreak: {
        uint16_t key = 0;
        if (frame.Type == ConsoleMessage::Key && !DecodeKey(frame.Payload, frame.PayloadSize, key)) return false;
        if (index != Socket.Holder) {
            // A watcher's keys never reach the door; it is told once.
            if (!c.WarnedWatcher) QueueNotice(c, "watching: keys are not sent (the keyboard is not yours)");
            c.WarnedWatcher = true;
            return true;
        }
        if (frame.Type == ConsoleMessage::CtrlBreak) {
            Exit.CtrlBreak = 1;
        } else {
            NoteHolderKey();
            // A full buffer drops the key, as the PC's keyboard interrupt does.
            PushKey(static_cast<uint8_t>(key & 0xFF), static_cast<uint8_t>(key >> 8));
        }
        return true;
    }
    case ConsoleMessage::Take:
        // Only a console that attached may take the keyboard; one that said it watches stays a watcher.
        if (c.Mode != ConsoleMode::Attach) {
            if (!c.WarnedWatcher) QueueNotice(c, "watching: this console cannot take the keyboard (attach to take it)");
            c.WarnedWatcher = true;
            return true;
        }
        SetHolder(index);
        return true;
    case ConsoleMessage::Release:
        if (index == Socket.Holder) {
            Socket.Holder = -1;
            QueueRole(index);
            KeepWatchersBound(index);
        }
        return true;
    default: return false; // a door's frame, or a second hello, from a console
    }
}

} // namespace Consoles
