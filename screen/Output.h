// Output primitives: every byte for the caller goes through SendRemote; SendBoth and LocalWrite also show it on
// the local screen, through the local ANSI interpreter or straight into video memory at the screen mirror.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A text holds at most 255 bytes, as the length-byte strings of the DOS runtime did.
constexpr size_t MaxTextLength = 255;

// The text followed by CR LF, cut at MaxTextLength: what the "line" variants send.
std::string WithLineEnd(std::string_view text);

void SendRemote(std::string_view text);
void SendBoth(std::string_view text);
void SendBothLine(std::string_view text);
void LocalWrite(std::string_view text);
void EraseChars(uint8_t count);
void HideCursor();
void ShowCursor();
void SetCursorPos(int column, int row);
