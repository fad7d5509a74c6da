/*
 * Runs a door program under a pty and carries its bytes to a caller on a loopback TCP connection,
 * all from the test's own thread. Start makes the descriptors and forks the door; after that
 * nothing moves by itself, and output reaches CallerGot only while one of the bridging calls runs.
 * The bridge also reaps the door: Door turns to -1 once its exit code is stored, and the other
 * methods go by that. A separate function runs a door on a plain socket pair, with no pty or
 * bridge.
 */
#include "tests/support/BbsLauncher.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A steady clock, so that a change of the system time cannot stretch or cut a timeout.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A connected pair of loopback TCP sockets: a telnet caller's connection as the BBS answered it.
bool Connect(int& bbs, int& caller) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname writes it back into addr,
    // which connect then uses. The backlog lets connect finish before accept4 is called, so one
    // thread can do both.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    caller = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    ok = ok && caller >= 0 && connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    bbs = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (listener >= 0) close(listener);
    return bbs >= 0;
}

// Interrupted and would-block writes are tried again with the same bytes; another error drops the
// rest without a report, as when the reader has gone.
void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(static_cast<size_t>(n));
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
    }
}

int StatusCode(int status) {
    // The shell's convention: a door that exits with 3 gives 3, one ended by SIGKILL (9) gives
    // 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In the forked door: the BBS's environment added, then the door.
[[noreturn]] void ExecDoor(const std::vector<std::string>& argv, const Environment& env) {
    for (const auto& [name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
    ExecOrExit(argv);
}

} // namespace

bool BbsLauncher::Start(const std::vector<std::string>& argv, const Environment& env, bool holdHangUp) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    if (openpty(&Master, &Slave, nullptr, nullptr, &ws) != 0 || !Connect(BbsSide, CallerSide)) return false;
    // Keeps the BBS's own descriptors out of the door. The copies that dup2 makes in the child do
    // not carry the flag, so those survive the exec.
    fcntl(Master, F_SETFD, FD_CLOEXEC);
    fcntl(Slave, F_SETFD, FD_CLOEXEC);
    // Read before the fork, while the door cannot have changed the modes yet.
    tcgetattr(Slave, &ModesBefore);
    // Held from before the fork, so that a SIGHUP sent the moment the door exists waits for the door to take it.
    sigset_t hangUp, before;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    sigprocmask(SIG_BLOCK, &hangUp, &before);
    Door = fork();
    if (Door == 0) {
        // A blocked signal stays blocked across exec, so with holdHangUp the mask is left alone
        // and the SIGHUP stays pending until the door unblocks it.
        if (!holdHangUp) sigprocmask(SIG_SETMASK, &before, nullptr);
        // A session of its own with the pty as its controlling terminal, as a BBS's pty library starts a door.
        setsid();
        // Only a session leader without a terminal can take one, so this has to follow setsid.
        ioctl(Slave, TIOCSCTTY, 0);
        int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            dup2(null, fd);
        // Laid over the /dev/null descriptors: with SlaveAs {3}, 0 to 2 stay on /dev/null and 3 is
        // the terminal.
        for (int fd : SlaveAs)
            dup2(Slave, fd);
        ExecDoor(argv, env);
    }
    if (Door > 0 && holdHangUp) kill(Door, SIGHUP);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    fcntl(CallerSide, F_SETFL, fcntl(CallerSide, F_GETFL) | O_NONBLOCK);
    return Door > 0;
}

// Door output goes from Master to BbsSide, then over TCP to CallerSide and into CallerGot, which
// usually takes more than one round. The test done sees everything collected so far, not just the
// newest bytes.
bool BbsLauncher::BridgeUntil(const std::function<bool(const std::string&)>& done, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    while (!done(CallerGot)) {
        int64_t left = end - NowMs();
        if (left <= 0) return false;
        // After a hang-up the two socket descriptors are -1, which poll skips with revents 0.
        pollfd fds[3] = {{Master, POLLIN, 0}, {BbsSide, POLLIN, 0}, {CallerSide, POLLIN, 0}};
        // Waits 50 ms at most, so that the door's end is noticed even when no bytes move.
        if (poll(fds, 3, static_cast<int>(left < 50 ? left : 50)) < 0 && errno != EINTR) return false;
        char buffer[4096];
        if (fds[0].revents) {
            ssize_t n = read(Master, buffer, sizeof buffer);
            // With the caller gone the output is still read and dropped, so the door does not
            // block on a full pty.
            if (n > 0 && BbsSide >= 0) WriteAll(BbsSide, {buffer, static_cast<size_t>(n)});
            if (n <= 0 && errno != EAGAIN && errno != EINTR && Door < 0) return done(CallerGot);
        }
        if (fds[1].revents) {
            ssize_t n = read(BbsSide, buffer, sizeof buffer);
            if (n > 0) WriteAll(Master, {buffer, static_cast<size_t>(n)});
        }
        if (fds[2].revents) {
            ssize_t n = read(CallerSide, buffer, sizeof buffer);
            if (n > 0) CallerGot.append(buffer, static_cast<size_t>(n));
        }
        if (Door > 0) {
            int status = 0;
            if (waitpid(Door, &status, WNOHANG) == Door) {
                ExitCode = StatusCode(status);
                Door = -1;
            }
        }
        // The door has ended and neither its terminal nor the caller's socket had anything in this
        // round, so done gets its last look.
        if (Door < 0 && !fds[0].revents && !fds[2].revents) return done(CallerGot);
    }
    return true;
}

bool BbsLauncher::BridgeUntilContains(std::string_view text, int timeoutMs) {
    return BridgeUntil([text](const std::string& got) { return got.find(text) != std::string::npos; }, timeoutMs);
}

void BbsLauncher::CallerSends(std::string_view bytes) {
    WriteAll(CallerSide, bytes);
}

void BbsLauncher::CallerHangsUp() {
    // Closed before the signal, so the caller is already gone when the door handles SIGHUP. The -1
    // values keep the destructor from closing a reused number.
    close(CallerSide);
    CallerSide = -1;
    close(BbsSide);
    BbsSide = -1;
    if (Door > 0) kill(Door, SIGHUP);
}

int BbsLauncher::WaitForDoor(int timeoutMs) {
    // Bridges while waiting, because a door with output left could otherwise block and not reach
    // its exit.
    BridgeUntil([this](const std::string&) { return Door < 0; }, timeoutMs);
    if (Door > 0) {
        kill(Door, SIGKILL);
        waitpid(Door, nullptr, 0);
        Door = -1;
        return -1;
    }
    return ExitCode;
}

termios BbsLauncher::ModesNow() const {
    termios now{};
    tcgetattr(Slave, &now);
    return now;
}

BbsLauncher::~BbsLauncher() {
    if (Door > 0) {
        kill(Door, SIGKILL);
        waitpid(Door, nullptr, 0);
    }
    for (int fd : {Master, Slave, BbsSide, CallerSide})
        if (fd >= 0) close(fd);
}

std::string SocketCallerBytes(const std::vector<std::string>& argv, const Environment& env,
                              const std::function<bool(const std::string&)>& done, int timeoutMs) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    pid_t door = fork();
    if (door == 0) {
        setsid();
        for (int fd = 0; fd <= 2; ++fd)
            dup2(pair[1], fd);
        ExecDoor(argv, env);
    }
    // With the parent's copy closed, read returns 0 once the door's side has no holder left.
    close(pair[1]);
    std::string got;
    int64_t end = NowMs() + timeoutMs;
    while (door > 0 && !done(got) && NowMs() < end) {
        pollfd p{pair[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(pair[0], buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    if (door > 0) {
        kill(door, SIGTERM);
        waitpid(door, nullptr, 0);
    }
    close(pair[0]);
    return got;
}
