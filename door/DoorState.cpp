#include "door/DoorState.h"

DoorState Door;

void DoorReset() { Door = DoorState{}; }
