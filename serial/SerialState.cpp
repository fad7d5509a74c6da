/*
 * Defines the shared serial state and its reset.
 */
#include "serial/SerialState.h"

#include <cstring>

SerialState Serial;

void SerialReset() {
    CommStatus = 0;
    std::memset(&Serial, 0, sizeof Serial);
    // Runs after the memset, which would wipe these slots.
    InstallDefaultSlots();
}
