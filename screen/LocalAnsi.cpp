#include "screen/LocalAnsi.h"

#include "door/NodeFiles.h"
#include "platform/core/Ascii.h"
#include "platform/core/PcAttribute.h"
#include "platform/devices/Console.h"
#include "platform/devices/Video.h"
#include "screen/ScreenState.h"
#include "screen/StatusBar.h"

namespace {

using Ascii::Esc;
constexpr uint8_t FormFeed = 0x0C;
constexpr uint8_t ControlSequenceIntroducer = '[';
constexpr uint8_t ParamSeparator = ';';

// The interpreter knows the text mode's whole screen (ScreenColumns by ScreenRows); a window smaller than that
// refuses the rows below its bottom itself. With the status bar on, the door's window starts below the bar
// (TextWindowTop).

// SGR parameters.
constexpr uint16_t SgrReset = 0;
constexpr uint16_t SgrBold = 1;
constexpr uint16_t SgrBlink = 5;
constexpr uint16_t SgrReverse = 7;
constexpr uint16_t SgrForegroundFirst = 30;
constexpr uint16_t SgrForegroundLast = 37;
constexpr uint16_t SgrBackgroundFirst = 40;
constexpr uint16_t SgrBackgroundLast = 47;

// ANSI numbers its colours black, red, green, yellow, blue, magenta, cyan, white; the PC's colour numbers have
// red and blue the other way round (bits 0 and 2 exchanged).
constexpr uint8_t AnsiForegroundToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The background colours as they are handed to the console, which keeps only their low three bits: yellow and
// white come out as brown and light grey, the PC's only backgrounds without blink.
constexpr uint8_t AnsiBackgroundToPc[8] = {0, 4, 2, 14, 1, 5, 3, 15};

bool IsDigit(uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

// Cursor and colour sequences take a parameter as a byte.
uint8_t ByteParam() {
    return static_cast<uint8_t>(NextAnsiParam());
}

// A count or a position of 0 means 1, as a missing one does.
int CountParam() {
    uint8_t n = ByteParam();
    return n == 0 ? 1 : n;
}

void ClearLocalWindow() {
    ClearWindow();
    Screen.MirrorColumn = 1;
    Screen.MirrorRow = static_cast<uint8_t>(TextWindowTop());
}

void ApplyColour(uint16_t param) {
    uint8_t& attribute = Console.TextAttribute;
    if (param >= SgrForegroundFirst && param <= SgrForegroundLast) {
        attribute =
            static_cast<uint8_t>((attribute & ~PcAttribute::Colour) | AnsiForegroundToPc[param - SgrForegroundFirst]);
        return;
    }
    if (param >= SgrBackgroundFirst && param <= SgrBackgroundLast) {
        SetBackColour(AnsiBackgroundToPc[param - SgrBackgroundFirst]);
        return;
    }
    switch (param) {
    case SgrReset:
        LowIntensity();
        SetTextColour(7);
        SetBackColour(0);
        break;
    case SgrBold: HighIntensity(); break;
    case SgrBlink: attribute |= PcAttribute::Blink; break;
    case SgrReverse: ReverseVideo(); break;
    default: break; // unsupported attributes are ignored
    }
}

void FinalByte(uint8_t byte) {
    switch (byte) {
    case 'H':
    case 'f': {
        int row = CountParam();
        int column = CountParam();
        MoveCursor(column > ScreenColumns ? ScreenColumns : column, row > ScreenRows ? ScreenRows : row);
        break;
    }
    case 'A': {
        int row = CursorRow() - CountParam();
        MoveCursor(CursorColumn(), row < 1 ? 1 : row);
        break;
    }
    case 'B': {
        int row = CursorRow() + CountParam();
        MoveCursor(CursorColumn(), row > ScreenRows ? ScreenRows : row);
        break;
    }
    case 'C': {
        int column = CursorColumn() + CountParam();
        MoveCursor(column > ScreenColumns ? ScreenColumns : column, CursorRow());
        break;
    }
    case 'D': {
        int column = CursorColumn() - CountParam();
        MoveCursor(column < 1 ? 1 : column, CursorRow());
        break;
    }
    case 'J':
        // Only "erase the whole display" is reproduced; 0 and 1 (to the end, to the start) are not.
        while (!Screen.AnsiParams.empty())
            if (NextAnsiParam() == 2) ClearLocalWindow();
        break;
    case 'K': ClearLineEnd(); break;
    case 'm':
        if (NodeConfig.LocalAnsiNoColour) break;
        while (!Screen.AnsiParams.empty())
            ApplyColour(ByteParam());
        break;
    case 's':
        Screen.AnsiSavedColumn = static_cast<uint8_t>(CursorColumn());
        Screen.AnsiSavedRow = static_cast<uint8_t>(CursorRow());
        break;
    case 'u':
        // Before the first save the position is (0, 0), outside every window, and the console stays put.
        MoveCursor(Screen.AnsiSavedColumn, Screen.AnsiSavedRow);
        break;
    default: break; // not a sequence the local screen reproduces
    }
}

} // namespace

void LocalAnsiByte(uint8_t byte) {
    switch (Screen.AnsiState) {
    case AnsiMode::PlainText:
        if (byte == Esc)
            Screen.AnsiState = AnsiMode::AfterEscape;
        else if (byte == FormFeed)
            ClearLocalWindow();
        else
            ConsoleWrite(static_cast<char>(byte));
        break;
    case AnsiMode::AfterEscape:
        if (byte == ControlSequenceIntroducer) {
            Screen.AnsiState = AnsiMode::InSequence;
            Screen.AnsiParams.clear();
        } else {
            // An escape other than a control sequence is swallowed with the byte after it.
            Screen.AnsiState = AnsiMode::PlainText;
        }
        break;
    case AnsiMode::InSequence:
        if (IsDigit(byte) || byte == ParamSeparator) {
            // The parameter text is capped; extra parameter bytes are lost rather than let grow without end.
            if (Screen.AnsiParams.size() < AnsiParamsCapacity) Screen.AnsiParams += static_cast<char>(byte);
        } else {
            // Any other byte ends the sequence unshown: a final byte after its action, and an unknown final
            // byte, an intermediate, a private marker ("?") or an ESC without one.
            FinalByte(byte);
            ResetAnsi();
        }
        break;
    }
}

uint16_t NextAnsiParam() {
    std::string& params = Screen.AnsiParams;
    size_t end = params.find(static_cast<char>(ParamSeparator));
    // The number is kept in 16 bits, as the parameter is a word: longer digit runs wrap modulo 65536.
    uint16_t value = 0;
    for (size_t i = 0; i < params.size() && i != end; ++i)
        value = static_cast<uint16_t>(value * 10 + (params[i] - '0'));
    if (end == std::string::npos)
        params.clear();
    else
        params.erase(0, end + 1);
    return value;
}

void ResetAnsi() {
    Screen.AnsiState = AnsiMode::PlainText;
    Screen.AnsiParams.clear();
}

void ReverseVideo() {
    LowIntensity();
    uint8_t& attribute = Console.TextAttribute;
    uint8_t foreground = attribute & PcAttribute::Colour;
    uint8_t background = static_cast<uint8_t>((attribute & PcAttribute::Background) >> PcAttribute::BackgroundShift);
    attribute = static_cast<uint8_t>((attribute & PcAttribute::Blink) | (foreground << PcAttribute::BackgroundShift) |
                                     background);
}
