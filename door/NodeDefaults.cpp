/*
 * Clears the whole record before setting its few non-zero fields, so the ranges the door does not
 * read start as zeros too.
 */
#include "door/NodeDefaults.h"

#include <cstring>

namespace {

// PC colours: white (15) on blue (1), the caller's name in yellow (14).
constexpr uint8_t White = 15, Blue = 1, Yellow = 14;
constexpr uint8_t FirstComPort = 1;
constexpr int32_t AnHour = 3600;

} // namespace

void DefaultNodeConfig(NodeConfigRecord& config) {
    std::memset(&config, 0, sizeof config);
    config.ComPortNumber = FirstComPort;
    config.StatusFore = White;
    config.StatusBack = Blue;
    config.StatusAltFore = Yellow;
}

void DefaultDropFile(DropFileRecord& drop) {
    std::memset(&drop, 0, sizeof drop);
    drop.SecondsLeft = AnHour;
    // No terminator is stored: View takes exactly Length characters, so the length must match the
    // copy.
    drop.Emulation.Length = 3;
    std::memcpy(drop.Emulation.Chars, "ANS", 3);
    drop.StatusBarOn = 1;
    drop.LocalMode = 1;
}
