// Placeholder until its unit lands.
#include "door/DoorState.h"
int32_t ElapsedSeconds(uint32_t) { return 0; }
int32_t TimeLeft() { return 0; }
int32_t IdleLeft() { return 0; }
int32_t RefreshLeft() { return 0; }
void AdjustTime(int16_t) {}
void CheckTimeLimits() {}
