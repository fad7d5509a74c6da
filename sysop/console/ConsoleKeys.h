// The console program's keyboard: the terminal's input turned into the frames a node's door takes, as the door's
// own terminal turns it into BIOS keys, and the detach key that stays with the console.
#pragma once

#include "platform/frontends/Terminal.h"

#include <string>

// Ctrl-], as telnet has it: never a key for the node.
constexpr int DetachKey = 0x1D;

enum class ConsoleInputAction : uint8_t {
    None,   // nothing for the node
    Send,   // Frame holds a Key or CtrlBreak frame
    Detach, // the sysop leaves the node
    Resize, // the terminal changed its size
};

struct ConsoleInput {
    ConsoleInputAction Action;
    std::string Frame;
    int Consumed; // input units used up, at least 1
};

// The start of the terminal's input as the console acts on it. count must be at least 1.
ConsoleInput MapConsoleInput(const TerminalInput* input, int count);
