#include "platform/Pic.h"
// Placeholder until the 8259A model lands.
void PicReset() {}
void SetIrqLine(int, bool) {}
bool PicTakeInterrupt(uint8_t&) { return false; }
