#include "door/Startup.h"
#include "platform/core/Exit.h"
#include "platform/machine/Machine.h"
#include "waiting/HoldingScreen.h"

int main(int argc, char** argv) {
    StartMachine(argc, argv);
    StartKit();
    HoldingScreen();
    Halt(0);
}
