// The sysop's two-line status bar, written straight into the colour text buffer.
#pragma once

#include "platform/devices/Video.h"

#include <cstdint>
#include <string>
#include <string_view>

// The bar's rows at the top of the screen, while it is on; the door's window starts below them. The screen's
// size is the text mode's (ScreenColumns, ScreenRows in Video.h).
constexpr int StatusBarRows = 2;

// The parts of the bar that DrawStatus draws. Each draws its own fields and leaves every other cell as it is.
enum class StatusPart : uint8_t {
    WholeBar = 1,      // every field
    TimeAndMemory = 3, // the time left (only with a caller's name) and the free memory
    BarColours = 4,    // both rows blank in the bar's colours
    FlagsField = 5,    // the flags
    BarBlack = 6,      // both rows blank, black on black
};

void DrawStatus(StatusPart part);
// The bar as it comes on: both rows blanked in its colours, then every field.
void DrawStatusBar();
// The screen row the door's text window starts on: the first row below the bar while it is on, else the top row.
int TextWindowTop();
void StatusWrite(int column, int row, std::string_view text, uint8_t fore, uint8_t back);
std::string PadRight(std::string_view text, int8_t width);
std::string PadLeft(std::string_view text, int8_t width);
void SetTextWindow();
