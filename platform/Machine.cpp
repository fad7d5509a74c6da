#include "platform/Machine.h"

#include "platform/Bios.h"
#include "platform/Bus.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Dos.h"
#include "platform/Exit.h"
#include "platform/Heap.h"
#include "platform/Idle.h"
#include "platform/Keyboard.h"
#include "platform/Pic.h"
#include "platform/SerialHardware.h"
#include "platform/Terminal.h"
#include "platform/Video.h"

void ResetMachine() {
    BusReset();
    IdleReset();
    ExitReset();
    ClockReset();
    ClockUseTestClock(0);
    HeapReset();
    PicReset();
    VideoReset(AdapterKind::Vga);
    BiosReset(MachineModel::At);
    KeyboardReset();
    DosReset();
    SerialHardwareReset();
    TerminalUseHeadless();
    // Tests start from a program whose console is up: the whole screen as its window, light grey on black.
    ConsoleReset();
    ConsoleInit();
}

void StartMachine(int argc, char** argv) {
    BusReset();
    IdleReset();
    ExitReset();
    ClockReset();
    HeapReset();
    PicReset();
    VideoReset(VideoAdapterSetting());
    BiosReset(MachineModelSetting());
    KeyboardReset();
    ConsoleReset();
    DosStart(argc, argv);
    InstallSignalHandlers();
    // The lines come up before the sysop's terminal takes the screen, so that a listener's "waiting" line and a
    // bad setting's error are readable on standard error.
    SerialHardwareStart();
    TerminalStart();
}
