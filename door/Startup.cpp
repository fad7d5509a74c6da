/*
 * Initialises the units before DoorKitStartup, which can write to the console and open the port.
 */
#include "door/Startup.h"

#include "door/DoorState.h"
#include "platform/devices/Console.h"
#include "screen/DirectVideo.h"
#include "serial/SerialState.h"

void StartUnits() {
    ConsoleInit();
    DetectVideo();
    PortLayerInit();
    UartInit();
    TimerInit();
}

void StartKit() {
    StartUnits();
    DoorKitStartup();
}
