// Placeholder until its unit lands.
#include "screen/Output.h"
void SendRemote(std::string_view) {}
void SendBoth(std::string_view) {}
void SendBothLine(std::string_view) {}
void LocalWrite(std::string_view) {}
void EraseChars(uint8_t) {}
void HideCursor() {}
void ShowCursor() {}
void SetCursorPos(int, int) {}
