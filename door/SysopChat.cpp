// Sysop chat: the sysop at the local keyboard and the caller type into one shared line, echoed to both screens,
// coloured by side in ANSI, with tabs and a word wrap at column 80. It runs inside the GetKey call that saw F1 and
// reads its keys with GetKey, so the carrier, the caller's time and the sysop's other keys keep working.
#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Ascii.h"
#include "platform/core/Clock.h"
#include "platform/core/NodeStatus.h"
#include "screen/ColourWriter.h"
#include "screen/Output.h"
#include "screen/StatusBar.h"

#include <string>

namespace {

constexpr std::string_view SysopColour = "@X02";  // green on black
constexpr std::string_view CallerColour = "@X05"; // magenta on black

using Ascii::Bs, Ascii::Tab, Ascii::Cr, Ascii::CtrlX, Ascii::FirstPrintable;

// The screen is 80 columns wide; a line that reaches the last column wraps.
constexpr size_t ChatWidth = ScreenColumns;
constexpr size_t TabStop = 8;

void WriteSideColour(std::string_view colour) {
    if (Door.EmulationMode == "ANS") WriteColour(colour);
}

// Tabs stop every 8 columns; a tab that would reach the last column is not expanded.
void ExpandTab() {
    std::string& line = Door.ChatLine;
    if (line.size() >= ChatWidth - 1) return;
    size_t target = (line.size() / TabStop + 1) * TabStop;
    while (line.size() < target) {
        SendBoth(" ");
        line.push_back(' ');
    }
    // A tab that filled the line to the last column has put its last space there, as a typed 80th space does:
    // the screen's own wrap takes the text to the next row, and the next character starts a new line there.
    WordWrap(line);
}

void TypeCharacter(uint8_t ch) {
    std::string& line = Door.ChatLine;
    line.push_back(static_cast<char>(ch));
    if (WordWrap(line))
        SendBoth("\r\n" + line);
    else
        SendBoth(std::string(1, static_cast<char>(ch)));
}

void EndLine() {
    SendBothLine("");
    if (UpperCase(Door.ChatLine) == "EXIT") {
        Door.ChatActive = false;
        WriteColour("\r\n\n@X07Ending Chat.\r\n");
    }
    Door.ChatLine.clear();
}

void ActOnChatKey(uint8_t ch) {
    std::string& line = Door.ChatLine;
    switch (ch) {
    case Bs:
        // The erase goes out even on an empty line, so a BS typed at the line's start costs the caller one.
        EraseChars(1);
        if (!line.empty()) line.pop_back();
        return;
    case Tab: ExpandTab(); return;
    case Cr: EndLine(); return;
    case CtrlX:
        EraseChars(static_cast<uint8_t>(line.size()));
        line.clear();
        return;
    default:
        if (ch >= FirstPrintable) TypeCharacter(ch);
        // Other control bytes, ESC and LF among them, and the 0 of no key, do nothing.
        return;
    }
}

} // namespace

bool WordWrap(std::string& line) {
    if (line.size() < ChatWidth) return false;
    size_t lastSpace = line.rfind(' ');
    if (line.back() == ' ' || lastSpace == std::string::npos) {
        line.clear();
        return false;
    }
    // All of the line but its newest character is on the screen. The last space and the part of the word after
    // it are erased there, and the line keeps the whole last word, the newest character included.
    size_t shown = line.size() - 1;
    for (size_t i = lastSpace; i < shown; ++i)
        SendBoth("\b \b");
    line.erase(0, lastSpace + 1);
    return true;
}

void SysopChat() {
    if (!Door.ChatActive) {
        // F1 or the local ESC has just ended the chat inside the chat's own GetKey call.
        WriteColour("\r\n\nEnding Chat.\r\n");
        return;
    }
    WriteColour("\r\n\nThis is Sysop, How can I help you?\r\n");
    DropFile.SysopChatted = 1;
    DropFile.ChatRequested = 0;
    SetNodeChatRequested(false);
    bool sysopSide = true;
    // The bar blinks the caller's name while a chat is requested; redrawn now, it no longer does.
    if (!DropFile.UserName.View().empty() && DropFile.StatusBarOn) DrawStatus(StatusPart::WholeBar);
    WriteSideColour(SysopColour);
    Door.ChatLine.clear();
    NodeActivity before = NodeStatus.Activity;
    SetNodeActivity(NodeActivity::Chat);
    do {
        // The idle limit cannot run out while the two talk.
        Door.IdleStamp = ReadTickCount();
        uint8_t ch = GetKey();
        // LastKeyLocal keeps its value through calls that read nothing, so the colour changes only when the
        // other side types.
        if (Door.LastKeyLocal && !sysopSide) {
            WriteSideColour(SysopColour);
            sysopSide = true;
        } else if (!Door.LastKeyLocal && sysopSide) {
            WriteSideColour(CallerColour);
            sysopSide = false;
        }
        ActOnChatKey(ch);
    } while (Door.ChatActive);
    SetNodeActivity(before);
}
