#include "sysop/nodefile/NodeFileEdit.h"

#include "platform/core/Cp437.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

std::string ToUtf8(std::string_view dos) {
    std::string out;
    for (char byte : dos) {
        // The cast keeps a byte of 0x80 or more from becoming a negative index where char is
        // signed.
        char32_t c = Cp437ToUnicode[static_cast<uint8_t>(byte)];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 and 6 bits: DOS byte 0x82 is U+00E9, written as C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Three bytes are the longest form needed, since code page 437 has no character above
            // U+FFFF. The line-drawing byte 0xC4 is U+2500, written as E2 94 80.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool ToDos(std::string_view utf8, std::string& dos) {
    dos.clear();
    for (size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<uint8_t>(utf8[i]);
        int extra = lead < 0x80             ? 0
                    : (lead & 0xE0) == 0xC0 ? 1
                    : (lead & 0xF0) == 0xE0 ? 2
                    : (lead & 0xF8) == 0xF0 ? 3
                                            : -1;
        // A stray continuation byte gives -1, and a sequence cut off by the end of the text fails
        // the second test, so the loop below never reads past the end.
        if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) return false;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three extra
        // bytes.
        char32_t c = extra == 0 ? lead : static_cast<char32_t>(lead & (0x3F >> extra));
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        i += static_cast<size_t>(extra) + 1;
        int code = UnicodeToCp437(c);
        // On failure dos holds the characters converted so far, so callers must go by the result.
        if (code < 0) return false;
        dos += static_cast<char>(code);
    }
    return true;
}

std::string KindOf(const std::string& path, const std::vector<uint8_t>& bytes, NodeRecordKind& kind) {
    if (bytes.size() == RecordSize(NodeRecordKind::Config)) {
        kind = NodeRecordKind::Config;
        return {};
    }
    if (bytes.size() == RecordSize(NodeRecordKind::Drop)) {
        kind = NodeRecordKind::Drop;
        return {};
    }
    // kind is left unset here, so a caller must test the error text before using it.
    return path + ": " + std::to_string(bytes.size()) + " bytes is neither a node configuration (" +
           std::to_string(RecordSize(NodeRecordKind::Config)) + " bytes) nor a drop file (" +
           std::to_string(RecordSize(NodeRecordKind::Drop)) + " bytes)";
}

std::string ApplyFields(NodeRecordKind kind, std::vector<uint8_t>& record, const std::vector<std::string>& pairs) {
    for (const std::string& pair : pairs) {
        // The first '=' splits the pair, so a value may itself contain '=': "A=b=c" is field A
        // with the value "b=c".
        size_t eq = pair.find('=');
        if (eq == std::string::npos) return "\"" + pair + "\" is not FIELD=VALUE";
        std::string name = pair.substr(0, eq);
        const NodeField* field = FindField(kind, name);
        if (!field) {
            std::string names;
            for (const NodeField& f : FieldsOf(kind))
                if (std::string_view(f.Name).rfind("MacroText", 0) != 0) names += std::string(f.Name) + ", ";
            if (kind == NodeRecordKind::Config) names += "MacroText1 to MacroText20, ";
            // Takes off the ", " after the last name.
            names.resize(names.size() - 2);
            return "unknown field \"" + name + "\" in a " +
                   (kind == NodeRecordKind::Config ? "node configuration" : "drop file") + "; its fields are " + names;
        }
        std::string value = pair.substr(eq + 1);
        if (field->Type == FieldType::Text && !ToDos(pair.substr(eq + 1), value))
            return name + ": the text has characters that code page 437 does not have";
        std::string error = SetField(record.data(), *field, value);
        if (!error.empty()) return error;
    }
    return {};
}

std::string RecordJson(NodeRecordKind kind, const std::vector<uint8_t>& record) {
    // The ordered object keeps the fields in the order of the table instead of sorting them by
    // name.
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const NodeField& field : FieldsOf(kind)) {
        std::string value = GetField(record.data(), field);
        switch (field.Type) {
        case FieldType::Byte:
        case FieldType::Flag:
        case FieldType::Int32: fields[field.Name] = std::stoll(value); break;
        // strtod, not stod: a subnormal value (a BBS may well leave one in an unused total) reads back with
        // ERANGE set, which stod turns into an exception that would end the tool instead of showing the value.
        case FieldType::Double: fields[field.Name] = std::strtod(value.c_str(), nullptr); break;
        // dump() throws on a string that is not valid UTF-8, so raw DOS bytes must not get in
        // here.
        case FieldType::Text: fields[field.Name] = ToUtf8(value); break;
        }
    }
    return fields.dump(2);
}
