// The node-file tool's input: FIELD=VALUE requests of any bytes applied to a record of any bytes, and the record
// shown as JSON before and after, as `nodefile set` and `nodefile show` do.
#include "sysop/nodefile/NodeFileEdit.h"

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

namespace {

// What the tool prints must be JSON that reads back, with every field the door reads.
void CheckShown(NodeRecordKind kind, const std::vector<uint8_t>& record) {
    nlohmann::json shown = nlohmann::json::parse(RecordJson(kind, record), nullptr, false);
    if (shown.is_discarded() || shown.size() != FieldsOf(kind).size()) {
        std::fprintf(stderr, "the record is not shown as JSON with every field\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    NodeRecordKind kind = in.ConsumeBool() ? NodeRecordKind::Config : NodeRecordKind::Drop;
    std::vector<uint8_t> record = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, RecordSize(kind)));
    record.resize(RecordSize(kind), 0);
    NodeRecordKind found;
    if (!KindOf("fuzz", record, found).empty() || found != kind) std::abort();
    CheckShown(kind, record);

    std::vector<std::string> pairs;
    while (in.remaining_bytes() > 0) {
        // Mostly a real field's name, so that the values get parsed.
        std::string name = in.ConsumeBool()
                               ? FieldsOf(kind)[in.ConsumeIntegralInRange<size_t>(0, FieldsOf(kind).size() - 1)].Name
                               : in.ConsumeRandomLengthString(16);
        pairs.push_back(name + (in.ConsumeBool() ? "=" : "") + in.ConsumeRandomLengthString(300));
    }
    std::vector<uint8_t> before = record;
    std::string error = ApplyFields(kind, record, pairs);
    if (record.size() != before.size()) std::abort();
    if (error.empty()) CheckShown(kind, record);
    return 0;
}
