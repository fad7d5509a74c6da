// The BIOS keyboard buffer: pairs of (character, scan code), as the keyboard interrupt stores them. An extended key
// has character 0 and its scan code.
#pragma once

#include <cstdint>

struct KeyboardState {
    static constexpr int Capacity = 15; // the BIOS buffer holds 15 keys
    uint16_t Keys[Capacity];            // scan code << 8 | character
    uint8_t Head, Count;
    bool ScanOwed; // ReadLocalKey gave the 0 of an extended key; its scan code comes next
    uint8_t OwedScan;
};
extern KeyboardState Keyboard;

void KeyboardReset();
// Stores a key as the keyboard interrupt does; false when the buffer is full (the PC beeps and drops it).
bool PushKey(uint8_t character, uint8_t scan);
// Takes the oldest key out of the buffer; false when it is empty.
bool PopKey(uint8_t& character, uint8_t& scan);

constexpr uint16_t KeyWord(uint8_t character, uint8_t scan) {
    return static_cast<uint16_t>(scan << 8 | character);
}

// The PC's keyboard as the BIOS of an enhanced keyboard reports it, with the US layout: the one table of its scan
// codes for the programs that turn another keyboard's keys into the PC's (the sysop's terminal, the panel's page)
// and for the door that reads them.

// Keys that type no printable character.
namespace Scan {
constexpr uint8_t Esc = 1, Two = 3, Backspace = 14, Tab = 15, Enter = 28;
constexpr uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80, PgDn = 81, Ins = 82,
                  Del = 83;
} // namespace Scan

// The keys that type a character, with the character each gives unshifted and shifted. Alt with a letter gives
// no character and the letter key's scan code; Ctrl with a letter gives the control code and the same scan code.
struct PrintableKey {
    uint8_t Scan;
    char Plain, Shifted;
};
inline constexpr PrintableKey PrintableKeys[] = {
    {2, '1', '!'},  {3, '2', '@'},   {4, '3', '#'},  {5, '4', '$'},  {6, '5', '%'},  {7, '6', '^'},  {8, '7', '&'},
    {9, '8', '*'},  {10, '9', '('},  {11, '0', ')'}, {12, '-', '_'}, {13, '=', '+'}, {16, 'q', 'Q'}, {17, 'w', 'W'},
    {18, 'e', 'E'}, {19, 'r', 'R'},  {20, 't', 'T'}, {21, 'y', 'Y'}, {22, 'u', 'U'}, {23, 'i', 'I'}, {24, 'o', 'O'},
    {25, 'p', 'P'}, {26, '[', '{'},  {27, ']', '}'}, {30, 'a', 'A'}, {31, 's', 'S'}, {32, 'd', 'D'}, {33, 'f', 'F'},
    {34, 'g', 'G'}, {35, 'h', 'H'},  {36, 'j', 'J'}, {37, 'k', 'K'}, {38, 'l', 'L'}, {39, ';', ':'}, {40, '\'', '"'},
    {41, '`', '~'}, {43, '\\', '|'}, {44, 'z', 'Z'}, {45, 'x', 'X'}, {46, 'c', 'C'}, {47, 'v', 'V'}, {48, 'b', 'B'},
    {49, 'n', 'N'}, {50, 'm', 'M'},  {51, ',', '<'}, {52, '.', '>'}, {53, '/', '?'}, {57, ' ', ' '},
};

// The place in PrintableKeys of the key that types the character, unshifted or shifted; -1 when no key does.
constexpr int PrintableKeyIndex(char character) {
    int index = 0;
    for (const PrintableKey& key : PrintableKeys) {
        if (key.Plain == character || key.Shifted == character) return index;
        ++index;
    }
    return -1;
}
// Its scan code; 0 when no key types it.
constexpr uint8_t ScanOf(char character) {
    int index = PrintableKeyIndex(character);
    return index < 0 ? 0 : PrintableKeys[index].Scan;
}

// F1-F12: no character, and a scan code for each of plain, Shift, Ctrl and Alt.
struct FunctionKeyScans {
    uint8_t Plain, Shift, Ctrl, Alt;
};
inline constexpr FunctionKeyScans FunctionKeys[12] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
};

// Alt with a key of the top row gives no character and a scan code of its own: 120 for Alt-1 to 129 for Alt-0,
// then Alt-minus and Alt-equals. 0 for any other character.
constexpr uint8_t AltTopRowScan(char character) {
    constexpr char TopRow[] = "1234567890-=";
    constexpr uint8_t FirstScan = 120;
    for (uint8_t i = 0; TopRow[i]; ++i)
        if (TopRow[i] == character) return static_cast<uint8_t>(FirstScan + i);
    return 0;
}
