// warden-run: the door command a Linux BBS runs. It reads the BBS's drop file, makes the node's two records
// (CONFIG.<node> and TWDOOR.<node>) in a private BBS folder, sets the caller's line from the drop file, runs the
// door on them and gives back the door's exit code.
//
//   warden-run [--bbs FOLDER] [--node N] DROPFILE [DOOR [ARGS...]]
//
// DOOR is the holding screen "warden" unless given; a name without a slash is looked for beside warden-run, then
// on PATH. The door is started as DOOR NODE ARGS... with SYSTEM and DOOR_DRIVE_C naming the records' folder and
// DOOR_COM1 the caller's line:
//   a telnet caller (DOOR32.SYS comm type 2)      fd:HANDLE,telnet, the socket the BBS handed down
//   a COM port n (the other formats, type 1)      the sysop's WARDEN_RUN_COMn: a device (/dev/ttyS0, as tty:) or
//                                                 any DOOR_COMn setting, such as fd:0,telnet
//   local                                         no line; the drop file says LocalMode=1
// WARDEN_RUN_OPTIONS adds line options (utf8, vt, ...) to the caller's line.
//
// The records go to a new folder of mode 0700 under TMPDIR, removed when the door ends (after a signal too),
// or to the FOLDER given, where they are kept. At the end a DOOR.SYS gets the time the door left in its lines 18
// and 19, every other byte as the BBS wrote it; nothing is written to the other formats. A drop file that cannot
// be read is reported with its name and line, exit code 1.
#include "door/NodeFields.h"
#include "door/NodeFiles.h"
#include "platform/dos/HostFiles.h"
#include "sysop/run/DropFiles.h"
#include "sysop/run/WriteBack.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int Failed = 1;
constexpr int ExecFailed = 127;
constexpr int SignalBase = 128;
// No drop file is near this long; a larger file is not one, and is not read into memory.
constexpr size_t MaxDropFileSize = 64 * 1024;

struct RunState {
    std::string DropPath;
    DropFormat Format = DropFormat::Door32Sys;
    std::string Text; // the drop file as read
    BbsCall Call;
    int Node = 0;
    std::string Folder; // the host folder that is drive C:
    bool Temporary = false;
};
RunState Run;

volatile sig_atomic_t ChildPid = 0;
volatile sig_atomic_t PendingSignal = 0;

int Fail(const std::string& message) {
    std::fprintf(stderr, "warden-run: %s\n", message.c_str());
    return Failed;
}

int Usage() {
    std::fprintf(stderr, "usage: warden-run [--bbs FOLDER] [--node N] DROPFILE [DOOR [ARGS...]]\n");
    return Failed;
}

void OnSignal(int signo) {
    PendingSignal = signo;
    // The door decides how it ends; the launcher only passes the signal on and cleans up after it.
    if (ChildPid > 0) kill(static_cast<pid_t>(ChildPid), signo);
}

constexpr int PassedSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2};

void CatchSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int signo : PassedSignals)
        sigaction(signo, &sa, nullptr);
}

bool ReadDropFile(std::string& error) {
    int fd = open(Run.DropPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = Run.DropPath + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = Run.DropPath + ": not a file";
        return false;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Run.DropPath + ": cannot be read: " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > MaxDropFileSize) {
            close(fd);
            error = Run.DropPath + ": larger than " + std::to_string(MaxDropFileSize) + " bytes; not a drop file";
            return false;
        }
    }
    close(fd);
    Run.Text = std::move(text);
    return true;
}

// The caller's line as a DOOR_COM1 setting; empty for a local caller.
bool LineSetting(std::string& setting, std::string& error) {
    const BbsCall& c = Run.Call;
    setting.clear();
    switch (c.Comm) {
    case CommType::Local: return true;
    case CommType::Telnet:
        // The socket must be one this process holds; a number that names nothing is a drop file that lies.
        if (fcntl(c.Port, F_GETFD) < 0) {
            error = Run.DropPath + " line 2: the socket handle " + std::to_string(c.Port) +
                    " is not a descriptor the BBS handed down";
            return false;
        }
        setting = "fd:" + std::to_string(c.Port) + ",telnet";
        break;
    case CommType::Serial: {
        std::string name = "WARDEN_RUN_COM" + std::to_string(c.Port);
        const char* mapped = std::getenv(name.c_str());
        if (!mapped || !*mapped) {
            error = Run.DropPath + " names COM" + std::to_string(c.Port) + ": set " + name +
                    " to its line (a device such as /dev/ttyS0, or a setting such as fd:0,telnet)";
            return false;
        }
        setting = mapped[0] == '/' ? std::string("tty:") + mapped : std::string(mapped);
        break;
    }
    }
    const char* options = std::getenv("WARDEN_RUN_OPTIONS");
    if (options && *options) setting += std::string(",") + options;
    return true;
}

bool SetText(NodeRecordKind kind, Bytes& record, const char* name, const std::string& value, std::string& error) {
    error = SetField(record.data(), *FindField(kind, name), value);
    return error.empty();
}

// Writes a record into the folder; never through a link planted where the record goes.
bool WriteRecord(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && WriteAll(fd, bytes.data(), bytes.size());
    int saved = errno;
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) error = path + ": cannot be written: " + std::strerror(saved);
    return ok;
}

std::string NodeText() {
    return std::to_string(Run.Node);
}

bool MakeRecords(std::string& error) {
    std::string bbs = Run.Folder + "/BBS";
    std::string node = bbs + "/NODE" + NodeText();
    for (const std::string& dir : {bbs, node})
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = dir + ": cannot be made: " + std::strerror(errno);
            return false;
        }
    std::string dosNode = "C:\\BBS\\NODE" + NodeText();
    Bytes config(sizeof(NodeConfigRecord), 0);
    const NodeRecordKind C = NodeRecordKind::Config, D = NodeRecordKind::Drop;
    // The status bar in white on blue with the caller's name in yellow, as the node-file tool makes a record.
    if (!SetText(C, config, "DropFilePath", dosNode, error) || !SetText(C, config, "CapturePath", dosNode, error) ||
        !SetText(C, config, "ComPortNumber", "1", error) || !SetText(C, config, "StatusFore", "15", error) ||
        !SetText(C, config, "StatusBack", "1", error) || !SetText(C, config, "StatusAltFore", "14", error))
        return false;
    const BbsCall& c = Run.Call;
    Bytes drop(sizeof(DropFileRecord), 0);
    if (!SetText(D, drop, "UserName", c.UserName, error) || !SetText(D, drop, "UserInfo2", c.UserInfo2, error) ||
        !SetText(D, drop, "SecurityLevel", std::to_string(c.SecurityLevel), error) ||
        !SetText(D, drop, "SecondsLeft", std::to_string(c.SecondsLeft), error) ||
        !SetText(D, drop, "Emulation", c.Ansi ? "ANS" : "ASC", error) ||
        !SetText(D, drop, "LocalMode", c.Comm == CommType::Local ? "1" : "0", error) ||
        !SetText(D, drop, "BaudRate", std::to_string(c.BaudRate), error) ||
        !SetText(D, drop, "StatusBarOn", "1", error))
        return false;
    return WriteRecord(bbs + "/CONFIG." + NodeText(), config, error) &&
           WriteRecord(node + "/TWDOOR." + NodeText(), drop, error);
}

bool MakeFolder(const std::string& named, std::string& error) {
    if (!named.empty()) {
        std::error_code ec;
        std::filesystem::path absolute = std::filesystem::absolute(named, ec);
        if (ec || !std::filesystem::is_directory(absolute, ec)) {
            error = named + ": not a folder";
            return false;
        }
        Run.Folder = absolute.string();
        return true;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/warden-run.XXXXXX";
    // mkdtemp makes the folder with mode 0700: the records are the caller's and this door's alone.
    if (!mkdtemp(pattern.data())) {
        error = pattern + ": cannot be made: " + std::strerror(errno);
        return false;
    }
    Run.Folder = pattern;
    Run.Temporary = true;
    return true;
}

void RemoveFolder() {
    if (!Run.Temporary) return;
    std::error_code ec;
    std::filesystem::remove_all(Run.Folder, ec);
    Run.Temporary = false;
}

// The door's program: a path as given, else beside warden-run, else on PATH (execvp searches it).
std::string DoorProgram(const std::string& door) {
    if (door.find('/') != std::string::npos) return door;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string beside(self, static_cast<size_t>(n));
        beside = beside.substr(0, beside.rfind('/') + 1) + door;
        if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    return door;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return SignalBase + WTERMSIG(status);
    return Failed;
}

int RunDoor(const std::string& line, const std::vector<std::string>& doorArgs) {
    std::string program = DoorProgram(doorArgs[0]);
    std::vector<std::string> args = doorArgs;
    args.insert(args.begin() + 1, NodeText());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Signals wait until the door's process id is known, so that none is lost between the fork and the record of
    // the child.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    if (PendingSignal) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return SignalBase + PendingSignal;
    }
    pid_t pid = fork();
    if (pid == 0) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int signo : PassedSignals)
            sigaction(signo, &dfl, nullptr);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        setenv("SYSTEM", "C:\\BBS", 1);
        setenv("DOOR_DRIVE_C", Run.Folder.c_str(), 1);
        if (line.empty())
            unsetenv("DOOR_COM1");
        else
            setenv("DOOR_COM1", line.c_str(), 1);
        execvp(program.c_str(), argv.data());
        std::fprintf(stderr, "warden-run: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(ExecFailed);
    }
    if (pid < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return Fail(std::string("cannot start the door: ") + std::strerror(errno));
    }
    ChildPid = pid;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return Fail(std::string("lost the door: ") + std::strerror(errno));
    ChildPid = 0;
    return ExitCodeOf(status);
}

// The door's time left from the drop-file record it wrote back, for the BBS's DOOR.SYS.
bool WriteBackDoorSys(std::string& error) {
    std::string record = Run.Folder + "/BBS/NODE" + NodeText() + "/TWDOOR." + NodeText();
    int fd = open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    DropFileRecord drop{};
    bool ok = fd >= 0 && read(fd, &drop, sizeof drop) == static_cast<ssize_t>(sizeof drop);
    if (fd >= 0) close(fd);
    if (!ok) {
        error = record + ": the door's record cannot be read back; " + Run.DropPath + " is left as it was";
        return false;
    }
    // A door that left the time as it found it (the holding screen never writes its record back) changes nothing.
    if (drop.SecondsLeft == Run.Call.SecondsLeft) return true;
    return ReplaceTextFile(Run.DropPath, DoorSysWithTimeLeft(Run.Text, drop.SecondsLeft), error);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string named;
    int node = 0;
    size_t at = 0;
    while (at < args.size() && args[at].rfind("--", 0) == 0) {
        if (args[at] == "--bbs" && at + 1 < args.size()) {
            named = args[at + 1];
        } else if (args[at] == "--node" && at + 1 < args.size()) {
            char* end = nullptr;
            long n = std::strtol(args[at + 1].c_str(), &end, 10);
            if (*end || n < 1 || n > 255) return Fail("--node takes a node number from 1 to 255");
            node = static_cast<int>(n);
        } else {
            return Usage();
        }
        at += 2;
    }
    if (at >= args.size()) return Usage();
    Run.DropPath = args[at++];
    std::vector<std::string> doorArgs(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    if (doorArgs.empty()) doorArgs.push_back("warden");
    CatchSignals();

    std::string error;
    if (!FormatOfName(Run.DropPath, Run.Format))
        return Fail(Run.DropPath + ": not a drop file this launcher knows (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF or " +
                    "CHAIN.TXT)");
    if (!ReadDropFile(error)) return Fail(error);
    if (!ParseDropFile(Run.Format, Run.Text, Run.Call, error)) return Fail(Run.DropPath + " " + error);
    Run.Node = node ? node : Run.Call.Node ? Run.Call.Node : 1;
    std::string line;
    if (!LineSetting(line, error)) return Fail(error);
    if (!MakeFolder(named, error)) return Fail(error);
    if (!MakeRecords(error)) {
        RemoveFolder();
        return Fail(error);
    }
    int code = RunDoor(line, doorArgs);
    if (Run.Format == DropFormat::DoorSys && !WriteBackDoorSys(error)) {
        Fail(error);
        if (code == 0) code = Failed;
    }
    RemoveFolder();
    return code;
}
