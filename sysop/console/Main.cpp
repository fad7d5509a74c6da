// warden-console: the sysop's console for the nodes of this machine. Lists the running nodes, and shows a node's
// screen live in this terminal, with its keyboard (attach) or without (watch).
//
//   warden-console list
//   warden-console attach N [--take]
//   warden-console watch N
//
// The folder of the nodes' sockets is DOOR_CONSOLE_DIR, as the doors have it.
#include "platform/frontends/ConsoleProtocol.h"
#include "platform/frontends/ConsoleSocket.h"
#include "platform/frontends/TerminalDraw.h"
#include "sysop/client/ConsoleLink.h"
#include "sysop/console/ConsoleKeys.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curses.h>
#include <dirent.h>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int UsageExitCode = 2;
constexpr int FailExitCode = 1;
constexpr int ListWaitMs = 1000;
constexpr int EscapeDelayMs = 25;
constexpr int InputBatch = 64;
constexpr int MaxNode = 255;
constexpr int StatusRow = ConsoleRows; // the console's own line, below the node's screen

const char* const ActivityNames[NodeActivityCount] = {"running", "starting", "holding screen waiting", "pause prompt",
                                                      "chat",      "waiting for a caller"};

volatile sig_atomic_t Resized = 0, Ended = 0;
void OnWindowChange(int) {
    Resized = 1;
}
void OnEnd(int) {
    Ended = 1;
}

int Usage() {
    std::fprintf(stderr, "usage: warden-console list\n"
                         "       warden-console attach N [--take]\n"
                         "       warden-console watch N\n"
                         "Ctrl-] leaves the node running as it was.\n");
    return UsageExitCode;
}

std::string Duration(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60));
    else
        std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

std::string TimeLeftText(int32_t left) {
    return left == TimeLeftUnknown ? "-" : Duration(left);
}

std::string DoingText(const ConsoleStatus& s) {
    std::string text =
        s.Activity < static_cast<NodeActivity>(NodeActivityCount) ? ActivityNames[static_cast<int>(s.Activity)] : "?";
    if (s.Activity == NodeActivity::HoldingWaiting || s.Activity == NodeActivity::PausePrompt)
        text += " for " + Duration(static_cast<int64_t>(std::time(nullptr)) - s.ActivitySince);
    return text;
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

// The node numbers of the sockets in the folder, in order.
std::vector<int> NodesInFolder(const std::string& folder) {
    std::vector<int> nodes;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return nodes;
    while (dirent* entry = readdir(dir)) {
        int node = 0;
        char tail[8] = {};
        if (std::sscanf(entry->d_name, "node%d.%7s", &node, tail) == 2 && std::strcmp(tail, "sock") == 0 && node >= 1 &&
            node <= MaxNode && entry->d_name == "node" + std::to_string(node) + ".sock")
            nodes.push_back(node);
    }
    closedir(dir);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

// Asks every node at once and waits at most ListWaitMs for all the answers together.
int List() {
    std::string folder = ConsoleFolder();
    struct Query {
        int Node;
        ConsoleLink Link;
        bool Answered;
        ConsoleStatus Status;
    };
    std::vector<Query> queries;
    std::string hello;
    EncodeHello(hello, ConsoleMode::Query, 0, "warden-console list");
    for (int node : NodesInFolder(folder)) {
        Query q{node, {}, false, {}};
        // A socket nobody answers on is a door that died; it is not listed.
        if (!ConnectNode(q.Link, NodeSocketPath(folder, node))) continue;
        if (!SendAll(q.Link, hello)) {
            CloseLink(q.Link);
            continue;
        }
        queries.push_back(std::move(q));
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Query*> owners;
        for (Query& q : queries)
            if (!q.Answered && !q.Link.Closed) {
                fds.push_back(pollfd{q.Link.Fd, POLLIN, 0});
                owners.push_back(&q);
            }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long passed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (fds.empty() || passed >= ListWaitMs) break;
        if (poll(fds.data(), fds.size(), static_cast<int>(ListWaitMs - passed)) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            Query& q = *owners[i];
            ReadSome(q.Link);
            ConsoleMessage type;
            std::string payload;
            while (NextFrame(q.Link, type, payload) == FrameResult::Complete)
                if (type == ConsoleMessage::Status &&
                    DecodeStatus(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), q.Status))
                    q.Answered = true;
        }
    }
    std::printf("%-5s %-10s %-24s %-9s %-22s %s\n", "NODE", "PROGRAM", "CALLER", "TIME LEFT", "SYSOP", "DOING");
    for (Query& q : queries) {
        if (q.Answered)
            std::printf("%-5d %-10s %-24s %-9s %-22s %s\n", q.Node, q.Status.Program.c_str(), q.Status.Caller.c_str(),
                        TimeLeftText(q.Status.TimeLeft).c_str(), SysopText(q.Status).c_str(),
                        DoingText(q.Status).c_str());
        else
            std::printf("%-5d (no answer)\n", q.Node);
        CloseLink(q.Link);
    }
    return 0;
}

struct Session {
    int Node;
    ConsoleLink Link;
    CellStyle Style;
    ConsoleScreen Screen;
    bool HaveScreen;
    uint16_t Drawn[ConsoleCells];
    bool DrawnValid;
    bool ShowsStatusLine;
    bool Small;
    ConsoleRole Role;
    ConsoleStatus Status;
    std::string Notice;
    bool EndSeen;
    uint8_t ExitCode;
};

void DrawStatusLine(Session& s) {
    if (!s.ShowsStatusLine) return;
    std::string text = "node " + std::to_string(s.Node) + " " + s.Status.Program + " | " + s.Status.Caller + " | " +
                       DoingText(s.Status) + " | " + (s.Role == ConsoleRole::Holder ? "you type" : "watching") +
                       " | Ctrl-] leaves";
    if (!s.Notice.empty()) text = s.Notice + " | " + text;
    attrset(A_REVERSE);
    mvaddnstr(StatusRow, 0, text.c_str(), ConsoleColumns);
    for (int column = static_cast<int>(std::min<size_t>(text.size(), ConsoleColumns)); column < ConsoleColumns;
         ++column)
        mvaddch(StatusRow, column, ' ');
    attrset(A_NORMAL);
}

void Draw(Session& s) {
    if (s.Small) return;
    if (s.HaveScreen) {
        for (int i = 0; i < ConsoleCells; ++i) {
            if (s.DrawnValid && s.Drawn[i] == s.Screen.Cells[i]) continue;
            DrawCell(s.Style, i / ConsoleColumns, i % ConsoleColumns, s.Screen.Cells[i], s.Screen.Mode == 7);
            s.Drawn[i] = s.Screen.Cells[i];
        }
        s.DrawnValid = true;
    }
    DrawStatusLine(s);
    if (s.HaveScreen && s.Screen.CursorVisible) {
        move(s.Screen.CursorRow, s.Screen.CursorColumn);
        curs_set(1);
    } else {
        curs_set(0);
    }
    refresh();
}

void TakeSize(Session& s) {
    Resized = 0;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    int height = 0, width = 0;
    getmaxyx(stdscr, height, width);
    s.Small = height < ConsoleRows || width < ConsoleColumns;
    s.ShowsStatusLine = height > ConsoleRows;
    s.DrawnValid = false;
    erase();
    if (s.Small) {
        mvprintw(0, 0, "warden-console needs a terminal of at least %dx%d (this one is %dx%d)", ConsoleColumns,
                 ConsoleRows, width, height);
        refresh();
        return;
    }
    Draw(s);
}

// One frame from the door; false when the session is over.
bool OnFrame(Session& s, ConsoleMessage type, const std::string& payload) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(payload.data());
    switch (type) {
    case ConsoleMessage::Role: DecodeRole(p, payload.size(), s.Role); break;
    case ConsoleMessage::Status: DecodeStatus(p, payload.size(), s.Status); break;
    case ConsoleMessage::Screen: s.HaveScreen = ApplyScreen(p, payload.size(), s.Screen) || s.HaveScreen; break;
    case ConsoleMessage::Cells:
        if (s.HaveScreen) ApplyCells(p, payload.size(), s.Screen);
        break;
    case ConsoleMessage::Notice: DecodeNotice(p, payload.size(), s.Notice); break;
    case ConsoleMessage::End: s.EndSeen = DecodeEnd(p, payload.size(), s.ExitCode); return false;
    default: break;
    }
    return true;
}

// The Notice a door sent before it closed the connection, if any.
std::string RefusalNotice(ConsoleLink& link) {
    ReadSome(link);
    ConsoleMessage type;
    std::string payload, text;
    while (NextFrame(link, type, payload) == FrameResult::Complete)
        if (type == ConsoleMessage::Notice)
            DecodeNotice(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), text);
    return text;
}

std::string Label() {
    const char* tty = ttyname(STDIN_FILENO);
    return std::string("warden-console on ") + (tty ? tty : "no terminal");
}

int Attach(int node, ConsoleMode mode, bool take) {
    std::string folder = ConsoleFolder();
    std::string path = NodeSocketPath(folder, node);
    if (!isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "warden-console: %s needs a terminal\n", mode == ConsoleMode::Watch ? "watch" : "attach");
        return UsageExitCode;
    }
    Session s{};
    s.Node = node;
    if (!ConnectNode(s.Link, path)) {
        std::fprintf(stderr, "warden-console: node %d is not running here (%s: %s)\n", node, path.c_str(),
                     std::strerror(errno));
        return FailExitCode;
    }
    std::string hello;
    EncodeHello(hello, mode, take ? HelloFlag::TakeOver : 0, Label());
    if (!SendAll(s.Link, hello)) {
        // A door that refuses the peer says why before it closes; the words are still there to read.
        std::string why = RefusalNotice(s.Link);
        std::fprintf(stderr, "warden-console: node %d closed the connection%s%s\n", node, why.empty() ? "" : ": ",
                     why.c_str());
        return FailExitCode;
    }
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    s.Style.Unicode = codeset && std::strcmp(codeset, "UTF-8") == 0;
    struct sigaction sa {};
    sa.sa_handler = OnWindowChange;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = OnEnd;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    set_escdelay(EscapeDelayMs);
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (!screen) {
        std::fprintf(stderr, "warden-console: this terminal cannot be used (TERM=%s)\n", std::getenv("TERM"));
        return FailExitCode;
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    s.Style.Colours = InitColours();
    TakeSize(s);
    bool detached = false, lost = false, broken = false;
    while (!detached && !Ended) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {s.Link.Fd, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (Resized) TakeSize(s);
        if (ready <= 0) continue;
        if (fds[1].revents) {
            ReadSome(s.Link);
            ConsoleMessage type;
            std::string payload;
            FrameResult r;
            bool going = true;
            while (going && (r = NextFrame(s.Link, type, payload)) == FrameResult::Complete)
                going = OnFrame(s, type, payload);
            if (going && r == FrameResult::Invalid) broken = true;
            if (!going || broken) break;
            if (s.Link.Closed) {
                lost = true;
                break;
            }
            Draw(s);
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) break;
        if (fds[0].revents & POLLIN) {
            TerminalInput input[InputBatch];
            int count = 0;
            wint_t c = 0;
            for (int got = 0; count < InputBatch && (got = get_wch(&c)) != ERR;)
                input[count++] = TerminalInput{static_cast<int>(c), got == KEY_CODE_YES};
            for (int at = 0; at < count && !detached;) {
                ConsoleInput in = MapConsoleInput(input + at, count - at);
                at += in.Consumed;
                switch (in.Action) {
                case ConsoleInputAction::Detach: detached = true; break;
                case ConsoleInputAction::Send: SendAll(s.Link, in.Frame); break;
                case ConsoleInputAction::Resize: TakeSize(s); break;
                case ConsoleInputAction::None: break;
                }
            }
        }
    }
    endwin();
    delscreen(screen);
    CloseLink(s.Link);
    if (s.EndSeen) {
        std::printf("node %d ended with exit code %d\n", node, s.ExitCode);
        return 0;
    }
    if (detached) {
        std::printf("left node %d; it runs on\n", node);
        return 0;
    }
    if (broken)
        std::printf("node %d sent what is not the console protocol\n", node);
    else if (lost)
        std::printf("node %d closed the connection%s%s\n", node, s.Notice.empty() ? "" : ": ", s.Notice.c_str());
    return FailExitCode;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string verb = argv[1];
    if (verb == "list" && argc == 2) return List();
    if ((verb == "attach" || verb == "watch") && argc >= 3) {
        char* end = nullptr;
        long node = std::strtol(argv[2], &end, 10);
        if (!end || *end || node < 1 || node > MaxNode) return Usage();
        bool take = false;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--take") == 0 && verb == "attach")
                take = true;
            else
                return Usage();
        }
        return Attach(static_cast<int>(node), verb == "watch" ? ConsoleMode::Watch : ConsoleMode::Attach, take);
    }
    return Usage();
}
