// The colour-code writer: "@X" colour codes, the "@CLS@" token and the ^A pause prompt; and its plain companion
// for text that must not be read as codes.
#pragma once

#include <string>
#include <string_view>

void WriteColour(std::string_view text);
void WriteColourLine(std::string_view text);
void PausePrompt();
// A caller's text (a name, a drop file's field, a line the caller typed) on both screens exactly as it stands, in
// the current colours: an "@" is an "@", a ^A no pause. A control byte (below 32, and 127) is shown as "?", so that
// the text moves neither screen's cursor nor sends the caller a sequence. The Line variant adds CR LF.
void WriteText(std::string_view text);
void WriteTextLine(std::string_view text);
std::string UpperCase(std::string_view text);
