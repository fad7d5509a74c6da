// Placeholder until its unit lands.
#include "screen/StatusBar.h"
void DrawStatus(uint8_t) {}
void StatusWrite(int, int, std::string_view, uint8_t, uint8_t) {}
std::string PadRight(std::string_view t, int8_t) { return std::string(t); }
std::string PadLeft(std::string_view t, int8_t) { return std::string(t); }
void SetTextWindow() {}
