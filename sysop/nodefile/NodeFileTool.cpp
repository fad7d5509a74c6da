// nodefile: creates, shows and edits the BBS's node records, CONFIG.<node> and TWDOOR.<node>.
//
//   nodefile show FILE                          every field the door reads, as JSON
//   nodefile new [--force] config|drop FILE [FIELD=VALUE...]
//                                               a record from the kit's defaults (door/NodeDefaults.h) and the
//                                               given fields; an existing FILE is replaced only with --force
//   nodefile set FILE FIELD=VALUE...            changes the fields in place, every other byte stays
//
// The kind of an existing file comes from its size. Texts are code page 437 in the files and UTF-8 here. Any bad
// value, unknown field or file of the wrong size is reported and the file is left as it was.
#include "door/NodeDefaults.h"
#include "platform/dos/HostFiles.h"
#include "sysop/nodefile/NodeFileEdit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Failed = 1;
constexpr int BadUsage = 2;

constexpr char UsageText[] = "usage: nodefile show FILE\n"
                             "       nodefile new [--force] config|drop FILE [FIELD=VALUE...]\n"
                             "       nodefile set FILE FIELD=VALUE...\n";
constexpr char HelpText[] =
    "Makes, shows and changes a node's records: CONFIG.<node> (the node's configuration) and TWDOOR.<node> (its\n"
    "drop file).\n"
    "\n"
    "  show FILE        every field the door reads, as JSON\n"
    "  new KIND FILE    a record of the kit's defaults and the given fields; --force replaces an existing FILE\n"
    "  set FILE ...     changes the given fields in place; every other byte stays\n"
    "  --help           this text\n"
    "  --version        the program's version\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "nodefile: %s\n", message.c_str());
    return Failed;
}

int Usage() {
    std::fputs(UsageText, stderr);
    return BadUsage;
}

// The kit's record for a new node, the one every maker of node records starts from.
std::vector<uint8_t> DefaultRecord(NodeRecordKind kind) {
    std::vector<uint8_t> record(RecordSize(kind), 0);
    if (kind == NodeRecordKind::Config) {
        NodeConfigRecord config;
        DefaultNodeConfig(config);
        std::memcpy(record.data(), &config, sizeof config);
    } else {
        DropFileRecord drop;
        DefaultDropFile(drop);
        std::memcpy(record.data(), &drop, sizeof drop);
    }
    return record;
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

// Reads a record and tells its kind; the reason it cannot, else empty.
std::string Load(const std::string& path, std::vector<uint8_t>& bytes, NodeRecordKind& kind) {
    std::string error;
    if (!ReadWhole(path, bytes, error)) return error;
    return KindOf(path, bytes, kind);
}

int Show(const std::string& path) {
    std::vector<uint8_t> bytes;
    NodeRecordKind kind;
    std::string error = Load(path, bytes, kind);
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
    std::vector<uint8_t> record = DefaultRecord(kind);
    // The door finds the caller's drop file in this folder; a configuration without it names no drop file.
    if (kind == NodeRecordKind::Config && !Given(pairs, "DropFilePath"))
        return Fail("a node configuration needs DropFilePath=FOLDER, the DOS folder of the node's drop file (as "
                    "in DropFilePath=C:\\BBS\\NODE1)");
    std::string error = ApplyFields(kind, record, pairs);
    if (!error.empty()) return Fail(error);
    if (!WriteWhole(path, record, replace, error)) return Fail(error);
    return 0;
}

int Set(const std::string& path, const std::vector<std::string>& pairs) {
    std::vector<uint8_t> bytes;
    NodeRecordKind kind;
    std::string error = Load(path, bytes, kind);
    if (!error.empty()) return Fail(error);
    error = ApplyFields(kind, bytes, pairs);
    if (!error.empty()) return Fail(error);
    if (!WriteWhole(path, bytes, true, error)) return Fail(error);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        std::fputs(UsageText, stdout);
        std::fputs(HelpText, stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("nodefile (Warden door kit) %s\n", WARDEN_VERSION);
        return 0;
    }
    if (args.size() == 2 && args[0] == "show") return Show(args[1]);
    bool force = args.size() >= 2 && args[0] == "new" && args[1] == "--force";
    if (force) args.erase(args.begin() + 1);
    if (args.size() >= 3 && args[0] == "new") return New(args[1], args[2], {args.begin() + 3, args.end()}, force);
    if (args.size() >= 3 && args[0] == "set") return Set(args[1], {args.begin() + 2, args.end()});
    return Usage();
}
