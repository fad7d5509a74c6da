/*
 * Gives tests the far ends of a running door: a console client that speaks the frame protocol, a
 * door process without a terminal, and a TCP caller. The console and the caller gather input only
 * when their Take runs, directly or through a waiting call, and keep the results in members that
 * the test inspects. Waiting is done by polling against a steady-clock deadline. The process
 * object owns its child until it has been reaped, and a Pid of -1 means there is none to wait for.
 */
#include "tests/support/ConsoleBench.h"

#include "platform/core/Cp437.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The hello is queued as the first frame on the link, ahead of whatever Send passes on later.
bool RawConsole::Connect(const std::string& path, ConsoleMode mode, uint8_t flags, const std::string& label) {
    if (!ConnectNode(Link, path)) return false;
    std::string hello;
    EncodeHello(hello, mode, flags, label);
    return SendAll(Link, hello);
}

bool RawConsole::Send(const std::string& frame) {
    return SendAll(Link, frame);
}

bool RawConsole::SendKey(uint16_t key) {
    std::string frame;
    EncodeKey(frame, key);
    return Send(frame);
}

// Works in two stages: read until the link's buffer stops growing, then cut off complete frames
// and apply them in order. An unfinished frame ends the second loop, and a later call goes on from
// there.
void RawConsole::Take() {
    if (Link.Fd < 0) return;
    for (;;) {
        size_t before = Link.In.size();
        ReadSome(Link);
        Bytes += Link.In.size() - before;
        if (Link.In.size() == before) break;
    }
    ConsoleMessage type;
    std::string payload;
    while (NextFrame(Link, type, payload) == FrameResult::Complete) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(payload.data());
        // Recorded before decoding, so a frame that turns out to be malformed is listed too.
        Types.push_back(type);
        // A frame whose payload does not hold what its type must ends the connection, as a console ends it.
        bool whole = true;
        switch (type) {
        case ConsoleMessage::Role: whole = DecodeRole(p, payload.size(), Role); break;
        case ConsoleMessage::Status: whole = DecodeStatus(p, payload.size(), Status); break;
        // HaveScreen follows the latest Screen frame: one that cannot be applied sets it back to
        // false.
        case ConsoleMessage::Screen: whole = HaveScreen = ApplyScreen(p, payload.size(), Screen); break;
        // Changes the screen already held, so it depends on the frames before it having been
        // applied in order.
        case ConsoleMessage::Cells: whole = ApplyCells(p, payload.size(), Screen); break;
        case ConsoleMessage::Notice: {
            std::string text;
            whole = DecodeNotice(p, payload.size(), text);
            if (whole) Notices.push_back(text);
            break;
        }
        case ConsoleMessage::Event: {
            ConsoleEvent event{};
            whole = DecodeEvent(p, payload.size(), event);
            if (whole) Events.push_back(event);
            break;
        }
        case ConsoleMessage::End: {
            uint8_t code = 0;
            whole = DecodeEnd(p, payload.size(), code);
            if (whole) End = code;
            break;
        }
        // Other types leave their mark in Types and are not treated as errors.
        default: break;
        }
        if (!whole) {
            CloseLink(Link);
            return;
        }
    }
}

bool RawConsole::WaitFor(const std::function<bool(RawConsole&)>& done, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        Take();
        if (done(*this)) return true;
        int64_t left = end - NowMs();
        // The last Take may have brought the awaited frame just before the link closed, so the
        // condition decides, not the closing.
        if (left <= 0 || Link.Closed) return done(*this);
        pollfd fd{Link.Fd, POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left < 50 ? left : 50));
    }
}

bool RawConsole::Said(const std::string& part) const {
    for (const std::string& n : Notices)
        if (n.find(part) != std::string::npos) return true;
    return false;
}

std::string RawConsole::RowText(int row) const {
    std::string out;
    for (int column = 0; column < ConsoleColumns; ++column) {
        // The low byte of a cell is its CP437 character and the rest is dropped: 0x0741 gives "A".
        // Code 0 becomes a space, so columns keep their places in the text.
        uint8_t code = static_cast<uint8_t>(Screen.Cells[row * ConsoleColumns + column] & 0xFF);
        AppendUtf8(out, code == 0 ? U' ' : static_cast<char32_t>(Cp437ToUnicode[code]));
    }
    return out;
}

bool HeadlessProcess::Start(const std::vector<std::string>& argv, const Environment& env,
                            const std::string& errorPath) {
    ErrorPath = errorPath;
    // Called before the fork, so that the child starts with whatever this changes in the process.
    UsePrivateConsoleFolder();
    Pid = fork();
    if (Pid < 0) return false;
    if (Pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // No controlling terminal: the door is headless as under a BBS's service.
        setsid();
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        ExecOrExit(argv);
    }
    return true;
}

std::string HeadlessProcess::Errors() const {
    std::ifstream in(ErrorPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool HeadlessProcess::WaitForError(const std::string& text, int timeoutMs) const {
    return WaitForFileText(ErrorPath, text, Pid, timeoutMs);
}

// Asking also reaps: when the child has ended, its exit code is stored and Pid becomes -1, so
// later calls answer without waitpid.
bool HeadlessProcess::Running() {
    if (Pid < 0) return false;
    int status = 0;
    pid_t r = waitpid(Pid, &status, WNOHANG);
    if (r != Pid) return true;
    ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Pid = -1;
    return false;
}

int HeadlessProcess::Wait(int timeoutMs) {
    // Running may have reaped the child already; the code it stored is the answer then.
    if (Pid < 0) return ExitCode;
    int code = WaitForExit(Pid, timeoutMs);
    // Keeps the destructor from signalling a process number that may have been given to another
    // process.
    Pid = -1;
    ExitCode = code;
    return code;
}

HeadlessProcess::~HeadlessProcess() {
    if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
}

// Retries every 20 ms, since the door may not be listening yet. Each try uses a new socket,
// because one whose connect failed cannot be relied on for another. The deadline is checked after
// a try, so even a timeout of 0 makes one.
bool LoopbackCaller::Dial(int port, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // Set only now, so that connect itself could block until it had a result.
            fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) | O_NONBLOCK);
            return true;
        }
        close(Fd);
        Fd = -1;
        if (NowMs() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void LoopbackCaller::Take(int waitMs) {
    if (Fd < 0 || Closed) return;
    pollfd fd{Fd, POLLIN, 0};
    // With waitMs 0 the poll is skipped and only what has already arrived is read.
    if (waitMs > 0 && poll(&fd, 1, waitMs) <= 0) return;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(Fd, buffer, sizeof buffer);
        if (n > 0) {
            Bytes.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // End of stream or a real error closes the caller for good; an empty socket or an
        // interrupted read just ends this call.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) Closed = true;
        return;
    }
}

bool LoopbackCaller::WaitForMore(size_t more, int timeoutMs) {
    // Counts from what is held now: with 500 bytes in hand and more = 100, the target is 600.
    size_t target = Bytes.size() + more;
    int64_t end = NowMs() + timeoutMs;
    while (Bytes.size() < target && !Closed && NowMs() < end)
        Take(20);
    return Bytes.size() >= target;
}

LoopbackCaller::~LoopbackCaller() {
    if (Fd >= 0) close(Fd);
}
