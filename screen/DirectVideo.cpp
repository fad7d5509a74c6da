// Placeholder until its unit lands.
#include "screen/DirectVideo.h"
void DetectVideo() {}
void VideoWrite(std::string_view, int, int, uint8_t) {}
