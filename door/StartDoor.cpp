// Placeholder until its unit lands.
#include "door/DoorState.h"
#include <string>
void DoorKitStartup() {}
void StartDoor() {}
void EndDoor() {}
void ReopenPort() {}
void FatalStartupError(const std::string&) { for (;;) {} }
std::string IntToStr(int32_t v) { return std::to_string(v); }
int32_t StrToInt(std::string_view) { return 0; }
bool FileExists(std::string_view) { return false; }
