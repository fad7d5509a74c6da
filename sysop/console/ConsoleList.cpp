// warden-console list: every node of the folder, asked at once, with two doors of one node said.
#include "sysop/console/ConsoleCommands.h"

#include "platform/frontends/ConsoleFolder.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <poll.h>
#include <string>
#include <vector>

namespace {

constexpr int ListWaitMs = 1000;

std::string TimeLeftText(int32_t left) {
    return left == TimeLeftUnknown ? "-" : Duration(left);
}

std::string SysopText(const ConsoleStatus& s) {
    std::string text;
    if (s.Flags & StatusFlag::LocalTerminal) text = "local";
    if (s.Consoles > 0) {
        if (!text.empty()) text += "+";
        text += std::to_string(s.Consoles) + (s.Consoles == 1 ? " console" : " consoles");
        if (s.Flags & StatusFlag::Held) text += " (" + s.HolderUser + " types)";
    }
    return text.empty() ? "none" : text;
}

} // namespace

// Asks every node at once and waits at most ListWaitMs for all the answers together.
int List() {
    CheckedFolder folder;
    std::string why;
    FolderState state = OpenFolder(folder, why);
    if (state == FolderState::Refused) {
        Complain(why);
        return FailExitCode;
    }
    struct Query {
        NodeSocket Socket;
        ConsoleLink Link;
        std::string Refused;
        std::string Silent; // why a door that is there does not answer
    };
    std::vector<Query> queries;
    std::string hello;
    EncodeHello(hello, ConsoleMode::Query, 0, "warden-console list");
    for (const NodeSocket& socket : NodeSocketsOf(folder)) {
        Query q{socket, {}, {}, {}};
        ConnectResult r = ConnectChecked(q.Link, folder, socket, why);
        // A socket nobody listens on is a door that died; it is not listed. A door that is there but stuck is:
        // its node still has a caller whom nobody serves.
        if (r == ConnectResult::NoDoor) continue;
        if (r == ConnectResult::Refused)
            q.Refused = why;
        else if (r == ConnectResult::NoAnswer)
            q.Silent = why;
        // A new connection has room for the hello; one without is not waited for beyond the list's own bound.
        else if (!SendAll(q.Link, hello, 0) && !q.Link.Stalled)
            continue;
        queries.push_back(std::move(q));
    }
    int64_t start = NowMs();
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Query*> owners;
        for (Query& q : queries)
            if (q.Refused.empty() && q.Silent.empty() && !q.Link.Stalled && !q.Link.View.HaveStatus && !q.Link.Closed) {
                fds.push_back(pollfd{q.Link.Fd, POLLIN, 0});
                owners.push_back(&q);
            }
        int64_t passed = NowMs() - start;
        if (fds.empty() || passed >= ListWaitMs) break;
        if (poll(fds.data(), fds.size(), static_cast<int>(ListWaitMs - passed)) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Query& q = *owners[i];
            ReadSome(q.Link);
            ViewChanges changes = TakeFrames(q.Link.View, q.Link.In);
            if (changes.Broken) q.Refused = changes.Why;
        }
    }
    std::printf("%-5s %-10s %-24s %-9s %-22s %s\n", "NODE", "PROGRAM", "CALLER", "TIME LEFT", "SYSOP", "DOING");
    std::map<int, std::vector<const Query*>> byNode;
    for (Query& q : queries) {
        CloseLink(q.Link);
        if (!q.Refused.empty()) {
            Complain(folder.Path + "/" + q.Socket.Name + ": " + q.Refused);
            continue;
        }
        const ConsoleStatus& s = q.Link.View.Status;
        if (q.Link.View.HaveStatus) {
            std::printf("%-5d %-10s %-24s %-9s %-22s %s\n", s.Node, s.Program.c_str(), s.Caller.c_str(),
                        TimeLeftText(s.TimeLeft).c_str(), SysopText(s).c_str(), DoingText(s).c_str());
            byNode[s.Node].push_back(&q);
        } else {
            std::printf("%-5d (no answer%s%s)\n", q.Socket.NameNode, q.Silent.empty() ? "" : ": ", q.Silent.c_str());
        }
    }
    // Two doors of one node number share its records and its drop file: the sysop must hear of it.
    for (const auto& [node, doors] : byNode) {
        size_t count = std::max<size_t>(doors.size(), doors.front()->Link.View.Status.Doors);
        if (count < 2) continue;
        std::string which;
        for (const Query* q : doors)
            which += (which.empty() ? "" : ", ") + std::string("pid ") + std::to_string(q->Link.View.Status.DoorPid) +
                     " at " + q->Socket.Name;
        std::printf("node %d runs twice: %zu doors serve it (%s)\n", node, count, which.c_str());
    }
    CloseCheckedFolder(folder);
    return 0;
}
