// warden-run: the door command a Linux BBS runs. It reads the BBS's drop file, makes the node's two records
// (CONFIG.<node> and TWDOOR.<node>) in a private BBS folder, sets the caller's line from the drop file, runs the
// door on them and gives back the door's exit code.
//
//   warden-run [--bbs FOLDER] [--node N] [--line SETTING] [--name real|alias] DROPFILE [DOOR [ARGS...]]
//
// DOOR is the holding screen "warden" unless given; a name without a slash is looked for beside warden-run, then
// on PATH. The door is started as DOOR NODE ARGS... with SYSTEM and DOOR_DRIVE_C naming the records' folder and
// DOOR_COM1 the caller's line:
//   --line SETTING, for any call but a local one  SETTING, as WARDEN_RUN_COMn takes it
//   a telnet caller (DOOR32.SYS comm type 2)      fd:HANDLE,telnet, the socket the BBS handed down (a handle of
//                                                 -1, no socket, needs --line)
//   a COM port n (the other formats, type 1)      the sysop's WARDEN_RUN_COMn: a device (/dev/ttyS0, as tty:) or
//                                                 any DOOR_COMn setting, such as fd:0,telnet
//   local                                         no line; the drop file says LocalMode=1
// WARDEN_RUN_OPTIONS adds line options (utf8, vt, ...) to the caller's line. --name alias shows the caller by the
// alias the drop file carries (the formats' rows say where) instead of the real name.
//
// The node is the drop file's where it names one (the node the BBS meant), else --node, else 1. The records go
// to a new folder of mode 0700 under TMPDIR, warden-run.<pid>.XXXXXX, removed when the door ends (after a signal
// too), or to the FOLDER given, where they are kept (made, mode 0700, when it is not there); a folder of a
// warden-run that was killed outright is removed at the next start. SIGHUP, the BBS's word that the caller has
// hung up, is caught from the first moment and passed to the door, which ends as on a lost carrier. The door ends when
// warden-run does, however it ends. At the end a DOOR.SYS gets the time the door left in its lines 18 and 19, every
// other byte as the BBS wrote it, in the very file that was read; nothing is written to the other formats. A drop file
// that cannot be read is reported with its name and line, exit code 1. The reading, the records and the write-back are
// the kit's (door/BbsDropFiles.h).
#include "door/BbsDropFiles.h"
#include "platform/lines/LineSettings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Failed = 1;
constexpr int ExecFailed = 127;
constexpr int SignalBase = 128;

constexpr char UsageText[] =
    "usage: warden-run [--bbs FOLDER] [--node N] [--line SETTING] [--name real|alias] DROPFILE [DOOR [ARGS...]]\n";
constexpr char HelpFormats[] = "Runs a door for the caller of a BBS's drop file (%s).\n";
constexpr char HelpText[] =
    "\n"
    "  --bbs FOLDER    make the node's records in FOLDER and keep them; FOLDER is made (mode 0700) when it is\n"
    "                  not there, in a folder that must exist (default: a private folder under TMPDIR)\n"
    "  --node N        the node, 1 to 255, for a drop file that names none (default 1)\n"
    "  --line SETTING  the caller's line, for any call the drop file does not say is local: a device such as\n"
    "                  /dev/ttyS0 or a DOOR_COMn setting such as connect:127.0.0.1:PORT (default: the drop\n"
    "                  file's socket, or WARDEN_RUN_COMn for its COM port n)\n"
    "  --name real|alias  the name the door shows: the real name (default) or the alias, where the drop file\n"
    "                  has one (%s)\n"
    "  DOOR [ARGS]     the door to run as DOOR NODE ARGS... (default: warden, the holding screen)\n"
    "  --help          this text\n"
    "  --version       the program's version\n"
    "\n"
    "A COM port n of the drop file is the line WARDEN_RUN_COMn names (a device, or a DOOR_COMn setting);\n"
    "WARDEN_RUN_OPTIONS adds line options. SIGHUP is the caller's hang-up: the door ends as on a lost carrier.\n"
    "The door's exit code is warden-run's; 1 for a drop file it cannot use.\n";

// The private folders' names: the owner's process id between the prefix and mkdtemp's six characters.
constexpr char FolderPrefix[] = "warden-run.";
constexpr size_t TempSuffix = 6;
// A private folder holds BBS/NODEn and two records; anything deeper was not made by warden-run and is left.
constexpr int MaxFolderDepth = 8;

struct RunState {
    BbsDropFile Drop;
    int Node = 0;
    std::string Folder; // the host folder that is drive C:
    bool Temporary = false;
    std::string Line;   // --line, or empty
    bool Alias = false; // --name alias
};
RunState Run;

volatile sig_atomic_t ChildPid = 0;
volatile sig_atomic_t PendingSignal = 0;

int Fail(const std::string& message) {
    std::fprintf(stderr, "warden-run: %s\n", message.c_str());
    return Failed;
}

int Usage() {
    std::fputs(UsageText, stderr);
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
    // A BBS that held the hang-up back until its door could take it lets it in now.
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &hangUp, nullptr);
}

// A device path is a tty line; anything else is a DOOR_COMn setting as it stands.
std::string AsSetting(const std::string& mapped) {
    return mapped[0] == '/' ? "tty:" + mapped : mapped;
}

// The caller's line as the drop file gives it: the socket the BBS handed down, or the sysop's line for its COM port.
bool DropFileLine(std::string& setting, std::string& error) {
    const BbsCall& c = Run.Drop.Call;
    const std::string& path = Run.Drop.File.Path;
    switch (c.Comm) {
    case CommType::Local: return true;
    case CommType::Telnet:
        if (c.Port == NoSocketHandedDown) {
            error = path + " line 2: the socket handle is -1: the BBS hands no socket down. Give the door its line " +
                    "with --line (such as --line connect:127.0.0.1:PORT where the BBS listens for the door), or " +
                    "have the BBS write DOOR.SYS or DORINFO1.DEF with a COM port and set WARDEN_RUN_COM<n> to its line";
            return false;
        }
        // The socket must be one this process holds; a number that names nothing is a drop file that lies.
        if (fcntl(c.Port, F_GETFD) < 0) {
            error = path + " line 2: the socket handle " + std::to_string(c.Port) +
                    " is not a descriptor the BBS handed down";
            return false;
        }
        setting = "fd:" + std::to_string(c.Port) + ",telnet";
        break;
    case CommType::Serial: {
        std::string name = "WARDEN_RUN_COM" + std::to_string(c.Port);
        const char* mapped = std::getenv(name.c_str());
        if (!mapped || !*mapped) {
            error = path + " names COM" + std::to_string(c.Port) + ": set " + name +
                    " to its line (a device such as /dev/ttyS0, or a setting such as fd:0,telnet), or give --line";
            return false;
        }
        setting = AsSetting(mapped);
        break;
    }
    }
    return true;
}

// The caller's line as a DOOR_COM1 setting: none for a local caller, else --line where the BBS gave it on the
// command line, else the drop file's; WARDEN_RUN_OPTIONS after it.
bool LineSetting(std::string& setting, std::string& error) {
    setting.clear();
    if (Run.Drop.Call.Comm == CommType::Local) return true;
    if (!Run.Line.empty())
        setting = AsSetting(Run.Line);
    else if (!DropFileLine(setting, error))
        return false;
    const char* options = std::getenv("WARDEN_RUN_OPTIONS");
    if (options && *options) setting += std::string(",") + options;
    return true;
}

// Removes the folder name in parent and everything in it, never following a link: a link inside is removed as
// the link it is. A folder that is not this user's, or deeper than warden-run makes, is left.
bool RemoveTree(int parent, const char* name, int depth) {
    if (depth > MaxFolderDepth) return false;
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        if (fd >= 0) close(fd);
        return false;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool emptied = true;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat entry {};
        if (fstatat(fd, e->d_name, &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(entry.st_mode))
            emptied = RemoveTree(fd, e->d_name, depth + 1) && emptied;
        else if (unlinkat(fd, e->d_name, 0) != 0)
            emptied = false;
    }
    closedir(dir);
    return emptied && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

std::string TempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp == '/' ? tmp : "/tmp";
}

// The process id in a private folder's name, warden-run.<pid>.XXXXXX; 0 for any other name.
pid_t OwnerOf(std::string_view name) {
    constexpr size_t prefix = sizeof FolderPrefix - 1;
    if (name.size() < prefix + 2 + TempSuffix || name.substr(0, prefix) != FolderPrefix) return 0;
    std::string_view digits = name.substr(prefix, name.size() - prefix - TempSuffix - 1);
    if (name[name.size() - TempSuffix - 1] != '.' || digits.empty() || digits.size() > 9) return 0;
    pid_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// The private folders that warden-runs of this user left when they were killed outright (SIGKILL, a power cut):
// each names its owner, and one whose owner no longer lives is removed.
void RemoveStaleFolders() {
    int root = open(TempRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return;
    DIR* dir = fdopendir(root);
    if (!dir) {
        close(root);
        return;
    }
    std::vector<std::string> stale;
    while (dirent* e = readdir(dir)) {
        pid_t owner = OwnerOf(e->d_name);
        struct stat st {};
        if (owner <= 0 || owner == getpid()) continue;
        if (fstatat(root, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(e->d_name);
    }
    for (const std::string& name : stale)
        RemoveTree(root, name.c_str(), 0);
    closedir(dir);
}

std::string NodeText() {
    return std::to_string(Run.Node);
}

// The sysop's --bbs FOLDER: used as it is when it is there, else made as the private folder is (mode 0700), in a
// folder that must exist; it is kept either way.
bool UseNamedFolder(const std::string& named, std::string& error) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(named, ec);
    if (!ec && mkdir(absolute.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "--bbs " + named + ": cannot be made: " + std::strerror(errno) +
                (errno == ENOENT ? " (the folder it goes in must exist)" : "");
        return false;
    }
    if (ec || !std::filesystem::is_directory(absolute, ec)) {
        error = "--bbs " + named + ": not a folder";
        return false;
    }
    Run.Folder = absolute.string();
    return true;
}

bool MakeFolder(const std::string& named, std::string& error) {
    if (!named.empty()) return UseNamedFolder(named, error);
    std::string pattern =
        TempRoot() + "/" + FolderPrefix + std::to_string(getpid()) + "." + std::string(TempSuffix, 'X');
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
    RemoveTree(AT_FDCWD, Run.Folder.c_str(), 0);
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
    // A hang-up that came before the door is still the door's to end on: it starts and is told at once, and
    // writes its records back as after any lost carrier. Any other signal ends the run before the door starts.
    if (PendingSignal && PendingSignal != SIGHUP) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return SignalBase + PendingSignal;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The door ends when warden-run does, even when warden-run is killed outright and cannot pass a signal on:
        // a headless door would otherwise hold its node for ever. A warden-run that died before the request was
        // made has left this process to another parent already; it then ends at once.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(SignalBase + SIGTERM);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int signo : PassedSignals)
            sigaction(signo, &dfl, nullptr);
        // SIGHUP stays held through the exec: the door catches it before its own first step and lets it in then,
        // so that one passed on in between does not end it before it can write its records.
        sigset_t held = before;
        sigaddset(&held, SIGHUP);
        sigprocmask(SIG_SETMASK, &held, nullptr);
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
    if (PendingSignal == SIGHUP) kill(pid, SIGHUP);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return Fail(std::string("lost the door: ") + std::strerror(errno));
    ChildPid = 0;
    return ExitCodeOf(status);
}

} // namespace

int main(int argc, char** argv) {
    // Before anything else: a BBS may signal the hang-up within milliseconds of starting its door.
    CatchSignals();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string named;
    int node = 0;
    size_t at = 0;
    while (at < args.size() && args[at].rfind("--", 0) == 0) {
        if (args[at] == "--help") {
            std::fputs(UsageText, stdout);
            std::printf(HelpFormats, DropFormatNames(true).c_str());
            std::printf(HelpText, DropNameLines(true).c_str());
            return 0;
        }
        if (args[at] == "--version") {
            std::printf("warden-run (Warden door kit) %s\n", WARDEN_VERSION);
            return 0;
        }
        if (args[at] == "--bbs" && at + 1 < args.size()) {
            named = args[at + 1];
        } else if (args[at] == "--line" && at + 1 < args.size()) {
            // Checked as the door will take it, so that a mistake is told before anything runs.
            ComSetting checked;
            std::string why;
            Run.Line = args[at + 1];
            if (Run.Line.empty() || !ParseComSetting(1, AsSetting(Run.Line), checked, why))
                return Fail("--line " + Run.Line + ": " + (Run.Line.empty() ? "no line given" : why));
        } else if (args[at] == "--name" && at + 1 < args.size()) {
            if (args[at + 1] != "real" && args[at + 1] != "alias") return Fail("--name takes real or alias");
            Run.Alias = args[at + 1] == "alias";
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
    std::string path = args[at++];
    std::vector<std::string> doorArgs(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    if (doorArgs.empty()) doorArgs.push_back("warden");
    RemoveStaleFolders();

    std::string error;
    DropFormat format;
    if (!FormatOfName(path, format))
        return Fail(path + ": not a drop file this launcher knows (" + DropFormatNames() + ")");
    if (!ReadBbsDropFile(path, Run.Drop, error)) return Fail(error);
    if (Run.Alias && !UseAliasAsName(Run.Drop.Call, error)) return Fail(path + " " + error);
    // The drop file's node is the one the BBS meant; --node serves the formats that carry none.
    Run.Node = Run.Drop.Call.Node ? Run.Drop.Call.Node : node ? node : 1;
    std::string line;
    if (!LineSetting(line, error)) return Fail(error);
    if (!MakeFolder(named, error)) return Fail(error);
    if (!MakeNodeFolder(Run.Folder, Run.Node, Run.Drop.Call, error)) {
        RemoveFolder();
        return Fail(error);
    }
    int code = RunDoor(line, doorArgs);
    if (!WriteBackBbsDropFile(Run.Drop, Run.Folder, Run.Node, error)) {
        Fail(error);
        if (code == 0) code = Failed;
    }
    RemoveFolder();
    return code;
}
