// DOS on the virtual PC: the command line, the environment, files and paths, and the runtime's I/O error report.
//
// Paths are DOS paths (C:\BBS\NODE1) or host paths (/srv/bbs); both separators work and a run of them counts as
// one. A drive letter maps to a host folder through DOOR_DRIVE_<letter>; names match host entries without regard
// to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The runtime's I/O error report: a line naming the error and the DOS file name on the sysop's screen and on
// standard error, then the end of the program with the error number as its exit code.
[[noreturn]] void RuntimeError(int error, std::string_view dosName);

int ParamCount();
std::string ParamStr(int index); // 0 is the program's name
std::string GetEnvironment(std::string_view name);

// A text file for writing, as the capture file is.
struct TextFile {
    int Handle = -1;
    bool Open = false;
    std::string Name; // the DOS name it was bound to
};

void AssignText(TextFile& file, std::string_view dosName);
void RewriteText(TextFile& file);          // create or truncate
void AppendText(TextFile& file);           // open for appending; a Ctrl-Z in the last 128 bytes cuts the file there
void WriteText(TextFile& file, std::string_view text);
void CloseText(TextFile& file);

// Power-on state for tests: no command line, the host environment, no drive mappings read yet.
void DosReset();
// Takes the program's command line and the environment for a real run.
void DosStart(int argc, char** argv);
