// Direct video output: which text memory to write, whether to wait for retrace, and the write.
#pragma once

#include <cstdint>
#include <string_view>

void DetectVideo();
void VideoWrite(std::string_view text, int row, int column, uint8_t attribute);
