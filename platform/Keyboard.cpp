#include "platform/Keyboard.h"
// Placeholder until the keyboard lands.
KeyboardState Keyboard;
void KeyboardReset() { Keyboard = KeyboardState{}; }
bool PushKey(uint8_t, uint8_t) { return false; }
