#include "door/Startup.h"

#include "door/DoorState.h"
#include "platform/devices/Console.h"
#include "screen/DirectVideo.h"
#include "serial/SerialState.h"

void StartKit() {
    ConsoleInit();
    DetectVideo();
    PortLayerInit();
    UartInit();
    TimerInit();
    DoorKitStartup();
}
