/*
 * Two constant tables describe the node records' fields, and generic code reads and writes a
 * record's bytes through their rows. A caller gets a row from FieldsOf or FindField and hands it
 * with the record to GetField or SetField, which branch on the row's type. SetDefaults goes
 * through SetField too, so a default is parsed like any other value. The row and the record must
 * be of the same kind, as neither accessor can tell.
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

// A row's offset is the one the files have; a struct member elsewhere fails the build here, as this is never
// defined and so cannot be called while the tables are worked out.
uint32_t AnOffsetDiffersFromTheRecordStruct();

namespace {

consteval uint32_t At(size_t member, uint32_t offset) {
    return member == offset ? offset : AnOffsetDiffersFromTheRecordStruct();
}

// One row per field: name, offset, type, capacity (texts), range (whole: by the type; flags the door toggles: 0 or
// 1), the default of a new record ("": zero) and the meaning, in plain text, for the man page.
#define CONFIG_FIELD(name, offset, type, capacity, dflt, meaning)                                                      \
    NodeField {                                                                                                        \
#name, At(offsetof(NodeConfigRecord, name), offset), FieldType::type, capacity, false, dflt, meaning           \
    }
// Only the offset is checked against the struct. A text row's capacity must be kept equal to its
// TextField's by hand, as a larger one would let SetField write into the bytes behind the field.
#define DROP_FIELD(name, offset, type, capacity, dflt, meaning)                                                        \
    NodeField {                                                                                                        \
#name, At(offsetof(DropFileRecord, name), offset), FieldType::type, capacity, false, dflt, meaning             \
    }
// A flag the sysop's keys toggle between 0 and 1.
#define DROP_TOGGLE(name, offset, dflt, meaning)                                                                       \
    NodeField {                                                                                                        \
#name, At(offsetof(DropFileRecord, name), offset), FieldType::Flag, 0, true, dflt, meaning                     \
    }
// The sysop's canned texts, MacroText1 to MacroText20, one after the other from offset 2313.
#define MACRO_FIELD(k)                                                                                                 \
    NodeField {                                                                                                        \
        "MacroText" #k,                                                                                                \
            At(offsetof(NodeConfigRecord, MacroText) + (k - 1) * sizeof(TextField<65>), 2313 + (k - 1) * 66),          \
            FieldType::Text, 65, false, "", k == 1 ? MacroMeaning : nullptr                                            \
    }
constexpr const char* MacroMeaning = "The sysop's canned texts, sent with Shift-F1 to F10 and Ctrl-F1 to F10.";

// SetDefaults ignores SetField's error text, so a default that its row does not accept would leave
// the field zero without a word. MacroText1 has to stay ahead of the other canned texts, since it
// alone carries their meaning. Each takes 66 bytes, so MacroText3 lies at 2313 + 2 * 66 = 2445.
constexpr NodeField ConfigFields[] = {
    CONFIG_FIELD(DropFilePath, 174, Text, 255, "", "The DOS folder of the node's drop file, as C:\\BBS\\NODE1."),
    CONFIG_FIELD(CapturePath, 723, Text, 121, "", "The DOS folder of the capture file TWCAP<node>.CAP."),
    CONFIG_FIELD(ComIrq, 845, Byte, 0, "", "The COM port's IRQ; 0 for the standard one."),
    CONFIG_FIELD(ComVectorText, 846, Text, 3, "",
                 "The COM port's interrupt vector, as $0B; empty for the standard one."),
    CONFIG_FIELD(ComBaseText, 850, Text, 6, "", "The COM port's address, as $3F8; empty for the standard one."),
    CONFIG_FIELD(ComPortNumber, 857, Byte, 0, "1", "The COM port of the caller's line, 1 to 8."),
    CONFIG_FIELD(StatusFore, 1546, Byte, 0, "15", "The status bar's text colour (a PC colour, 0 to 15)."),
    CONFIG_FIELD(StatusBack, 1547, Byte, 0, "1", "The status bar's background colour."),
    CONFIG_FIELD(StatusAltFore, 1548, Byte, 0, "14", "The colour of the caller's name on the status bar."),
    CONFIG_FIELD(LocalAnsiNoColour, 1553, Flag, 0, "",
                 "Not 0: the sysop's screen leaves out the colours of the door's ANSI."),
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

// SetField takes only 0 and 1 for the toggle rows, but 0 to 255 for LocalMode, a plain Flag. Bytes
// between the rows, such as 215 to 226, cannot be reached by name.
constexpr NodeField DropFields[] = {
    DROP_FIELD(UserName, 0, Text, 30, "", "The caller's name."),
    DROP_FIELD(UserInfo2, 31, Text, 170, "", "A second line about the caller (location, note)."),
    DROP_FIELD(ConfAccess, 202, Text, 11, "", "The conferences the caller may enter."),
    DROP_FIELD(SecurityLevel, 214, Byte, 0, "", "The caller's security level."),
    DROP_FIELD(UploadCount, 227, Int32, 0, "", "Files the caller has uploaded."),
    DROP_FIELD(DownloadCount, 231, Int32, 0, "", "Files the caller has downloaded."),
    DROP_FIELD(UploadTotal, 235, Double, 0, "", "Kilobytes the caller has uploaded."),
    DROP_FIELD(DownloadTotal, 243, Double, 0, "", "Kilobytes the caller has downloaded."),
    DROP_FIELD(SecondsLeft, 368, Int32, 0, "3600", "The caller's time left, in seconds; written back at the end."),
    DROP_FIELD(SysopChatted, 737, Byte, 0, "", "1 after the sysop chatted with the caller."),
    DROP_FIELD(CarrierLost, 740, Byte, 0, "", "1 after the caller hung up."),
    DROP_TOGGLE(FlagS, 754, "", "The BBS's flag S (Alt-S)."),
    DROP_TOGGLE(FlagC, 755, "", "The BBS's flag C (Alt-C)."),
    DROP_TOGGLE(StatusBarOn, 756, "1", "The status bar is shown."),
    DROP_TOGGLE(CaptureOn, 757, "", "Everything sent to the caller is copied to the capture file (Alt-Q)."),
    DROP_TOGGLE(FlagF, 758, "", "The BBS's flag F (Alt-F)."),
    DROP_FIELD(ChatRequested, 760, Byte, 0, "", "1 while the caller has paged the sysop."),
    DROP_FIELD(Emulation, 761, Text, 3, "ANS", "ANS or ASC: the caller's terminal shows ANSI, or plain text."),
    DROP_FIELD(LocalMode, 765, Flag, 0, "1", "1: no caller's line, the sysop's screen and keyboard alone."),
    DROP_FIELD(BaudRate, 1114, Int32, 0, "", "The line's speed in bits per second; 0 keeps the line's own."),
};

#undef CONFIG_FIELD
#undef DROP_FIELD
#undef DROP_TOGGLE
#undef MACRO_FIELD

// A whole number of the text, within [low, high]; false for anything else.
bool ParseWhole(std::string_view text, int64_t low, int64_t high, int64_t& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a minus sign but no plus, so "+5" loses its sign here.
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    // The text must be used up: "12x" stops at the x and fails. A number out of range, such as 300
    // for a byte, is already in value by now, so callers may use value only after true.
    return ec == std::errc{} && end == last && first != last && value >= low && value <= high;
}

bool ParseReal(std::string_view text, double& value) {
    std::string copy(text);
    // With no text strtod would leave end at the start, which is then also the end, and the test
    // below would accept 0.
    if (copy.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old ERANGE would refuse a
    // good number.
    errno = 0;
    value = std::strtod(copy.c_str(), &end);
    // "1e999" fails by ERANGE; "inf" and "nan" convert without an error and are refused by
    // isfinite.
    return end == copy.c_str() + copy.size() && errno != ERANGE && std::isfinite(value);
}

} // namespace

std::span<const NodeField> FieldsOf(NodeRecordKind kind) {
    if (kind == NodeRecordKind::Config) return ConfigFields;
    return DropFields;
}

void SetDefaults(uint8_t* record, NodeRecordKind kind) {
    // The rows with an empty default are skipped below and are zero only through this, as are the
    // bytes behind a short default text and those without a row.
    std::memset(record, 0, RecordSize(kind));
    for (const NodeField& field : FieldsOf(kind))
        if (*field.Default) SetField(record, field, field.Default);
}

size_t RecordSize(NodeRecordKind kind) {
    return kind == NodeRecordKind::Config ? sizeof(NodeConfigRecord) : sizeof(DropFileRecord);
}

const NodeField* FindField(NodeRecordKind kind, std::string_view name) {
    // By reference, as the address returned must be that of the table's row, not of a copy. The
    // comparison is exact, so "username" finds nothing.
    for (const NodeField& field : FieldsOf(kind))
        if (name == field.Name) return &field;
    return nullptr;
}

std::string GetField(const uint8_t* record, const NodeField& field) {
    const uint8_t* at = record + field.Offset;
    switch (field.Type) {
    case FieldType::Byte:
    case FieldType::Flag: return std::to_string(*at);
    case FieldType::Int32: {
        int32_t v;
        // The records are packed, so a field may lie at any address: UploadCount starts at 227, no
        // multiple of 4. memcpy reads it without needing alignment.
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
        // The characters start behind the length byte; a length byte of 200 in ComVectorText,
        // capacity 3, yields 3 of them.
        return std::string(reinterpret_cast<const char*>(at + 1), length);
    }
    }
    return {};
}

// Each case checks the value before its first write, which keeps the record unchanged on an error;
// an empty result means success.
std::string SetField(uint8_t* record, const NodeField& field, std::string_view value) {
    uint8_t* at = record + field.Offset;
    int64_t whole = 0;
    switch (field.Type) {
    case FieldType::Byte:
    case FieldType::Flag:
        if (field.ZeroOrOne && !ParseWhole(value, 0, 1, whole))
            return std::string(field.Name) + ": \"" + std::string(value) + "\" is not 0 or 1";
        // A toggle's value that passed the test above passes here as well; for other bytes this is
        // the only check before the cast.
        if (!ParseWhole(value, 0, 255, whole))
            return std::string(field.Name) + ": \"" + std::string(value) + "\" is not a whole number from 0 to 255";
        *at = static_cast<uint8_t>(whole);
        return {};
    case FieldType::Int32: {
        constexpr int64_t low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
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
        if (value.size() > field.Capacity)
            return std::string(field.Name) + ": a text of " + std::to_string(value.size()) +
                   " characters does not fit in " + std::to_string(field.Capacity);
        // The size fits the length byte because Capacity is a uint8_t, at most 255.
        at[0] = static_cast<uint8_t>(value.size());
        // The value must not be a view of this same field, as memcpy allows no overlap.
        std::memcpy(at + 1, value.data(), value.size());
        return {};
    }
    return std::string(field.Name) + ": unknown type";
}
