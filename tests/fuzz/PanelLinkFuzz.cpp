// The panel's side of a node's console socket on any bytes the door might send, cut into reads of any size: the
// link never crashes, stops at the first frame it cannot take, and the runs of changed cells it would send a page
// rebuild, applied to the picture before, exactly the picture after. The rest of the input, as a browser's key,
// goes through the key table.
#include "platform/core/Cp437.h"
#include "sysop/panel/PanelKeys.h"
#include "sysop/panel/PanelNodes.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

int HexDigit(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// The runs, applied as the page applies them: each glyph back to its code, each attribute from its hex digits.
void ExpectRunsRebuild(const PanelScreen& before, const PanelScreen& after) {
    PanelScreen rebuilt = before;
    for (const CellRun& run : ChangedRuns(&before, after)) {
        std::u32string glyphs;
        for (size_t i = 0; i < run.Text.size();) {
            unsigned char b = static_cast<unsigned char>(run.Text[i]);
            size_t length = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : 3;
            char32_t c = length == 1 ? b : b & (0x7F >> length);
            for (size_t k = 1; k < length; k++)
                c = c << 6 | (static_cast<unsigned char>(run.Text[i + k]) & 0x3F);
            glyphs += c;
            i += length;
        }
        FUZZ_CHECK(run.Attributes.size() == 2 * glyphs.size());
        FUZZ_CHECK(run.Offset % PanelColumns + static_cast<int>(glyphs.size()) <= PanelColumns);
        for (size_t i = 0; i < glyphs.size(); i++) {
            int attribute = HexDigit(run.Attributes[2 * i]) << 4 | HexDigit(run.Attributes[2 * i + 1]);
            uint16_t old = after.Cells[static_cast<size_t>(run.Offset) + i];
            // A blank cell (code 0) goes out as a space; any other code is its glyph.
            int code = (old & 0xFF) == 0 ? 0 : UnicodeToCp437(glyphs[i]);
            FUZZ_CHECK(code >= 0);
            rebuilt.Cells[static_cast<size_t>(run.Offset) + i] = static_cast<uint16_t>(attribute << 8 | code);
        }
    }
    FUZZ_CHECK(rebuilt.Cells == after.Cells);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t chunk = data[0] % 64 + 1;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    PanelNode node;
    node.Number = 1;
    LinkOpen(node);
    PanelScreen before = node.Screen;
    for (size_t at = 0; at < rest.size(); at += chunk) {
        std::string reply;
        size_t n = std::min(chunk, rest.size() - at);
        NodeChanges changes = LinkReceive(node, rest.data() + at, n, reply);
        FUZZ_CHECK(reply.empty());
        if (changes.Screen) {
            ExpectRunsRebuild(before, node.Screen);
            before = node.Screen;
        }
        if (changes.Broken) break;
    }
    LinkClose(node);
    // The same bytes as a browser's key event: a code and a key text, and the modifiers from the first byte.
    size_t split = rest.size() / 2;
    MappedKey key = MapPageKey(
        PageKey{rest.substr(0, split), rest.substr(split), (data[0] & 1) != 0, (data[0] & 2) != 0, (data[0] & 4) != 0});
    FUZZ_CHECK(key.Consumed == 1);
    FUZZ_CHECK(key.Action != KeyAction::Key || key.Character != 0 || key.Scan != 0);
    return 0;
}
