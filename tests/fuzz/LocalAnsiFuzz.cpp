// The local ANSI interpreter with any bytes a door may send: sequences cut anywhere, parameters of any count and
// size, unknown finals, inside the whole screen or the window below the status bar. The cursor never leaves the
// window and the screen mirror stays on the screen.
#include "platform/devices/Console.h"
#include "screen/DirectVideo.h"
#include "screen/LocalAnsi.h"
#include "screen/Output.h"
#include "tests/fuzz/FuzzDoor.h"

#include <fuzzer/FuzzedDataProvider.h>

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetEverything();
    FuzzedDataProvider in(data, size);
    // What start-up leaves behind for a local run: the console, the video detection, the mirror on the cursor.
    DropFile.LocalMode = 1;
    DropFile.StatusBarOn = in.ConsumeBool() ? 1 : 0;
    Door.EmulationMode = "ANS";
    ConsoleInit();
    DetectVideo();
    Screen.ScreenBottom = static_cast<uint8_t>(WindowBottom());
    if (DropFile.StatusBarOn) SetWindow(1, 3, 80, Screen.ScreenBottom);
    Screen.MirrorColumn = static_cast<uint8_t>(CursorColumn());
    Screen.MirrorRow = static_cast<uint8_t>(CursorRow());
    NodeConfig.LocalAnsiNoColour = in.ConsumeBool() ? 1 : 0;
    Console.TextAttribute = in.ConsumeIntegral<uint8_t>();

    int code = RunToHalt([&] {
        while (in.remaining_bytes() > 0) {
            // Whole texts through SendBoth, as a door writes them, or byte by byte straight to the interpreter.
            if (in.ConsumeBool()) {
                SendBoth(in.ConsumeRandomLengthString(64));
            } else {
                for (char c : in.ConsumeRandomLengthString(64))
                    LocalAnsiByte(static_cast<uint8_t>(c));
            }
            int width = Console.WindowRight - Console.WindowLeft + 1;
            int height = Console.WindowBottom - Console.WindowTop + 1;
            Check(CursorColumn() >= 1 && CursorColumn() <= width, "the cursor left the window's columns");
            Check(CursorRow() >= 1 && CursorRow() <= height, "the cursor left the window's rows");
            Check(Screen.MirrorColumn >= 1 && Screen.MirrorColumn <= 80, "the mirror left the screen's columns");
            Check(Screen.MirrorRow >= 1 && Screen.MirrorRow <= Screen.ScreenBottom,
                  "the mirror left the screen's rows");
        }
    });
    Check(code == -1, "the interpreter ended the program");
    DosReset();
    return 0;
}
