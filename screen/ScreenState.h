// The screen output subsystem's state: one record, zero when the program starts.
#pragma once

#include <cstdint>
#include <string>

struct ComPort;

struct ScreenState {
    // The screen mirror: where the next local character goes, 1-based absolute screen cells.
    uint8_t MirrorColumn, MirrorRow, ScreenBottom;
    ComPort* DoorPort; // none in local mode
    // Colour-code writer
    char LastBackground;
    uint8_t VisibleCount;
    // Local ANSI interpreter
    uint8_t AnsiState;
    std::string AnsiParams;
    uint8_t AnsiSavedColumn, AnsiSavedRow;
    // Direct video
    uint16_t VideoSegment;
    uint8_t AdapterClass;
    bool SnowCheck;
};
extern ScreenState Screen;

void ScreenReset();
