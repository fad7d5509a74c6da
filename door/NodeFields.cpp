/*
 * Reads and writes single fields of a raw node record by name, through two constant tables that
 * give each field's offset, type and text capacity. A caller finds a field with FindField, or
 * walks FieldsOf, and passes it with the record's first byte to GetField or SetField. The field
 * and the record must be of the same kind, since the offset alone decides which bytes are touched.
 */
#include "door/NodeFields.h"

#include "door/NodeFiles.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Name and offset come from the same member, so they cannot drift apart. The capacity is typed by
// hand and must equal the TextField's size in the record, because SetField limits its copy by it;
// numbers give 0.
#define CONFIG_FIELD(name, type, capacity)                                                                             \
    NodeField {                                                                                                        \
#name, static_cast < uint32_t>(offsetof(NodeConfigRecord, name)), FieldType::type, capacity                    \
    }
#define DROP_FIELD(name, type, capacity)                                                                               \
    NodeField {                                                                                                        \
#name, static_cast < uint32_t>(offsetof(DropFileRecord, name)), FieldType::type, capacity                      \
    }
// A flag the sysop's keys toggle between 0 and 1.
#define DROP_TOGGLE(name)                                                                                              \
    NodeField {                                                                                                        \
#name, static_cast < uint32_t>(offsetof(DropFileRecord, name)), FieldType::Flag, 0, true                       \
    }
// Entries count from 1 but the array from 0, and each takes 66 bytes with its length byte:
// MacroText3 lies at 2313 + 2 * 66 = 2445.
#define MACRO_FIELD(k)                                                                                                 \
    NodeField {                                                                                                        \
        "MacroText" #k,                                                                                                \
            static_cast<uint32_t>(offsetof(NodeConfigRecord, MacroText) + (k - 1) * sizeof(TextField<65>)),            \
            FieldType::Text, 65                                                                                        \
    }

// The Unread ranges have no entry, so they cannot be reached by name.
constexpr NodeField ConfigFields[] = {
    CONFIG_FIELD(DropFilePath, Text, 255),
    CONFIG_FIELD(CapturePath, Text, 121),
    CONFIG_FIELD(ComIrq, Byte, 0),
    CONFIG_FIELD(ComVectorText, Text, 3),
    CONFIG_FIELD(ComBaseText, Text, 6),
    CONFIG_FIELD(ComPortNumber, Byte, 0),
    CONFIG_FIELD(StatusFore, Byte, 0),
    CONFIG_FIELD(StatusBack, Byte, 0),
    CONFIG_FIELD(StatusAltFore, Byte, 0),
    CONFIG_FIELD(LocalAnsiNoColour, Flag, 0),
    MACRO_FIELD(1),
    MACRO_FIELD(2),
    MACRO_FIELD(3),
    MACRO_FIELD(4),
    MACRO_FIELD(5),
    MACRO_FIELD(6),
    MACRO_FIELD(7),
    MACRO_FIELD(8),
    MACRO_FIELD(9),
    MACRO_FIELD(10),
    MACRO_FIELD(11),
    MACRO_FIELD(12),
    MACRO_FIELD(13),
    MACRO_FIELD(14),
    MACRO_FIELD(15),
    MACRO_FIELD(16),
    MACRO_FIELD(17),
    MACRO_FIELD(18),
    MACRO_FIELD(19),
    MACRO_FIELD(20),
};

// Only the DROP_TOGGLE entries are held to 0 or 1; LocalMode, a plain flag, takes 0 to 255.
constexpr NodeField DropFields[] = {
    DROP_FIELD(UserName, Text, 30),
    DROP_FIELD(UserInfo2, Text, 170),
    DROP_FIELD(ConfAccess, Text, 11),
    DROP_FIELD(SecurityLevel, Byte, 0),
    DROP_FIELD(UploadCount, Int32, 0),
    DROP_FIELD(DownloadCount, Int32, 0),
    DROP_FIELD(UploadTotal, Double, 0),
    DROP_FIELD(DownloadTotal, Double, 0),
    DROP_FIELD(SecondsLeft, Int32, 0),
    DROP_FIELD(SysopChatted, Byte, 0),
    DROP_FIELD(CarrierLost, Byte, 0),
    DROP_TOGGLE(FlagS),
    DROP_TOGGLE(FlagC),
    DROP_TOGGLE(StatusBarOn),
    DROP_TOGGLE(CaptureOn),
    DROP_TOGGLE(FlagF),
    DROP_FIELD(ChatRequested, Byte, 0),
    DROP_FIELD(Emulation, Text, 3),
    DROP_FIELD(LocalMode, Flag, 0),
    DROP_FIELD(BaudRate, Int32, 0),
};

#undef CONFIG_FIELD
#undef DROP_FIELD
#undef DROP_TOGGLE
#undef MACRO_FIELD

// A whole number of the text, within [low, high]; false for anything else.
bool ParseWhole(std::string_view text, int64_t low, int64_t high, int64_t& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars accepts a minus sign but no plus, so a leading plus is skipped here.
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    // The parse must use up the whole text: "12x" stops at the x and fails, as does an empty text
    // or a lone plus.
    return ec == std::errc{} && end == last && first != last && value >= low && value <= high;
}

bool ParseReal(std::string_view text, double& value) {
    // strtod needs a terminating zero, which a string_view does not promise.
    std::string copy(text);
    if (copy.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older ERANGE
    // would fail a good number.
    errno = 0;
    value = std::strtod(copy.c_str(), &end);
    // Trailing characters, overflow such as 1e999, and the words "inf" and "nan", which strtod
    // accepts, are all refused.
    return end == copy.c_str() + copy.size() && errno != ERANGE && std::isfinite(value);
}

} // namespace

// The spans view constant tables of static lifetime, so pointers from FindField stay valid for the
// whole run.
std::span<const NodeField> FieldsOf(NodeRecordKind kind) {
    if (kind == NodeRecordKind::Config) return ConfigFields;
    return DropFields;
}

size_t RecordSize(NodeRecordKind kind) {
    return kind == NodeRecordKind::Config ? sizeof(NodeConfigRecord) : sizeof(DropFileRecord);
}

// The match is exact, case included.
const NodeField* FindField(NodeRecordKind kind, std::string_view name) {
    for (const NodeField& field : FieldsOf(kind))
        if (name == field.Name) return &field;
    return nullptr;
}

std::string GetField(const uint8_t* record, const NodeField& field) {
    const uint8_t* at = record + field.Offset;
    switch (field.Type) {
    // A flag's byte is given as stored: 255 reads back as "255", not "1".
    case FieldType::Byte:
    case FieldType::Flag: return std::to_string(*at);
    case FieldType::Int32: {
        int32_t v;
        // The records are packed, so a number may sit at an odd offset, as UploadCount does at
        // 227; memcpy reads it without needing alignment.
        std::memcpy(&v, at, sizeof v);
        return std::to_string(v);
    }
    case FieldType::Double: {
        double v;
        std::memcpy(&v, at, sizeof v);
        char text[64];
        auto [end, ec] = std::to_chars(text, text + sizeof text, v);
        return ec == std::errc{} ? std::string(text, end) : std::string("nan");
    }
    case FieldType::Text: {
        // A length byte beyond the field's capacity is read as the whole field, as the door reads it.
        size_t length = at[0] <= field.Capacity ? at[0] : field.Capacity;
        return std::string(reinterpret_cast<const char*>(at + 1), length);
    }
    }
    return {};
}

// Each case checks the value before its first write, which is what keeps the record unchanged on
// an error.
std::string SetField(uint8_t* record, const NodeField& field, std::string_view value) {
    uint8_t* at = record + field.Offset;
    int64_t whole = 0;
    switch (field.Type) {
    case FieldType::Byte:
    case FieldType::Flag:
        // For a toggled flag "2" stops here; a value that passes is parsed again below and lands
        // in the same variable.
        if (field.ZeroOrOne && !ParseWhole(value, 0, 1, whole))
            return std::string(field.Name) + ": \"" + std::string(value) + "\" is not 0 or 1";
        if (!ParseWhole(value, 0, 255, whole))
            return std::string(field.Name) + ": \"" + std::string(value) + "\" is not a whole number from 0 to 255";
        *at = static_cast<uint8_t>(whole);
        return {};
    case FieldType::Int32: {
        constexpr int64_t low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
        // Parsing in 64 bits lets 2147483648 be seen as too large instead of wrapping to a
        // negative number.
        if (!ParseWhole(value, low, high, whole))
            return std::string(field.Name) + ": \"" + std::string(value) + "\" is not a whole number from " +
                   std::to_string(low) + " to " + std::to_string(high);
        auto v = static_cast<int32_t>(whole);
        std::memcpy(at, &v, sizeof v);
        return {};
    }
    case FieldType::Double: {
        double v;
        if (!ParseReal(value, v)) return std::string(field.Name) + ": \"" + std::string(value) + "\" is not a number";
        std::memcpy(at, &v, sizeof v);
        return {};
    }
    case FieldType::Text:
        // Capacity is itself a single byte, so a size that passes this test always fits the length
        // byte.
        if (value.size() > field.Capacity)
            return std::string(field.Name) + ": a text of " + std::to_string(value.size()) +
                   " characters does not fit in " + std::to_string(field.Capacity);
        // "ANS" in Emulation puts 3 at offset 761 and the letters at 762 to 764; an empty text
        // changes only the length byte.
        at[0] = static_cast<uint8_t>(value.size());
        std::memcpy(at + 1, value.data(), value.size());
        return {};
    }
    return std::string(field.Name) + ": unknown type";
}
