// warden-console: the sysop's console for the nodes of this machine. Lists the running nodes, shows a node's
// screen live in this terminal, with its keyboard (attach) or without (watch), and follows every node's events
// for scripts (events, notify).
//
//   warden-console list
//   warden-console attach N [--take]
//   warden-console watch N
//   warden-console events
//   warden-console notify [--timeout SECONDS] -- PROGRAM [ARGS]
//
// The folder of the nodes' sockets is DOOR_CONSOLE_DIR, as the doors have it, and it is checked as the doors check
// it; so is every socket in it and the door behind each.
#include "platform/frontends/ConsoleFolder.h"
#include "platform/frontends/ConsoleProtocol.h"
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
#include <deque>
#include <fcntl.h>
#include <langinfo.h>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int UsageExitCode = 2;
constexpr int FailExitCode = 1;
constexpr int ListWaitMs = 1000;
constexpr int EscapeDelayMs = 25;
constexpr int InputBatch = 64;
// How often events and notify look at the folder again, besides what inotify tells.
constexpr int RescanMs = 1000;
// notify: how long a program may run by default, how long it has after SIGTERM, and how many events of one node
// wait for its program at most (the oldest beyond that are dropped, and said so).
constexpr int DefaultNotifySeconds = 30;
constexpr int KillGraceMs = 2000;
constexpr size_t MaxQueuedPerNode = 8;
constexpr int MaxNotifySeconds = 24 * 3600;

const char* const ActivityNames[NodeActivityCount] = {"running",      "starting", "holding screen waiting",
                                                      "pause prompt", "chat",     "waiting for a caller"};

volatile sig_atomic_t Resized = 0, Ended = 0;
void OnWindowChange(int) {
    Resized = 1;
}
void OnEnd(int) {
    Ended = 1;
}

const char UsageText[] = "usage: warden-console list\n"
                         "       warden-console attach N [--take]\n"
                         "       warden-console watch N\n"
                         "       warden-console events\n"
                         "       warden-console notify [--timeout SECONDS] -- PROGRAM [ARGS]\n"
                         "       warden-console --help | --version\n"
                         "\n"
                         "list     the running nodes of the console folder\n"
                         "attach   a node's screen and keyboard (--take: from whoever holds it)\n"
                         "watch    a node's screen only\n"
                         "events   one JSON line per event of every node, as they happen\n"
                         "notify   runs PROGRAM (no shell) for each caller waiting for the sysop or paging\n"
                         "         the sysop, with the event in WARDEN_EVENT, WARDEN_NODE, WARDEN_CALLER,\n"
                         "         WARDEN_LINE, WARDEN_TIME; killed after SECONDS (default 30)\n"
                         "\n"
                         "Ctrl-] leaves an attached or watched node running as it was.\n"
                         "The folder is DOOR_CONSOLE_DIR, else $XDG_RUNTIME_DIR/warden, else /tmp/warden-<uid>.\n";

int Usage() {
    std::fputs(UsageText, stderr);
    return UsageExitCode;
}

int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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
    if (s.Activity == NodeActivity::WaitingForCaller && !s.Line.empty()) text += " on " + s.Line;
    if (s.Flags & StatusFlag::ChatRequested) text += ", paged the sysop";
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

// The folder, opened and checked. A folder that does not exist yet is no error: no door has run.
enum class FolderState : uint8_t { Open, Missing, Refused };
FolderState OpenFolder(CheckedFolder& folder, std::string& why) {
    std::string path = ConsoleFolder();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return FolderState::Missing;
    return OpenCheckedFolder(folder, path, why) ? FolderState::Open : FolderState::Refused;
}

void Complain(const std::string& text) {
    std::fprintf(stderr, "warden-console: %s\n", text.c_str());
}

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
    };
    std::vector<Query> queries;
    std::string hello;
    EncodeHello(hello, ConsoleMode::Query, 0, "warden-console list");
    for (const NodeSocket& socket : NodeSocketsOf(folder)) {
        Query q{socket, {}, {}};
        ConnectResult r = ConnectChecked(q.Link, folder, socket, why);
        // A socket nobody answers on is a door that died; it is not listed.
        if (r == ConnectResult::NoDoor) continue;
        if (r == ConnectResult::Refused)
            q.Refused = why;
        else if (!SendAll(q.Link, hello))
            continue;
        queries.push_back(std::move(q));
    }
    int64_t start = NowMs();
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Query*> owners;
        for (Query& q : queries)
            if (q.Refused.empty() && !q.Link.View.HaveStatus && !q.Link.Closed) {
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
            std::printf("%-5d (no answer)\n", q.Socket.NameNode);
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

struct Session {
    int Node;
    ConsoleLink Link;
    CellStyle Style;
    uint16_t Drawn[ConsoleCells];
    bool DrawnValid;
    bool Small;
    int Width;
    // The console's own line: below the node's screen when the terminal has a row to spare; over the screen's last
    // row while this console only watches in a terminal of exactly 25 rows, so that it is never told nothing.
    int StatusRow; // -1: none
    bool Overlaid;
};

bool Watching(const Session& s) {
    return s.Link.View.HaveRole && s.Link.View.Role != ConsoleRole::Holder;
}

std::string HolderText(const ConsoleStatus& status) {
    if (!(status.Flags & StatusFlag::Held)) return "nobody holds the keyboard";
    std::string text = "keyboard: " + status.HolderUser;
    if (!status.HolderLabel.empty()) text += " (" + status.HolderLabel + ")";
    return text;
}

void DrawStatusLine(Session& s) {
    if (s.StatusRow < 0) return;
    const NodeView& v = s.Link.View;
    std::string text = "node " + std::to_string(s.Node) + " " + v.Status.Program + " | " + v.Status.Caller + " | " +
                       DoingText(v.Status) + " | " +
                       (Watching(s) ? "watching, keys are not sent; " + HolderText(v.Status) : "you type") +
                       " | Ctrl-] leaves";
    // The door's notice first: a watcher's says who holds the keyboard.
    if (!v.Notice.empty()) text = v.Notice + " | " + text;
    attrset(A_REVERSE);
    mvaddnstr(s.StatusRow, 0, text.c_str(), s.Width);
    for (int column = static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(s.Width))); column < s.Width;
         ++column)
        mvaddch(s.StatusRow, column, ' ');
    attrset(A_NORMAL);
}

// Where the console's own line goes, as the terminal's size and the console's role have it now.
void PlaceStatusLine(Session& s, int height) {
    bool overlay = height == ConsoleRows && Watching(s);
    s.StatusRow = height > ConsoleRows ? ConsoleRows : overlay ? ConsoleRows - 1 : -1;
    if (overlay != s.Overlaid) s.DrawnValid = false; // the screen's last row is drawn again, or given up
    s.Overlaid = overlay;
}

void Draw(Session& s) {
    if (s.Small) return;
    int height = 0, width = 0;
    getmaxyx(stdscr, height, width);
    PlaceStatusLine(s, height);
    const NodeView& v = s.Link.View;
    if (v.HaveScreen) {
        int cells = s.Overlaid ? ConsoleCells - ConsoleColumns : ConsoleCells;
        for (int i = 0; i < cells; ++i) {
            if (s.DrawnValid && s.Drawn[i] == v.Screen.Cells[i]) continue;
            DrawCell(s.Style, i / ConsoleColumns, i % ConsoleColumns, v.Screen.Cells[i], v.Screen.Mode == 7);
            s.Drawn[i] = v.Screen.Cells[i];
        }
        s.DrawnValid = true;
    }
    DrawStatusLine(s);
    if (v.HaveScreen && v.Screen.CursorVisible && !(s.Overlaid && v.Screen.CursorRow == ConsoleRows - 1)) {
        move(v.Screen.CursorRow, v.Screen.CursorColumn);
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
    s.Width = width;
    s.Overlaid = false;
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

std::string Label() {
    const char* tty = ttyname(STDIN_FILENO);
    return std::string("warden-console on ") + (tty ? tty : "no terminal");
}

int Attach(int node, ConsoleMode mode, bool take) {
    if (!isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO)) {
        Complain(std::string(mode == ConsoleMode::Watch ? "watch" : "attach") + " needs a terminal");
        return UsageExitCode;
    }
    CheckedFolder folder;
    std::string why;
    FolderState state = OpenFolder(folder, why);
    std::string path = folder.Path.empty() ? ConsoleFolder() : folder.Path;
    NodeSocket socket{NodeSocketName(node), node};
    if (state == FolderState::Refused) {
        Complain(why);
        return FailExitCode;
    }
    Session s{};
    s.Node = node;
    ConnectResult r =
        state == FolderState::Missing ? ConnectResult::NoDoor : ConnectChecked(s.Link, folder, socket, why);
    CloseCheckedFolder(folder);
    if (r == ConnectResult::Refused) {
        Complain(path + "/" + socket.Name + ": " + why);
        return FailExitCode;
    }
    if (r == ConnectResult::NoDoor) {
        Complain("node " + std::to_string(node) + " is not running here (" + path + "/" + socket.Name + ": " +
                 (state == FolderState::Missing ? std::strerror(ENOENT) : why.c_str()) + ")");
        return FailExitCode;
    }
    std::string hello;
    EncodeHello(hello, mode, take ? HelloFlag::TakeOver : 0, Label());
    if (!SendAll(s.Link, hello)) {
        // A door that refuses the peer says why before it closes; the words are still there to read.
        ReadSome(s.Link);
        ViewChanges told = TakeFrames(s.Link.View, s.Link.In);
        std::string notice = told.Notice ? s.Link.View.Notice : "";
        Complain("node " + std::to_string(node) + " closed the connection" + (notice.empty() ? "" : ": ") + notice);
        CloseLink(s.Link);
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
        const char* term = std::getenv("TERM");
        Complain(std::string("this terminal cannot be used (TERM=") + (term ? term : "") + ")");
        CloseLink(s.Link);
        return FailExitCode;
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    s.Style.Colours = InitColours();
    TakeSize(s);
    bool detached = false, lost = false;
    std::string broken;
    while (!detached && !Ended) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {s.Link.Fd, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (Resized) TakeSize(s);
        if (ready <= 0) continue;
        if (fds[1].revents) {
            ReadSome(s.Link);
            ViewChanges changes = TakeFrames(s.Link.View, s.Link.In);
            s.Link.View.Events.clear(); // an attached console shows the node, not its events
            if (changes.Broken) {
                broken = changes.Why;
                break;
            }
            if (s.Link.View.Ended) break;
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
                // A failed write leaves the link to the reading, which takes what the door sent before it closed.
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
    if (s.Link.View.Ended) {
        std::printf("node %d ended with exit code %d\n", node, s.Link.View.ExitCode);
        return 0;
    }
    if (detached) {
        std::printf("left node %d; it runs on\n", node);
        return 0;
    }
    const std::string& notice = s.Link.View.Notice;
    if (!broken.empty())
        std::printf("node %d: %s\n", node, broken.c_str());
    else if (lost)
        std::printf("node %d closed the connection%s%s\n", node, notice.empty() ? "" : ": ", notice.c_str());
    return FailExitCode;
}

// --- events and notify ------------------------------------------------------------------------------------------

const char* EventName(ConsoleEventKind kind) {
    switch (kind) {
    case ConsoleEventKind::CallerWaiting: return "waiting";
    case ConsoleEventKind::CallerPaged: return "paged";
    case ConsoleEventKind::SysopAnswered: return "answered";
    case ConsoleEventKind::CallerHungUp: return "hung-up";
    case ConsoleEventKind::TimeNearlyUp: return "time-nearly-up";
    case ConsoleEventKind::DoorEnded: return "ended";
    }
    return "unknown";
}

// What a sysop should hear of at once: a caller who waits for them.
bool Summons(ConsoleEventKind kind) {
    return kind == ConsoleEventKind::CallerWaiting || kind == ConsoleEventKind::CallerPaged;
}

// A door already waiting when the console came told it before: its first Status stands for those events.
std::vector<ConsoleEvent> EventsOfFirstStatus(const ConsoleStatus& status) {
    std::vector<ConsoleEvent> events;
    ConsoleEvent e{};
    e.Node = status.Node;
    e.Time = status.ActivitySince;
    e.Caller = EventText(status.Caller, ConsoleEventCallerMax);
    e.Line = status.Line;
    if (status.Activity == NodeActivity::HoldingWaiting) {
        e.Kind = ConsoleEventKind::CallerWaiting;
        events.push_back(e);
    }
    if (status.Flags & StatusFlag::ChatRequested) {
        e.Kind = ConsoleEventKind::CallerPaged;
        e.Time = static_cast<int64_t>(std::time(nullptr));
        events.push_back(e);
    }
    return events;
}

// One line of JSON, its fields in the order a reader scans it: what, where, when, who.
std::string EventJson(const ConsoleEvent& e) {
    nlohmann::ordered_json line{
        {"event", EventName(e.Kind)}, {"node", e.Node}, {"time", e.Time}, {"caller", e.Caller}, {"line", e.Line}};
    if (e.Kind == ConsoleEventKind::DoorEnded) line["exit_code"] = e.ExitCode;
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The program run for an event, one node at a time.
struct Notifier {
    std::vector<std::string> Argv;
    int TimeoutMs = DefaultNotifySeconds * 1000;
    struct Run {
        pid_t Pid = -1;
        int PidFd = -1;
        int64_t DeadlineMs = 0;
        bool Terminated = false;
        std::string What; // "node 3 waiting", for the reports
    };
    std::map<int, Run> Running;                      // by node
    std::map<int, std::deque<ConsoleEvent>> Waiting; // by node, the events after the one running
};

// The program's environment: this one's, without any WARDEN_ variable of its own, and the event's facts. The
// caller's name and the line travel only here, never in the arguments.
std::vector<std::string> NotifyEnvironment(const ConsoleEvent& e) {
    std::vector<std::string> env;
    for (char** p = environ; *p; ++p)
        if (std::strncmp(*p, "WARDEN_", 7) != 0) env.emplace_back(*p);
    env.push_back(std::string("WARDEN_EVENT=") + EventName(e.Kind));
    env.push_back("WARDEN_NODE=" + std::to_string(e.Node));
    env.push_back("WARDEN_CALLER=" + e.Caller);
    env.push_back("WARDEN_LINE=" + e.Line);
    env.push_back("WARDEN_TIME=" + std::to_string(e.Time));
    env.push_back("WARDEN_EXIT_CODE=" + std::to_string(e.ExitCode));
    return env;
}

void StartProgram(Notifier& n, const ConsoleEvent& e) {
    std::vector<std::string> env = NotifyEnvironment(e);
    std::vector<char*> argv, envp;
    for (std::string& a : n.Argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that the time bound ends whatever the program started too; default signals.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    std::string what = "node " + std::to_string(e.Node) + " " + EventName(e.Kind);
    if (error != 0) {
        Complain("notify: " + what + ": cannot run " + n.Argv[0] + ": " + std::strerror(error));
        return;
    }
    Notifier::Run run;
    run.Pid = pid;
    run.PidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    run.DeadlineMs = NowMs() + n.TimeoutMs;
    run.What = what;
    n.Running[e.Node] = run;
}

void Notify(Notifier& n, const ConsoleEvent& e) {
    if (!Summons(e.Kind)) return;
    if (n.Running.count(e.Node) == 0) return StartProgram(n, e);
    std::deque<ConsoleEvent>& queue = n.Waiting[e.Node];
    if (queue.size() >= MaxQueuedPerNode) {
        Complain("notify: node " + std::to_string(e.Node) + ": its program is still running; the event " +
                 EventName(queue.front().Kind) + " of " + std::to_string(queue.front().Time) + " is dropped");
        queue.pop_front();
    }
    queue.push_back(e);
}

// Reaps the programs that ended, ends those past their time, and starts the next of each node.
void TendPrograms(Notifier& n) {
    int64_t now = NowMs();
    std::vector<int> done;
    for (auto& [node, run] : n.Running) {
        int status = 0;
        pid_t got = waitpid(run.Pid, &status, WNOHANG);
        if (got == run.Pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
                Complain("notify: " + run.What + ": " + n.Argv[0] + " failed with exit code " +
                         std::to_string(WEXITSTATUS(status)));
            else if (WIFSIGNALED(status) && !run.Terminated)
                Complain("notify: " + run.What + ": " + n.Argv[0] + " ended by signal " +
                         std::to_string(WTERMSIG(status)));
            if (run.PidFd >= 0) close(run.PidFd);
            done.push_back(node);
            continue;
        }
        if (now < run.DeadlineMs) continue;
        if (!run.Terminated) {
            Complain("notify: " + run.What + ": " + n.Argv[0] + " still runs after " +
                     std::to_string(n.TimeoutMs / 1000) + " s; it is ended");
            kill(-run.Pid, SIGTERM);
            run.Terminated = true;
            run.DeadlineMs = now + KillGraceMs;
        } else {
            kill(-run.Pid, SIGKILL);
            run.DeadlineMs = now + KillGraceMs;
        }
    }
    for (int node : done) {
        n.Running.erase(node);
        auto queue = n.Waiting.find(node);
        if (queue == n.Waiting.end() || queue->second.empty()) continue;
        ConsoleEvent next = queue->second.front();
        queue->second.pop_front();
        StartProgram(n, next);
    }
}

// Follows every door of the folder as doors come and go, with an events connection to each.
int Follow(Notifier* notifier) {
    struct Door {
        ConsoleLink Link;
        bool Told = false; // its first Status has been taken
    };
    std::map<std::string, Door> doors;       // by socket name
    std::map<std::string, std::string> told; // the refusal last said for a name, said once
    // Sockets whose door broke the protocol or named another node, by name and inode: not asked again until
    // another socket takes the name.
    std::map<std::string, ino_t> shunned;
    CheckedFolder folder;
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    bool watching = false;
    std::string hello;
    EncodeHello(hello, ConsoleMode::Events, 0, notifier ? "warden-console notify" : "warden-console events");
    struct sigaction sa {};
    sa.sa_handler = OnEnd;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto handle = [&](const ConsoleEvent& e) {
        if (notifier)
            Notify(*notifier, e);
        else
            std::printf("%s\n", EventJson(e).c_str());
    };
    int64_t nextScan = 0;
    while (!Ended) {
        if (NowMs() >= nextScan) {
            nextScan = NowMs() + RescanMs;
            if (folder.Fd < 0) {
                std::string why;
                FolderState state = OpenFolder(folder, why);
                if (state == FolderState::Refused && told[""] != why) Complain(why);
                told[""] = state == FolderState::Refused ? why : "";
                if (state == FolderState::Open && watch >= 0)
                    watching =
                        inotify_add_watch(watch, ("/proc/self/fd/" + std::to_string(folder.Fd)).c_str(),
                                          IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) >= 0;
            }
            for (const NodeSocket& socket : NodeSocketsOf(folder)) {
                if (doors.count(socket.Name)) continue;
                struct stat st {};
                if (fstatat(folder.Fd, socket.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (auto s = shunned.find(socket.Name); s != shunned.end()) {
                    if (s->second == st.st_ino) continue;
                    shunned.erase(s);
                }
                Door door;
                std::string why;
                ConnectResult r = ConnectChecked(door.Link, folder, socket, why);
                if (r == ConnectResult::Refused && told[socket.Name] != why)
                    Complain(folder.Path + "/" + socket.Name + ": " + why);
                if (r == ConnectResult::Refused) told[socket.Name] = why;
                if (r != ConnectResult::Connected) continue;
                told.erase(socket.Name);
                if (!SendAll(door.Link, hello)) {
                    CloseLink(door.Link);
                    continue;
                }
                doors.emplace(socket.Name, std::move(door));
            }
        }
        std::vector<pollfd> fds;
        std::vector<std::string> names;
        if (watching) fds.push_back(pollfd{watch, POLLIN, 0});
        for (auto& [name, door] : doors) {
            fds.push_back(pollfd{door.Link.Fd, POLLIN, 0});
            names.push_back(name);
        }
        size_t doorCount = names.size();
        int64_t wake = nextScan;
        if (notifier) {
            for (const auto& [node, run] : notifier->Running) {
                wake = std::min(wake, run.DeadlineMs);
                if (run.PidFd >= 0) {
                    fds.push_back(pollfd{run.PidFd, POLLIN, 0});
                    names.emplace_back();
                }
            }
        }
        int wait = static_cast<int>(std::clamp<int64_t>(wake - NowMs(), 0, RescanMs));
        int ready = poll(fds.data(), fds.size(), wait);
        if (notifier) TendPrograms(*notifier);
        if (ready <= 0) continue;
        size_t at = 0;
        if (watching) {
            if (fds[0].revents) {
                char buffer[4096];
                bool gone = false;
                ssize_t n = read(watch, buffer, sizeof buffer);
                for (ssize_t i = 0; i + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                    auto* event = reinterpret_cast<const inotify_event*>(buffer + i);
                    if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) gone = true;
                    i += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
                nextScan = 0; // something came: look at once
                if (gone) {
                    // The folder was removed or moved away: the next look opens what is there then.
                    CloseCheckedFolder(folder);
                    close(watch);
                    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
                    watching = false;
                }
            }
            at = 1;
        }
        for (size_t i = at; i < at + doorCount; ++i) {
            if (!fds[i].revents) continue;
            auto found = doors.find(names[i - at]);
            Door& door = found->second;
            ReadSome(door.Link);
            ViewChanges changes = TakeFrames(door.Link.View, door.Link.In);
            if (!door.Told && door.Link.View.HaveStatus) {
                door.Told = true;
                for (const ConsoleEvent& e : EventsOfFirstStatus(door.Link.View.Status))
                    handle(e);
            }
            for (const ConsoleEvent& e : door.Link.View.Events)
                handle(e);
            door.Link.View.Events.clear();
            if (changes.Broken) {
                Complain(folder.Path + "/" + found->first + ": " + changes.Why);
                struct stat st {};
                if (fstatat(folder.Fd, found->first.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    shunned[found->first] = st.st_ino;
            }
            if (changes.Broken || door.Link.Closed || door.Link.View.Ended) {
                CloseLink(door.Link);
                doors.erase(found);
            }
        }
    }
    for (auto& [name, door] : doors)
        CloseLink(door.Link);
    CloseCheckedFolder(folder);
    if (watch >= 0) close(watch);
    return 0;
}

int NotifyCommand(int argc, char** argv) {
    Notifier notifier;
    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            char* end = nullptr;
            long seconds = std::strtol(argv[++i], &end, 10);
            if (!end || *end || seconds < 1 || seconds > MaxNotifySeconds) return Usage();
            notifier.TimeoutMs = static_cast<int>(seconds) * 1000;
        } else {
            return Usage();
        }
    }
    if (i + 1 >= argc) return Usage();
    for (++i; i < argc; ++i)
        notifier.Argv.emplace_back(argv[i]);
    int code = Follow(&notifier);
    // The programs still running are ended with notify, as their time bound would have ended them.
    for (const auto& [node, run] : notifier.Running) {
        kill(-run.Pid, SIGTERM);
        if (run.PidFd >= 0) close(run.PidFd);
    }
    return code;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string verb = argv[1];
    if (verb == "--help" && argc == 2) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    if (verb == "--version" && argc == 2) {
        std::printf("warden-console (Warden door kit) %s\n", WARDEN_VERSION);
        return 0;
    }
    if (verb == "list" && argc == 2) return List();
    if (verb == "events" && argc == 2) return Follow(nullptr);
    if (verb == "notify") return NotifyCommand(argc, argv);
    if ((verb == "attach" || verb == "watch") && argc >= 3) {
        char* end = nullptr;
        long node = std::strtol(argv[2], &end, 10);
        if (!end || *end || node < 1 || node > ConsoleMaxNode) return Usage();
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
