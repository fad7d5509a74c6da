// Placeholder until its unit lands.
#include "door/DoorState.h"
void SysopChat() {}
bool WordWrap(std::string&) { return false; }
