// The sysop's two-line status bar. It is stored straight into the colour text buffer, one store per byte, so it
// never moves the console's cursor, never depends on the console's window and never reaches the caller.
#include "screen/StatusBar.h"

#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Heap.h"
#include "platform/devices/Console.h"
#include "platform/devices/Video.h"
#include "screen/ColourWriter.h"
#include "screen/ScreenState.h"

#include <cmath>
#include <cstdio>

namespace {

// A text cell is a character byte and an attribute byte; a row of the colour buffer is 80 of them.
constexpr int CellBytes = 2;
constexpr int RowBytes = ScreenColumns * CellBytes;
constexpr uint8_t BlinkBit = 0x80;
constexpr int8_t PadLimit = 50;

// Where each field starts on the bar, in screen columns.
constexpr int NameColumn = 1, SecurityColumn = 30, TimeColumn = 43, FlagsColumn = 61, MemoryColumn = 76;
constexpr int ConfColumn = 30, UploadColumn = 43, DownloadColumn = 62;

// The flag letters: capital while the flag is true.
struct FlagLetter {
    char On, Off;
};
constexpr FlagLetter EmulationLetter{'A', 'a'}, FlagSLetter{'S', 's'}, FlagCLetter{'C', 'c'}, CaptureLetter{'Q', 'q'},
    FlagFLetter{'F', 'f'};

char Letter(FlagLetter letter, bool on) {
    return on ? letter.On : letter.Off;
}

void Field(int column, int row, std::string_view text) {
    StatusWrite(column, row, text, NodeConfig.StatusFore, NodeConfig.StatusBack);
}

void BlankRows(uint8_t fore, uint8_t back) {
    std::string blanks(ScreenColumns, ' ');
    StatusWrite(1, 1, blanks, fore, back);
    StatusWrite(1, 2, blanks, fore, back);
}

// A real written as a whole number, halves rounded away from zero; a negative zero is written "0".
std::string Whole(double x) {
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", std::round(x) + 0.0);
    return text;
}

std::string Figures(double total, int32_t count) {
    return PadRight(Whole(total) + "(" + IntToStr(count) + ")", 16);
}

void DrawNames() {
    bool chat = DropFile.ChatRequested != 0;
    // A caller who asked for chat blinks in the sysop's alternate colour.
    uint8_t nameFore = chat ? static_cast<uint8_t>(NodeConfig.StatusAltFore + BlinkBit) : NodeConfig.StatusFore;
    StatusWrite(NameColumn, 1, PadRight(DropFile.UserName.View(), 28), nameFore, NodeConfig.StatusBack);
    Field(NameColumn, 2, PadRight(DropFile.UserInfo2.View(), 28));
}

void DrawTimeLeft() {
    Field(TimeColumn, 1, "Left: " + PadRight(IntToStr(TimeLeft() / 60), 11));
}

void DrawFlags() {
    std::string flags = "Flags:[";
    flags += Letter(EmulationLetter, Door.EmulationMode == "ANS");
    flags += Letter(FlagSLetter, DropFile.FlagS != 0);
    flags += Letter(FlagCLetter, DropFile.FlagC != 0);
    flags += Letter(CaptureLetter, DropFile.CaptureOn != 0);
    flags += Letter(FlagFLetter, DropFile.FlagF != 0);
    flags += "-]";
    Field(FlagsColumn, 1, flags);
}

void DrawFigures() {
    Field(SecurityColumn, 1, "SecLvl:[" + PadRight(IntToStr(DropFile.SecurityLevel), 3) + "]");
    Field(UploadColumn, 2, "UL:" + Figures(DropFile.UploadTotal, DropFile.UploadCount));
    Field(DownloadColumn, 2, "DL:" + Figures(DropFile.DownloadTotal, DropFile.DownloadCount));
    Field(ConfColumn, 2, "CnfAxs:[" + PadRight(UpperCase(DropFile.ConfAccess.View()), 3) + "]");
}

void DrawMemory() {
    // Kilobytes of 1000 bytes, as the bar has always counted them.
    auto kilobytes = static_cast<int32_t>(static_cast<double>(HeapFreeBytes()) / 1000.0);
    Field(MemoryColumn, 1, PadLeft(IntToStr(kilobytes) + "kb", 5));
}

int8_t Width(int8_t width) {
    return width > PadLimit ? PadLimit : width < 0 ? 0 : width;
}

} // namespace

void StatusWrite(int column, int row, std::string_view text, uint8_t fore, uint8_t back) {
    auto attribute = static_cast<uint8_t>(back * 16 + fore);
    // The bar's own buffer is the colour one whatever adapter was found; offsets wrap inside the segment.
    auto offset = static_cast<uint16_t>((row - 1) * RowBytes + (column - 1) * CellBytes);
    for (char c : text) {
        VideoStoreByte(ColourSegment, offset, static_cast<uint8_t>(c));
        VideoStoreByte(ColourSegment, static_cast<uint16_t>(offset + 1), attribute);
        offset = static_cast<uint16_t>(offset + CellBytes);
    }
}

std::string PadRight(std::string_view text, int8_t width) {
    auto w = static_cast<size_t>(Width(width));
    std::string result(text.substr(0, w));
    result.resize(w, ' ');
    return result;
}

std::string PadLeft(std::string_view text, int8_t width) {
    auto w = static_cast<size_t>(Width(width));
    std::string result(text.substr(0, w));
    return std::string(w - result.size(), ' ') + result;
}

void DrawStatus(StatusPart part) {
    using enum StatusPart;
    bool named = DropFile.UserName.Length != 0;
    if (part == WholeBar) DrawNames();
    if (part == WholeBar || (part == TimeAndMemory && named)) DrawTimeLeft();
    if (part == WholeBar || part == FlagsField) DrawFlags();
    if (part == BarBlack) BlankRows(0, 0);
    if (part == BarColours) BlankRows(NodeConfig.StatusFore, NodeConfig.StatusBack);
    if (part == WholeBar) DrawFigures();
    if (part == WholeBar || part == TimeAndMemory) DrawMemory();
}

void DrawStatusBar() {
    DrawStatus(StatusPart::BarColours);
    DrawStatus(StatusPart::WholeBar);
}

int TextWindowTop() {
    return DropFile.StatusBarOn ? StatusBarRows + 1 : 1;
}

void SetTextWindow() {
    int column = CursorColumn();
    int row = CursorRow();
    SetWindow(1, TextWindowTop(), ScreenColumns, Screen.ScreenBottom);
    MoveCursor(column, row);
}
