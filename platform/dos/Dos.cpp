#include "platform/dos/Dos.h"

#include "platform/core/Cp437.h"
#include "platform/core/Exit.h"
#include "platform/devices/Console.h"
#include "platform/frontends/Terminal.h"
#include "platform/lines/SysopLog.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

DosState Dos;

// A bad setting of the virtual PC ends the program before the door starts.

namespace {

constexpr RuntimeErrorName ErrorNames[] = {
    {FileNotFound, "file not found"},     {PathNotFound, "path not found"},   {TooManyOpenFiles, "too many open files"},
    {AccessDenied, "file access denied"}, {DiskReadError, "disk read error"}, {DiskWriteError, "disk write error"},
    {FileNotOpen, "file not open"},
};

// Enough of the node argument for any node number and a little more, for the tag of the error output.
constexpr size_t NodeTagCapacity = 8;

// Code page 437 text as UTF-8, for a log that is read on a Linux terminal.
std::string Utf8Of(std::string_view dos) {
    std::string out;
    for (char byte : dos) {
        if (static_cast<uint8_t>(byte) < 0x80)
            out += byte;
        else
            AppendUtf8(out, Cp437ToUnicode[static_cast<uint8_t>(byte)]);
    }
    return out;
}

// The program's name and its node argument, as the sysop's log tags its lines: the node as given, even one the
// door refuses, so that a log tells the runs apart; only its printable characters, and not beyond a node number's
// worth of them.
std::string TagProgram() {
    std::string program = Dos.Params.empty() ? std::string("door") : Dos.Params[0];
    return program.substr(program.rfind('/') + 1);
}

std::string TagNode() {
    std::string node;
    for (char c : ParamStr(1).substr(0, NodeTagCapacity))
        if (c > ' ' && c < 0x7F) node += c;
    return node;
}

// The log is told who writes to it before each report, since tests set the command line without a start.
void NameTheLog() {
    SysopLogIdentity(TagProgram(), TagNode());
}

} // namespace

std::span<const RuntimeErrorName> RuntimeErrorNames() {
    return ErrorNames;
}

std::string RuntimeErrorText(int error, std::string_view dosName) {
    const char* text = "I/O error";
    for (const RuntimeErrorName& e : ErrorNames)
        if (e.Error == error) text = e.Text;
    std::string line = "Runtime error " + std::to_string(error) + ": " + text;
    if (!dosName.empty()) line += " in " + std::string(dosName);
    return line;
}

void RuntimeError(int error, std::string_view dosName) {
    std::string line = RuntimeErrorText(error, dosName);
    ConsoleWriteLine(line);
    NameTheLog();
    SysopLog(LogLevel::Error, Utf8Of(line), true);
    Halt(error);
}

std::string ErrorOutputTag() {
    std::string program = TagProgram();
    std::string node = TagNode();
    return node.empty() ? program : program + " node " + node;
}

void ErrorOutput(std::string_view text) {
    if (TerminalActive()) return;
    NameTheLog();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        SysopLog(LogLevel::Error, Utf8Of(line), true);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

int ParamCount() {
    return Dos.Params.empty() ? 0 : static_cast<int>(Dos.Params.size()) - 1;
}

std::string ParamStr(int index) {
    if (index < 0 || index >= static_cast<int>(Dos.Params.size())) return {};
    return Dos.Params[static_cast<size_t>(index)];
}

std::string GetEnvironment(std::string_view name) {
    for (const auto& [key, value] : Dos.Environment)
        if (key == name) return value;
    return {};
}

void SetCommandLine(std::vector<std::string> arguments) {
    Dos.Params.clear();
    Dos.Params.push_back("WARDEN.EXE");
    for (std::string& a : arguments)
        Dos.Params.push_back(std::move(a));
}

void SetEnvironment(std::string_view name, std::string_view value) {
    for (auto& [key, old] : Dos.Environment)
        if (key == name) {
            old = value;
            return;
        }
    Dos.Environment.emplace_back(name, value);
}

void SetDrive(char letter, std::string_view hostFolder) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return;
    Dos.Drives[letter - 'A'] = hostFolder;
}

void DosReset() {
    for (int handle : Dos.OpenHandles)
        close(handle);
    Dos = DosState{};
}

void DosStart(int argc, char** argv) {
    DosReset();
    for (int i = 0; i < argc; ++i)
        Dos.Params.emplace_back(argv[i]);
    NameTheLog();
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        Dos.Environment.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    // DOOR_DRIVE_C=/srv/bbs gives drive C; the folder is taken as an absolute path now, so that a later change of
    // the current folder cannot move a drive.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string name = std::string("DOOR_DRIVE_") + letter;
        const char* value = std::getenv(name.c_str());
        if (!value || !*value) continue;
        struct stat st;
        if (stat(value, &st) != 0 || !S_ISDIR(st.st_mode)) {
            SysopLogf(LogLevel::Error, "%s=%s: not a folder (drive %c: must map to an existing host folder)",
                      name.c_str(), value, letter);
            Halt(BadSettingExitCode);
        }
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::absolute(value, ec);
        std::string hostFolder = ec ? std::string(value) : folder.string();
        SetDrive(letter, hostFolder);
        // Drive C holds the BBS: a machine without a system log keeps the sysop's lines there.
        if (letter == 'C') SysopLogFileFolder(hostFolder);
    }
}
