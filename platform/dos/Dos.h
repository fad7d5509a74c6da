// DOS on the virtual PC: the command line, the environment, files and paths, and the runtime's I/O error report.
//
// Paths are DOS paths (C:\BBS\NODE1) or host paths (/srv/bbs); both separators work and a run of them counts as
// one. A drive letter maps to a host folder through DOOR_DRIVE_<letter>; a drive with no folder fails as path not
// found. A path that begins with a separator starts at the host's root, any other path without a drive at the
// host's current folder. Each name is matched against the folder's entries without regard to case, since DOS
// names are upper-case and a sysop's Linux files may not be; a new file keeps the case it was written in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// DOS error numbers, as the runtime reports them.
enum DosError : int {
    FileNotFound = 2,
    PathNotFound = 3,
    TooManyOpenFiles = 4,
    AccessDenied = 5,
    DiskReadError = 100,
    DiskWriteError = 101,
    FileNotOpen = 103,
};

// Open modes of DOS function 3Dh: the access in bits 0-2, the sharing mode in bits 4-6. The host has no sharing
// modes; the access still decides whether a read-only file opens.
constexpr uint8_t OpenReadWrite = 0x02;
constexpr uint8_t OpenDenyNone = 0x40;

struct DosState {
    std::vector<std::string> Params;                              // [0] is the program's name
    std::vector<std::pair<std::string, std::string>> Environment; // the program's copy, as DOS hands one over
    std::string Drives[26];                                       // host folder of drive A to Z; empty: none
    std::vector<int> OpenHandles;                                 // closed by DosReset, so tests start clean
};
extern DosState Dos;

// The runtime's error numbers with their names, as its report writes them ("file not found").
struct RuntimeErrorName {
    int Error;
    const char* Text;
};
std::span<const RuntimeErrorName> RuntimeErrorNames();

// The runtime's I/O error report: a line naming the error and the DOS file name on the sysop's screen and in the
// sysop's log (tagged as ErrorOutput tags it), then the end of the program with the error number as its exit code.
[[noreturn]] void RuntimeError(int error, std::string_view dosName);
// The line the report shows, as "Runtime error 100: disk read error in C:\BBS\NODE1\TWDOOR.1".
std::string RuntimeErrorText(int error, std::string_view dosName);

// DOS's standard error device as a BBS's log sees it: each line of the text in the sysop's log
// (platform/lines/SysopLog.h: standard error, or the system log where standard error is the caller's line),
// tagged with the program and its node argument ("warden node 7: "), code page 437 shown as UTF-8, CR LF as a
// line end. Only while no terminal shows the console: with one, the text already stands on the sysop's screen,
// and standard error is that same terminal.
void ErrorOutput(std::string_view text);
// The tag of ErrorOutput's lines, without the colon.
std::string ErrorOutputTag();

int ParamCount();
std::string ParamStr(int index); // 0 is the program's name
std::string GetEnvironment(std::string_view name);

// Tests: the arguments after the program's name, a variable of the environment, a drive's host folder.
void SetCommandLine(std::vector<std::string> arguments);
void SetEnvironment(std::string_view name, std::string_view value);
void SetDrive(char letter, std::string_view hostFolder);

// The host path a DOS name stands for; 0, PathNotFound when a folder on the way is missing, or TooManyOpenFiles
// when the program has no descriptor left to read a folder with. The last name
// keeps the case written when no entry matches it, so that a new file can be made under it. "." stays where it
// is and ".." goes up one folder, never above a drive's folder or the host's root ("C:\.." is "C:\").
int ResolvePath(std::string_view dosName, std::string& hostPath);
// The same as the folder the path starts from (a drive's folder, the host's root or current folder) and the
// entries below it, one name per step, "." and ".." already taken.
int ResolvePathSteps(std::string_view dosName, std::string& base, std::vector<std::string>& entries);

// The attribute query: true for a regular file only; a folder, a device or a missing name is false. A name that
// cannot be looked up for want of descriptors is the runtime error 4 (too many open files).
bool IsRegularFile(std::string_view dosName);

// A file of fixed-size records, as the BBS's node files are.
struct RecordFile {
    int Handle = -1;
    bool Open = false;
    uint32_t RecordSize = 0;
    std::string Name; // the DOS name it was bound to
};

void AssignFile(RecordFile& file, std::string_view dosName);
void ResetFile(RecordFile& file, uint32_t recordSize, uint8_t openMode); // opens an existing file
void RewriteFile(RecordFile& file, uint32_t recordSize);                 // create or truncate
void ReadRecord(RecordFile& file, void* record);                         // a short record is a disk read error
void WriteRecord(RecordFile& file, const void* record);
void CloseFile(RecordFile& file);

// Replaces the file with size bytes as one step: they go to a new file in the same folder, which then takes the
// old one's place and permissions, so a write that fails (a full disk) leaves the old file whole. Where the file
// cannot be replaced without being parted from what else sees it (it has other hard links, it is a mount point of
// its own, its folder takes no new file) it is written over where it is instead, without being emptied first,
// and cut to size bytes. A read-only file is refused as DOS refuses to truncate it.
void ReplaceFile(std::string_view dosName, const void* data, size_t size);

// A text file for writing, as the capture file is. It is opened through no symbolic link below the folder its
// path starts from (a drive's folder): a link on the way is a missing path, a link in its place is refused.
struct TextFile {
    int Handle = -1;
    bool Open = false;
    std::string Name; // the DOS name it was bound to
};

void AssignText(TextFile& file, std::string_view dosName);
void RewriteText(TextFile& file); // create or truncate
void AppendText(TextFile& file);  // open for appending; a Ctrl-Z in the last 128 bytes cuts the file there
void WriteText(TextFile& file, std::string_view text);
void CloseText(TextFile& file);

// Power-on state for tests: no command line, an empty environment, no drives, every file closed.
void DosReset();
// Takes the program's command line, the environment and the drive settings for a real run; a drive setting that
// names no folder is reported in the sysop's log and ends the program.
void DosStart(int argc, char** argv);
