#include "platform/machine/Machine.h"

#include "platform/core/Bus.h"
#include "platform/core/Clock.h"
#include "platform/core/Exit.h"
#include "platform/core/Heap.h"
#include "platform/core/Idle.h"
#include "platform/core/NodeStatus.h"
#include "platform/core/Pic.h"
#include "platform/devices/Bios.h"
#include "platform/devices/Console.h"
#include "platform/devices/Keyboard.h"
#include "platform/devices/SerialHardware.h"
#include "platform/devices/Video.h"
#include "platform/dos/Dos.h"
#include "platform/frontends/ConsoleSocket.h"
#include "platform/frontends/Terminal.h"

namespace {

// A BBS signals its door with SIGHUP when the caller hangs up, and may do so within milliseconds of starting it:
// the signal is caught before main runs, or it would end the door at once without its records written.
[[maybe_unused]] const bool HangUpCaught = (CatchHangUpEarly(), true);

// The power-on list: every part of the machine in the order it comes up, once for a real run (from the virtual
// PC's settings) and once for tests (a fixed machine: the test clock at tick 0, a VGA AT, no lines, headless). A
// part without a step for one of them is left out there.
struct PowerOnStep {
    void (*ForTest)();
    void (*ForRun)(int argc, char** argv);
};

constexpr PowerOnStep PowerOn[] = {
    {BusReset, [](int, char**) { BusReset(); }},
    {IdleReset, [](int, char**) { IdleReset(); }},
    {ExitReset, [](int, char**) { ExitStart(); }},
    {[] {
         ClockReset();
         ClockUseTestClock(0);
     },
     [](int, char**) { ClockReset(); }},
    {HeapReset, [](int, char**) { HeapReset(); }},
    {PicReset, [](int, char**) { PicReset(); }},
    {[] { VideoReset(AdapterKind::Vga); }, [](int, char**) { VideoReset(VideoAdapterSetting()); }},
    {[] { BiosReset(MachineModel::At); }, [](int, char**) { BiosReset(MachineModelSetting()); }},
    {KeyboardReset, [](int, char**) { KeyboardReset(); }},
    {ConsoleReset, [](int, char**) { ConsoleReset(); }},
    {DosReset, DosStart},
    {nullptr, [](int, char**) { InstallSignalHandlers(); }},
    // The door's status record starts empty; the console socket opens once the door kit has read its node number
    // from the command line, and a test's machine has none open.
    {[] {
         ConsoleSocketClose();
         NodeStatusReset();
     },
     [](int argc, char** argv) {
         NodeStatusReset();
         ConsoleSocketEnable(argc, argv);
     }},
    // The lines come up before the sysop's terminal takes the screen, so that a listener's "waiting" line and a
    // bad setting's error are readable on standard error.
    {SerialHardwareReset, [](int, char**) { SerialHardwareStart(); }},
    {TerminalUseHeadless, [](int, char**) { TerminalStart(); }},
    // Tests start from a program whose console is up: the whole screen as its window, light grey on black. A real
    // run brings its console up in the kit's start.
    {ConsoleInit, nullptr},
};

} // namespace

void ResetMachine() {
    for (const PowerOnStep& step : PowerOn)
        if (step.ForTest) step.ForTest();
}

void StartMachine(int argc, char** argv) {
    for (const PowerOnStep& step : PowerOn)
        if (step.ForRun) step.ForRun(argc, argv);
}
