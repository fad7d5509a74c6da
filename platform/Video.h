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

struct VideoState {
    uint8_t MonoMemory[TextSegmentSize];
    uint8_t ColourMemory[TextSegmentSize];
    AdapterKind Adapter;
    uint8_t Mode;                    // 3, or 7 for the monochrome adapter
    uint8_t CursorStart, CursorEnd;  // cursor shape scan lines; start bit 5 (2000h) hides it
    uint8_t CursorRow, CursorColumn; // 0-based absolute screen position, page 0
    uint64_t Changes;                // bumped on every store and cursor change, so the front end redraws lazily
};
extern VideoState Video;

// Power-on state for the adapter chosen by DOOR_VIDEO (vga, ega, mcga, cga, mono; vga when unset).
void VideoReset(AdapterKind adapter);

// A 16-bit store of character and attribute, and byte access, at a segment:offset of text memory.
void VideoStoreCell(uint16_t segment, uint16_t offset, uint16_t cell);
void VideoStoreByte(uint16_t segment, uint16_t offset, uint8_t value);
uint8_t VideoLoadByte(uint16_t segment, uint16_t offset);

// The segment the displayed text page lives in: B000h in mode 7, else B800h.
uint16_t ActiveSegment();
