// The local ANSI interpreter: what SendBoth sends, reproduced on the local console.
#pragma once

#include <cstdint>

void LocalAnsiByte(uint8_t byte);
uint16_t NextAnsiParam();
void ResetAnsi();
void ReverseVideo();
