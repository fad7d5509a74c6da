/*
 * Defines the shared door state, which a reset overwrites with a value-initialised record.
 */
#include "door/DoorState.h"

#include "door/NodeFiles.h"

DoorState Door;

void DoorReset() {
    Door = DoorState{};
    NodeFilesReset();
}
