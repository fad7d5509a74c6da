// The bits of a PC text-mode attribute byte, as the CGA, EGA and VGA read it from text memory (with blink
// enabled, the BIOS's default): the foreground colour in bits 0-2 and its intensity in bit 3, the background colour
// in bits 4-6, blink in bit 7.
#pragma once

#include <cstdint>

namespace PcAttribute {
constexpr uint8_t Colour = 0x07;                // the foreground's colour, without its intensity
constexpr uint8_t Bright = 0x08;                // the foreground's intensity
constexpr uint8_t Foreground = Colour | Bright; // the foreground as a colour of 16
constexpr uint8_t Background = 0x70;
constexpr uint8_t BackgroundShift = 4;
constexpr uint8_t Blink = 0x80;
} // namespace PcAttribute
