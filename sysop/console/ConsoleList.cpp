// warden-console list: every node of the folder, asked at once, with two doors of one node said.
#include "sysop/console/ConsoleCommands.h"

#include "platform/frontends/ConsoleFolder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ListWaitMs = 1000;

std::string TimeLeftText(int32_t left) {
    // The unknown mark is tested first, since Duration would turn it into a time like any other
    // number.
    return left == TimeLeftUnknown ? "-" : Duration(left);
}

// Builds texts such as "local", "1 console" or "local+2 consoles (ann types)". The holder is named
// only when at least one console is counted.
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

// The table, each column as wide as its longest text, so that a long caller's name or "2 consoles (bob types)"
// keeps its column; the last column runs on.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const std::vector<std::string>& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const std::vector<std::string>& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 1, ' ');
        }
        std::printf("%s\n", line.c_str());
    }
}

// The folders where this machine's doors are when they run as installed, and this user's default folder.
std::vector<std::string> KnownFolders() {
    std::vector<std::string> folders(std::begin(InstalledConsoleFolders), std::end(InstalledConsoleFolders));
    folders.push_back(DefaultConsoleFolder());
    return folders;
}

// How many doors answer in a folder of another than the one looked in; refused, why says so.
int AnsweringDoors(const std::string& path, std::string& why) {
    CheckedFolder folder;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    if (!OpenCheckedFolder(folder, path, why)) return -1;
    int doors = 0;
    for (const NodeSocket& socket : NodeSocketsOf(folder)) {
        ConsoleLink link;
        std::string refused;
        if (ConnectChecked(link, folder, socket, refused) == ConnectResult::Connected) ++doors;
        CloseLink(link);
    }
    CloseCheckedFolder(folder);
    return doors;
}

// With no door in the folder looked in, where doors of this machine do answer, and how to list them.
void SayWhereTheDoorsAre(const std::string& looked) {
    for (const std::string& path : KnownFolders()) {
        if (path == looked) continue;
        std::string why;
        int doors = AnsweringDoors(path, why);
        if (doors > 0)
            std::printf("%d %s in %s: DOOR_CONSOLE_DIR=%s warden-console list\n", doors,
                        doors == 1 ? "door answers" : "doors answer", path.c_str(), path.c_str());
        else if (doors < 0)
            std::printf("doors may be in %s, but %s\n", path.c_str(), why.c_str());
    }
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
    std::string looked = ConsoleFolder();
    if (state == FolderState::Missing) {
        std::printf("no door in %s: the folder does not exist (DOOR_CONSOLE_DIR names the folder)\n", looked.c_str());
        SayWhereTheDoorsAre(looked);
        return 0;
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
    std::vector<std::vector<std::string>> rows = {{"NODE", "PROGRAM", "CALLER", "TIME LEFT", "SYSOP", "DOING"}};
    std::map<int, std::vector<const Query*>> byNode;
    for (Query& q : queries) {
        CloseLink(q.Link);
        if (!q.Refused.empty()) {
            Complain(folder.Path + "/" + q.Socket.Name + ": " + q.Refused);
            continue;
        }
        const ConsoleStatus& s = q.Link.View.Status;
        if (q.Link.View.HaveStatus) {
            rows.push_back(
                {std::to_string(s.Node), s.Program, s.Caller, TimeLeftText(s.TimeLeft), SysopText(s), DoingText(s)});
            byNode[s.Node].push_back(&q);
        } else {
            rows.push_back({std::to_string(q.Socket.NameNode),
                            q.Silent.empty() ? "(no answer)" : "(no answer: " + q.Silent + ")"});
        }
    }
    if (rows.size() == 1) {
        std::printf("no door answers in %s\n", folder.Path.c_str());
        SayWhereTheDoorsAre(folder.Path);
    } else {
        std::printf("the doors in %s:\n", folder.Path.c_str());
        PrintTable(rows);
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
