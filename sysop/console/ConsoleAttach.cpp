// warden-console attach and watch: a node's screen live in this terminal, with its keyboard (attach) or without
// (watch), and the console's own line.
#include "sysop/console/ConsoleCommands.h"

#include "platform/frontends/ConsoleFolder.h"
#include "platform/frontends/TerminalDraw.h"
#include "sysop/console/ConsoleKeys.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// How long curses waits after an Escape byte for the rest of a key sequence. Its default of a
// second would make a lone Escape feel stuck.
constexpr int EscapeDelayMs = 25;
// The most keys taken in one round: 150 pasted plain characters go as 64, 64 and 22, and the
// node's output gets its turn between them.
constexpr int InputBatch = 64;

// The handler only sets this flag, since curses must not be called from a signal handler; the main
// loop does the work.
volatile sig_atomic_t Resized = 0;
void OnWindowChange(int) {
    Resized = 1;
}

struct Session {
    int Node;
    ConsoleLink Link;
    CellStyle Style;
    // The cells as last handed to curses, compared by Draw to skip those that have not changed.
    // They mean nothing while DrawnValid is false.
    uint16_t Drawn[ConsoleCells];
    bool DrawnValid;
    bool Small;
    int Width;
    // The console's own line: below the node's screen when the terminal has a row to spare; over the screen's last
    // row while this console only watches in a terminal of exactly 25 rows, so that it is never told nothing.
    int StatusRow; // -1: none
    bool Overlaid;
};

// False until the door has sent a role, although the view's Role starts as Watcher. It goes by the
// door's answer, not by the mode asked for on the command line.
bool Watching(const Session& s) {
    return s.Link.View.HaveRole && s.Link.View.Role != ConsoleRole::Holder;
}

std::string HolderText(const ConsoleStatus& status) {
    if (!(status.Flags & StatusFlag::Held)) return "nobody holds the keyboard";
    std::string text = "keyboard: " + status.HolderUser;
    if (!status.HolderLabel.empty()) text += " (" + status.HolderLabel + ")";
    return text;
}

// The console's line, made to fit the width. The console's role and how to leave are always said, at its end; the
// door's notice (a watcher's says who holds the keyboard), the node, its caller and what the door does come before
// them as far as they fit: what the door does goes first, then the caller and the node, then the holder's label
// and the longer words of the role, and last the notice is cut short (or left out, when little of it would show).
// A watcher's role is said three ways, from the longest; "you type" is the holder's.
std::string StatusLineText(const Session& s) {
    constexpr size_t ShortestNotice = 20;
    const NodeView& v = s.Link.View;
    size_t width = static_cast<size_t>(s.Width);
    std::vector<std::string> roles = {"you type"};
    if (Watching(s)) {
        std::string holder =
            (v.Status.Flags & StatusFlag::Held) ? "keyboard: " + v.Status.HolderUser : "nobody holds the keyboard";
        roles = {"watching, keys are not sent; " + HolderText(v.Status), "watching; " + holder, "watching"};
    }
    std::vector<std::string> optional = {"node " + std::to_string(s.Node) + " " + v.Status.Program, v.Status.Caller,
                                         DoingText(v.Status)};
    auto join = [](const std::string& a, const std::string& b) { return a.empty() ? b : a + " | " + b; };
    auto tail = [](const std::string& role) { return role + " | Ctrl-] leaves"; };
    for (const std::string& role : roles)
        for (size_t kept = optional.size() + 1; kept-- > 0;) {
            std::string text = v.Notice;
            for (size_t i = 0; i < kept; ++i)
                text = join(text, optional[i]);
            text = join(text, tail(role));
            if (text.size() <= width) return text;
        }
    // Cut short, the notice gets the most room beside a role that names no holder, since a watcher's notice names
    // the holder; with nobody holding the keyboard, the role that says so comes first, as the notice may be older.
    std::vector<std::string> cut(roles.rbegin(), roles.rend());
    if (Watching(s) && !(v.Status.Flags & StatusFlag::Held)) std::swap(cut[0], cut[1]);
    for (const std::string& role : cut)
        if (!v.Notice.empty() && tail(role).size() + 3 + ShortestNotice <= width)
            return v.Notice.substr(0, width - tail(role).size() - 3) + " | " + tail(role);
    for (const std::string& role : roles)
        if (tail(role).size() <= width) return tail(role);
    return tail(roles.back());
}

void DrawStatusLine(Session& s) {
    if (s.StatusRow < 0) return;
    std::string text = StatusLineText(s);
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
    // With 30 rows the line goes to row 25, below the screen. With exactly 25 it covers row 24 for
    // a watcher, and a console that types gets none.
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
        // The covered row is not drawn and its part of Drawn goes stale, which is why
        // PlaceStatusLine drops DrawnValid whenever the overlay comes or goes.
        int cells = s.Overlaid ? ConsoleCells - ConsoleColumns : ConsoleCells;
        for (int i = 0; i < cells; ++i) {
            if (s.DrawnValid && s.Drawn[i] == v.Screen.Cells[i]) continue;
            DrawCell(s.Style, i / ConsoleColumns, i % ConsoleColumns, v.Screen.Cells[i], v.Screen.Mode == 7);
            s.Drawn[i] = v.Screen.Cells[i];
        }
        s.DrawnValid = true;
    }
    DrawStatusLine(s);
    // Comes after the status line, because writing that line moves the curses cursor. A cursor on
    // the covered row is hidden, as it would blink in the console's own text.
    if (v.HaveScreen && v.Screen.CursorVisible && !(s.Overlaid && v.Screen.CursorRow == ConsoleRows - 1)) {
        move(v.Screen.CursorRow, v.Screen.CursorColumn);
        curs_set(1);
    } else {
        curs_set(0);
    }
    refresh();
}

void TakeSize(Session& s) {
    // Cleared before the size is read: a change that comes in between sets it again and is handled
    // next round. Cleared afterwards, that change would be lost.
    Resized = 0;
    winsize size{};
    // Our handler stands in place of the curses one, so curses has to be told the new size here.
    // If the terminal gives no size, the one curses already has is kept.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    int height = 0, width = 0;
    getmaxyx(stdscr, height, width);
    s.Small = height < ConsoleRows || width < ConsoleColumns;
    s.Width = width;
    // erase empties the whole window, so both are reset and the next drawing writes every cell
    // again.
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

} // namespace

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
    if (r == ConnectResult::NoAnswer) {
        Complain("node " + std::to_string(node) + " does not answer (" + path + "/" + socket.Name + ": " + why + ")");
        return FailExitCode;
    }
    std::string hello;
    EncodeHello(hello, mode, take ? HelloFlag::TakeOver : 0, Label());
    if (!SendAll(s.Link, hello) && s.Link.Stalled) {
        Complain("node " + std::to_string(node) + " does not answer (" + path + "/" + socket.Name +
                 ": it takes nothing; the door is stopped or stuck)");
        CloseLink(s.Link);
        return FailExitCode;
    }
    if (s.Link.Closed) {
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
    CatchEndSignals();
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
    bool detached = false, lost = false, stalled = false;
    std::string broken;
    while (!detached && !stalled && !Ended) {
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
            for (int at = 0; at < count && !detached && !stalled;) {
                ConsoleInput in = MapConsoleInput(input + at, count - at);
                at += in.Consumed;
                switch (in.Action) {
                case ConsoleInputAction::Detach: detached = true; break;
                // A failed write leaves the link to the reading, which takes what the door sent before it closed;
                // a door that takes no keys at all any more is left.
                case ConsoleInputAction::Send: stalled = !SendAll(s.Link, in.Frame) && s.Link.Stalled; break;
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
    else if (stalled)
        std::printf("node %d takes no keys: its door has read nothing for %d s (it is stopped or stuck)\n", node,
                    SendWaitMs / 1000);
    else if (lost)
        std::printf("node %d closed the connection%s%s\n", node, notice.empty() ? "" : ": ", notice.c_str());
    return FailExitCode;
}
