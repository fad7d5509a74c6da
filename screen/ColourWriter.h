// The colour-code writer: "@X" colour codes, the "@CLS@" token and the ^A pause prompt.
#pragma once

#include <string>
#include <string_view>

void WriteColour(std::string_view text);
void WriteColourLine(std::string_view text);
void PausePrompt();
std::string UpperCase(std::string_view text);
