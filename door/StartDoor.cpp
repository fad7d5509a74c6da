// The start of a door run from the command line, the environment and the node files, and its orderly end.
#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Clock.h"
#include "platform/core/Exit.h"
#include "platform/core/NodeEvents.h"
#include "platform/core/NodeStatus.h"
#include "platform/devices/Console.h"
#include "platform/dos/Dos.h"
#include "screen/ColourWriter.h"
#include "screen/ScreenState.h"
#include "screen/StatusBar.h"
#include "serial/PortLayer.h"

#include <cstdint>
#include <string>

namespace {

// Char 254, the PC's small square, marks every start-up message.
constexpr char Bullet = '\xFE';

// Texts of the DOS runtime are strings of at most this many characters where the door reads them.
constexpr size_t ArgumentCapacity = 80;
constexpr size_t BbsDirectoryCapacity = 80;

constexpr uint8_t FirstNode = 1;
constexpr uint8_t LastNode = 255;

// The port options that make ClosePort restore the UART's saved registers and clear its modem control register.
// The door clears both: a door hands the line back to the BBS with DTR and RTS up, or the modem would hang up.
constexpr uint16_t KeepLineOptions = OptionRestoreOnClose | OptionHangUpOnClose;

// The first open takes large buffers for the door's own start; the second, which the door runs on, smaller ones.
constexpr uint16_t FirstInSize = 2148;
constexpr uint16_t FirstOutSize = 4096;
constexpr uint16_t RunInSize = 1000;
constexpr uint16_t RunOutSize = 1000;

// Line settings of a door run: no parity, 8 data bits, 1 stop bit.
constexpr uint8_t NoParity = 0;
constexpr uint8_t DataBits = 8;
constexpr uint8_t StopBits = 1;

// DrainOutput's limit at the end: 100 ticks, about 5.5 seconds.
constexpr uint16_t DrainTicks = 100;

// The status bar's rows; the text window starts below them while the bar is on.

constexpr int TitleWidth = 75;
constexpr char KitTitle[] = "Tallowen DoorKit (Uart) v1.0 BETA - (c) Tallowen Software, Warden door kit.";
static_assert(sizeof KitTitle - 1 == TitleWidth);

std::string ConfigName() {
    return Door.BbsDirectory + "\\CONFIG." + IntToStr(Door.NodeNumber);
}

std::string DropFileName() {
    return std::string(NodeConfig.DropFilePath.View()) + "\\TWDOOR." + IntToStr(Door.NodeNumber);
}

// The program's name as the sysop knows it: the last part of its path, without a DOS extension.
std::string ProgramName() {
    std::string name = ParamStr(0);
    size_t slash = name.find_last_of("/\\:");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

[[noreturn]] void PortOpenFailed() {
    std::string message = std::string(1, Bullet) + " Failed to open port: " + IntToStr(CommStatus);
    ConsoleWrite(message);
    ConsoleWriteLine();
    ErrorOutput(message);
    Halt(0);
}

uint8_t ComIndex() {
    // COM1 is index 0. A port number of 0 wraps to 255, which the port layer refuses as a port it does not have.
    return static_cast<uint8_t>(NodeConfig.ComPortNumber - 1);
}

void SetUpPort() {
    Screen.DoorPort = nullptr;
    uint8_t comIndex = ComIndex();
    // Only the low bits of the texts count, as the port layer takes a 16-bit base and an 8-bit vector.
    uint16_t base = static_cast<uint16_t>(StrToInt(NodeConfig.ComBaseText.View()));
    uint8_t vector = static_cast<uint8_t>(StrToInt(NodeConfig.ComVectorText.View()));
    SetPortDefaults(comIndex, base, NodeConfig.ComIrq, vector);
    OpenPort(Screen.DoorPort, comIndex, FirstInSize, FirstOutSize);
    if (CommStatus != 0) PortOpenFailed();
    ClearPortOptions(Screen.DoorPort, KeepLineOptions);
    SetDtr(Screen.DoorPort, true);
    SetRts(Screen.DoorPort, true);
    ReopenPort();
}

} // namespace

std::string IntToStr(int32_t value) {
    return std::to_string(value);
}

int32_t StrToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    bool hex = i < text.size() && text[i] == '$';
    if (hex) ++i;
    if (i == text.size()) return 0;
    // Decimal must fit the signed range; hexadecimal is a 32-bit pattern, so $FFFFFFFF is -1.
    const uint64_t limit = hex ? UINT32_MAX : (negative ? uint64_t{INT32_MAX} + 1 : uint64_t{INT32_MAX});
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        if (value > limit) return 0;
    }
    uint32_t bits = static_cast<uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
}

bool FileExists(std::string_view name) {
    return IsRegularFile(name);
}

void FatalStartupError(const std::string& message) {
    ClearWindow();
    ConsoleWriteLine(KitTitle);
    ConsoleWriteLine(std::string(TitleWidth, '-'));
    ConsoleWriteLine(message);
    // Without a terminal nobody sees the screen: the message goes to the BBS's log as well.
    ErrorOutput(message);
    // A failed start reports success to the BBS as well; the message on the sysop's screen says what went wrong.
    Halt(0);
}

void DoorKitStartup() {
    Door.SessionStamp = ReadTickCount();
    StartDoor();
}

void StartDoor() {
    if (ParamCount() < 1) FatalStartupError("Usage  : DOORNAME <Node Number>");
    int32_t node = StrToInt(ParamStr(1).substr(0, ArgumentCapacity));
    if (node < FirstNode || node > LastNode) FatalStartupError(std::string(1, Bullet) + " Invalid Node Number!");
    Door.NodeNumber = static_cast<uint8_t>(node);
    SetNodeProgram(ProgramName());
    SetNodeActivity(NodeActivity::Starting);
    SetNodeNumber(Door.NodeNumber);

    Door.BbsDirectory = GetEnvironment("SYSTEM").substr(0, BbsDirectoryCapacity);
    if (!Door.BbsDirectory.empty() && Door.BbsDirectory.back() != '\\')
        Door.BbsDirectory = (Door.BbsDirectory + '\\').substr(0, BbsDirectoryCapacity);
    if (Door.BbsDirectory.empty())
        FatalStartupError(std::string(1, Bullet) +
                          " You Must have enviroment SYSTEM set to point to your bbs path!\r\n" + Bullet +
                          " Example: SET SYSTEM=C:\\BBS\\");

    std::string config = ConfigName();
    if (!FileExists(config))
        FatalStartupError(std::string(1, Bullet) + " File Not Found: " + UpperCase(Door.BbsDirectory) + "\\CONFIG." +
                          IntToStr(Door.NodeNumber));
    ReadNodeConfig(config);

    std::string drop = DropFileName();
    if (!FileExists(drop))
        FatalStartupError(std::string(1, Bullet) + " File Not Found: " + UpperCase(NodeConfig.DropFilePath.View()) +
                          "\\TWDOOR." + IntToStr(Door.NodeNumber));
    ReadDropFile(drop);
    SetNodeCaller(std::string(DropFile.UserName.View()));
    SetNodeChatRequested(DropFile.ChatRequested != 0);
    // The caller paged the sysop at the BBS, before the door: the door tells it as it learns it.
    if (DropFile.ChatRequested != 0) PublishNodeEvent(NodeEventKind::CallerPaged);
    SetNodeTimeLeft(TimeLeft());

    if (DropFile.CaptureOn) OpenCapture();
    if (!DropFile.LocalMode) SetUpPort();
    Door.EmulationMode = DropFile.Emulation.View() == "ANS" ? "ANS" : "ASC";

    // The window is still the whole screen: the mirror starts where the cursor stood when the BBS started us.
    Screen.MirrorColumn = static_cast<uint8_t>(CursorColumn());
    Screen.MirrorRow = static_cast<uint8_t>(CursorRow());
    Screen.ScreenBottom = static_cast<uint8_t>(WindowBottom());
    SetWindow(1, TextWindowTop(), ScreenColumns, Screen.ScreenBottom);

    Door.RefreshStamp = ReadTickCount();
    Door.IdleStamp = ReadTickCount();
    Door.TimeWarned = false;

    if (DropFile.StatusBarOn) {
        DrawStatusBar();
        // The cell where the cursor stood; one inside the bar's rows lies outside the window and is not taken.
        MoveCursor(Screen.MirrorColumn, Screen.MirrorRow - TextWindowTop() + 1);
        // The console's cursor then stays at the window's top left, and the mirror goes there with it: left on the
        // bar's rows, it would have the first colour text written over the bar.
        if (Screen.MirrorRow < TextWindowTop()) {
            Screen.MirrorColumn = 1;
            Screen.MirrorRow = static_cast<uint8_t>(TextWindowTop());
        }
    } else {
        MoveCursor(Screen.MirrorColumn, Screen.MirrorRow - 1);
        ConsoleWriteLine();
    }
    SetNodeActivity(NodeActivity::Other);
    // From here a hang-up is a lost carrier, whatever the door does at that moment; one that came during the start
    // ends the run now, before the door's first step.
    SetHangUpEnd(EndOnCarrierLoss);
    CheckSignals();
}

void ReopenPort() {
    if (DropFile.LocalMode) return;
    if (Screen.DoorPort) ClosePort(Screen.DoorPort);
    OpenPort(Screen.DoorPort, ComIndex(), RunInSize, RunOutSize);
    if (CommStatus != 0) PortOpenFailed();
    // The result is not looked at: a speed the UART cannot take, or 0, leaves the speed it has.
    SetLine(Screen.DoorPort, DropFile.BaudRate, NoParity, DataBits, StopBits);
    ClearPortOptions(Screen.DoorPort, KeepLineOptions);
    SetDtr(Screen.DoorPort, true);
    SetRts(Screen.DoorPort, true);
}

// The caller has gone: the BBS learns it from the drop file. Neither screen gets a message.
void EndOnCarrierLoss() {
    DropFile.CarrierLost = 1;
    TellCarrierLost();
    EndDoor();
    Halt(0);
}

void EndDoor() {
    // The run is ending already: a hang-up now only takes the carrier away, and this end goes on.
    SetHangUpEnd(nullptr);
    if (DropFile.CaptureOn) CloseText(Door.CaptureFile);
    DropFile.SecondsLeft = TimeLeft();
    WriteDropFile(DropFileName());
    if (!DropFile.LocalMode) {
        DrainOutput(Screen.DoorPort, DrainTicks);
        ClosePort(Screen.DoorPort);
    }
}
