/*
 * Holds the shared video state and resets it to mode 3 on the given adapter; cell and byte stores
 * do nothing.
 */
#include "platform/Video.h"
#include <cstring>
// Placeholder until the video adapter lands.
VideoState Video;
void VideoReset(AdapterKind adapter) { std::memset(&Video, 0, sizeof Video); Video.Adapter = adapter; Video.Mode = 3; }
void VideoStoreCell(uint16_t, uint16_t, uint16_t) {}
void VideoStoreByte(uint16_t, uint16_t, uint8_t) {}
uint8_t VideoLoadByte(uint16_t, uint16_t) { return 0; }
uint16_t ActiveSegment() { return ColourSegment; }
