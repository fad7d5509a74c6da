#include "door/Startup.h"
#include "platform/Exit.h"
#include "platform/Machine.h"
#include "waiting/HoldingScreen.h"

int main(int argc, char** argv) {
    StartMachine(argc, argv);
    StartKit();
    HoldingScreen();
    Halt(0);
}
