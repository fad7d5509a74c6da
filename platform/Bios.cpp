// Placeholder until its unit lands.
#include "platform/Bios.h"
void Int10(Registers&) {}
void Int15(Registers& regs) { regs.Carry = true; }
uint8_t PeekByte(uint16_t, uint16_t) { return 0xFF; }
