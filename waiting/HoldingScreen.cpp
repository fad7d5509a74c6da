#include "waiting/HoldingScreen.h"

#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Clock.h"
#include "platform/core/NodeEvents.h"
#include "platform/core/NodeStatus.h"
#include "platform/devices/Console.h"
#include "platform/devices/SerialHardware.h"
#include "platform/frontends/Sysop.h"
#include "screen/ColourWriter.h"
#include "screen/Output.h"

#include <iterator>
#include <string_view>

HoldingState Holding;

void HoldingReset() {
    Holding = HoldingState{};
}

namespace {

// The logo, one text per call. The third is written without a line end, so that the fourth goes on in its row.
// The frame is brown with its edges in columns 17 and 62; row 11 holds the message and, between the cyan
// parentheses in columns 48 and 59, the ten cells where the letters run.
constexpr std::string_view LogoTexts[16] = {
    "@X0F           @X02    @X0F @X06  __________________________________________  @X07 @X02    @X07",
    "@X0F           @X02_/\\_@X0F @X06:_\\_                                      _/_:@X0F @X02_/\\_@X07",
    "@X0F           @X02\\__/@X0F @X06|@X13     Warden Holding Terminal v1.0 Beta@X19      @X06|",
    "@X0F @X02\\__/@X07",
    "@X0F    @X02  .    *     __      __    _     ___   ___    ___   _  _      *    @X07",
    "@X0F    @X02     .     * \\ \\    / /   /_\\   | _ \\ |   \\  | __| | \\| |   .     *@X07",
    "@X0F    @X02  *      .    \\ \\/\\/ /   / _ \\  |   / | |) | | _|  | .` |     .    @X07",
    "@X0F    @X02     *   .     \\_/\\_/   /_/ \\_\\ |_|_\\ |___/  |___| |_|\\_|   *    . @X07",
    "@X0F       @X08 -=wHt=- @X06.@X0F    @X02`-=-=-=-'@X0F                               @X06.@X07",
    "@X0F                @X06|@X0F                                            @X06|@X07",
    "@X0F                @X06|@X0F @X05W8ing for SysOp to hit a key@X0F @X03(@X0F          @X03)@X0F  @X06|@X07",
    "@X0F                @X06| __________________________________________ |@X07",
    "@X0F                @X06|_\\_                                       /_|@X07",
    "@X0F                @X06:@X13   Holding the line till the SysOp is here  @X06:@X07",
    "@X0F                @X06`--------------------------------------------'@X07",
    "@X0F                @X02Release 1.0 Beta, Warden door kit@X07",
};
constexpr int TitleText = 2; // the one text that ends without CR LF

// The letters of a forward pass, chosen by LetterIndex 1 to 7; index 0 writes nothing.
constexpr std::string_view Letters[8] = {"", "@X06H", "@X06A", "@X06C", "@X06K", "@X06E", "@X06R", "@X06!"};
constexpr int16_t LastLetter = 7;

constexpr int16_t FirstColumn = 50;
constexpr int16_t LastColumn = 57;
constexpr unsigned StepMs = 200;

// A run without a terminal and without an attached console, whose caller's line is closed for good, has nobody
// left to hold and nobody who could ever press the key: it ends as if the key had come, instead of holding the
// BBS's node (an inetd slot) for ever. Nothing is sent to find this out; the virtual PC's line is asked.
bool NobodyLeft() {
    return !DropFile.LocalMode && !SysopPresent() && ComLineGoneForGood(NodeConfig.ComPortNumber);
}

// One step's delay; false when the screen is to end now.
bool Pause() {
    DelayMs(StepMs);
    if (ComLineGoneForGood(NodeConfig.ComPortNumber)) TellCarrierLost();
    return !NobodyLeft();
}

// Both cursors to row 11 and the given column, sent in three pieces as the column's text is built apart.
void MoveToMessageRow(int16_t column) {
    SendBoth("\x1B[11;");
    Holding.ColumnText = IntToStr(column);
    SendBoth(Holding.ColumnText);
    SendBoth("H");
}

bool ForwardPass() {
    for (Holding.AnimColumn = FirstColumn; Holding.AnimColumn <= LastColumn; ++Holding.AnimColumn) {
        MoveToMessageRow(Holding.AnimColumn);
        if (Holding.LetterIndex >= 1 && Holding.LetterIndex <= LastLetter) WriteColour(Letters[Holding.LetterIndex]);
        Holding.LetterIndex = Holding.LetterIndex < LastLetter ? Holding.LetterIndex + 1 : 0;
        if (!Pause()) return false;
    }
    return true;
}

// The caller gets only cursor moves from this pass and keeps the letters; the blanks are for the local screen.
bool BackwardPass() {
    for (Holding.AnimColumn = LastColumn; Holding.AnimColumn >= FirstColumn; --Holding.AnimColumn) {
        Holding.LetterIndex = 0;
        MoveToMessageRow(static_cast<int16_t>(Holding.AnimColumn - 1));
        ConsoleWrite("  ");
        MoveToMessageRow(static_cast<int16_t>(Holding.AnimColumn - 1));
        if (!Pause()) return false;
    }
    return true;
}

} // namespace

void ClearScreens() {
    // The clear goes out in two pieces; the local interpreter keeps the ESC until the rest of the sequence comes.
    SendBoth("\x1B");
    SendBothLine("[2J");
}

void DrawLogo() {
    for (int i = 0; i < static_cast<int>(std::size(LogoTexts)); ++i) {
        if (i == TitleText)
            WriteColour(LogoTexts[i]);
        else
            WriteColourLine(LogoTexts[i]);
    }
}

void RunAnimation() {
    SendBoth("\x1B[10;50H");
    SetNodeActivity(NodeActivity::HoldingWaiting);
    PublishNodeEvent(NodeEventKind::CallerWaiting);
    for (;;) {
        if (!ForwardPass() || !BackwardPass()) return;
        WriteColour("@X07");
        // The key is left in the keyboard buffer; the holding screen only asks whether one is there.
        if (LocalKeyPressed()) {
            SetNodeActivity(NodeActivity::Other);
            // The sysop's key, from a console or the door's own terminal.
            PublishNodeEvent(NodeEventKind::SysopAnswered);
            return;
        }
    }
}

void HoldingScreen() {
    ClearScreens();
    DrawLogo();
    RunAnimation();
    SendBoth("\x1B[20;1H");
}
