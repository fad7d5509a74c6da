#include "screen/DirectVideo.h"

#include "platform/core/Bus.h"
#include "platform/devices/Bios.h"
#include "platform/devices/Video.h"
#include "screen/ScreenState.h"

namespace {

constexpr uint8_t MonochromeTextMode = 7;

// Video BIOS (interrupt 10h) calls that tell the adapters apart.
constexpr uint16_t GetVideoModeFunction = 0x0F00;
constexpr uint16_t SaveRestoreStateSizeFunction = 0x1C00; // VGA only
constexpr uint8_t SaveRestoreStateSupported = 0x1C;
constexpr uint16_t AlternateSelectFunction = 0x1200; // EGA and later
constexpr uint8_t AlternateSelectSupported = 0x12;
constexpr uint8_t VideoAddressingSubfunction = 0x32;   // answered by MCGA and VGA
constexpr uint16_t EgaInformationSubfunction = 0xFF10; // BH = FFh, so that an answer is seen in BH as well
constexpr uint16_t NoAnswer = 0xFFFF;
constexpr uint8_t EgaColourMonitor = 0;
constexpr uint8_t EgaMonoMonitor = 1;

enum AdapterClassCode : uint8_t {
    MonochromeAdapter = 0,
    ColourAdapter = 1, // CGA: writes outside the retrace cause snow
    EgaAdapter = 2,
    McgaAdapter = 3,
    VgaAdapter = 4,
};

// The colour adapter's status register.
constexpr uint16_t CgaStatusPort = 0x3DA;
constexpr uint8_t StatusHorizontalRetrace = 0x01; // the display is not reading memory: a store is safe
constexpr uint8_t StatusVerticalRetrace = 0x08;

constexpr int BytesPerRow = ScreenColumns * BytesPerCell;

uint8_t ClassifyAdapter(uint8_t mode) {
    Registers regs{};
    regs.AX = SaveRestoreStateSizeFunction;
    regs.CX = NoAnswer;
    Int10(regs);
    if (Low(regs.AX) == SaveRestoreStateSupported) return VgaAdapter;

    regs = Registers{};
    regs.AX = AlternateSelectFunction;
    regs.BX = VideoAddressingSubfunction;
    Int10(regs);
    if (Low(regs.AX) == AlternateSelectSupported) return McgaAdapter;

    regs = Registers{};
    regs.AX = AlternateSelectFunction;
    regs.BX = EgaInformationSubfunction;
    regs.CX = NoAnswer;
    Int10(regs);
    // An EGA drives the kind of monitor it reports; a mode that does not match means the text comes from a second,
    // older adapter beside it.
    if (regs.CX != NoAnswer) {
        uint8_t monitor = High(regs.BX);
        if (monitor == EgaColourMonitor && mode != MonochromeTextMode) return EgaAdapter;
        if (monitor == EgaMonoMonitor && mode == MonochromeTextMode) return EgaAdapter;
    }
    return mode == MonochromeTextMode ? MonochromeAdapter : ColourAdapter;
}

// A CGA shows snow where the CPU and the display reach its memory at once; a store during a retrace is unseen.
// A horizontal retrace already under way may end before the store, so the wait is for the start of the next one.
void WaitForRetrace() {
    for (;;) {
        uint8_t status = PortIn(CgaStatusPort);
        if (status & StatusVerticalRetrace) return;
        if (!(status & StatusHorizontalRetrace)) break;
    }
    while (!(PortIn(CgaStatusPort) & StatusHorizontalRetrace)) {
    }
}

} // namespace

void DetectVideo() {
    Registers regs{};
    regs.AX = GetVideoModeFunction;
    Int10(regs);
    uint8_t mode = Low(regs.AX);
    Screen.VideoSegment = mode == MonochromeTextMode ? MonoSegment : ColourSegment;
    Screen.AdapterClass = ClassifyAdapter(mode);
    Screen.SnowCheck = Screen.AdapterClass == ColourAdapter;
}

void VideoWrite(std::string_view text, int row, int column, uint8_t attribute) {
    // Cells run on from column 80 into the next row; the offset stays inside the segment as the hardware's does.
    uint16_t offset = static_cast<uint16_t>((row - 1) * BytesPerRow + (column - 1) * BytesPerCell);
    for (char c : text) {
        if (Screen.SnowCheck) WaitForRetrace();
        VideoStoreCell(Screen.VideoSegment, offset, static_cast<uint16_t>(attribute << 8 | static_cast<uint8_t>(c)));
        offset = static_cast<uint16_t>(offset + BytesPerCell);
    }
}
