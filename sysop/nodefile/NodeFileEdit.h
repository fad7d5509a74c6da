// The node-file tool's work on a record in memory: the record's kind from its size, FIELD=VALUE requests applied
// to it, and every field the door reads as JSON. The tool's main only reads and writes the files around these.
#pragma once

#include "door/NodeFields.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The UTF-8 form of a text of DOS bytes (code page 437).
std::string ToUtf8(std::string_view dos);
// The DOS bytes of a UTF-8 text; false when it is not UTF-8 or holds a character code page 437 lacks.
bool ToDos(std::string_view utf8, std::string& dos);

// The record's kind from its size; an error text, naming the file by path, for any other size.
std::string KindOf(const std::string& path, const std::vector<uint8_t>& bytes, NodeRecordKind& kind);
// Applies FIELD=VALUE pairs (values in UTF-8) in order; an error text names the first that does not fit. The
// pairs before it have been applied; the tool writes nothing back after an error.
std::string ApplyFields(NodeRecordKind kind, std::vector<uint8_t>& record, const std::vector<std::string>& pairs);
// Every field the door reads, by name, as a JSON object indented by two.
std::string RecordJson(NodeRecordKind kind, const std::vector<uint8_t>& record);
