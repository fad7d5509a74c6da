// nodefile: creates, shows and edits the BBS's node records, CONFIG.<node> and TWDOOR.<node>.
//
//   nodefile show FILE                          every field the door reads, as JSON
//   nodefile new config|drop FILE [FIELD=VALUE...]   a record from the defaults and the given fields
//   nodefile set FILE FIELD=VALUE...            changes the fields in place, every other byte stays
//
// The kind of an existing file comes from its size. Texts are code page 437 in the files and UTF-8 here. Any bad
// value, unknown field or file of the wrong size is reported and the file is left as it was.
#include "door/NodeFields.h"
#include "platform/Cp437.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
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

std::string ToUtf8(std::string_view dos) {
    std::string out;
    for (char byte : dos) {
        char32_t c = Cp437ToUnicode[static_cast<uint8_t>(byte)];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The DOS bytes of a UTF-8 text; false when it is not UTF-8 or holds a character code page 437 lacks.
bool ToDos(std::string_view utf8, std::string& dos) {
    dos.clear();
    for (size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<uint8_t>(utf8[i]);
        int extra = lead < 0x80             ? 0
                    : (lead & 0xE0) == 0xC0 ? 1
                    : (lead & 0xF0) == 0xE0 ? 2
                    : (lead & 0xF8) == 0xF0 ? 3
                                            : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) return false;
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        i += static_cast<size_t>(extra) + 1;
        int code = UnicodeToCp437(c);
        if (code < 0) return false;
        dos += static_cast<char>(code);
    }
    return true;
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

// The record's kind from the file's size, or an error text.
std::string KindOf(const std::string& path, const std::vector<uint8_t>& bytes, NodeRecordKind& kind) {
    if (bytes.size() == RecordSize(NodeRecordKind::Config)) {
        kind = NodeRecordKind::Config;
        return {};
    }
    if (bytes.size() == RecordSize(NodeRecordKind::Drop)) {
        kind = NodeRecordKind::Drop;
        return {};
    }
    return path + ": " + std::to_string(bytes.size()) + " bytes is neither a node configuration (" +
           std::to_string(RecordSize(NodeRecordKind::Config)) + " bytes) nor a drop file (" +
           std::to_string(RecordSize(NodeRecordKind::Drop)) + " bytes)";
}

// Applies FIELD=VALUE pairs to the record in memory; an error text names the first that does not fit.
std::string Apply(NodeRecordKind kind, std::vector<uint8_t>& record, const std::vector<std::string>& pairs) {
    for (const std::string& pair : pairs) {
        size_t eq = pair.find('=');
        if (eq == std::string::npos) return "\"" + pair + "\" is not FIELD=VALUE";
        std::string name = pair.substr(0, eq);
        const NodeField* field = FindField(kind, name);
        if (!field)
            return "unknown field \"" + name + "\" in a " +
                   (kind == NodeRecordKind::Config ? "node configuration" : "drop file");
        std::string value = pair.substr(eq + 1);
        if (field->Type == FieldType::Text && !ToDos(pair.substr(eq + 1), value))
            return name + ": the text has characters that code page 437 does not have";
        std::string error = SetField(record.data(), *field, value);
        if (!error.empty()) return error;
    }
    return {};
}

int Show(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadWhole(path, bytes)) return Fail(path + ": cannot be read");
    NodeRecordKind kind;
    std::string error = KindOf(path, bytes, kind);
    if (!error.empty()) return Fail(error);
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const NodeField& field : FieldsOf(kind)) {
        std::string value = GetField(bytes.data(), field);
        switch (field.Type) {
        case FieldType::Byte:
        case FieldType::Flag:
        case FieldType::Int32: fields[field.Name] = std::stoll(value); break;
        case FieldType::Double: fields[field.Name] = std::stod(value); break;
        case FieldType::Text: fields[field.Name] = ToUtf8(value); break;
        }
    }
    std::printf("%s\n", fields.dump(2).c_str());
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
    std::string error = Apply(kind, record, all);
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
    error = Apply(kind, bytes, pairs);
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
