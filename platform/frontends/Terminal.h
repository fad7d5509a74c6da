// The sysop's terminal: draws the active text memory with ncursesw and turns the terminal's keys into BIOS key
// pairs. Without a terminal (standard output not a tty) the console runs headless.
#pragma once

#include "platform/devices/Video.h"

#include <cstdint>

// The adapter chosen by DOOR_VIDEO; a bad value is reported on standard error and ends the program.
AdapterKind VideoAdapterSetting();
// Takes the terminal the program was started in, or runs headless when there is none; registers the restore of
// the terminal as an exit procedure.
void TerminalStart();
// For tests: no terminal, nothing drawn.
void TerminalUseHeadless();
// A terminal shows the console: false when headless.
bool TerminalActive();
// Draws what changed in text memory and the cursor; called at the virtual PC's idle points.
void TerminalRefresh();
// The PC speaker's beep (BEL on the console): the terminal's bell, nothing when headless.
void TerminalBeep();

// One unit of the terminal's input as ncurses reads it: a character, or a key code (KEY_UP, KEY_F(1)...) when
// FunctionKey is set.
struct TerminalInput {
    int Code;
    bool FunctionKey;
};

enum class KeyAction : uint8_t {
    None,      // input that no PC key gives: dropped
    Key,       // a BIOS key pair for the buffer
    CtrlBreak, // Ctrl-C
    Resize,    // the terminal changed its size
};

struct MappedKey {
    KeyAction Action;
    uint8_t Character, Scan;
    int Consumed; // input units used up, at least 1
};

// Turns the start of the terminal's input into what the PC's keyboard would have given. Alt arrives as ESC followed
// by the key; an ESC with nothing after it in the input is the ESC key itself. Escape sequences of cursor and
// function keys that the terminal description does not know are decoded here too. count must be at least 1.
MappedKey MapTerminalInput(const TerminalInput* input, int count);
