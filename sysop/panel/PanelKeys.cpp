#include "sysop/panel/PanelKeys.h"

#include "platform/core/Ascii.h"
#include "platform/core/Cp437.h"
#include "platform/devices/Keyboard.h"

namespace {

// The PC keyboard's printable keys by the browser's name of the physical key, given as the character the key
// types unshifted on the US layout.
struct KeyRow {
    std::string_view Code;
    char Plain;
};
constexpr KeyRow PrintableCodes[] = {
    {"Digit1", '1'},    {"Digit2", '2'},     {"Digit3", '3'},      {"Digit4", '4'},       {"Digit5", '5'},
    {"Digit6", '6'},    {"Digit7", '7'},     {"Digit8", '8'},      {"Digit9", '9'},       {"Digit0", '0'},
    {"Minus", '-'},     {"Equal", '='},      {"KeyQ", 'q'},        {"KeyW", 'w'},         {"KeyE", 'e'},
    {"KeyR", 'r'},      {"KeyT", 't'},       {"KeyY", 'y'},        {"KeyU", 'u'},         {"KeyI", 'i'},
    {"KeyO", 'o'},      {"KeyP", 'p'},       {"BracketLeft", '['}, {"BracketRight", ']'}, {"KeyA", 'a'},
    {"KeyS", 's'},      {"KeyD", 'd'},       {"KeyF", 'f'},        {"KeyG", 'g'},         {"KeyH", 'h'},
    {"KeyJ", 'j'},      {"KeyK", 'k'},       {"KeyL", 'l'},        {"Semicolon", ';'},    {"Quote", '\''},
    {"Backquote", '`'}, {"Backslash", '\\'}, {"KeyZ", 'z'},        {"KeyX", 'x'},         {"KeyC", 'c'},
    {"KeyV", 'v'},      {"KeyB", 'b'},       {"KeyN", 'n'},        {"KeyM", 'm'},         {"Comma", ','},
    {"Period", '.'},    {"Slash", '/'},      {"Space", ' '},
};

constexpr bool EveryCodeHasItsKey() {
    for (const KeyRow& row : PrintableCodes) {
        int index = PrintableKeyIndex(row.Plain);
        if (index < 0 || PrintableKeys[index].Plain != row.Plain) return false;
    }
    return true;
}
static_assert(EveryCodeHasItsKey(), "every code names a key of the PC keyboard by its unshifted character");

// Keys that give the same character and scan code whatever the modifiers (Ctrl-Enter aside).
struct FixedKeyRow {
    std::string_view Code;
    uint8_t Character, Scan;
};
constexpr FixedKeyRow FixedKeys[] = {
    {"Escape", Ascii::Esc, Scan::Esc},
    {"Backspace", Ascii::Bs, Scan::Backspace},
    {"Tab", Ascii::Tab, Scan::Tab},
    {"Enter", Ascii::Cr, Scan::Enter},
    {"NumpadEnter", Ascii::Cr, Scan::Enter},
    // The cursor and page keys are extended keys: no character.
    {"Home", 0, Scan::Home},
    {"ArrowUp", 0, Scan::Up},
    {"PageUp", 0, Scan::PgUp},
    {"ArrowLeft", 0, Scan::Left},
    {"ArrowRight", 0, Scan::Right},
    {"End", 0, Scan::End},
    {"ArrowDown", 0, Scan::Down},
    {"PageDown", 0, Scan::PgDn},
    {"Insert", 0, Scan::Ins},
    {"Delete", 0, Scan::Del},
};

// F1-F12 by the browser's names, in the order of the PC keyboard's table.
constexpr std::string_view FunctionKeyCodes[12] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                   "F7", "F8", "F9", "F10", "F11", "F12"};

MappedKey Key(uint8_t character, uint8_t scan) {
    return MappedKey{KeyAction::Key, character, scan, 1};
}
MappedKey Nothing() {
    return MappedKey{KeyAction::None, 0, 0, 1};
}

// The one character of a key's text, or -1 when the text is a key name ("Shift", "F1") or empty.
char32_t OnlyCharacter(std::string_view text) {
    if (text.empty()) return static_cast<char32_t>(-1);
    unsigned char first = static_cast<unsigned char>(text[0]);
    size_t length = first < 0x80 ? 1 : first >> 5 == 6 ? 2 : first >> 4 == 14 ? 3 : first >> 3 == 30 ? 4 : 0;
    if (length == 0 || text.size() != length) return static_cast<char32_t>(-1);
    char32_t c = length == 1 ? first : static_cast<char32_t>(first & (0x7F >> length));
    for (size_t i = 1; i < length; i++) {
        unsigned char next = static_cast<unsigned char>(text[i]);
        if (next >> 6 != 2) return static_cast<char32_t>(-1);
        c = c << 6 | static_cast<char32_t>(next & 0x3F);
    }
    return c;
}

MappedKey MapPrintable(const PrintableKey& row, const PageKey& key) {
    if (key.Alt) {
        if (row.Plain >= 'a' && row.Plain <= 'z') return Key(0, row.Scan);
        uint8_t topRow = AltTopRowScan(row.Plain);
        if (topRow != 0) return Key(0, topRow);
        return Nothing();
    }
    if (key.Ctrl) {
        // Ctrl-C is Ctrl-Break, as on the sysop's own terminal.
        if (row.Plain == 'c') return MappedKey{KeyAction::CtrlBreak, 0, 0, 1};
        if (row.Plain >= 'a' && row.Plain <= 'z') return Key(static_cast<uint8_t>(row.Plain - 'a' + 1), row.Scan);
        // Ctrl-\ ] and Ctrl-2 (NUL, an extended key on the PC), Ctrl-6 (^^) and Ctrl-minus (^_).
        switch (row.Plain) {
        case '\\': return Key(28, row.Scan);
        case ']': return Key(29, row.Scan);
        case '[': return Key(Ascii::Esc, row.Scan);
        case '2': return Key(0, row.Scan);
        case '6': return Key(30, row.Scan);
        case '-': return Key(31, row.Scan);
        default: return Nothing();
        }
    }
    // The character the sysop's own layout types, on the US key's scan code; a character of no layout key of the
    // US keyboard still arrives when code page 437 has its glyph.
    char32_t typed = OnlyCharacter(key.Key);
    if (typed == static_cast<char32_t>(-1))
        return Key(static_cast<uint8_t>(key.Shift ? row.Shifted : row.Plain), row.Scan);
    int code = UnicodeToCp437(typed);
    if (code <= 0) return Nothing();
    return Key(static_cast<uint8_t>(code), row.Scan);
}

} // namespace

MappedKey MapPageKey(const PageKey& key) {
    for (int i = 0; i < 12; ++i) {
        if (FunctionKeyCodes[i] != key.Code) continue;
        const FunctionKeyScans& row = FunctionKeys[i];
        if (key.Alt) return Key(0, row.Alt);
        if (key.Ctrl) return Key(0, row.Ctrl);
        if (key.Shift) return Key(0, row.Shift);
        return Key(0, row.Plain);
    }
    // Ctrl-Pause is the PC's Ctrl-Break.
    if (key.Code == "Pause" && key.Ctrl) return MappedKey{KeyAction::CtrlBreak, 0, 0, 1};
    for (const FixedKeyRow& row : FixedKeys) {
        if (row.Code != key.Code) continue;
        if (key.Ctrl && row.Character == Ascii::Cr) return Key(Ascii::Lf, row.Scan);
        if (key.Alt && row.Character != 0) return Nothing();
        return Key(row.Character, row.Scan);
    }
    for (const KeyRow& row : PrintableCodes)
        if (row.Code == key.Code) return MapPrintable(PrintableKeys[PrintableKeyIndex(row.Plain)], key);
    // A key of another layout with no US counterpart (the ISO key beside left Shift, a dead key's result): its
    // character, without a scan code.
    if (key.Ctrl || key.Alt) return Nothing();
    char32_t typed = OnlyCharacter(key.Key);
    if (typed == static_cast<char32_t>(-1) || typed < 0x20) return Nothing();
    int code = UnicodeToCp437(typed);
    return code > 0 ? Key(static_cast<uint8_t>(code), 0) : Nothing();
}
