// warden-console events and notify: every door of the folder followed as doors come and go, each event printed as
// a line of JSON (events) or told to a program run for it (notify).
#include "sysop/console/ConsoleCommands.h"

#include "platform/frontends/ConsoleFolder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// How often events and notify look at the folder again, besides what inotify tells.
constexpr int RescanMs = 1000;
// notify: how long a program may run by default, how long it has after SIGTERM, and how many events of one node
// wait for its program at most (the oldest beyond that are dropped, and said so).
constexpr int DefaultNotifySeconds = 30;
constexpr int KillGraceMs = 2000;
constexpr size_t MaxQueuedPerNode = 8;
constexpr int MaxNotifySeconds = 24 * 3600;

std::string EventName(ConsoleEventKind kind) {
    return std::string(NodeEventOf(kind).Name);
}

// A door already waiting when the console came told it before: its first Status stands for those events.
std::vector<ConsoleEvent> EventsOfFirstStatus(const ConsoleStatus& status) {
    std::vector<ConsoleEvent> events;
    ConsoleEvent e{};
    e.Node = status.Node;
    e.Time = status.ActivitySince;
    e.Caller = EventText(status.Caller, ConsoleEventCallerMax);
    e.Line = status.Line;
    if (CallerWaitsForSysop(status.Activity)) {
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
    // A program's way from its start to its reaping. Its process group is its pid: past the time bound the
    // leader is not reaped until the group has had its SIGKILL, so that the group's number cannot pass to another
    // process in between, whenever the leader itself ends.
    enum class Stage : uint8_t {
        Running,     // within its time; reaped as soon as it ends
        Terminating, // the group has had SIGTERM; SIGKILL follows at the deadline
        Killed,      // the group has had SIGKILL; reaped as soon as the leader is gone
    };
    struct Run {
        pid_t Pid = -1;
        int PidFd = -1;
        int64_t DeadlineMs = 0;
        Stage At = Stage::Running;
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
    env.push_back("WARDEN_EVENT=" + EventName(e.Kind));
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
    if (!NodeEventOf(e.Kind).Summons) return;
    if (n.Running.count(e.Node) == 0) return StartProgram(n, e);
    std::deque<ConsoleEvent>& queue = n.Waiting[e.Node];
    if (queue.size() >= MaxQueuedPerNode) {
        Complain("notify: node " + std::to_string(e.Node) + ": its program is still running; the event " +
                 EventName(queue.front().Kind) + " of " + std::to_string(queue.front().Time) + " is dropped");
        queue.pop_front();
    }
    queue.push_back(e);
}

// Reaps a program that has ended; false while it runs.
bool Reap(Notifier& n, Notifier::Run& run) {
    int status = 0;
    if (waitpid(run.Pid, &status, WNOHANG) != run.Pid) return false;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        Complain("notify: " + run.What + ": " + n.Argv[0] + " failed with exit code " +
                 std::to_string(WEXITSTATUS(status)));
    else if (WIFSIGNALED(status) && run.At == Notifier::Stage::Running)
        Complain("notify: " + run.What + ": " + n.Argv[0] + " ended by signal " + std::to_string(WTERMSIG(status)));
    if (run.PidFd >= 0) close(run.PidFd);
    run.PidFd = -1;
    return true;
}

// Whether the program's end is worth a look now: a leader that has had SIGTERM but not yet SIGKILL is left
// unreaped, and its descriptor, readable from its end on, is not waited on meanwhile.
bool WatchEnd(const Notifier::Run& run) {
    return run.At != Notifier::Stage::Terminating;
}

// Reaps the programs that ended, ends those past their time, and starts the next of each node. A program that
// ends by itself within its time is reaped at once, and what it left running is no longer notify's; past the time
// the whole group gets SIGTERM and, after the grace, SIGKILL, whether or not the program ended on the SIGTERM.
void TendPrograms(Notifier& n) {
    int64_t now = NowMs();
    std::vector<int> done;
    for (auto& [node, run] : n.Running) {
        if (WatchEnd(run) && Reap(n, run)) {
            done.push_back(node);
            continue;
        }
        if (now < run.DeadlineMs) continue;
        if (run.At == Notifier::Stage::Running) {
            Complain("notify: " + run.What + ": " + n.Argv[0] + " still runs after " +
                     std::to_string(n.TimeoutMs / 1000) + " s; it is ended");
            kill(-run.Pid, SIGTERM);
            run.At = Notifier::Stage::Terminating;
            run.DeadlineMs = now + KillGraceMs;
        } else if (run.At == Notifier::Stage::Terminating) {
            kill(-run.Pid, SIGKILL);
            run.At = Notifier::Stage::Killed;
            run.DeadlineMs = INT64_MAX; // the leader's end wakes the wait
            if (Reap(n, run)) done.push_back(node);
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

// The programs still running when notify ends are ended with it, as their time bound would have ended them: SIGTERM
// to each group, and SIGKILL once every program has ended or the grace has passed.
void EndPrograms(Notifier& n) {
    for (auto& [node, run] : n.Running)
        if (run.At == Notifier::Stage::Running) kill(-run.Pid, SIGTERM);
    int64_t end = NowMs() + KillGraceMs;
    for (;;) {
        std::vector<pollfd> fds;
        bool blind = false; // a program without a descriptor to wait on
        for (auto& [node, run] : n.Running) {
            if (run.At == Notifier::Stage::Killed) continue;
            if (run.PidFd < 0)
                blind = true;
            else {
                pollfd p{run.PidFd, POLLIN, 0};
                if (poll(&p, 1, 0) == 0) fds.push_back(p);
            }
        }
        int64_t left = end - NowMs();
        // Without a descriptor the program's end cannot be waited for: it gets the whole grace.
        if ((fds.empty() && !blind) || left <= 0) break;
        if (fds.empty()) fds.push_back(pollfd{-1, 0, 0});
        poll(fds.data(), fds.size(), static_cast<int>(left));
    }
    for (auto& [node, run] : n.Running) {
        kill(-run.Pid, SIGKILL);
        waitpid(run.Pid, nullptr, 0);
        if (run.PidFd >= 0) close(run.PidFd);
    }
    n.Running.clear();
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
    CatchEndSignals();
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
                // A door that does not answer is asked again at the next look, and said once until it answers;
                // the other doors are followed meanwhile.
                if (r == ConnectResult::NoAnswer) why = "does not answer: " + why;
                if ((r == ConnectResult::Refused || r == ConnectResult::NoAnswer) && told[socket.Name] != why)
                    Complain(folder.Path + "/" + socket.Name + ": " + why);
                if (r == ConnectResult::Refused || r == ConnectResult::NoAnswer) told[socket.Name] = why;
                if (r != ConnectResult::Connected) continue;
                told.erase(socket.Name);
                // A new connection has room for the hello: nothing here waits on a door.
                if (!SendAll(door.Link, hello, 0)) {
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
                if (run.PidFd >= 0 && WatchEnd(run)) {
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
                // The events that came after it are told as they come.
                for (const ConsoleEvent& e : EventsOfFirstStatus(door.Link.View.FirstStatus))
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

} // namespace

int EventsCommand() {
    return Follow(nullptr);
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
    EndPrograms(notifier);
    return code;
}
