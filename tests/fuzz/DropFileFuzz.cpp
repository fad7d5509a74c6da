// The kit's drop-file readers on any text, in every format: no crash, no read past the text, texts without a
// control byte, the alias taken as the name only where it fits, the node's records made from every call that reads, and
// for a DOOR.SYS that reads, a write-back that changes lines 18 and 19 and leaves every other byte where it was.
#include "door/BbsDropFiles.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the time written back; the rest is the drop file.
    int32_t seconds = static_cast<int32_t>(data[0]) * 97 - 500;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const DropFormatRow& row : DropFormats()) {
        DropFormat format = row.Format;
        BbsCall call;
        std::string error;
        if (!ParseDropFile(format, text, call, error)) {
            if (error.rfind("line ", 0) != 0) std::abort();
            continue;
        }
        if (call.UserName.size() > UserNameCapacity || call.UserInfo2.size() > UserInfoCapacity) std::abort();
        if (call.SecondsLeft < 0 || (call.Node != 0 && (call.Node < 1 || call.Node > 255))) std::abort();
        // The alias as the name: refused by its line, or a name that fits its field.
        BbsCall named = call;
        if (!UseAliasAsName(named, error)) {
            if (error.rfind("line ", 0) != 0) std::abort();
        } else if (named.UserName.size() > UserNameCapacity) {
            std::abort();
        }
        for (const std::string& t : {call.UserName, call.UserInfo2, call.Alias})
            for (char c : t)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
        NodeConfigRecord config;
        DropFileRecord drop;
        RecordsOfCall(call, call.Node ? call.Node : 1, config, drop);
        if (drop.UserName.View() != call.UserName || drop.UserInfo2.View() != call.UserInfo2) std::abort();
        if (format != DropFormat::DoorSys) continue;
        std::string out = DoorSysWithTimeLeft(text, seconds);
        std::vector<DropLine> before = SplitLines(text), after = SplitLines(out);
        if (before.size() != after.size()) std::abort();
        for (size_t i = 0; i < before.size(); ++i) {
            std::string_view a = text.substr(before[i].Start, before[i].End - before[i].Start);
            std::string_view b = std::string_view(out).substr(after[i].Start, after[i].End - after[i].Start);
            if (i == 17 || i == 18) {
                std::string value =
                    std::to_string(i == 17 ? (seconds < 0 ? 0 : seconds) : (seconds < 0 ? 0 : seconds) / 60);
                if (b.substr(0, after[i].Length) != value) std::abort();
                if (a.substr(before[i].Length) != b.substr(after[i].Length)) std::abort();
            } else if (a != b) {
                std::abort();
            }
        }
    }
    return 0;
}
