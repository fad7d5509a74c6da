// The text console: a window on the screen, a current attribute, a cursor (the video BIOS cursor), output with
// scrolling, local keys and the millisecond delay (in Clock.h).
//
// Output goes into the displayed page's text memory at the hardware cursor; positions are 1-based and relative to
// the window. Every operation is a platform call, where pending interrupts are taken.
#pragma once

#include <cstdint>
#include <string_view>

struct ConsoleState {
    uint8_t TextAttribute;
    // The window, 1-based screen cells.
    uint8_t WindowLeft, WindowTop, WindowRight, WindowBottom;
};
extern ConsoleState Console;

// The PC speaker that BEL sounds, as the host front end presents it; silent while none is connected.
void ConnectSpeaker(void (*beep)());

// Back to the zero record of a program that has not started its console.
void ConsoleReset();
// Start-up: the window is the whole screen, the attribute is the one under the cursor with blink cleared.
void ConsoleInit();

// A window that does not fit the screen (or has its edges crossed) is refused and the old one stays.
void SetWindow(int left, int top, int right, int bottom);
void MoveCursor(int column, int row); // window-relative; a place outside the window leaves the cursor alone
int CursorColumn();                   // window-relative, 1-based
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
