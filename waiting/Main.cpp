#include "platform/Exit.h"
#include "platform/Machine.h"
#include "waiting/HoldingScreen.h"

int main(int argc, char** argv) {
    StartMachine(argc, argv);
    HoldingScreen();
    Halt(0);
}
