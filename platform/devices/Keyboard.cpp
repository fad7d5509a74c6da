/*
 * Holds keys in a ring, first in first out: PushKey works out the free slot from Head and Count,
 * and PopKey advances Head.
 */
#include "platform/devices/Keyboard.h"

KeyboardState Keyboard;

void KeyboardReset() {
    // Also forgets a scan code still owed to ReadLocalKey.
    Keyboard = KeyboardState{};
}

bool PushKey(uint8_t character, uint8_t scan) {
    if (Keyboard.Count == KeyboardState::Capacity) return false;
    // Head 13 with Count 4 wraps to slot 2.
    int tail = (Keyboard.Head + Keyboard.Count) % KeyboardState::Capacity;
    Keyboard.Keys[tail] = KeyWord(character, scan);
    ++Keyboard.Count;
    return true;
}

bool PopKey(uint8_t& character, uint8_t& scan) {
    // On an empty buffer character and scan keep the caller's values.
    if (Keyboard.Count == 0) return false;
    uint16_t key = Keyboard.Keys[Keyboard.Head];
    Keyboard.Head = static_cast<uint8_t>((Keyboard.Head + 1) % KeyboardState::Capacity);
    --Keyboard.Count;
    character = static_cast<uint8_t>(key & 0xFF);
    scan = static_cast<uint8_t>(key >> 8);
    return true;
}
