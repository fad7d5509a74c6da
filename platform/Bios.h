// The PC BIOS services and memory that the system reaches: interrupt 10h (video), interrupt 15h (system
// configuration) and byte reads of real-mode memory (the model byte at F000:FFFE, the configuration table).
#pragma once

#include <cstdint>

struct Registers {
    uint16_t AX, BX, CX, DX, ES;
    bool Carry;
};

inline uint8_t Low(uint16_t w) { return static_cast<uint8_t>(w & 0xFF); }
inline uint8_t High(uint16_t w) { return static_cast<uint8_t>(w >> 8); }

// Video BIOS: 01h cursor shape, 02h cursor position, 03h read cursor, 0Fh video mode, 1200h/BL=10h EGA
// information, 1200h/BL=32h (MCGA test), 1C00h state size (VGA test), answered as the presented adapter would.
void Int10(Registers& regs);
// System services: C0h returns the system configuration table in ES:BX where the machine presents one.
void Int15(Registers& regs);
// A byte of real-mode memory: BIOS ROM, BIOS data area, text memory.
uint8_t PeekByte(uint16_t segment, uint16_t offset);
