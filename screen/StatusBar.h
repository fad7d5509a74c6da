// The sysop's two-line status bar, written straight into the colour text buffer.
#pragma once

#include "platform/devices/Video.h"

#include <cstdint>
#include <string>
#include <string_view>

// The bar's rows at the top of the screen, while it is on; the door's window starts below them. The screen's
// size is the text mode's (ScreenColumns, ScreenRows in Video.h).
constexpr int StatusBarRows = 2;

void DrawStatus(uint8_t part);
void StatusWrite(int column, int row, std::string_view text, uint8_t fore, uint8_t back);
std::string PadRight(std::string_view text, int8_t width);
std::string PadLeft(std::string_view text, int8_t width);
void SetTextWindow();
