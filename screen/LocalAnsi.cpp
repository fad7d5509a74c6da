// Placeholder until its unit lands.
#include "screen/LocalAnsi.h"
void LocalAnsiByte(uint8_t) {}
uint16_t NextAnsiParam() { return 0; }
void ResetAnsi() {}
void ReverseVideo() {}
