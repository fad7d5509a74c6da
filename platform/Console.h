// The text console: a window on the screen, a current attribute, a cursor (the video BIOS cursor), output with
// scrolling, local keys and the millisecond delay (in Clock.h).
#pragma once

#include <cstdint>
#include <string_view>

struct ConsoleState {
    uint8_t TextAttribute;
    // The window, 1-based screen cells.
    uint8_t WindowLeft, WindowTop, WindowRight, WindowBottom;
};
extern ConsoleState Console;

// Start-up: the window is the whole screen, the attribute is the one under the cursor with blink cleared.
void ConsoleInit();

void SetWindow(int left, int top, int right, int bottom);
void MoveCursor(int column, int row); // window-relative; a place outside the window leaves the cursor alone
int CursorColumn();                  // window-relative, 1-based
int CursorRow();
int WindowBottom(); // the window's bottom row as a screen row
void ClearWindow();
void ClearLineEnd();
void SetTextColour(uint8_t colour);
void SetBackColour(uint8_t colour);
void LowIntensity();
void HighIntensity();

void ConsoleWrite(std::string_view text);
void ConsoleWrite(char byte);
void ConsoleWriteLine(std::string_view text = {});

bool LocalKeyPressed();
uint8_t ReadLocalKey();
