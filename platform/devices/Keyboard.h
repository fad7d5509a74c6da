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
