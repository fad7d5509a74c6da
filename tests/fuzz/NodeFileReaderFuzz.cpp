// The node files as the door reads them at start-up, with any bytes in them: texts whose length byte overruns the
// field, any port number, base address, IRQ and vector text, any speed, colours, time and flags, files cut short
// or too long. The door starts on them (or ends with its message or the runtime error), polls a few times and
// ends its run, writing the drop file back whole.
//
// Only the two folder names are taken from a table: a node file may name any host folder, and a fuzzer must not
// write capture and drop files all over the machine it runs on.
#include "tests/fuzz/FuzzDoor.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <span>
#include <sys/stat.h>

namespace {

using namespace fuzz;

// Folder names inside the scratch BBS, in the forms a sysop writes them, and a few that lead nowhere.
constexpr const char* DropFolders[] = {"C:\\BBS\\NODE1", "c:/bbs/node1/", "C:\\BBS\\\\NODE1\\",
                                       "C:\\BBS\\NODE9", "Q:\\NODE1",     ""};
constexpr const char* CaptureFolders[] = {"C:\\BBS", "C:\\BBS\\NODE1\\", "c:bbs", "C:\\MISSING", "Z:", ""};

// A record from the input: the usual node's record with fields overwritten by any bytes (a text's length byte
// included), now and then a run of bytes anywhere; mostly the exact size, sometimes cut short or run on.
Bytes RecordBytes(FuzzedDataProvider& in, NodeRecordKind kind) {
    Bytes record = kind == NodeRecordKind::Config ? StandardConfig() : StandardDrop();
    std::span<const NodeField> fields = FieldsOf(kind);
    for (int n = in.ConsumeIntegralInRange(0, 12); n > 0; --n) {
        size_t at;
        Bytes bytes;
        if (in.ConsumeIntegralInRange(0, 7) == 0) {
            at = in.ConsumeIntegralInRange<size_t>(0, record.size() - 1);
            bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 16));
        } else {
            const NodeField& field = fields[in.ConsumeIntegralInRange<size_t>(0, fields.size() - 1)];
            at = field.Offset;
            size_t width = field.Type == FieldType::Text     ? field.Capacity + 1u
                           : field.Type == FieldType::Int32  ? 4u
                           : field.Type == FieldType::Double ? 8u
                                                             : 1u;
            bytes = in.ConsumeBytes<uint8_t>(width);
        }
        for (size_t i = 0; i < bytes.size() && at + i < record.size(); ++i)
            record[at + i] = bytes[i];
    }
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0: record.resize(in.ConsumeIntegralInRange<size_t>(0, record.size() - 1)); break;
    case 1: record.resize(record.size() + in.ConsumeIntegralInRange<size_t>(1, 64), 0x5A); break;
    default: break;
    }
    return record;
}

void SetFolder(NodeRecordKind kind, Bytes& record, const char* name, const char* folder) {
    const NodeField* field = FindField(kind, name);
    if (field->Offset + 1 + field->Capacity <= record.size()) SetField(record.data(), *field, folder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetEverything();
    FuzzedDataProvider in(data, size);
    Bytes config = RecordBytes(in, NodeRecordKind::Config);
    SetFolder(NodeRecordKind::Config, config, "DropFilePath", in.PickValueInArray(DropFolders));
    SetFolder(NodeRecordKind::Config, config, "CapturePath", in.PickValueInArray(CaptureFolders));
    Bytes drop = RecordBytes(in, NodeRecordKind::Drop);
    MakeNode(config, drop);

    // Callers on the first two COM ports, the rest of the ports empty.
    ScriptedLine& com1 = AttachScriptedLine(1, in.ConsumeBool() ? UartType::Uart16550A : UartType::Uart8250B);
    AttachScriptedLine(2, UartType::Uart16450);
    Feed feed;
    feed.CallerBytes(in.ConsumeRandomLengthString(16));
    feed.LocalKey(in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>());
    feed.Attach(&com1);

    int code = RunToHalt([&] {
        StartKit();
        for (int i = 0; i < 8; ++i)
            GetKey();
        EndDoor();
    });
    // The door's ends report 0, a node file that cannot be read its DOS error number.
    Check(code == -1 || code == 0 || (code >= 2 && code <= 5) || (code >= 100 && code <= 103),
          "the door ended with an exit code that is neither its own nor a DOS error");
    if (code == -1) {
        struct stat st;
        std::string written = BbsRoot() + "/BBS/NODE1/TWDOOR.1";
        Check(stat(written.c_str(), &st) != 0 || st.st_size == static_cast<off_t>(sizeof(DropFileRecord)),
              "the drop file was not written back whole");
    }
    EndInput(feed);
    return 0;
}
