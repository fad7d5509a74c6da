// The screen output subsystem's state: one record, zero when the program starts.
#pragma once

#include <cstdint>
#include <string>

struct ComPort;

// Where the local ANSI interpreter stands between two bytes.
enum class AnsiMode : uint8_t {
    PlainText = 0,   // bytes are shown
    AfterEscape = 1, // an ESC has been seen
    InSequence = 2,  // inside ESC "[", collecting parameters up to the final byte
};

struct ScreenState {
    // The screen mirror: where the next local character goes, 1-based absolute screen cells.
    uint8_t MirrorColumn, MirrorRow, ScreenBottom;
    ComPort* DoorPort; // none in local mode
    bool LineStalled;  // a wait for room on the line ran out with nothing taken, and nothing has been since
    // Colour-code writer
    char LastBackground; // NUL at start, which matches no background digit
    uint8_t VisibleCount;
    // Local ANSI interpreter
    AnsiMode AnsiState;
    std::string AnsiParams; // only digits and ";", at most AnsiParamsCapacity of them
    uint8_t AnsiSavedColumn, AnsiSavedRow;
    // Direct video
    uint16_t VideoSegment;
    uint8_t AdapterClass;
    bool SnowCheck;
};
extern ScreenState Screen;

constexpr size_t AnsiParamsCapacity = 10;

void ScreenReset();
