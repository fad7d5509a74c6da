// Placeholder until its unit lands.
#include "door/DoorState.h"
uint8_t GetKey() { return 0; }
void ToggleFlag(uint8_t& f) { f = f ? 0 : 1; }
