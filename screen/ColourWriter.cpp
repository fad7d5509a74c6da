// Placeholder until its unit lands.
#include "screen/ColourWriter.h"
void WriteColour(std::string_view) {}
void WriteColourLine(std::string_view) {}
void PausePrompt() {}
std::string UpperCase(std::string_view t) { return std::string(t); }
