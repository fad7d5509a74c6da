/*
 * Holds the shared screen record; a reset zeroes it, forgetting DoorPort without closing it.
 */
#include "screen/ScreenState.h"

ScreenState Screen;

void ScreenReset() {
    Screen = ScreenState{};
}
