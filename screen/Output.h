// Output primitives: every byte for the caller goes through SendRemote; SendBoth and LocalWrite also show it on
// the local screen, through the local ANSI interpreter or straight into video memory at the screen mirror.
#pragma once

#include <cstdint>
#include <string_view>

void SendRemote(std::string_view text);
void SendBoth(std::string_view text);
void SendBothLine(std::string_view text);
void LocalWrite(std::string_view text);
void EraseChars(uint8_t count);
void HideCursor();
void ShowCursor();
void SetCursorPos(int column, int row);
