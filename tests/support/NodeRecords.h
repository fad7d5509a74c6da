// Node records as the node-file tool builds them, field by field from FIELD=VALUE pairs, and node files written and
// read back whole, for the unit tests, the end-to-end tests and the fuzzers.
#pragma once

#include "door/NodeFields.h"
#include "door/NodeFiles.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Sets one field from its text form; returns what went wrong (no such field, or the field's own refusal), empty
// when the field took the value. The fuzzers ignore the answer; the tests' Record checks it.
std::string SetValue(NodeRecordKind kind, Bytes& record, std::string_view name, std::string_view value);
// The same for "FIELD=VALUE".
std::string SetPair(NodeRecordKind kind, Bytes& record, std::string_view pair);

// The byte a BBS's own data puts at an offset of a record that no field the door reads covers.
using UnreadPattern = uint8_t (*)(size_t offset);

// A record of the kind, zero or, with a pattern, carrying it in every byte the door does not read, so that a door
// that loses or moves those bytes is caught; then the fields given. A pair the record cannot take fails the test.
Bytes Record(NodeRecordKind kind, std::initializer_list<std::string> pairs, UnreadPattern unread = nullptr);

// Host files written and read whole; a file that cannot be read reads as empty.
void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);
// A drop file read back as the door's record; all zero when the file is not one whole record.
DropFileRecord ReadDropRecord(const std::string& path);
std::string ReadText(const std::string& path);
