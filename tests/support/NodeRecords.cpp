/*
 * Builds record images in memory from text pairs and moves whole files between disk and byte
 * vectors. A pair is split into name and value, the name is looked up among the fields of the
 * kind, and the field's setter writes straight into the record's bytes. Its message passes back
 * unchanged through both setters, and only Record turns a message into a test failure.
 */
#include "tests/support/NodeRecords.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

// The bytes a field occupies in its record.
size_t FieldLength(const NodeField& field) {
    switch (field.Type) {
    case FieldType::Byte:
    case FieldType::Flag: return 1;
    case FieldType::Int32: return 4;
    case FieldType::Double: return 8;
    case FieldType::Text: return 1u + field.Capacity;
    }
    return 0;
}

void FillUnread(NodeRecordKind kind, Bytes& record, UnreadPattern unread) {
    // Text fields claim one byte more than their capacity: capacity 25 at offset 10 covers bytes
    // 10 to 35, and the pattern starts again at 36 unless another field lies there.
    std::vector<bool> read(record.size(), false);
    for (const NodeField& field : FieldsOf(kind))
        for (size_t i = 0; i < FieldLength(field); ++i)
            read[field.Offset + i] = true;
    for (size_t i = 0; i < record.size(); ++i)
        if (!read[i]) record[i] = unread(i);
}

} // namespace

std::string SetValue(NodeRecordKind kind, Bytes& record, std::string_view name, std::string_view value) {
    const NodeField* field = FindField(kind, name);
    if (!field) return "no field " + std::string(name);
    return SetField(record.data(), *field, value);
}

std::string SetPair(NodeRecordKind kind, Bytes& record, std::string_view pair) {
    // Splits at the first '=', so the value may hold more of them: A=B=C gives A the value B=C.
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return "no field " + std::string(pair);
    return SetValue(kind, record, pair.substr(0, eq), pair.substr(eq + 1));
}

Bytes Record(NodeRecordKind kind, std::initializer_list<std::string> pairs, UnreadPattern unread) {
    Bytes record(RecordSize(kind), 0);
    if (unread) FillUnread(kind, record, unread);
    // A refused pair does not stop the ones after it.
    for (const std::string& pair : pairs)
        EXPECT_EQ(SetPair(kind, record, pair), "") << pair;
    return record;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

DropFileRecord ReadDropRecord(const std::string& path) {
    DropFileRecord record{};
    Bytes bytes = ReadBytes(path);
    if (bytes.size() == sizeof record) std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
