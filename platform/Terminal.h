// The sysop's terminal: draws the active text memory with ncursesw and turns the terminal's keys into BIOS key
// pairs. Without a terminal (standard output not a tty) the console runs headless.
#pragma once

#include "platform/Video.h"

// The adapter chosen by DOOR_VIDEO; a bad value is reported on standard error and ends the program.
AdapterKind VideoAdapterSetting();
// Takes the terminal the program was started in, or runs headless when there is none; registers the restore of
// the terminal as an exit procedure.
void TerminalStart();
// For tests: no terminal, nothing drawn.
void TerminalUseHeadless();
// Draws what changed in text memory and the cursor; called at the virtual PC's idle points.
void TerminalRefresh();
