// The sysop's terminal with ncursesw: the host front end that shows the displayed page of text memory and reads
// the terminal's keys into the BIOS key buffer.
#include "platform/frontends/Terminal.h"

#include "platform/core/Cp437.h"
#include "platform/core/Exit.h"
#include "platform/core/Idle.h"
#include "platform/devices/Console.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/Video.h"
#include "platform/frontends/TerminalDraw.h"
#include "platform/lines/SysopLog.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

namespace {

// How long ncurses waits after an ESC for the rest of a key's sequence: long enough for a terminal's sequence to
// arrive in one piece, short enough that the ESC key alone is not felt to lag.
constexpr int EscapeDelayMs = 25;
// Input units read in one service; a key's sequence is shorter.
constexpr int InputBatch = 64;

struct TerminalState {
    bool Active; // a terminal is drawn; false when headless
    bool Small;  // the terminal is smaller than the PC's screen and shows the message instead
    bool InputGone;
    CellStyle Style;
    int InputFd;
    FILE* Input; // the terminal opened for reading when standard input is not it, else null
    SCREEN* Screen;
    int OutputFd;
    bool DrawnValid; // Drawn holds what the terminal shows
    uint8_t DrawnMode;
    uint64_t DrawnChanges;
    uint16_t Drawn[ScreenRows][ScreenColumns];
    bool CursorShown;
    volatile sig_atomic_t Resized;
    winsize Size; // the terminal's size when it was last taken
};
TerminalState Terminal;

void OnWindowChange(int) {
    Terminal.Resized = 1;
}

// Writes a terminfo capability straight to the terminal, in order with ncurses' own output (which it writes with
// write(2), not through stdio).
std::string CapabilityBytes;
int CollectByte(int c) {
    CapabilityBytes += static_cast<char>(c);
    return c;
}
void EmitCapability(const char* capability) {
    if (!capability || capability == reinterpret_cast<const char*>(-1)) return;
    CapabilityBytes.clear();
    tputs(capability, 1, CollectByte);
    const char* p = CapabilityBytes.data();
    size_t left = CapabilityBytes.size();
    while (left > 0) {
        ssize_t n = write(Terminal.OutputFd, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void ShowCursor(bool shown) {
    if (shown == Terminal.CursorShown) return;
    // The PC's cursor is an underline; the terminal's normal cursor is the nearest it has.
    curs_set(shown ? 1 : 0);
    Terminal.CursorShown = shown;
}

void DrawSmallMessage() {
    int height = 0, width = 0;
    getmaxyx(stdscr, height, width);
    erase();
    mvprintw(0, 0, "Warden needs a terminal of at least %dx%d (this one is %dx%d)", ScreenColumns, ScreenRows, width,
             height);
    ShowCursor(false);
    refresh();
}

// ncurses hands the program a resize key at the first read after each key the sysop types, whether or not the
// size changed; taking it as a resize would repaint the whole terminal at every key.
bool SizeChanged() {
    winsize size{};
    if (ioctl(Terminal.OutputFd, TIOCGWINSZ, &size) != 0) return true;
    return size.ws_row != Terminal.Size.ws_row || size.ws_col != Terminal.Size.ws_col;
}

void TakeNewSize() {
    Terminal.Resized = 0;
    winsize size{};
    if (ioctl(Terminal.OutputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    Terminal.Size = size;
    int height = 0, width = 0;
    getmaxyx(stdscr, height, width);
    Terminal.Small = height < ScreenRows || width < ScreenColumns;
    Terminal.DrawnValid = false;
    clearok(curscr, TRUE);
    if (Terminal.Small)
        DrawSmallMessage();
    else {
        erase();
        TerminalRefresh();
    }
}

int PrepareInput(void*, short& events) {
    if (!Terminal.Active || Terminal.InputGone) return -1;
    events = POLLIN;
    return Terminal.InputFd;
}

void ServiceInput(void*, short revents) {
    if (!Terminal.Active) return;
    if (Terminal.Resized) TakeNewSize();
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // The terminal has gone; SIGHUP ends the program, and until then there is nothing more to read.
        Terminal.InputGone = true;
        return;
    }
    if (!(revents & POLLIN)) return;
    TerminalInput input[InputBatch];
    int count = 0;
    wint_t c = 0;
    for (int got = 0; count < InputBatch && (got = get_wch(&c)) != ERR;)
        input[count++] = TerminalInput{static_cast<int>(c), got == KEY_CODE_YES};
    for (int at = 0; at < count;) {
        MappedKey key = MapTerminalInput(input + at, count - at);
        at += key.Consumed;
        switch (key.Action) {
        case KeyAction::Key:
            // A full buffer drops the key with a beep, as the PC's keyboard interrupt does.
            if (!PushKey(key.Character, key.Scan)) beep();
            break;
        case KeyAction::CtrlBreak: Exit.CtrlBreak = 1; break;
        case KeyAction::Resize:
            if (SizeChanged()) TakeNewSize();
            break;
        case KeyAction::None: break;
        }
    }
}

// The exit procedure: the last picture is drawn, and the terminal goes back to the shell with that picture left
// on it and the cursor where the program had it.
void RestoreTerminal() {
    if (!Terminal.Active) return;
    TerminalRefresh();
    endwin();
    if (!Terminal.Small && Video.CursorRow < ScreenRows && Video.CursorColumn < ScreenColumns)
        EmitCapability(tiparm(cursor_address, Video.CursorRow, Video.CursorColumn));
    RemoveHostSource(&Terminal);
    if (Terminal.Input) fclose(Terminal.Input);
    Terminal.Active = false;
}

} // namespace

AdapterKind VideoAdapterSetting() {
    const char* value = std::getenv("DOOR_VIDEO");
    AdapterKind adapter = AdapterKind::Vga;
    if (!ParseVideoAdapter(value, adapter)) {
        SysopLogf(LogLevel::Error,
                  "DOOR_VIDEO=%s is not a video adapter the virtual PC presents; use vga, ega, mcga, cga or mono",
                  value);
        Halt(BadSettingExitCode);
    }
    return adapter;
}

void TerminalUseHeadless() {
    if (Terminal.Active) RestoreTerminal();
    Terminal = TerminalState{};
    ConnectSpeaker(TerminalBeep);
}

bool TerminalActive() {
    return Terminal.Active;
}

void TerminalStart() {
    TerminalUseHeadless();
    // A terminal that is the caller's line (the BBS's pty as standard input and output, handed over as the COM
    // port) is never the sysop's screen or keyboard: the door runs headless on it, as on the caller's socket.
    if (!isatty(STDOUT_FILENO) || IsCallersDescriptor(STDOUT_FILENO) || IsCallersDescriptor(STDIN_FILENO)) return;
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    Terminal.Style.Unicode = codeset && std::strcmp(codeset, "UTF-8") == 0;
    FILE* in = stdin;
    if (!isatty(STDIN_FILENO)) {
        Terminal.Input = std::fopen("/dev/tty", "r");
        in = Terminal.Input;
        if (in && IsCallersDescriptor(fileno(in))) {
            std::fclose(in);
            Terminal.Input = nullptr;
            return;
        }
    }
    // Installed before ncurses starts, so that it keeps this handler and leaves the resize to the front end.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnWindowChange;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr);
    // In raw mode the terminal sends no job-control signal: Ctrl-Z is a key like any other. Left at its default,
    // SIGTSTP would have ncurses switch its own handler off and on around every screen update, two system calls
    // on every step of a waiting animation.
    signal(SIGTSTP, SIG_IGN);
    set_escdelay(EscapeDelayMs);
    Terminal.OutputFd = STDOUT_FILENO;
    Terminal.Screen = in ? newterm(nullptr, stdout, in) : nullptr;
    if (!Terminal.Screen) {
        if (Terminal.Input) std::fclose(Terminal.Input);
        Terminal = TerminalState{};
        return;
    }
    Terminal.Active = true;
    Terminal.InputFd = fileno(in);
    // Raw mode: Ctrl-C arrives as a byte (Ctrl-Break) instead of a signal, and no key is taken by the tty.
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    // ncurses would look for typed-ahead keys before and during every update to cut it short; the virtual PC
    // reads the keys itself when poll() says they are there, so that look is a wasted system call per update.
    typeahead(-1);
    Terminal.Style.Colours = InitColours();
    // ncurses switches to the alternate screen, which would take the program's last picture away when it ends.
    // Switching straight back keeps everything on the normal screen.
    refresh();
    // Until the screen has once been left and resumed, ncurses flushes its output at every cursor move, so a
    // step of the animation would reach the terminal in three writes. Leaving and resuming at once, before
    // anything is drawn, makes each update one write.
    endwin();
    refresh();
    EmitCapability(exit_ca_mode);
    Terminal.CursorShown = true;
    TakeNewSize();
    HostSource source;
    source.Device = &Terminal;
    source.Prepare = PrepareInput;
    source.Service = ServiceInput;
    // The sysop's screen is brought up to date before the virtual PC sleeps, and at most once per pump while it
    // runs, not once per cell.
    source.BeforeWait = [](void*) { TerminalRefresh(); };
    AddHostSource(source);
    AddExitProc(RestoreTerminal);
}

void TerminalRefresh() {
    if (!Terminal.Active) return;
    if (Terminal.Resized) {
        TakeNewSize();
        return;
    }
    if (Terminal.Small) return;
    if (Terminal.DrawnValid && Terminal.DrawnChanges == Video.Changes && Terminal.DrawnMode == Video.Mode) return;
    if (Terminal.DrawnMode != Video.Mode) Terminal.DrawnValid = false;
    for (int row = 0; row < ScreenRows; ++row) {
        // A row that holds what was drawn is passed over whole: an animation step changes one cell of 2000. The
        // drawn cells compare equal to text memory's bytes where the host keeps the low byte first; elsewhere
        // the cells are compared one by one.
        if (Terminal.DrawnValid &&
            std::memcmp(Terminal.Drawn[row], ScreenRowBytes(row), sizeof Terminal.Drawn[row]) == 0)
            continue;
        for (int column = 0; column < ScreenColumns; ++column) {
            uint16_t cell = ScreenCell(row, column);
            if (Terminal.DrawnValid && Terminal.Drawn[row][column] == cell) continue;
            DrawCell(Terminal.Style, row, column, cell, Video.Mode == MonoTextMode);
            Terminal.Drawn[row][column] = cell;
        }
    }
    Terminal.DrawnValid = true;
    Terminal.DrawnMode = Video.Mode;
    Terminal.DrawnChanges = Video.Changes;
    bool shown = CursorVisible();
    // A hidden cursor may stay wherever the update leaves it: ncurses then writes the update in one piece,
    // without a cursor move of its own at the end and the flush before it.
    leaveok(stdscr, shown ? FALSE : TRUE);
    if (shown) move(Video.CursorRow, Video.CursorColumn);
    ShowCursor(shown);
    refresh();
}

void TerminalBeep() {
    if (Terminal.Active) beep();
}
