// The PC keyboard's answer to the keys of a terminal: the character and scan code that the BIOS would store.
#include "platform/core/Ascii.h"
#include "platform/core/Cp437.h"
#include "platform/devices/Keyboard.h"
#include "platform/frontends/Terminal.h"

#include <curses.h>

namespace {

enum class Modifier : uint8_t { None, Shift, Ctrl, Alt };

// The cursor keys as the terminal description names them.
struct CursesKeyRow {
    int Code;
    uint8_t Character, Scan;
};
constexpr CursesKeyRow CursesKeys[] = {
    {KEY_UP, 0, Scan::Up},
    {KEY_DOWN, 0, Scan::Down},
    {KEY_LEFT, 0, Scan::Left},
    {KEY_RIGHT, 0, Scan::Right},
    {KEY_HOME, 0, Scan::Home},
    {KEY_END, 0, Scan::End},
    {KEY_PPAGE, 0, Scan::PgUp},
    {KEY_NPAGE, 0, Scan::PgDn},
    {KEY_IC, 0, Scan::Ins},
    {KEY_DC, 0, Scan::Del},
    {KEY_BTAB, 0, Scan::Tab},
    {KEY_BACKSPACE, Ascii::Bs, Scan::Backspace},
    {KEY_ENTER, Ascii::Cr, Scan::Enter},
};

// Escape sequences that terminals send for keys, in case the terminal description lacks them: ESC "[" or ESC "O",
// an optional number and modifier ("1;5"), and a final byte. xterm's modifier number is 1 + the sum of Shift 1,
// Alt 2 and Ctrl 4.
struct SequenceRow {
    char Final;
    int Number;      // the first parameter, 0 when there is none
    int FunctionKey; // 1-12, or 0 for a cursor key
    uint8_t Scan;    // the cursor key's scan code
};
constexpr SequenceRow Sequences[] = {
    {'A', 0, 0, Scan::Up},   {'B', 0, 0, Scan::Down}, {'C', 0, 0, Scan::Right}, {'D', 0, 0, Scan::Left},
    {'H', 0, 0, Scan::Home}, {'F', 0, 0, Scan::End},  {'~', 1, 0, Scan::Home},  {'~', 2, 0, Scan::Ins},
    {'~', 3, 0, Scan::Del},  {'~', 4, 0, Scan::End},  {'~', 5, 0, Scan::PgUp},  {'~', 6, 0, Scan::PgDn},
    {'~', 7, 0, Scan::Home}, {'~', 8, 0, Scan::End},  {'P', 0, 1, 0},           {'Q', 0, 2, 0},
    {'R', 0, 3, 0},          {'S', 0, 4, 0},          {'~', 11, 1, 0},          {'~', 12, 2, 0},
    {'~', 13, 3, 0},         {'~', 14, 4, 0},         {'~', 15, 5, 0},          {'~', 17, 6, 0},
    {'~', 18, 7, 0},         {'~', 19, 8, 0},         {'~', 20, 9, 0},          {'~', 21, 10, 0},
    {'~', 23, 11, 0},        {'~', 24, 12, 0},
};
// The longest sequence worth reading: more parameter bytes than this is not a key.
constexpr int MaxSequence = 12;
// A parameter at or above this names no key and no modifier that the table knows.
constexpr int MaxParameter = 1000;

MappedKey Key(uint8_t character, uint8_t scan, int consumed) {
    return MappedKey{KeyAction::Key, character, scan, consumed};
}
MappedKey Nothing(int consumed) {
    return MappedKey{KeyAction::None, 0, 0, consumed};
}

// The scan code of the key that types an ASCII character; 0 for none.
uint8_t AsciiScan(int character) {
    return character > 0 && character < Ascii::Del ? ScanOf(static_cast<char>(character)) : 0;
}

MappedKey FunctionKey(int number, Modifier modifier, int consumed) {
    const FunctionKeyScans& row = FunctionKeys[number - 1];
    switch (modifier) {
    case Modifier::None: return Key(0, row.Plain, consumed);
    case Modifier::Shift: return Key(0, row.Shift, consumed);
    case Modifier::Ctrl: return Key(0, row.Ctrl, consumed);
    case Modifier::Alt: return Key(0, row.Alt, consumed);
    }
    return Nothing(consumed);
}

Modifier XtermModifier(int parameter) {
    int bits = parameter - 1;
    if (bits & 4) return Modifier::Ctrl;
    if (bits & 2) return Modifier::Alt;
    if (bits & 1) return Modifier::Shift;
    return Modifier::None;
}

// ncurses numbers the modified function keys in blocks of twelve: F13-F24 are Shift-F1-F12, F25-F36 Ctrl,
// F37-F48 Ctrl-Shift (taken as Ctrl) and F49-F60 Alt.
MappedKey CursesFunctionKey(int n) {
    static constexpr Modifier Blocks[] = {Modifier::None, Modifier::Shift, Modifier::Ctrl, Modifier::Ctrl,
                                          Modifier::Alt};
    int block = (n - 1) / 12;
    if (n < 1 || block >= 5) return Nothing(1);
    return FunctionKey((n - 1) % 12 + 1, Blocks[block], 1);
}

MappedKey MapCursesKey(int code) {
    if (code == KEY_RESIZE) return MappedKey{KeyAction::Resize, 0, 0, 1};
    if (code >= KEY_F(1) && code <= KEY_F(60)) return CursesFunctionKey(code - KEY_F0);
    for (const CursesKeyRow& row : CursesKeys)
        if (row.Code == code) return Key(row.Character, row.Scan, 1);
    return Nothing(1);
}

bool IsChar(const TerminalInput& in, int character) {
    return !in.FunctionKey && in.Code == character;
}

// ESC "[" or ESC "O" and what follows, from input[0] (the ESC). An unknown or cut-off sequence is dropped whole,
// so its bytes do not arrive as keys.
MappedKey MapSequence(const TerminalInput* input, int count) {
    int params[2] = {0, 0};
    int param = 0;
    for (int i = 2; i < count && i < MaxSequence; ++i) {
        const TerminalInput& in = input[i];
        if (in.FunctionKey) return Nothing(i);
        int c = in.Code;
        if (c >= '0' && c <= '9') {
            // A parameter longer than any key's stops growing: it names no key, and ten digits would overflow.
            if (params[param] < MaxParameter) params[param] = params[param] * 10 + (c - '0');
            continue;
        }
        if (c == ';') {
            if (++param == 2) return Nothing(i + 1);
            continue;
        }
        // Any other byte ends the sequence.
        Modifier modifier = param == 1 ? XtermModifier(params[1]) : Modifier::None;
        // "1;5P" is Ctrl-F1: the 1 only carries the modifier.
        int number = c == '~' ? params[0] : 0;
        for (const SequenceRow& row : Sequences) {
            if (row.Final != c || row.Number != number) continue;
            if (row.FunctionKey) return FunctionKey(row.FunctionKey, modifier, i + 1);
            return Key(0, row.Scan, i + 1);
        }
        return Nothing(i + 1);
    }
    return Nothing(count < MaxSequence ? count : MaxSequence);
}

MappedKey MapAltKey(int character) {
    int lower = character >= 'A' && character <= 'Z' ? character - 'A' + 'a' : character;
    if (lower >= 'a' && lower <= 'z') return Key(0, AsciiScan(lower), 2);
    uint8_t topRow = character > 0 && character < Ascii::Del ? AltTopRowScan(static_cast<char>(character)) : 0;
    if (topRow != 0) return Key(0, topRow, 2);
    // Alt with any other key gives no key on the PC; the ESC is taken as the ESC key and the rest comes next.
    return Key(Ascii::Esc, Scan::Esc, 1);
}

MappedKey MapEscape(const TerminalInput* input, int count) {
    if (count == 1 || input[1].FunctionKey || IsChar(input[1], Ascii::Esc)) return Key(Ascii::Esc, Scan::Esc, 1);
    int next = input[1].Code;
    if ((next == '[' || next == 'O') && count > 2) return MapSequence(input, count);
    return MapAltKey(next);
}

MappedKey MapCharacter(int c) {
    switch (c) {
    case Ascii::CtrlC: return MappedKey{KeyAction::CtrlBreak, 0, 0, 1};
    case Ascii::Nul: return Key(0, Scan::Two, 1); // Ctrl-2 (Ctrl-@) is an extended key on the PC
    case Ascii::Bs:                               // fall through: terminals send DEL or BS for the backspace key
    case Ascii::Del: return Key(Ascii::Bs, Scan::Backspace, 1);
    case Ascii::Tab: return Key(Ascii::Tab, Scan::Tab, 1);
    case Ascii::Cr: return Key(Ascii::Cr, Scan::Enter, 1);
    case Ascii::Lf: return Key(Ascii::Lf, Scan::Enter, 1); // Ctrl-Enter
    default: break;
    }
    // Ctrl with a letter gives the control code and the letter key's scan code; Ctrl-\ ] ^ _ likewise.
    if (c >= 1 && c <= 26) return Key(static_cast<uint8_t>(c), AsciiScan('a' + c - 1), 1);
    if (c >= 28 && c <= 31) return Key(static_cast<uint8_t>(c), AsciiScan("\\]^_"[c - 28]), 1);
    if (c >= ' ' && c < Ascii::Del) return Key(static_cast<uint8_t>(c), AsciiScan(c), 1);
    // Beyond ASCII: the character of code page 437 that has the glyph, typed as with Alt and the keypad (no scan
    // code).
    int code = UnicodeToCp437(static_cast<char32_t>(c));
    if (code > 0) return Key(static_cast<uint8_t>(code), 0, 1);
    return Nothing(1);
}

} // namespace

MappedKey MapTerminalInput(const TerminalInput* input, int count) {
    if (input[0].FunctionKey) return MapCursesKey(input[0].Code);
    if (input[0].Code == Ascii::Esc) return MapEscape(input, count);
    return MapCharacter(input[0].Code);
}
