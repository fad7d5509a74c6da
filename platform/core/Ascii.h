// ASCII's control codes by name, and the printable range, as the console, the lines, the sysop's keys and the
// door's readers of text meet them.
#pragma once

#include <cstdint>

namespace Ascii {
constexpr uint8_t Nul = 0x00;
constexpr uint8_t CtrlC = 0x03;
constexpr uint8_t Bel = 0x07;
constexpr uint8_t Bs = 0x08;
constexpr uint8_t Tab = 0x09;
constexpr uint8_t Lf = 0x0A;
constexpr uint8_t Cr = 0x0D;
constexpr uint8_t CtrlX = 0x18;
constexpr uint8_t Esc = 0x1B;
constexpr uint8_t Space = 0x20;
constexpr uint8_t Del = 0x7F;
// Everything below the space is a control code, and so is DEL.
constexpr uint8_t FirstPrintable = Space, LastPrintable = 0x7E;
} // namespace Ascii
