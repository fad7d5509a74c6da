// The door's one input poll: the carrier, one byte from the caller (with its cursor sequences), one key from the
// local keyboard (with the sysop's function keys), the idle stamp and the time checks. It never waits for a key;
// the pause prompt and sysop chat loop on it.
#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Ascii.h"
#include "platform/core/Clock.h"
#include "platform/core/Exit.h"
#include "platform/core/NodeEvents.h"
#include "platform/core/NodeStatus.h"
#include "platform/devices/Console.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/Video.h"
#include "platform/dos/Dos.h"
#include "screen/ColourWriter.h"
#include "screen/ScreenState.h"
#include "screen/StatusBar.h"
#include "serial/PortLayer.h"
#include "serial/TickTimer.h"

namespace {

using Ascii::Esc;

// A caller's terminal sends the two bytes of a cursor key right behind their ESC, well within a second even at
// 300 bps. A caller who types a lone ESC must not hold the node, so the rest of a sequence is awaited for 18 BIOS
// ticks (about one second at 18.2 ticks a second) and no longer.
constexpr uint32_t EscapeWaitTicks = 18;

// The sysop's time keys move the caller's time by five minutes.
constexpr int16_t SysopTimeStep = 300;

using CursorFlag = bool DoorState::*;

// What a caller's terminal sends after ESC for its cursor keys.
struct CursorSequence {
    char First, Second;
    CursorFlag Flag;
};
constexpr CursorSequence CursorSequences[] = {
    {'[', 'A', &DoorState::KeyUp},    {'[', 'B', &DoorState::KeyDown}, {'[', 'D', &DoorState::KeyLeft},
    {'[', 'C', &DoorState::KeyRight}, {'[', 'H', &DoorState::KeyHome}, {'[', 'K', &DoorState::KeyEnd},
};

// Scan codes of the PC keyboard that the sysop's keys arrive with, after the 0 of an extended key. Alt with a
// letter gives the letter key's scan code.
constexpr uint8_t ScanAltQ = ScanOf('q'), ScanAltA = ScanOf('a'), ScanAltS = ScanOf('s'), ScanAltF = ScanOf('f'),
                  ScanAltH = ScanOf('h'), ScanAltX = ScanOf('x'), ScanAltC = ScanOf('c');
constexpr uint8_t ScanF1 = FunctionKeys[0].Plain, ScanF10 = FunctionKeys[9].Plain;
constexpr uint8_t ScanShiftF1 = FunctionKeys[0].Shift; // Shift-F1 to Shift-F10 send canned texts 1 to 10
constexpr uint8_t ScanCtrlF10 = FunctionKeys[9].Ctrl;  // Ctrl-F1 to Ctrl-F10 (94 to 103) send canned texts 11 to 20
// Canned text k is sent by scan code k + 83.
constexpr uint8_t CannedTextScanBase = ScanShiftF1 - 1;

bool IsAnsi() {
    return Door.EmulationMode == "ANS";
}

void ClearCursorFlags() {
    Door.KeyUp = Door.KeyDown = Door.KeyLeft = Door.KeyRight = Door.KeyEnd = Door.KeyHome = false;
}

bool CarrierGone() {
    return !CarrierDetect(Screen.DoorPort);
}

// Waits for the caller's next byte until the ESC's time is up; the carrier is watched all the while.
bool AwaitCallerByte(uint32_t escapeStamp) {
    while (!CharReady(Screen.DoorPort)) {
        if (CarrierGone()) EndOnCarrierLoss();
        if (TicksSince(escapeStamp) >= EscapeWaitTicks) return false;
    }
    return true;
}

// Takes the two bytes after a caller's ESC and sets the flag of the cursor key they name. Any other pair, and a
// sequence cut short by the wait running out, is dropped: only the ESC reaches the door program.
void ReadCursorSequence() {
    uint32_t escapeStamp = ReadTickCount();
    uint8_t text[2];
    for (uint8_t& byte : text) {
        if (!AwaitCallerByte(escapeStamp)) return;
        GetChar(Screen.DoorPort, byte);
    }
    for (const CursorSequence& sequence : CursorSequences)
        if (text[0] == sequence.First && text[1] == sequence.Second) Door.*sequence.Flag = true;
}

void RedrawFlags() {
    if (DropFile.StatusBarOn) DrawStatus(StatusPart::FlagsField);
}

// F1 starts chat from outside it and ends it from inside. The GetKey calls in the chat clear SysopInterrupted, so
// it is set again afterwards: a pause prompt that the sysop broke into for a chat ends with it.
void ToggleChat() {
    Door.SysopInterrupted = true;
    Door.ChatActive = !Door.ChatActive;
    SysopChat();
    Door.SysopInterrupted = true;
}

void ToggleEmulation() {
    Door.EmulationMode = IsAnsi() ? "ASC" : "ANS";
    RedrawFlags();
}

// The capture file is open exactly while CaptureOn is set.
void ToggleCapture() {
    ToggleFlag(DropFile.CaptureOn);
    if (DropFile.CaptureOn)
        OpenCapture();
    else
        CloseText(Door.CaptureFile);
    RedrawFlags();
}

[[noreturn]] void SysopEndsDoor() {
    EndDoor();
    Halt(0);
}

// The bar's two rows are taken from or given to the text window; the cursor keeps its place on the screen. The
// full-screen window is the fixed 25 rows of the text mode, as the status bar's rows are fixed at the top.
void SwitchStatusBar() {
    int column = CursorColumn();
    int row = CursorRow();
    int top = TextWindowTop();
    if (DropFile.StatusBarOn) {
        DropFile.StatusBarOn = 0;
        SetWindow(1, 1, ScreenColumns, ScreenRows);
        DrawStatus(StatusPart::BarBlack);
    } else {
        DropFile.StatusBarOn = 1;
        SetTextWindow();
        DrawStatusBar();
    }
    // The same screen row in the new window. A cursor that stood on the bar's rows is outside the window the bar
    // comes on with; MoveCursor leaves it where SetTextWindow put it.
    MoveCursor(column, row + top - TextWindowTop());
}

// Canned texts are output, not input: both screens show them as if the door had written them.
void SendCannedText(uint8_t entry) {
    WriteColour(NodeConfig.MacroText[entry - 1].View());
    Door.SysopInterrupted = true;
}

using SysopAction = void (*)();

struct SysopKey {
    uint8_t Scan;
    SysopAction Action;
};
constexpr SysopKey SysopKeys[] = {
    {ScanF1, ToggleChat},
    {Scan::Up, [] { Door.KeyUp = true; }},
    {Scan::Down, [] { Door.KeyDown = true; }},
    {Scan::Left, [] { Door.KeyLeft = true; }},
    {Scan::Right, [] { Door.KeyRight = true; }},
    {Scan::Home, [] { Door.KeyHome = true; }},
    {Scan::End, [] { Door.KeyEnd = true; }},
    {Scan::PgUp, [] { AdjustTime(SysopTimeStep); }},
    {Scan::PgDn, [] { AdjustTime(-SysopTimeStep); }},
    {ScanAltA, ToggleEmulation},
    {ScanAltS,
     [] {
         ToggleFlag(DropFile.FlagS);
         RedrawFlags();
     }},
    {ScanAltC,
     [] {
         ToggleFlag(DropFile.FlagC);
         RedrawFlags();
     }},
    {ScanAltF,
     [] {
         ToggleFlag(DropFile.FlagF);
         RedrawFlags();
     }},
    {ScanAltQ, ToggleCapture},
    {ScanAltH, SysopEndsDoor},
    {ScanAltX, SysopEndsDoor},
    {ScanF10, SwitchStatusBar},
};

void ActOnSysopKey(uint8_t scan) {
    if (scan >= ScanShiftF1 && scan <= ScanCtrlF10) {
        SendCannedText(static_cast<uint8_t>(scan - CannedTextScanBase));
        return;
    }
    for (const SysopKey& key : SysopKeys)
        if (key.Scan == scan) key.Action();
    // Any other extended key is read and ignored.
}

} // namespace

void TellCarrierLost() {
    if (NodeStatus.CarrierLost) return;
    SetNodeCarrierLost();
    PublishNodeEvent(NodeEventKind::CallerHungUp);
}

void ToggleFlag(uint8_t& flag) {
    flag = flag ? 0 : 1;
}

uint8_t GetKey() {
    ClearCursorFlags();
    Door.SysopInterrupted = false;
    uint8_t key = 0;
    bool remote = !DropFile.LocalMode;

    if (remote && CarrierGone()) EndOnCarrierLoss();

    // When both sides have typed, the local key is taken and the caller's byte stays in the input buffer for the
    // next call: taking it now would lose it under the local key.
    bool localWaiting = LocalKeyPressed();
    bool fromCaller = false;
    if (remote && !localWaiting && CharReady(Screen.DoorPort)) {
        GetChar(Screen.DoorPort, key);
        Door.LastKeyLocal = false;
        fromCaller = true;
        if (key == Esc) ReadCursorSequence();
    }

    // A local key that came during the wait for a caller's cursor sequence is left for the next call likewise.
    if (!fromCaller && LocalKeyPressed()) {
        key = ReadLocalKey();
        Door.LastKeyLocal = true;
        if (key == Esc && Door.ChatActive) {
            Door.SysopInterrupted = true;
            Door.ChatActive = false;
            SysopChat();
        } else if (key == 0 && LocalKeyPressed()) {
            ActOnSysopKey(ReadLocalKey());
            key = 0;
        }
    }

    // The sysop's extended keys are 0 by now and do not count as activity.
    if (key != 0) Door.IdleStamp = ReadTickCount();
    CheckTimeLimits();
    return key;
}
