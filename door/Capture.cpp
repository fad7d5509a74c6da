// Placeholder until its unit lands.
#include "door/DoorState.h"
void OpenCapture() {}
