// Whether a sysop can answer the node: the door has its own terminal, or a console holds the keyboard of the
// node's console socket. Watchers only look on: they keep no door whose caller has gone.
#pragma once

// True while the door has its own terminal or a console holds the keyboard.
bool SysopPresent();
