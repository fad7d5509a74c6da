/*
 * Runs programs for the tests on a pseudo-terminal or through the shell, and waits for what they
 * print, write to files or end with. A PtyProcess is started, fed and read through one
 * non-blocking master descriptor; whatever is read gathers in Output, and Wait or the destructor
 * reaps the child. Waits turn their timeout into a deadline on a steady clock, so interrupted or
 * repeated polls don't lengthen them. Files and process ends are awaited through inotify and pidfd
 * descriptors rather than by sleeping.
 */
#include "tests/support/Pty.h"
#include "tests/support/Emulator.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads what the pty has within waitMs; false once the program's side is closed.
bool Drain(PtyProcess& p, int waitMs) {
    return ReadInto(p.Master, p.Output, waitMs);
}

// Gives -2 while there is nothing to reap, so that it can't be mistaken for an exit code. A death
// by signal reads as in a shell: SIGKILL, signal 9, gives 137.
int Reap(pid_t pid, bool block) {
    int status = 0;
    pid_t r = waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r != pid) return -2;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

void UsePrivateConsoleFolder() {
    if (std::getenv("DOOR_CONSOLE_DIR")) return;
    // Static because the exit handler captures nothing. It is constructed before the handler is
    // registered, so it is still alive when the handler runs.
    static std::string folder;
    char pattern[] = "/tmp/warden-test-console-XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder = pattern;
    setenv("DOOR_CONSOLE_DIR", folder.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
}

long RssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    // A process that is gone, or has ended and is not yet reaped, has no such line.
    return -1;
}

void ExecOrExit(const std::vector<std::string>& program) {
    std::vector<std::string> argv = UnderEmulator(program);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when exec failed. _exit skips the exit handlers inherited from the test, one of
    // which would delete the console folder the parent still uses.
    _exit(127);
}

// Replaces the calling process's own standard descriptors, so it belongs in a child between fork
// and exec.
void OutputToLog(const std::string& log) {
    int null = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
}

bool RunCommand(const std::string& command, std::string& out, int& status) {
    out.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // This is the raw wait status, not the exit code: a command that exits with 3 leaves 768 here,
    // to be taken apart with WEXITSTATUS.
    status = pclose(pipe);
    return true;
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    int status;
    RunCommand(command, out, status);
    return out;
}

// Only rows ended by a newline count: "a\nb" gives just "a", as the last row may still be
// arriving.
std::vector<std::string> Rows(const std::string& text) {
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start = end + 1))
        rows.push_back(text.substr(start, end - start));
    return rows;
}

bool PtyProcess::Start(const std::vector<std::string>& argv, const Environment& env, int cols, int rows,
                       const std::string& cwd) {
    UsePrivateConsoleFolder();
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    Pid = forkpty(&Master, nullptr, nullptr, &ws);
    if (Pid < 0) return false;
    if (Pid == 0) {
        // From here to exec the code runs in the child, so the environment and folder changes
        // don't touch the test. The values in env come after TERM and can override it.
        setenv("TERM", "xterm-256color", 1);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        // Comes before exec, so a relative program path is resolved against cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // dup2 leaves the copy open across exec; a descriptor already at its number loses its close-on-exec.
        for (const auto& [from, to] : Handed) {
            if (from == to)
                fcntl(to, F_SETFD, 0);
            else if (dup2(from, to) < 0)
                _exit(126);
        }
        ExecOrExit(argv);
    }
    // Send relies on this: a full terminal must refuse the write instead of blocking the test.
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    return true;
}

void PtyProcess::Send(std::string_view bytes) {
    while (!bytes.empty() && Master >= 0) {
        ssize_t n = write(Master, bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        else
            Drain(*this, 10);
    }
}

// The predicate sees all output gathered since the start, so text from an earlier step satisfies
// it at once.
bool PtyProcess::ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs) {
    return ReadFdUntil(Master, Output, done, timeoutMs);
}

bool PtyProcess::ReadUntilContains(std::string_view text, int timeoutMs) {
    return ReadUntil([text](const std::string& out) { return out.find(text) != std::string::npos; }, timeoutMs);
}

// Keeps reading while it waits, since a program blocked on a full terminal would never end. Once
// the child is reaped, later calls return the stored ExitCode; a timeout returns -1 and leaves
// that field as it was.
int PtyProcess::Wait(int timeoutMs) {
    if (Pid <= 0) return ExitCode;
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        int code = Reap(Pid, false);
        if (code != -2) {
            // The last output can still sit in the terminal when the child is reaped. Each Drain
            // takes at most 4096 bytes, so this repeats until poll finds nothing more.
            while (Drain(*this, 0) && Master >= 0) {
                pollfd fd{Master, POLLIN, 0};
                if (poll(&fd, 1, 0) <= 0) break;
            }
            Pid = -1;
            ExitCode = code;
            return code;
        }
        if (NowMs() >= end) {
            Kill(SIGKILL);
            Reap(Pid, true);
            Pid = -1;
            return -1;
        }
        Drain(*this, 20);
    }
}

void PtyProcess::Kill(int signo) {
    // Pid is -1 after reaping, and kill with -1 would signal every process the user may signal.
    if (Pid > 0) kill(Pid, signo);
}

PtyProcess::~PtyProcess() {
    if (Pid > 0) {
        kill(Pid, SIGKILL);
        Reap(Pid, true);
    }
    if (Master >= 0) close(Master);
}

std::string MakeScratchDir(const std::string& name) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("warden-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(NowMs()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

bool MakeSampleBbs(const std::string& root, const std::string& dropFields) {
    // The script gets the tool as a single path, hence RunnableProgram; the command below can take
    // several words, hence ShellProgram. The root stands in single quotes and must contain none,
    // while dropFields is left for the shell to split into separate pairs.
    std::string command = "bash " WARDEN_SOURCE_DIR "/tools/make-sample-bbs '" +
                          RunnableProgram(WARDEN_BUILD_DIR "/nodefile") + "' '" + root + "' >/dev/null";
    if (!dropFields.empty())
        command += " && " + ShellProgram(WARDEN_BUILD_DIR "/nodefile") + " set '" + root + "/BBS/NODE1/TWDOOR.1' " +
                   dropFields + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

// The pid must be a child of the test, and it is reaped here on a timeout too, after being killed.
int WaitForExit(pid_t pid, int timeoutMs) {
    bool ended = WaitForProcessEnd(pid, timeoutMs);
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A pidfd becomes readable when the process ends, without reaping it, so the exit status stays
// there for waitpid. A pid that no longer exists counts as ended.
bool WaitForProcessEnd(pid_t pid, int timeoutMs) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    int64_t end = NowMs() + timeoutMs;
    int ready = 0;
    // A signal makes poll return early; the loop then polls again for the time left only.
    for (int64_t left = timeoutMs; left > 0 && ready <= 0; left = end - NowMs())
        if ((ready = poll(&p, 1, static_cast<int>(left))) < 0 && errno != EINTR) break;
    close(fd);
    return ready > 0;
}

namespace {

// Waits on watch, and on the process's end when process is not -1, until something comes or the time is over;
// false when the time is over or the process has ended.
bool WaitForChange(int watch, int process, int64_t end) {
    // With one descriptor polled, the second entry keeps its zero revents and reads as no process
    // end.
    pollfd fds[2] = {{watch, POLLIN, 0}, {process, POLLIN, 0}};
    int64_t left = end - NowMs();
    if (left <= 0 || poll(fds, process >= 0 ? 2 : 1, static_cast<int>(left)) <= 0 || fds[1].revents) return false;
    // Empties the queued events, or the next poll would return at once for changes already looked
    // at.
    char events[4096];
    (void)!read(watch, events, sizeof events);
    return true;
}

bool FileHolds(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    return all.find(text) != std::string::npos;
}

} // namespace

bool WaitForFileText(const std::string& path, const std::string& text, pid_t pid, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int process = pid < 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool found = false;
    // A file the process has yet to make is waited for first.
    if (watch >= 0 && WaitForPathToExist(path, static_cast<int>(std::max<int64_t>(end - NowMs(), 0))) &&
        inotify_add_watch(watch, path.c_str(), IN_MODIFY) >= 0) {
        // The watch is set before the first look, so text written between a look and the wait
        // wakes the poll.
        while (!(found = FileHolds(path, text)) && WaitForChange(watch, process, end)) {
        }
    }
    for (int fd : {watch, process})
        if (fd >= 0) close(fd);
    // Looks once more, because a process may write the text and end before the loop reads the file
    // again.
    return found || FileHolds(path, text);
}

bool WaitForPathToExist(const std::string& path, int timeoutMs) {
    namespace fs = std::filesystem;
    int64_t end = NowMs() + timeoutMs;
    std::error_code ignored;
    for (;;) {
        // symlink_status doesn't follow links, so a link whose target is absent counts as
        // existing.
        if (fs::exists(fs::symlink_status(path, ignored))) return true;
        // The nearest folder on the way that is there already: what comes in it is looked at.
        fs::path folder = fs::path(path).parent_path();
        // For /tmp/a/b/file with only /tmp there, /tmp is watched until a appears, then the next
        // round watches a, and so on down.
        while (!folder.empty() && !fs::exists(folder, ignored))
            folder = folder.parent_path();
        int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        bool watching = watch >= 0 && inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
        // Looked at again once the watch is set: what came just before it is not waited for.
        bool there = fs::exists(fs::symlink_status(path, ignored));
        bool changed = watching && !there && WaitForChange(watch, -1, end);
        if (watch >= 0) close(watch);
        if (there) return true;
        if (!changed) return fs::exists(fs::symlink_status(path, ignored));
    }
}

int FreeLoopbackPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose. The port is free again once the socket closes, so the caller
    // should bind it soon, before another process gets it.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(s);
    return port;
}

bool ReadInto(int fd, std::string& out, int waitMs) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    // True means the descriptor is still open, not that bytes came: a timeout gives true with out
    // unchanged.
    if (poll(&p, 1, waitMs) <= 0) return true;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        return true;
    }
    // End of file, or the EIO a pty master gives once the program's side is closed, ends the
    // reading.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

bool ReadFdUntil(int fd, std::string& out, const std::function<bool(const std::string&)>& done, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    // Asked before the clock is looked at, so a condition already met succeeds even with a timeout
    // of 0.
    while (!done(out)) {
        int64_t left = end - NowMs();
        if (left <= 0) return false;
        // Waits at most 50 ms at a time, so done is asked again even when no bytes come.
        if (!ReadInto(fd, out, static_cast<int>(left < 50 ? left : 50))) return done(out);
    }
    return true;
}
