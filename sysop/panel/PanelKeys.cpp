#include "sysop/panel/PanelKeys.h"

#include "platform/core/Cp437.h"

namespace {

namespace Ascii {
constexpr uint8_t Bs = 8, Tab = 9, Lf = 10, Cr = 13, Esc = 27;
} // namespace Ascii

// The US keyboard's keys by the browser's name of the physical key, with their scan codes and the characters
// each gives unshifted and shifted.
struct KeyRow {
    std::string_view Code;
    uint8_t Scan;
    char Plain, Shifted;
};
constexpr KeyRow PrintableKeys[] = {
    {"Digit1", 2, '1', '!'},      {"Digit2", 3, '2', '@'},       {"Digit3", 4, '3', '#'},
    {"Digit4", 5, '4', '$'},      {"Digit5", 6, '5', '%'},       {"Digit6", 7, '6', '^'},
    {"Digit7", 8, '7', '&'},      {"Digit8", 9, '8', '*'},       {"Digit9", 10, '9', '('},
    {"Digit0", 11, '0', ')'},     {"Minus", 12, '-', '_'},       {"Equal", 13, '=', '+'},
    {"KeyQ", 16, 'q', 'Q'},       {"KeyW", 17, 'w', 'W'},        {"KeyE", 18, 'e', 'E'},
    {"KeyR", 19, 'r', 'R'},       {"KeyT", 20, 't', 'T'},        {"KeyY", 21, 'y', 'Y'},
    {"KeyU", 22, 'u', 'U'},       {"KeyI", 23, 'i', 'I'},        {"KeyO", 24, 'o', 'O'},
    {"KeyP", 25, 'p', 'P'},       {"BracketLeft", 26, '[', '{'}, {"BracketRight", 27, ']', '}'},
    {"KeyA", 30, 'a', 'A'},       {"KeyS", 31, 's', 'S'},        {"KeyD", 32, 'd', 'D'},
    {"KeyF", 33, 'f', 'F'},       {"KeyG", 34, 'g', 'G'},        {"KeyH", 35, 'h', 'H'},
    {"KeyJ", 36, 'j', 'J'},       {"KeyK", 37, 'k', 'K'},        {"KeyL", 38, 'l', 'L'},
    {"Semicolon", 39, ';', ':'},  {"Quote", 40, '\'', '"'},      {"Backquote", 41, '`', '~'},
    {"Backslash", 43, '\\', '|'}, {"KeyZ", 44, 'z', 'Z'},        {"KeyX", 45, 'x', 'X'},
    {"KeyC", 46, 'c', 'C'},       {"KeyV", 47, 'v', 'V'},        {"KeyB", 48, 'b', 'B'},
    {"KeyN", 49, 'n', 'N'},       {"KeyM", 50, 'm', 'M'},        {"Comma", 51, ',', '<'},
    {"Period", 52, '.', '>'},     {"Slash", 53, '/', '?'},       {"Space", 57, ' ', ' '},
};

// Keys that give the same character and scan code whatever the modifiers (Ctrl-Enter aside).
struct FixedKeyRow {
    std::string_view Code;
    uint8_t Character, Scan;
};
constexpr FixedKeyRow FixedKeys[] = {
    {"Escape", Ascii::Esc, 1},
    {"Backspace", Ascii::Bs, 14},
    {"Tab", Ascii::Tab, 15},
    {"Enter", Ascii::Cr, 28},
    {"NumpadEnter", Ascii::Cr, 28},
    // The cursor and page keys are extended keys: no character.
    {"Home", 0, 71},
    {"ArrowUp", 0, 72},
    {"PageUp", 0, 73},
    {"ArrowLeft", 0, 75},
    {"ArrowRight", 0, 77},
    {"End", 0, 79},
    {"ArrowDown", 0, 80},
    {"PageDown", 0, 81},
    {"Insert", 0, 82},
    {"Delete", 0, 83},
};

// Scan codes of F1-F12, plain and with Shift, Ctrl and Alt, as the BIOS of an enhanced keyboard gives them.
struct FunctionKeyRow {
    std::string_view Code;
    uint8_t Plain, Shift, Ctrl, Alt;
};
constexpr FunctionKeyRow FunctionKeys[] = {
    {"F1", 59, 84, 94, 104},  {"F2", 60, 85, 95, 105},   {"F3", 61, 86, 96, 106},     {"F4", 62, 87, 97, 107},
    {"F5", 63, 88, 98, 108},  {"F6", 64, 89, 99, 109},   {"F7", 65, 90, 100, 110},    {"F8", 66, 91, 101, 111},
    {"F9", 67, 92, 102, 112}, {"F10", 68, 93, 103, 113}, {"F11", 133, 135, 137, 139}, {"F12", 134, 136, 138, 140},
};

// Alt with a digit gives its own scan codes, 120 for Alt-1 to 129 for Alt-0, then Alt-minus and Alt-equals.
constexpr std::string_view AltDigitRow = "1234567890-=";
constexpr uint8_t AltDigitScan = 120;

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

MappedKey MapPrintable(const KeyRow& row, const PageKey& key) {
    if (key.Alt) {
        if (row.Plain >= 'a' && row.Plain <= 'z') return Key(0, row.Scan);
        size_t digit = AltDigitRow.find(row.Plain);
        if (digit != std::string_view::npos) return Key(0, static_cast<uint8_t>(AltDigitScan + digit));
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
    for (const FunctionKeyRow& row : FunctionKeys) {
        if (row.Code != key.Code) continue;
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
    for (const KeyRow& row : PrintableKeys)
        if (row.Code == key.Code) return MapPrintable(row, key);
    // A key of another layout with no US counterpart (the ISO key beside left Shift, a dead key's result): its
    // character, without a scan code.
    if (key.Ctrl || key.Alt) return Nothing();
    char32_t typed = OnlyCharacter(key.Key);
    if (typed == static_cast<char32_t>(-1) || typed < 0x20) return Nothing();
    int code = UnicodeToCp437(typed);
    return code > 0 ? Key(static_cast<uint8_t>(code), 0) : Nothing();
}
