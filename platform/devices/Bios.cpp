#include "platform/devices/Bios.h"

#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "platform/core/Exit.h"
#include "platform/core/Idle.h"
#include "platform/devices/Video.h"
#include "platform/lines/SysopLog.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

BiosState Bios;

namespace VideoFunction {
constexpr uint8_t SetCursorShape = 0x01;
constexpr uint8_t SetCursorPosition = 0x02;
constexpr uint8_t ReadCursor = 0x03;
constexpr uint8_t AlternateSelect = 0x12;  // EGA and later; BL chooses the subfunction
constexpr uint8_t SaveRestoreState = 0x1C; // VGA only
constexpr uint8_t GetMode = 0x0F;
} // namespace VideoFunction

namespace AlternateSelect {
constexpr uint8_t EgaInformation = 0x10;
constexpr uint8_t VideoAccess = 0x32; // enable or disable the CPU's access to video memory
} // namespace AlternateSelect

// EGA information: BH 0 colour or 1 monochrome, BL 3 for 256 KB of memory, CH the feature bits, CL the switches
// (9: an enhanced colour display).
static constexpr uint8_t EgaColour = 0, EgaMemory256K = 3, EgaFeatures = 0, EgaSwitchesEnhanced = 0x09;
// A VGA's answer to 1C00h with all three state parts asked for: the buffer size in 64-byte blocks.
static constexpr uint16_t VgaStateBlocks = 0x000D;

static constexpr uint8_t SystemConfiguration = 0xC0;
// "Function not supported" in AH, with carry set, as an AT BIOS answers interrupt 15h AH=C0h.
static constexpr uint8_t FunctionNotSupported = 0x86;

// The model byte of the AT and of the PS/2 Models 50 and 60 is the same, FCh; only the PS/2 BIOS has the
// configuration table, whose submodel tells them apart (04h: Model 50).
static constexpr uint8_t AtModelByte = 0xFC;
static constexpr uint8_t Ps2Model = 0xFC, Ps2Submodel = 0x04, Ps2Revision = 0x00;
// Feature byte 1 of the configuration table.
namespace Feature {
constexpr uint8_t MicroChannel = 0x02;
constexpr uint8_t ExtendedDataArea = 0x04;
constexpr uint8_t KeyboardIntercept = 0x10;
constexpr uint8_t RealTimeClock = 0x20;
constexpr uint8_t SecondPic = 0x40;
} // namespace Feature
static constexpr uint8_t Ps2Features = Feature::SecondPic | Feature::RealTimeClock | Feature::KeyboardIntercept |
                                       Feature::ExtendedDataArea | Feature::MicroChannel;
// The table: its length word (the bytes that follow it), model, submodel, revision and five feature bytes.
static constexpr uint8_t Ps2ConfigTable[] = {8, 0, Ps2Model, Ps2Submodel, Ps2Revision, Ps2Features, 0, 0, 0, 0};

void BiosReset(MachineModel model) {
    Bios = BiosState{};
    Bios.Model = model;
}

bool ParseMachineModel(const char* value, MachineModel& model) {
    if (!value || !*value || strcasecmp(value, "at") == 0) {
        model = MachineModel::At;
        return true;
    }
    if (strcasecmp(value, "ps2") == 0) {
        model = MachineModel::Ps2;
        return true;
    }
    return false;
}

MachineModel MachineModelSetting() {
    const char* value = std::getenv("DOOR_MODEL");
    MachineModel model = MachineModel::At;
    if (!ParseMachineModel(value, model)) {
        SysopLogf(LogLevel::Error, "DOOR_MODEL=%s is not a machine model the virtual PC presents; use at or ps2",
                  value);
        Halt(BadSettingExitCode);
    }
    return model;
}

static void SetLow(uint16_t& reg, uint8_t value) {
    reg = static_cast<uint16_t>((reg & 0xFF00) | value);
}
static void SetHigh(uint16_t& reg, uint8_t value) {
    reg = static_cast<uint16_t>((reg & 0x00FF) | value << 8);
}
static uint16_t Word(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>(high << 8 | low);
}

static bool HasEgaBios() {
    return Video.Adapter == AdapterKind::Ega || Video.Adapter == AdapterKind::Vga;
}

void Int10(Registers& regs) {
    PlatformCall();
    TakeInterrupts();
    switch (High(regs.AX)) {
    case VideoFunction::SetCursorShape:
        Video.CursorStart = High(regs.CX);
        Video.CursorEnd = Low(regs.CX);
        ++Video.Changes;
        break;
    case VideoFunction::SetCursorPosition:
        // Only page 0 is ever displayed; the other pages' cursors are not kept.
        if (High(regs.BX) != 0) break;
        Video.CursorRow = High(regs.DX);
        Video.CursorColumn = Low(regs.DX);
        ++Video.Changes;
        break;
    case VideoFunction::ReadCursor:
        regs.DX = Word(Video.CursorRow, Video.CursorColumn);
        regs.CX = Word(Video.CursorStart, Video.CursorEnd);
        break;
    case VideoFunction::GetMode:
        regs.AX = Word(ScreenColumns, Video.Mode);
        SetHigh(regs.BX, 0); // the active page
        break;
    case VideoFunction::AlternateSelect:
        if (Low(regs.BX) == AlternateSelect::EgaInformation && HasEgaBios()) {
            regs.BX = Word(EgaColour, EgaMemory256K);
            regs.CX = Word(EgaFeatures, EgaSwitchesEnhanced);
        } else if (Low(regs.BX) == AlternateSelect::VideoAccess &&
                   (Video.Adapter == AdapterKind::Vga || Video.Adapter == AdapterKind::Mcga)) {
            SetLow(regs.AX, VideoFunction::AlternateSelect); // AL = 12h: the function is supported
        }
        break;
    case VideoFunction::SaveRestoreState:
        if (Low(regs.AX) == 0 && Video.Adapter == AdapterKind::Vga) {
            SetLow(regs.AX, VideoFunction::SaveRestoreState);
            regs.BX = VgaStateBlocks;
        }
        break;
    default:
        // A function this BIOS does not have returns with the registers as they were, as the older adapters'
        // BIOSes do for the later functions.
        break;
    }
}

void Int15(Registers& regs) {
    PlatformCall();
    TakeInterrupts();
    if (High(regs.AX) != SystemConfiguration) return;
    if (Bios.Model == MachineModel::Ps2) {
        regs.ES = BiosRomSegment;
        regs.BX = ConfigTableOffset;
        SetHigh(regs.AX, 0);
        regs.Carry = false;
        return;
    }
    SetHigh(regs.AX, FunctionNotSupported);
    regs.Carry = true;
}

// Real-mode memory as a 20-bit linear address; only the areas the BIOS and the adapter give meaning are kept.
static constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
    return (static_cast<uint32_t>(segment) * 16 + offset) & 0xFFFFF;
}

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    uint32_t address = Linear(segment, offset);
    constexpr uint32_t ticks = Linear(BiosDataSegment, TickCountOffset);
    if (address >= ticks && address < ticks + 4) {
        uint32_t count = ReadTickCount();
        return static_cast<uint8_t>(count >> 8 * (address - ticks));
    }
    if (address == Linear(BiosRomSegment, ModelByteOffset))
        return Bios.Model == MachineModel::Ps2 ? Ps2Model : AtModelByte;
    constexpr uint32_t table = Linear(BiosRomSegment, ConfigTableOffset);
    if (Bios.Model == MachineModel::Ps2 && address >= table && address < table + sizeof Ps2ConfigTable)
        return Ps2ConfigTable[address - table];
    // Text memory by its address, whatever segment:offset pair names it.
    constexpr uint32_t mono = Linear(MonoSegment, 0), colour = Linear(ColourSegment, 0);
    if (address >= mono && address < mono + TextSegmentSize)
        return VideoLoadByte(MonoSegment, static_cast<uint16_t>(address - mono));
    if (address >= colour && address < colour + TextSegmentSize)
        return VideoLoadByte(ColourSegment, static_cast<uint16_t>(address - colour));
    return 0;
}
