#include "door/DoorState.h"
#include "platform/Console.h"
#include "platform/Exit.h"
#include "platform/Machine.h"
#include "screen/DirectVideo.h"
#include "serial/SerialState.h"
#include "waiting/HoldingScreen.h"

int main(int argc, char** argv) {
    StartMachine(argc, argv);
    // The units' start-up steps, in their fixed order; the door kit's comes last and either leaves a ready door
    // run behind or ends the program with its message.
    ConsoleInit();
    DetectVideo();
    PortLayerInit();
    UartInit();
    TimerInit();
    DoorKitStartup();
    HoldingScreen();
    Halt(0);
}
