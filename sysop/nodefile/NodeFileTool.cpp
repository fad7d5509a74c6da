// nodefile: creates, shows and edits the BBS's node records, CONFIG.<node> and TWDOOR.<node>.
//
//   nodefile show FILE                          every field the door reads, as JSON
//   nodefile new [--force] config|drop FILE [FIELD=VALUE...]
//                                               a record from the defaults and the given fields; an existing FILE
//                                               is replaced only with --force
//   nodefile set FILE FIELD=VALUE...            changes the fields in place, every other byte stays
//
// The kind of an existing file comes from its size. Texts are code page 437 in the files and UTF-8 here. Any bad
// value, unknown field or file of the wrong size is reported and the file is left as it was.
#include "platform/dos/HostFiles.h"
#include "sysop/nodefile/NodeFileEdit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Failed = 1;
constexpr int BadUsage = 2;

struct Default {
    const char* Field;
    const char* Value;
};

// A record that the door starts on as it is: the status bar in white on blue, a local caller with an hour.
constexpr Default ConfigDefaults[] = {
    {"ComPortNumber", "1"}, {"StatusFore", "15"}, {"StatusBack", "1"}, {"StatusAltFore", "14"}};
constexpr Default DropDefaults[] = {
    {"SecondsLeft", "3600"}, {"Emulation", "ANS"}, {"StatusBarOn", "1"}, {"LocalMode", "1"}};

int Fail(const std::string& message) {
    std::fprintf(stderr, "nodefile: %s\n", message.c_str());
    return Failed;
}

int Usage() {
    std::fprintf(stderr, "usage: nodefile show FILE\n"
                         "       nodefile new [--force] config|drop FILE [FIELD=VALUE...]\n"
                         "       nodefile set FILE FIELD=VALUE...\n");
    return BadUsage;
}

// The reason of the last failed system call, for "cannot be read: No such file or directory".
std::string Reason() {
    return std::strerror(errno);
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.bad()) return true;
    }
    error = path + ": cannot be read: " + (errno ? Reason() : std::string("read error"));
    return false;
}

// Writes the record; a new one only where no file is yet, unless the caller asked to replace it.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, bool replace, std::string& error) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
    int fd = open(path.c_str(), flags, 0666);
    bool ok = fd >= 0 && WriteAll(fd, bytes.data(), bytes.size());
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok && errno == EEXIST)
        error = path + ": is there already; nodefile new --force replaces it";
    else if (!ok)
        error = path + ": cannot be written: " + Reason();
    return ok;
}

int Show(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWhole(path, bytes, error)) return Fail(error);
    NodeRecordKind kind;
    error = KindOf(path, bytes, kind);
    if (!error.empty()) return Fail(error);
    std::printf("%s\n", RecordJson(kind, bytes).c_str());
    return 0;
}

bool Given(const std::vector<std::string>& pairs, const std::string& field) {
    for (const std::string& pair : pairs)
        if (pair.rfind(field + "=", 0) == 0) return true;
    return false;
}

int New(const std::string& kindName, const std::string& path, const std::vector<std::string>& pairs, bool replace) {
    NodeRecordKind kind;
    if (kindName == "config")
        kind = NodeRecordKind::Config;
    else if (kindName == "drop")
        kind = NodeRecordKind::Drop;
    else
        return Usage();
    std::vector<uint8_t> record(RecordSize(kind), 0);
    std::vector<std::string> all;
    for (const Default& d : kind == NodeRecordKind::Config ? std::span<const Default>(ConfigDefaults)
                                                           : std::span<const Default>(DropDefaults))
        all.push_back(std::string(d.Field) + "=" + d.Value);
    all.insert(all.end(), pairs.begin(), pairs.end());
    // The door finds the caller's drop file in this folder; a configuration without it names no drop file.
    if (kind == NodeRecordKind::Config && !Given(pairs, "DropFilePath"))
        return Fail("a node configuration needs DropFilePath=FOLDER, the DOS folder of the node's drop file (as "
                    "in DropFilePath=C:\\BBS\\NODE1)");
    std::string error = ApplyFields(kind, record, all);
    if (!error.empty()) return Fail(error);
    if (!WriteWhole(path, record, replace, error)) return Fail(error);
    return 0;
}

int Set(const std::string& path, const std::vector<std::string>& pairs) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWhole(path, bytes, error)) return Fail(error);
    NodeRecordKind kind;
    error = KindOf(path, bytes, kind);
    if (!error.empty()) return Fail(error);
    error = ApplyFields(kind, bytes, pairs);
    if (!error.empty()) return Fail(error);
    if (!WriteWhole(path, bytes, true, error)) return Fail(error);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "show") return Show(args[1]);
    bool force = args.size() >= 2 && args[0] == "new" && args[1] == "--force";
    if (force) args.erase(args.begin() + 1);
    if (args.size() >= 3 && args[0] == "new") return New(args[1], args[2], {args.begin() + 3, args.end()}, force);
    if (args.size() >= 3 && args[0] == "set") return Set(args[1], {args.begin() + 2, args.end()});
    return Usage();
}
