// The CP437/UTF-8 filter of a line, for a caller whose terminal speaks UTF-8. It uses the same 256-entry table as
// the sysop's terminal (platform/core/Cp437.h), except that the C0 control codes and DEL pass unchanged: on a caller's
// line they are controls (ESC, CR, LF, BS, BEL), not the glyphs that text memory shows for them.
#pragma once

#include <cstdint>
#include <string>

// Appends the UTF-8 form of a CP437 byte.
void Cp437ToUtf8(uint8_t byte, std::string& out);

// A UTF-8 sequence being decoded, across reads.
struct Utf8Decoder {
    uint32_t Code = 0;
    int Need = 0;         // continuation bytes still to come
    uint32_t Minimum = 0; // smaller values in this sequence's length are overlong forms
};
// Takes one byte of UTF-8; appends the CP437 byte of each character completed, or '?' for a malformed sequence or
// a character that CP437 does not have. Never appends more bytes than it is given.
void Utf8ToCp437(Utf8Decoder& decoder, uint8_t byte, std::string& out);
