/*
 * Sorts the start of the terminal's input into what the console does itself (detach, resize) and
 * what goes to the node as an encoded frame.
 */
#include "sysop/console/ConsoleKeys.h"

#include "platform/devices/Keyboard.h"
#include "platform/frontends/ConsoleProtocol.h"

ConsoleInput MapConsoleInput(const TerminalInput* input, int count) {
    // Tested before MapTerminalInput, so the detach key never becomes a frame. A function key
    // whose code happens to be 0x1D is not taken for it.
    if (!input[0].FunctionKey && input[0].Code == DetachKey) return ConsoleInput{ConsoleInputAction::Detach, {}, 1};
    MappedKey key = MapTerminalInput(input, count);
    ConsoleInput result{ConsoleInputAction::None, {}, key.Consumed};
    switch (key.Action) {
    case KeyAction::Key:
        result.Action = ConsoleInputAction::Send;
        EncodeKey(result.Frame, KeyWord(key.Character, key.Scan));
        break;
    case KeyAction::CtrlBreak:
        result.Action = ConsoleInputAction::Send;
        EncodeEmpty(result.Frame, ConsoleMessage::CtrlBreak);
        break;
    case KeyAction::Resize: result.Action = ConsoleInputAction::Resize; break;
    case KeyAction::None: break;
    }
    return result;
}
