#include "platform/lines/SysopLog.h"

#include "platform/lines/LineSettings.h"

#include <cerrno>
#include <cstdarg>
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
    std::string Ident; // the name the system log was opened under (syslog keeps the pointer)
    bool SyslogOpen = false;
    int SocketFd = -1; // the datagram socket to DOOR_SYSLOG_SOCKET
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

const char* SocketPath() {
    const char* path = std::getenv("DOOR_SYSLOG_SOCKET");
    return path && *path ? path : nullptr;
}

// The system log is opened as soon as it is known to be the road, while the program still has descriptors to
// spare: the report that it has run out of them must still reach it.
void OpenSystemLog() {
    if (SocketPath()) {
        if (Log.SocketFd < 0) Log.SocketFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        return;
    }
    std::string ident = ProgramName();
    if (Log.SyslogOpen && ident == Log.Ident) return;
    Log.Ident = ident;
    openlog(Log.Ident.c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
    Log.SyslogOpen = true;
}

// RFC 3164's form, as syslog(3) sends it to /dev/log: "<priority>Mmm dd hh:mm:ss name[pid]: text".
void SendToSocket(int priority, const std::string& text) {
    const char* path = SocketPath();
    if (!path || Log.SocketFd < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) return;
    std::strcpy(address.sun_path, path);
    char stamp[32] = "";
    time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    std::string datagram = "<" + std::to_string(LOG_USER | priority) + ">" + stamp + " " + ProgramName() + "[" +
                           std::to_string(getpid()) + "]: " + text;
    sendto(Log.SocketFd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
}

void WriteToSystemLog(LogLevel level, std::string_view text) {
    OpenSystemLog();
    std::string line = Log.Node.empty() ? std::string() : "node " + Log.Node + ": ";
    line += text;
    if (line.size() > SystemLogLineCapacity) line.resize(SystemLogLineCapacity);
    int priority = level == LogLevel::Error ? LOG_ERR : LOG_NOTICE;
    if (SocketPath())
        SendToSocket(priority, line);
    else
        syslog(priority, "%s", line.c_str());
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
    if (Log.SyslogOpen) closelog();
    Log = SysopLogState{};
    LookAtStandardError();
}
