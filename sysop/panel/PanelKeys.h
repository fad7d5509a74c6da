// The browser's keys as the PC keyboard gives them: a key event of the page (its physical key, the character it
// types and the modifiers held) becomes the character and scan code the BIOS would store, exactly as a key of the
// sysop's own terminal does.
#pragma once

#include "platform/frontends/Terminal.h"

#include <string_view>

struct PageKey {
    std::string_view Code; // KeyboardEvent.code: the physical key, "KeyA", "F1", "ArrowUp", "Escape"
    std::string_view Key;  // KeyboardEvent.key: what it types on the sysop's layout, "a", "A", "F1", "é"
    bool Shift, Ctrl, Alt;
};

// Action None for a key that no PC key gives (a lone modifier, a media key); Consumed is always 1.
MappedKey MapPageKey(const PageKey& key);
