/*
 * Screen calls discard their input and queries give fixed answers: the cursor at column 1, row 1,
 * a window ending at row 25, and no local key waiting.
 */
#include "platform/Console.h"
// Placeholder until the console lands.
ConsoleState Console;
void ConsoleInit() {}
void SetWindow(int, int, int, int) {}
void MoveCursor(int, int) {}
int CursorColumn() { return 1; }
int CursorRow() { return 1; }
int WindowBottom() { return 25; }
void ClearWindow() {}
void ClearLineEnd() {}
void SetTextColour(uint8_t) {}
void SetBackColour(uint8_t) {}
void LowIntensity() {}
void HighIntensity() {}
void ConsoleWrite(std::string_view) {}
void ConsoleWrite(char) {}
void ConsoleWriteLine(std::string_view) {}
bool LocalKeyPressed() { return false; }
uint8_t ReadLocalKey() { return 0; }
