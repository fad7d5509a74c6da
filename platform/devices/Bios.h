// The PC BIOS services and memory that the system reaches: interrupt 10h (video), interrupt 15h (system
// configuration) and byte reads of real-mode memory (the model byte at F000:FFFE, the configuration table).
#pragma once

#include <cstdint>

struct Registers {
    uint16_t AX, BX, CX, DX, ES;
    bool Carry;
};

inline uint8_t Low(uint16_t w) {
    return static_cast<uint8_t>(w & 0xFF);
}
inline uint8_t High(uint16_t w) {
    return static_cast<uint8_t>(w >> 8);
}

// The machine the BIOS presents (DOOR_MODEL): an AT, whose BIOS has no configuration service, or a PS/2.
enum class MachineModel : uint8_t { At, Ps2 };

constexpr uint16_t BiosRomSegment = 0xF000;
constexpr uint16_t ModelByteOffset = 0xFFFE;
// Where PS/2 BIOSes keep their system configuration table, and what interrupt 15h AH=C0h points at.
constexpr uint16_t ConfigTableOffset = 0xE6F5;
constexpr uint16_t BiosDataSegment = 0x0040;
constexpr uint16_t TickCountOffset = 0x006C; // 32-bit tick counter, low byte first

struct BiosState {
    MachineModel Model;
};
extern BiosState Bios;

void BiosReset(MachineModel model);
// "at" or "ps2", any case; empty is at. False for anything else.
bool ParseMachineModel(const char* value, MachineModel& model);
// The model chosen by DOOR_MODEL; a bad value is reported on standard error and ends the program.
MachineModel MachineModelSetting();

// Video BIOS: 01h cursor shape, 02h cursor position, 03h read cursor, 0Fh video mode, 1200h/BL=10h EGA
// information, 1200h/BL=32h (MCGA test), 1C00h state size (VGA test), answered as the presented adapter would.
void Int10(Registers& regs);
// System services: C0h returns the system configuration table in ES:BX where the machine presents one.
void Int15(Registers& regs);
// A byte of real-mode memory: BIOS ROM, BIOS data area, text memory.
uint8_t PeekByte(uint16_t segment, uint16_t offset);
