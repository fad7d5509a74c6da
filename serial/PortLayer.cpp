// Placeholder until its unit lands.
#include "serial/PortLayer.h"
uint16_t CommStatus;
void OpenPort(ComPort*& p, uint8_t, uint16_t, uint16_t) { p = nullptr; CommStatus = 8905; }
void ClosePort(ComPort*& p) { p = nullptr; }
void SetLine(ComPort*, int32_t, uint8_t, uint8_t, uint8_t) {}
void SetPortDefaults(uint8_t, uint16_t, uint8_t, uint8_t) {}
void PutChar(ComPort*, uint8_t) {}
void GetChar(ComPort*, uint8_t& b) { b = 0xFF; }
bool CharReady(ComPort*) { return false; }
void DrainOutput(ComPort*, uint16_t) {}
uint16_t OutBufferFree(ComPort*) { return 1; }
void SetDtr(ComPort*, bool) {}
void SetRts(ComPort*, bool) {}
bool CarrierDetect(ComPort*) { return true; }
void ClearPortOptions(ComPort*, uint16_t) {}
