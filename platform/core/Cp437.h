// Code page 437, the PC's character set: the glyph of each of the 256 codes, control codes included (the PC shows
// 01h as a smiling face, 03h as a heart), and the way back from Unicode.
#pragma once

#include <cstdint>
#include <string>

// Code 00h shows as a blank cell; it maps to U+0000, which a front end draws as a space.
extern const char32_t Cp437ToUnicode[256];
// The nearest plain ASCII character of each glyph, for a terminal that cannot show Unicode.
extern const char Cp437ToAscii[257];
// The code whose glyph is the character, or -1.
int UnicodeToCp437(char32_t character);
// Appends a character of the Basic Multilingual Plane, where every glyph of the code page lies, as UTF-8 (RFC 3629).
void AppendUtf8(std::string& out, char32_t c);
