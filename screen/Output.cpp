#include "screen/Output.h"

#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/devices/Bios.h"
#include "platform/devices/Console.h"
#include "platform/dos/Dos.h"
#include "screen/DirectVideo.h"
#include "screen/LocalAnsi.h"
#include "screen/ScreenState.h"
#include "screen/StatusBar.h"
#include "serial/PortLayer.h"
#include "serial/TickTimer.h"

namespace {

constexpr char Backspace = '\b';
constexpr char CarriageReturn = '\r';
constexpr char LineFeed = '\n';
// A BS alone only moves the caller's cursor; BS SP BS also blanks the cell it moves onto.
constexpr std::string_view RubOut = "\b \b";

// How long a full output buffer may hold up one byte: 100 BIOS ticks, about 5.5 seconds.
constexpr uint16_t FullBufferWaitTicks = 100;
// The longest run handed to the port at once: a count the port layer takes.
constexpr size_t MaxRun = 0xFFFF;

constexpr int LastColumn = 80;
// The status bar takes screen rows 1 and 2, so the console's window then starts on row 3.

// Video BIOS (interrupt 10h) functions and the cursor shapes they are given.
constexpr uint16_t SetCursorShapeFunction = 0x0100;
constexpr uint16_t SetCursorPositionFunction = 0x0200;
constexpr uint16_t HiddenCursorShape = 0x2000;    // start line bit 5: no cursor is drawn
constexpr uint16_t UnderlineCursorShape = 0x0607; // scan lines 6 to 7: the two-line underline
constexpr uint16_t DisplayPageZero = 0x0000;

// The door's port is written only when a caller's line was opened: never in local mode, and not while start-up
// has left no port behind.
bool LineOpen() {
    return !DropFile.LocalMode && Screen.DoorPort != nullptr;
}

// Each byte put on the line waits for room on its own, the three of a rub-out included: a BS that meets a buffer
// with room for one would otherwise lose the SP BS behind it and leave the caller's cell unblanked.
//
// The wait is for room for this one byte, not for the whole buffer to drain: a buffer that is refilled only once
// it is empty lets the transmitter run dry between the last byte of one fill and the first of the next, a gap on
// the caller's line each time.
//
// A wait that runs out with the buffer still full means that the caller's side takes nothing at all. Waiting
// again for every later byte would hold the door for 100 ticks a byte, half an hour for a page, with no sysop
// key, time limit or idle limit served; so from then on a byte that finds no room is dropped at once, until the
// line has taken bytes again and a full buffer is worth one more wait.
void PutOneOnLine(char byte) {
    if (OutBufferFree(Screen.DoorPort) > 0) {
        Screen.LineStalled = false;
    } else if (!Screen.LineStalled) {
        TickTimer timer;
        TimerStart(timer, FullBufferWaitTicks);
        // The interrupt service frees the room meanwhile; the tick reads let the virtual PC sleep until it does.
        while (OutBufferFree(Screen.DoorPort) == 0 && !TimerExpired(timer)) {
        }
        Screen.LineStalled = OutBufferFree(Screen.DoorPort) == 0;
    }
    PutChar(Screen.DoorPort, static_cast<uint8_t>(byte));
}

void PutOnLine(char byte) {
    if (byte == Backspace) {
        for (char c : RubOut)
            PutOneOnLine(c);
        return;
    }
    PutOneOnLine(byte);
}

// A wrap past column 80 and a row past the window's bottom each cost a console line break, which is what scrolls
// the window when the console's own cursor stands on its last row.
void KeepMirrorOnScreen() {
    if (Screen.MirrorColumn > LastColumn) {
        Screen.MirrorColumn = 1;
        ++Screen.MirrorRow;
        ConsoleWriteLine();
    }
    if (Screen.MirrorRow > Screen.ScreenBottom) {
        Screen.MirrorRow = Screen.ScreenBottom;
        Screen.MirrorColumn = 1;
        ConsoleWriteLine();
    }
}

void VideoWriteAtMirror(char byte) {
    VideoWrite(std::string_view(&byte, 1), Screen.MirrorRow, Screen.MirrorColumn, Console.TextAttribute);
}

// The text's bytes up to its next BS, as many as the port takes at once while it stays steady: each as PutOneOnLine
// would put it, on a buffer that had room. The rest go one by one.
void PutRunOnLine(std::string_view& text) {
    size_t run = text.find(Backspace);
    if (run == std::string_view::npos) run = text.size();
    if (run > MaxRun) run = MaxRun;
    uint16_t taken =
        PutChars(Screen.DoorPort, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint16_t>(run));
    if (taken > 0) Screen.LineStalled = false;
    text.remove_prefix(taken);
}

} // namespace

std::string WithLineEnd(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    if (line.size() > MaxTextLength) line.resize(MaxTextLength);
    return line;
}

void SendRemote(std::string_view text) {
    if (LineOpen())
        for (std::string_view rest = text; !rest.empty();) {
            PutRunOnLine(rest);
            if (rest.empty()) break;
            PutOnLine(rest.front());
            rest.remove_prefix(1);
        }
    // The capture file keeps the text as the door wrote it, BS unexpanded, in local mode as well.
    if (DropFile.CaptureOn) WriteText(Door.CaptureFile, text);
}

void SendBoth(std::string_view text) {
    SendRemote(text);
    for (char byte : text)
        LocalAnsiByte(static_cast<uint8_t>(byte));
    Screen.MirrorColumn = static_cast<uint8_t>(CursorColumn());
    Screen.MirrorRow = static_cast<uint8_t>(CursorRow() + TextWindowTop() - 1);
}

void SendBothLine(std::string_view text) {
    SendBoth(WithLineEnd(text));
}

void LocalWrite(std::string_view text) {
    SendRemote(text);
    for (char byte : text) {
        switch (byte) {
        case LineFeed: break; // CR already started the new row
        case CarriageReturn:
            ++Screen.MirrorRow;
            Screen.MirrorColumn = 1;
            break;
        case Backspace:
            if (Screen.MirrorColumn > 1) {
                --Screen.MirrorColumn;
                VideoWriteAtMirror(' ');
            }
            break;
        default:
            VideoWriteAtMirror(byte);
            ++Screen.MirrorColumn;
            break;
        }
        KeepMirrorOnScreen();
    }
}

void EraseChars(uint8_t count) {
    for (uint8_t i = 0; i < count; ++i) {
        ConsoleWrite(RubOut);
        SendRemote(RubOut);
    }
    Screen.MirrorColumn = static_cast<uint8_t>(CursorColumn());
}

void HideCursor() {
    Registers regs{};
    regs.AX = SetCursorShapeFunction;
    regs.CX = HiddenCursorShape;
    Int10(regs);
}

void ShowCursor() {
    Registers regs{};
    regs.AX = SetCursorShapeFunction;
    regs.CX = UnderlineCursorShape;
    Int10(regs);
}

void SetCursorPos(int column, int row) {
    Registers regs{};
    regs.AX = SetCursorPositionFunction;
    regs.BX = DisplayPageZero;
    regs.DX = static_cast<uint16_t>(((row - 1) & 0xFF) << 8 | ((column - 1) & 0xFF));
    Int10(regs);
}
