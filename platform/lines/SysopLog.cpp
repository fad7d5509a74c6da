#include "platform/lines/SysopLog.h"

#include "platform/lines/LineSettings.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int StandardInput = 0, StandardOutput = 1, StandardError = 2;
// A line for the system log is cut here: a syslog datagram of more is refused or cut by the receiver anyway.
constexpr size_t SystemLogLineCapacity = 1024;

// What a descriptor is open on, told apart by device and inode: the descriptors an inetd made from one socket
// with dup2 are one file, as are two opens of one terminal.
struct FileId {
    bool Open = false;
    dev_t Device = 0;
    ino_t Inode = 0;
};

FileId Identify(int fd) {
    struct stat st {};
    if (fcntl(fd, F_GETFD) < 0 || fstat(fd, &st) != 0) return {};
    return FileId{true, st.st_dev, st.st_ino};
}

bool Same(const FileId& a, const FileId& b) {
    return a.Open && b.Open && a.Device == b.Device && a.Inode == b.Inode;
}

struct SysopLogState {
    FileId StandardError;
    std::vector<FileId> CallerFiles;
    bool SettingsRead = false; // the descriptors that DOOR_COMn's fd: lines name are among CallerFiles
    std::string Program, Node;
    int SocketFd = -1;    // the datagram socket to the system log
    uint64_t Dropped = 0; // lines the system log could not take, not yet told
    int SystemLogErrno = 0;
    std::string DefaultFile; // the log file's place without DOOR_LOG_FILE
    bool FileTried = false;
    int FileFd = -1;
};
SysopLogState Log;

// Standard error as the program found it, looked at before anything of the program opens a descriptor: one that
// was closed would otherwise be taken by the first file opened, and the log would write into that file.
void LookAtStandardError() {
    Log.StandardError = Identify(StandardError);
}
[[maybe_unused]] const bool LookedAtStart = (LookAtStandardError(), true);

std::string ProgramName() {
    if (!Log.Program.empty()) return Log.Program;
    return program_invocation_short_name ? program_invocation_short_name : "door";
}

// The inherited descriptors that the fd: lines will take: a message written before the lines come up (a bad
// setting, the console's notice) must not reach the caller either.
void ReadLineSettings() {
    if (Log.SettingsRead) return;
    Log.SettingsRead = true;
    for (int com = 1; com <= ComPortCount; ++com) {
        std::string name = "DOOR_COM" + std::to_string(com);
        const char* value = std::getenv(name.c_str());
        if (!value || !*value) continue;
        ComSetting s;
        std::string error;
        if (!ParseComSetting(com, value, s, error) || s.Kind != LineKind::Fd) continue;
        Log.CallerFiles.push_back(Identify(s.Fd));
        if (s.Fd == StandardInput) Log.CallerFiles.push_back(Identify(StandardOutput));
    }
}

bool IsCallers(const FileId& file) {
    ReadLineSettings();
    for (const FileId& f : Log.CallerFiles)
        if (Same(f, file)) return true;
    return false;
}

bool ToSystemLog() {
    return !Log.StandardError.Open || IsCallers(Log.StandardError);
}

// The system log's socket: syslog(3)'s own, unless DOOR_SYSLOG_SOCKET names another.
std::string SocketPath() {
    const char* path = std::getenv("DOOR_SYSLOG_SOCKET");
    return path && *path ? path : "/dev/log";
}

// The system log is opened as soon as it is known to be the road, while the program still has descriptors to
// spare: the report that it has run out of them must still reach it. The socket never blocks: a system log that
// takes no lines now (a stalled reader, a flood from other users) must not hold the caller.
void OpenSystemLog() {
    if (Log.SocketFd < 0) Log.SocketFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

// RFC 3164's form, as syslog(3) sends it: "Mmm dd hh:mm:ss name[pid]: text", after "<priority>" in a datagram.
std::string Stamped(const std::string& text) {
    char stamp[32] = "";
    time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    return stamp + (" " + ProgramName()) + "[" + std::to_string(getpid()) + "]: " + text;
}

enum class Taken { Yes, Full, NoSystemLog };

Taken SendToSystemLog(int priority, const std::string& text) {
    std::string path = SocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (Log.SocketFd < 0 || path.size() >= sizeof address.sun_path) return Taken::NoSystemLog;
    path.copy(address.sun_path, path.size());
    std::string datagram = "<" + std::to_string(LOG_USER | priority) + ">" + Stamped(text);
    for (;;) {
        if (sendto(Log.SocketFd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&address), sizeof address) >= 0)
            return Taken::Yes;
        if (errno == EINTR) continue;
        Log.SystemLogErrno = errno;
        // A full queue is a log that is there but busy; anything else (no socket, nobody reading it, not a
        // datagram socket, not ours to write) is a machine without a system log.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? Taken::Full : Taken::NoSystemLog;
    }
}

// A machine without a system log (no syslog daemon, no journal: a container, a minimal install) keeps the lines
// in the log file instead: DOOR_LOG_FILE, or warden.log in drive C's folder, which the first line there explains.
void WriteToLogFile(const std::string& text) {
    if (Log.FileFd < 0 && !Log.FileTried) {
        Log.FileTried = true;
        const char* setting = std::getenv("DOOR_LOG_FILE");
        std::string path = setting && *setting ? std::string(setting) : Log.DefaultFile;
        if (!path.empty())
            Log.FileFd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0640);
        if (Log.FileFd >= 0) {
            std::string why = Stamped("the system log at " + SocketPath() + " takes no lines (" +
                                      std::strerror(Log.SystemLogErrno) + "): the sysop's lines are written here\n");
            ssize_t n = write(Log.FileFd, why.data(), why.size());
            (void)n;
        }
    }
    if (Log.FileFd < 0) return;
    std::string line = Stamped(text) + "\n";
    // One write of one line: doors of other nodes append to the same file.
    ssize_t n = write(Log.FileFd, line.data(), line.size());
    (void)n;
}

// One line to the system log, or where it goes without one. A line the log cannot take now is dropped and
// counted, and the count goes first once the log takes lines again.
void Deliver(int priority, const std::string& text) {
    if (Log.Dropped > 0) {
        std::string count = (Log.Node.empty() ? std::string() : "node " + Log.Node + ": ") +
                            std::to_string(Log.Dropped) + (Log.Dropped == 1 ? " line" : " lines") +
                            " for the sysop dropped: the system log's queue was full";
        Taken t = SendToSystemLog(LOG_NOTICE, count);
        if (t == Taken::Full) {
            ++Log.Dropped;
            return;
        }
        if (t == Taken::NoSystemLog) WriteToLogFile(count);
        Log.Dropped = 0;
    }
    Taken t = SendToSystemLog(priority, text);
    if (t == Taken::Full) ++Log.Dropped;
    if (t == Taken::NoSystemLog) WriteToLogFile(text);
}

void WriteToSystemLog(LogLevel level, std::string_view text) {
    OpenSystemLog();
    std::string line = Log.Node.empty() ? std::string() : "node " + Log.Node + ": ";
    line += text;
    if (line.size() > SystemLogLineCapacity) line.resize(SystemLogLineCapacity);
    Deliver(level == LogLevel::Error ? LOG_ERR : LOG_NOTICE, line);
}

} // namespace

void SysopLog(LogLevel level, std::string_view text, bool tagged) {
    if (ToSystemLog()) {
        WriteToSystemLog(level, text);
        return;
    }
    std::string line;
    if (tagged) line = ProgramName() + (Log.Node.empty() ? "" : " node " + Log.Node) + ": ";
    line.append(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void SysopLogf(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    SysopLog(level, text);
}

void SysopLogIdentity(std::string_view program, std::string_view node) {
    Log.Program = program;
    Log.Node = node;
    if (ToSystemLog()) OpenSystemLog();
}

void SysopLogFileFolder(std::string_view folder) {
    Log.DefaultFile = std::string(folder) + "/warden.log";
}

void SysopLogCallerDescriptor(int fd) {
    Log.CallerFiles.push_back(Identify(fd));
    if (ToSystemLog()) OpenSystemLog();
}

bool IsCallersDescriptor(int fd) {
    return IsCallers(Identify(fd));
}

bool SysopLogToSystemLog() {
    return ToSystemLog();
}

void SysopLogReset() {
    if (Log.SocketFd >= 0) close(Log.SocketFd);
    if (Log.FileFd >= 0) close(Log.FileFd);
    Log = SysopLogState{};
    LookAtStandardError();
}
