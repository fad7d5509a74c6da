#include "screen/ColourWriter.h"

#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Ascii.h"
#include "platform/core/NodeEvents.h"
#include "platform/core/NodeStatus.h"
#include "platform/devices/Console.h"
#include "screen/Output.h"
#include "screen/ScreenState.h"
#include "screen/StatusBar.h"

#include <algorithm>

namespace {

constexpr char CodeStart = '@';
constexpr char PauseByte = 0x01; // ^A
using Ascii::Cr, Ascii::Space;
constexpr size_t ColourCodeLength = 4; // "@X", background digit, foreground digit

// The caller's sequence for each background digit "0" to "7". Every one but black resets first and sets a blue
// foreground, which the foreground of the same code then replaces.
constexpr std::string_view BackgroundSequence[8] = {
    "\x1B[0m",       "\x1B[0;34;44m", "\x1B[0;34;42m", "\x1B[0;34;46m",
    "\x1B[0;34;41m", "\x1B[0;34;45m", "\x1B[0;34;43m", "\x1B[0;34;47m",
};

// The caller's sequence for each foreground digit "0" to "9" and "A" to "F" (PC colours 0 to 15). White goes out
// as a reset with bold, which also gives the caller back the terminal's own background.
constexpr std::string_view ForegroundSequence[16] = {
    "\x1B[30m",   "\x1B[34m",   "\x1B[32m",   "\x1B[36m",   "\x1B[31m",   "\x1B[35m",   "\x1B[33m",   "\x1B[37m",
    "\x1B[1;30m", "\x1B[1;34m", "\x1B[1;32m", "\x1B[1;36m", "\x1B[1;31m", "\x1B[1;35m", "\x1B[1;33m", "\x1B[0;1m",
};

// Foregrounds "A" to "F" go out as sequences that may reset the caller's background, so the next background code
// has to be sent again even when its digit is the one sent last.
constexpr char ForgetBackground = ' ';

constexpr std::string_view PromptText = "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";

// "0" to "9" and "A" to "F" (capitals only) as colour numbers, or -1.
int ForegroundNumber(char f) {
    if (f >= '0' && f <= '9') return f - '0';
    if (f >= 'A' && f <= 'F') return f - 'A' + 10;
    return -1;
}

char UpperCaseChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// code starts at the "@"; it may have been cut short by the end of the text.
void ColourCode(std::string_view code) {
    if (Door.EmulationMode != "ANS") return;
    if (code.size() > 2) {
        char b = code[2];
        if (b != Screen.LastBackground && b >= '0' && b <= '7') {
            Screen.LastBackground = b;
            SendRemote(BackgroundSequence[b - '0']);
            SetBackColour(static_cast<uint8_t>(b - '0'));
        }
    }
    if (code.size() > 3) {
        int colour = ForegroundNumber(code[3]);
        if (colour >= 0) {
            if (colour >= 10) Screen.LastBackground = ForgetBackground;
            SetTextColour(static_cast<uint8_t>(colour));
            SendRemote(ForegroundSequence[colour]);
        }
    }
}

// A token runs from its "@" up to and including the next "@" or space, or to the end of the text. Returns how
// many bytes of the text it took.
size_t Token(std::string_view text, size_t start) {
    size_t end = text.find_first_of("@ ", start + 1);
    size_t length = end == std::string_view::npos ? text.size() - start : end - start + 1;
    std::string token = "@" + UpperCase(text.substr(start + 1, length - 1));

    // A BBS's display codes may carry an alignment and a width ("@NAME:B20@"); the door knows none of them, but
    // the code without its formatting may still be one it knows.
    if (token.find(":A") != std::string::npos || token.find(":B") != std::string::npos)
        token = token.substr(0, token.find(':')) + "@";

    if (token == "@CLS@") {
        ClearWindow();
        SendRemote("\x1B[2J");
        Screen.MirrorColumn = 1;
        Screen.MirrorRow = static_cast<uint8_t>(TextWindowTop());
        return length;
    }
    Screen.VisibleCount = static_cast<uint8_t>(Screen.VisibleCount + token.size());
    LocalWrite(token);
    return length;
}

// A caller's text as WriteText shows it: every control byte a "?", cut at a text's length.
std::string Shown(std::string_view text) {
    std::string shown(text.substr(0, std::min(text.size(), MaxTextLength)));
    for (char& c : shown)
        if (static_cast<uint8_t>(c) < Ascii::FirstPrintable || static_cast<uint8_t>(c) == Ascii::Del) c = '?';
    return shown;
}

void WriteShown(std::string_view shown) {
    HideCursor();
    LocalWrite(shown);
    Screen.VisibleCount = static_cast<uint8_t>(shown.size());
    SetCursorPos(Screen.MirrorColumn, Screen.MirrorRow);
    ShowCursor();
}

} // namespace

void WriteColour(std::string_view text) {
    HideCursor();
    Screen.VisibleCount = 0;
    size_t i = 0;
    while (i < text.size()) {
        char byte = text[i];
        bool last = i + 1 == text.size();
        if (byte == CodeStart && !last && UpperCaseChar(text[i + 1]) == 'X') {
            ColourCode(text.substr(i, ColourCodeLength));
            i += ColourCodeLength;
        } else if (byte == CodeStart && !last) {
            i += Token(text, i);
        } else if (byte == PauseByte) {
            ShowCursor();
            PausePrompt();
            HideCursor();
            ++i;
        } else {
            LocalWrite(text.substr(i, 1));
            ++Screen.VisibleCount;
            ++i;
        }
    }
    // The cursor was left alone while the text went out; it is placed once, where the text ended.
    SetCursorPos(Screen.MirrorColumn, Screen.MirrorRow);
    ShowCursor();
}

void WriteColourLine(std::string_view text) {
    WriteColour(WithLineEnd(text));
}

void WriteText(std::string_view text) {
    WriteShown(Shown(text));
}

void WriteTextLine(std::string_view text) {
    WriteShown(WithLineEnd(Shown(text)));
}

void PausePrompt() {
    Door.SysopInterrupted = false;
    WriteColour(PromptText);
    NodeActivity before = NodeStatus.Activity;
    SetNodeActivity(NodeActivity::PausePrompt);
    PublishNodeEvent(NodeEventKind::CallerWaiting);
    for (;;) {
        uint8_t key = static_cast<uint8_t>(UpperCaseChar(static_cast<char>(GetKey())));
        if (key == Cr || key == Space) break;
        // The sysop's chat or canned text has taken the screen; the prompt has done its work.
        if (Door.SysopInterrupted) break;
    }
    SetNodeActivity(before);
    EraseChars(Screen.VisibleCount);
}

std::string UpperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = UpperCaseChar(c);
    return result;
}
