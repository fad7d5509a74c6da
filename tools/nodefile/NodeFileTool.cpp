// nodefile: creates, shows and edits the BBS's node records, CONFIG.<node> and TWDOOR.<node>.
//
//   nodefile show FILE                          every field the door reads, as JSON
//   nodefile new config|drop FILE [FIELD=VALUE...]   a record from the defaults and the given fields
//   nodefile set FILE FIELD=VALUE...            changes the fields in place, every other byte stays
//
// The kind of an existing file comes from its size. Texts are code page 437 in the files and UTF-8 here. Any bad
// value, unknown field or file of the wrong size is reported and the file is left as it was.
#include "tools/nodefile/NodeFileEdit.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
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
                         "       nodefile new config|drop FILE [FIELD=VALUE...]\n"
                         "       nodefile set FILE FIELD=VALUE...\n");
    return BadUsage;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

int Show(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadWhole(path, bytes)) return Fail(path + ": cannot be read");
    NodeRecordKind kind;
    std::string error = KindOf(path, bytes, kind);
    if (!error.empty()) return Fail(error);
    std::printf("%s\n", RecordJson(kind, bytes).c_str());
    return 0;
}

int New(const std::string& kindName, const std::string& path, const std::vector<std::string>& pairs) {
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
    std::string error = ApplyFields(kind, record, all);
    if (!error.empty()) return Fail(error);
    if (!WriteWhole(path, record)) return Fail(path + ": cannot be written");
    return 0;
}

int Set(const std::string& path, const std::vector<std::string>& pairs) {
    std::vector<uint8_t> bytes;
    if (!ReadWhole(path, bytes)) return Fail(path + ": cannot be read");
    NodeRecordKind kind;
    std::string error = KindOf(path, bytes, kind);
    if (!error.empty()) return Fail(error);
    error = ApplyFields(kind, bytes, pairs);
    if (!error.empty()) return Fail(error);
    if (!WriteWhole(path, bytes)) return Fail(path + ": cannot be written");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "show") return Show(args[1]);
    if (args.size() >= 3 && args[0] == "new") return New(args[1], args[2], {args.begin() + 3, args.end()});
    if (args.size() >= 3 && args[0] == "set") return Set(args[1], {args.begin() + 2, args.end()});
    return Usage();
}
