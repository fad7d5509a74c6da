#include "platform/devices/Console.h"

#include "platform/core/Ascii.h"
#include "platform/core/Bus.h"
#include "platform/core/Exit.h"
#include "platform/core/Idle.h"
#include "platform/core/PcAttribute.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/Video.h"

ConsoleState Console;

// The PC speaker as the host sounds it. This is wiring, not the console's state: a reset keeps it.
static void (*Speaker)() = nullptr;

void ConnectSpeaker(void (*beep)()) {
    Speaker = beep;
}

namespace Attribute = PcAttribute;

namespace Control = Ascii;

// Every console operation is a point between two instructions where the CPU takes a pending interrupt.
static void Enter() {
    PlatformCall();
    TakeInterrupts();
}

// The window's edges as 0-based screen rows and columns, the way the cursor counts.
static int Left() {
    return Console.WindowLeft - 1;
}
static int Top() {
    return Console.WindowTop - 1;
}
static int Right() {
    return Console.WindowRight - 1;
}
static int Bottom() {
    return Console.WindowBottom - 1;
}

static void PlaceCursor(int row, int column) {
    Video.CursorRow = static_cast<uint8_t>(row);
    Video.CursorColumn = static_cast<uint8_t>(column);
    ++Video.Changes;
}

static void StoreCell(int row, int column, uint8_t character, uint8_t attribute) {
    VideoStoreCell(ActiveSegment(), CellOffset(row, column), static_cast<uint16_t>(attribute << 8 | character));
}

static void BlankRow(int row, int from, int to) {
    for (int column = from; column <= to; ++column)
        StoreCell(row, column, ' ', Console.TextAttribute);
}

static void ScrollWindowUp() {
    uint16_t segment = ActiveSegment();
    for (int row = Top(); row < Bottom(); ++row)
        for (int column = Left(); column <= Right(); ++column) {
            uint16_t from = CellOffset(row + 1, column);
            uint16_t cell = static_cast<uint16_t>(VideoLoadByte(segment, from) | VideoLoadByte(segment, from + 1) << 8);
            VideoStoreCell(segment, CellOffset(row, column), cell);
        }
    BlankRow(Bottom(), Left(), Right());
}

// The output of one byte at the cursor. The cursor may stand outside the window (the video BIOS can put it
// anywhere); output then happens where it stands and the window's edges take over at the first wrap or line end.
static void PutByte(uint8_t byte) {
    int row = Video.CursorRow, column = Video.CursorColumn;
    switch (byte) {
    case Control::Bel:
        if (Speaker) Speaker();
        return;
    case Control::Bs:
        if (column > Left()) --column;
        break;
    case Control::Cr: column = Left(); break;
    case Control::Lf: ++row; break;
    default:
        StoreCell(row, column, byte, Console.TextAttribute);
        if (++column > Right()) {
            column = Left();
            ++row;
        }
        break;
    }
    if (row > Bottom()) {
        ScrollWindowUp();
        row = Bottom();
    }
    PlaceCursor(row, column);
}

static void PutText(std::string_view text) {
    for (char c : text)
        PutByte(static_cast<uint8_t>(c));
}

// Ctrl-Break takes effect at the console's next output or key read, as DOS checks for it only there.
static void CheckBreak() {
    if (!CtrlBreakPending()) return;
    Exit.CtrlBreak = 0;
    PutText("^C\r\n");
    Halt(CtrlBreakExitCode);
}

void ConsoleReset() {
    Console = ConsoleState{};
}

void ConsoleInit() {
    Enter();
    Console.WindowLeft = 1;
    Console.WindowTop = 1;
    Console.WindowRight = ScreenColumns;
    Console.WindowBottom = ScreenRows;
    uint8_t under = static_cast<uint8_t>(ScreenCell(Video.CursorRow, Video.CursorColumn) >> 8);
    Console.TextAttribute = under & static_cast<uint8_t>(~Attribute::Blink);
}

void SetWindow(int left, int top, int right, int bottom) {
    Enter();
    if (left < 1 || top < 1 || right > ScreenColumns || bottom > ScreenRows || left > right || top > bottom) return;
    Console.WindowLeft = static_cast<uint8_t>(left);
    Console.WindowTop = static_cast<uint8_t>(top);
    Console.WindowRight = static_cast<uint8_t>(right);
    Console.WindowBottom = static_cast<uint8_t>(bottom);
    PlaceCursor(Top(), Left());
}

void MoveCursor(int column, int row) {
    Enter();
    if (column < 1 || row < 1 || column > Right() - Left() + 1 || row > Bottom() - Top() + 1) return;
    PlaceCursor(Top() + row - 1, Left() + column - 1);
}

int CursorColumn() {
    Enter();
    return Video.CursorColumn - Left() + 1;
}

int CursorRow() {
    Enter();
    return Video.CursorRow - Top() + 1;
}

int WindowBottom() {
    Enter();
    return Console.WindowBottom;
}

void ClearWindow() {
    Enter();
    for (int row = Top(); row <= Bottom(); ++row)
        BlankRow(row, Left(), Right());
    PlaceCursor(Top(), Left());
}

void ClearLineEnd() {
    Enter();
    BlankRow(Video.CursorRow, Video.CursorColumn, Right());
}

void SetTextColour(uint8_t colour) {
    Enter();
    Console.TextAttribute =
        static_cast<uint8_t>((Console.TextAttribute & Attribute::Background) | (colour & Attribute::Foreground));
}

void SetBackColour(uint8_t colour) {
    Enter();
    uint8_t kept = Console.TextAttribute & static_cast<uint8_t>(~Attribute::Background);
    Console.TextAttribute = static_cast<uint8_t>(kept | (colour % 8) << Attribute::BackgroundShift);
}

void LowIntensity() {
    Enter();
    Console.TextAttribute &= static_cast<uint8_t>(~Attribute::Bright);
}

void HighIntensity() {
    Enter();
    Console.TextAttribute |= Attribute::Bright;
}

void ConsoleWrite(std::string_view text) {
    Enter();
    CheckBreak();
    PutText(text);
}

void ConsoleWrite(char byte) {
    Enter();
    CheckBreak();
    PutByte(static_cast<uint8_t>(byte));
}

void ConsoleWriteLine(std::string_view text) {
    Enter();
    CheckBreak();
    PutText(text);
    PutText("\r\n");
}

bool LocalKeyPressed() {
    Enter();
    CheckBreak();
    if (Keyboard.ScanOwed || Keyboard.Count > 0) {
        NoteActivity();
        return true;
    }
    NoteQuery();
    return false;
}

uint8_t ReadLocalKey() {
    Enter();
    for (;;) {
        CheckBreak();
        if (Keyboard.ScanOwed) {
            Keyboard.ScanOwed = false;
            NoteActivity();
            return Keyboard.OwedScan;
        }
        uint8_t character = 0, scan = 0;
        if (PopKey(character, scan)) {
            NoteActivity();
            // An extended key gives its 0 now and its scan code at the next read.
            if (character == 0) {
                Keyboard.ScanOwed = true;
                Keyboard.OwedScan = scan;
            }
            return character;
        }
        WaitForSomething();
    }
}
