// The node records by field name: every field the door reads, one row each with its offset, type, range, default
// and meaning (NodeFields.cpp), for the node-file tool, the new records' defaults, the man page and tests that
// build records. Values are read and written in their text form; texts are DOS bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class NodeRecordKind : uint8_t { Config, Drop };

enum class FieldType : uint8_t {
    Byte,   // unsigned 8-bit
    Flag,   // one byte, 0 false, anything else true
    Int32,  // signed 32-bit, little-endian
    Double, // 8-byte IEEE 754
    Text,   // a length byte and Capacity character bytes
};

struct NodeField {
    const char* Name;
    uint32_t Offset;
    FieldType Type;
    uint8_t Capacity; // texts only
    // A flag the door itself toggles, always to 0 or 1: only those two values are taken for it.
    bool ZeroOrOne = false;
    const char* Default = "";      // a new record's value in its text form; "" for zeros
    const char* Meaning = nullptr; // for the man page; nullptr for a field that a row before it explains
};

std::span<const NodeField> FieldsOf(NodeRecordKind kind);
// A record of zeros with the rows' defaults.
void SetDefaults(uint8_t* record, NodeRecordKind kind);
size_t RecordSize(NodeRecordKind kind);
// The field of that name (MacroText1 to MacroText20 for the canned texts), or nullptr.
const NodeField* FindField(NodeRecordKind kind, std::string_view name);

// The field's value: the text's bytes, or the number in decimal (a double in the shortest form that reads back
// the same).
std::string GetField(const uint8_t* record, const NodeField& field);
// Sets the field from its text form; returns an error text, and leaves the record alone, when the value is not a
// number of the field's type or range, or is a text longer than the field. A shorter text leaves the bytes after
// it as they were.
std::string SetField(uint8_t* record, const NodeField& field, std::string_view value);
