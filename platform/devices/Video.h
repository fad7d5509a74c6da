// The video adapter: text memory at segments B000h and B800h, the video BIOS state (mode, cursor) and the colour
// adapter's status port 3DAh.
#pragma once

#include <cstdint>

enum class AdapterKind : uint8_t { Vga, Ega, Mcga, Cga, Mono };

constexpr uint16_t MonoSegment = 0xB000;
constexpr uint16_t ColourSegment = 0xB800;
constexpr uint16_t TextSegmentSize = 0x8000; // each text segment is 32 KB; an offset past it wraps inside it
constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;
constexpr int BytesPerCell = 2;

constexpr uint8_t ColourTextMode = 3;
constexpr uint8_t MonoTextMode = 7;

// The colour adapter's input status register (CGA, EGA, MCGA and VGA in colour modes).
constexpr uint16_t ColourStatusPort = 0x3DA;
namespace ColourStatus {
// Display enable is off: the beam is in a horizontal (or vertical) blanking interval.
constexpr uint8_t HorizontalRetrace = 0x01;
constexpr uint8_t VerticalRetrace = 0x08;
} // namespace ColourStatus

// The cursor shape register's start line: bit 5 turns the cursor off.
constexpr uint8_t CursorOffBit = 0x20;
// The blank a mode set fills text memory with: a space in light grey on black.
constexpr uint16_t BlankCell = 0x0720;

struct VideoState {
    uint8_t MonoMemory[TextSegmentSize];
    uint8_t ColourMemory[TextSegmentSize];
    AdapterKind Adapter;
    uint8_t Mode;                    // 3, or 7 for the monochrome adapter
    uint8_t CursorStart, CursorEnd;  // cursor shape scan lines; start bit 5 (2000h) hides it
    uint8_t CursorRow, CursorColumn; // 0-based absolute screen position, page 0
    uint64_t Changes;                // bumped on every store and cursor change, so the front end redraws lazily
    uint32_t StatusReads;            // reads of 3DAh so far: the beam position they see is derived from it
};
extern VideoState Video;

// Power-on state for the adapter chosen by DOOR_VIDEO (vga, ega, mcga, cga, mono; vga when unset): the BIOS has
// set mode 3 (7 on the monochrome adapter) and blanked text memory. Claims 3DAh on a colour adapter.
void VideoReset(AdapterKind adapter);

// The setting's value as an adapter ("vga", "ega", "mcga", "cga", "mono", any case; empty is vga); false for
// anything else.
bool ParseVideoAdapter(const char* value, AdapterKind& adapter);

// A 16-bit store of character and attribute, and byte access, at a segment:offset of text memory. A segment other
// than B000h or B800h has no text memory: stores vanish and loads read 0xFF, as on an empty bus.
void VideoStoreCell(uint16_t segment, uint16_t offset, uint16_t cell);
void VideoStoreByte(uint16_t segment, uint16_t offset, uint8_t value);
uint8_t VideoLoadByte(uint16_t segment, uint16_t offset);

// The segment the displayed text page lives in: B000h in mode 7, else B800h.
uint16_t ActiveSegment();
// The offset of a 0-based absolute screen cell in a text segment.
constexpr uint16_t CellOffset(int row, int column) {
    return static_cast<uint16_t>((row * ScreenColumns + column) * BytesPerCell);
}
// The cell at a 0-based screen position of the displayed page: character in the low byte, attribute in the high.
uint16_t ScreenCell(int row, int column);
// A 0-based row of the displayed page as it lies in text memory: character and attribute bytes, 80 cells.
const uint8_t* ScreenRowBytes(int row);
// Whether the hardware cursor shows: not turned off by its shape and on the screen.
bool CursorVisible();
