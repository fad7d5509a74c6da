#include "tests/support/Emulator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The ELF machine of an executable file (its e_machine, at byte 18, in the file's own byte order: little-endian
// on every processor this is built for), or 0 when the file is no ELF program.
uint16_t ElfMachine(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char header[20] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') return 0;
    return static_cast<uint16_t>(header[18] | header[19] << 8);
}

std::string SelfPath() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

// A name without a slash is looked up on PATH, as execvp looks it up.
std::string Located(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

const std::vector<std::string>& Emulator() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> split;
        std::stringstream line(WARDEN_EMULATOR);
        for (std::string word; line >> word;)
            split.push_back(word);
        return split;
    }();
    return words;
}

std::vector<std::string> UnderEmulator(std::vector<std::string> argv) {
    if (Emulator().empty() || argv.empty()) return argv;
    static const uint16_t own = ElfMachine(SelfPath());
    if (own == 0) return argv;
    // A program of the build started through one of this machine's runners (as another user, with other limits)
    // is the runner's command: the emulator goes in front of it, after the runner's own words.
    static const std::set<std::string> runners = {"setpriv", "prlimit", "env", "timeout", "nice", "setsid"};
    size_t at = 0;
    if (runners.count(std::filesystem::path(argv[0]).filename().string()) != 0) {
        for (at = 1; at < argv.size() && ElfMachine(Located(argv[at])) != own; ++at)
            if (argv[at] == Emulator()[0]) return argv;
        if (at == argv.size()) return argv;
    }
    if (argv[at] == "/proc/self/exe") argv[at] = SelfPath();
    if (ElfMachine(Located(argv[at])) != own) return argv;
    argv.insert(argv.begin() + static_cast<std::ptrdiff_t>(at), Emulator().begin(), Emulator().end());
    return argv;
}

std::string ShellProgram(const std::string& program) {
    std::string words;
    for (const std::string& word : UnderEmulator({program}))
        words += (words.empty() ? "" : " ") + Quoted(word);
    return words;
}

std::string RunnableProgram(const std::string& program) {
    if (UnderEmulator({program}).size() == 1) return program;
    static std::string folder;
    static std::map<std::string, std::string> made;
    if (auto found = made.find(program); found != made.end()) return found->second;
    if (folder.empty()) {
        char pattern[] = "/tmp/warden-test-emulated-XXXXXX";
        if (!mkdtemp(pattern)) return program;
        folder = pattern;
        // A supervisor may start the program as another user.
        chmod(pattern, 0755);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    // The script keeps the program's own name, which some programs show in their messages.
    std::string dir = folder + "/" + std::to_string(made.size());
    std::filesystem::create_directories(dir);
    std::string script = dir + "/" + std::filesystem::path(program).filename().string();
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nexec " << ShellProgram(program) << " \"$@\"\n";
    }
    chmod(script.c_str(), 0755);
    made[program] = script;
    return script;
}

std::string RunningProgram(pid_t pid) {
    std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink(proc + "/exe", ec).string();
    if (Emulator().empty() || exe != std::filesystem::weakly_canonical(Emulator()[0], ec).string()) return exe;
    std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(cmdline, word, '\0');)
        words.push_back(word);
    return words.size() > Emulator().size() ? words[Emulator().size()] : exe;
}
