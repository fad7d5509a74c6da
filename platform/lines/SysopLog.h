// The sysop's log: the one road of every line the virtual PC and the door kit write for the sysop (a bad setting,
// what a line is doing, a start-up failure, a runtime error, the console's notices).
//
// It is standard error, where a BBS keeps a door's output or a service manager its log, unless standard error is
// the caller's own line or is not open. An inetd (and a systemd socket unit) hands the door the caller's socket as
// descriptors 0, 1 and 2: a line written there would land on the caller's screen. Such lines go to the system log
// instead (syslog's socket /dev/log: the journal, or a syslog daemon), under the program's name with its process
// id, the node in the text. DOOR_SYSLOG_SOCKET names a Unix datagram socket to send them to in place of /dev/log,
// for a private syslog and for tests.
//
// The system log never holds the door: a line it cannot take now (its queue is full) is dropped and counted, and
// the count is logged once it takes lines again. A machine with no system log at all (nothing at /dev/log) gets
// the lines in a file: DOOR_LOG_FILE, or warden.log in drive C's folder.
#pragma once

#include <string_view>

enum class LogLevel : unsigned char { Notice, Error };

// One line. On standard error it stands as given, or after the tag ("warden node 1: ") when tagged; in the system
// log always after "node 1: " (nothing when the node is not known), under the program's name.
void SysopLog(LogLevel level, std::string_view text, bool tagged = false);
// The same from a printf format.
[[gnu::format(printf, 2, 3)]] void SysopLogf(LogLevel level, const char* format, ...);

// The program's name and node argument as the program was started, for the tags.
void SysopLogIdentity(std::string_view program, std::string_view node);
// The folder of the log file when DOOR_LOG_FILE names none: the BBS's drive C.
void SysopLogFileFolder(std::string_view folder);
// A host descriptor of a caller's line: a standard error that is the same socket, pipe or terminal is not the log.
void SysopLogCallerDescriptor(int fd);
// Whether fd is open on a caller's line (the same socket, pipe or terminal as an fd: line's descriptor).
bool IsCallersDescriptor(int fd);
// Whether the sysop's lines go to the system log rather than to standard error.
bool SysopLogToSystemLog();

// Tests: forgets the identity and the caller's descriptors, and looks at standard error anew.
void SysopLogReset();
